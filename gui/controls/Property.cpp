/*
 * Supplies the neutral defaults of an item: no value, no text, no editor, and setting refused.
 * Derived kinds override what they support.
 */
#include "gui/controls/Property.h"

#include "gui/controls/PropertyListCtrl.h"

CProperty::CProperty(CPropertyListCtrl* owner, int category, const QString& name, int kind)
  : m_owner(owner), m_category(category), m_name(name.left(kMaxText)), m_kind(kind)
{
}

CProperty::~CProperty() = default;

QVariant CProperty::GetValue()
{
  return {};
}

bool CProperty::SetValue(const QVariant&)
{
  return false;
}

QString CProperty::DisplayText() const
{
  return {};
}

QWidget* CProperty::CreateEditor(QWidget*)
{
  return nullptr;
}

void CProperty::EndEdit()
{
  m_editor = nullptr;
}

void CProperty::FocusEditor()
{
  if (m_editor)
    m_editor->setFocus();
}

void CProperty::SetRange(int minimum, int maximum)
{
  m_minimum = minimum;
  m_maximum = maximum;
  m_hasRange = true;
}

void CProperty::NotifyChanged()
{
  // Silent while m_creating is set, so filling an editor from code is not reported as a user's
  // change.
  if (!m_creating && m_owner)
    m_owner->NotifyChanged(this);
}
