/*
 * Supplies a pane whose window is a single centred label, made by Create and given its text by
 * SetTitle.
 */
#include "PlaceholderPane.h"

#include <QLabel>
#include <QPalette>

namespace quarn::shell {

CPlaceholderPane::~CPlaceholderPane()
{
  delete m_hWnd.data();
}

bool CPlaceholderPane::Create(QWidget* parent, int)
{
  auto* label = new QLabel(parent);
  label->setAlignment(Qt::AlignCenter);
  label->setAutoFillBackground(true);
  label->setBackgroundRole(QPalette::Base);
  label->setObjectName(QStringLiteral("placeholderPane"));
  m_hWnd = label;
  return true;
}

void CPlaceholderPane::SetTitle(const QString& title)
{
  // Without a label the cast gives null and the title is dropped.
  if (auto* label = qobject_cast<QLabel*>(m_hWnd.data()))
    label->setText(title);
}

}  // namespace quarn::shell
