/*
 * Shows a flat button styled as a link and passes its click to the owner as a change. The value is
 * a variant kept beside the link, which a click does not alter; the cell and the button both show
 * the link text.
 */
#include "gui/controls/PropertyHyperLink.h"

#include <QPushButton>

CPropertyHyperLink::CPropertyHyperLink(CPropertyListCtrl* owner, int category, const QString& name)
  : CProperty(owner, category, name, KindHyperLink)
{
}

bool CPropertyHyperLink::SetValue(const QVariant& value)
{
  m_value = value;
  return true;
}

void CPropertyHyperLink::SetLinkText(const QString& text)
{
  m_linkText = text.left(kMaxText);
  // The cast gives null when no editor is open, and then just the stored text changes.
  if (auto* link = qobject_cast<QPushButton*>(m_editor.data()))
    link->setText(m_linkText);
}

QWidget* CPropertyHyperLink::CreateEditor(QWidget* parent)
{
  auto* link = new QPushButton(m_linkText, parent);
  link->setObjectName(QStringLiteral("propertyLink"));
  link->setFlat(true);
  link->setCursor(Qt::PointingHandCursor);
  link->setStyleSheet(
      QStringLiteral("QPushButton { color: palette(link); text-align: left; border: none; padding-left: 3px; }"
                     "QPushButton:hover { text-decoration: underline; }"));
  QObject::connect(link, &QPushButton::clicked, Context(), [this] { NotifyChanged(); });
  m_editor = link;
  return link;
}
