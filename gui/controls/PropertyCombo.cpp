/*
 * Keeps a list of choices and turns it into a value, a cell text or a check combo box, for one
 * selection or for several ticks. The choices are the record: CreateEditor copies them into the
 * widget, and a change there runs Commit, which reads the widget back and then notifies the owner.
 * Choices have to be added before a value is set, because SetValue looks them up.
 */
#include "gui/controls/PropertyCombo.h"

#include "gui/controls/CheckComboBox.h"
#include "gui/controls/PropertyListCtrl.h"

CPropertyCombo::CPropertyCombo(CPropertyListCtrl* owner, int category, const QString& name, bool multiple)
  : CProperty(owner, category, name, multiple ? KindMultiCombo : KindCombo), m_multiple(multiple)
{
}

int CPropertyCombo::AddChoice(const QString& text, int value, bool checked)
{
  m_choices.push_back({text.left(kMaxText), value, checked});
  // One nonzero value switches the whole item from indices to values, and adding further choices
  // does not switch it back.
  if (value != 0)
    m_hasValues = true;
  return static_cast<int>(m_choices.size()) - 1;
}

QString CPropertyCombo::DisplayText() const
{
  if (!m_multiple) {
    return (m_selected >= 0 && m_selected < static_cast<int>(m_choices.size()))
               ? m_choices[static_cast<size_t>(m_selected)].text
               : QString();
  }
  const QString separator = (Owner() ? Owner()->ListSeparator() : QStringLiteral(";")) + QLatin1Char(' ');
  QString text;
  for (const auto& choice : m_choices) {
    if (!choice.checked)
      continue;
    const QString piece = text.isEmpty() ? choice.text : separator + choice.text;
    // The separator counts towards the limit, and a choice that would pass it is left out whole,
    // along with those after it.
    if (text.size() + piece.size() > kMaxText)
      break;
    text += piece;
  }
  return text.isEmpty() ? m_noneText : text;
}

QVariant CPropertyCombo::GetValue()
{
  if (m_multiple) {
    QVariantList values;
    for (size_t i = 0; i < m_choices.size(); ++i) {
      if (m_choices[i].checked)
        values.append(m_hasValues ? m_choices[i].value : static_cast<int>(i));
    }
    return values;
  }
  if (!m_hasValues)
    return m_selected;
  return (m_selected >= 0 && m_selected < static_cast<int>(m_choices.size()))
             ? m_choices[static_cast<size_t>(m_selected)].value
             : -1;
}

bool CPropertyCombo::SetValue(const QVariant& value)
{
  const int count = static_cast<int>(m_choices.size());
  // The type of the value decides the mode. A string is kept out of the list branch and is read as
  // a single number below.
  if (value.canConvert<QVariantList>() && value.typeId() != QMetaType::QString) {
    m_multiple = true;
    for (const QVariant& element : value.toList()) {
      // Both sides are compared as 32 unsigned bits, so -1 and 4294967295 name the same choice; as
      // an index, -1 becomes too large and is skipped.
      const auto wanted = static_cast<quint32>(element.toLongLong());
      if (m_hasValues) {
        for (auto& choice : m_choices) {
          if (static_cast<quint32>(choice.value) == wanted) {
            choice.checked = true;
            break;
          }
        }
      } else if (wanted < static_cast<quint32>(count)) {
        m_choices[wanted].checked = true;
      }
    }
    return true;
  }
  m_multiple = false;
  const int number = value.toInt();
  if (m_hasValues) {
    m_selected = count > 0 ? 0 : -1;
    for (int i = 0; i < count; ++i) {
      if (m_choices[static_cast<size_t>(i)].value == number) {
        m_selected = i;
        break;
      }
    }
  } else {
    // With 3 choices, -5 selects choice 0 and 3 selects none (-1).
    m_selected = number < 0 ? 0 : (number < count ? number : -1);
  }
  return true;
}

void CPropertyCombo::SetCheckedMask(const QVariant& mask)
{
  m_multiple = true;
  if (!m_hasValues)
    return;
  const auto bits = static_cast<quint32>(mask.toLongLong());
  // With mask 5, the values 1 and 4 are ticked, while 2 and 0 are not.
  for (auto& choice : m_choices)
    choice.checked = (bits & static_cast<quint32>(choice.value)) != 0;
}

QWidget* CPropertyCombo::CreateEditor(QWidget* parent)
{
  m_creating = true;
  m_combo = new CCheckComboBox(parent);
  m_combo->setObjectName(QStringLiteral("propertyCombo"));
  m_combo->SetCheckMode(m_multiple, true);
  m_combo->SetNoneText(m_noneText);
  if (Owner())
    m_combo->SetListSeparator(Owner()->ListSeparator());
  m_combo->setMaxVisibleItems(8);
  for (size_t i = 0; i < m_choices.size(); ++i) {
    const int index = m_combo->AddItem(m_choices[i].text, m_choices[i].value);
    if (m_multiple)
      m_combo->SetCheck(index, m_choices[i].checked);
  }
  if (!m_multiple)
    m_combo->SetCurSel(m_selected);
  // Connected after the filling, so the initial items and ticks do not reach Commit.
  QObject::connect(m_combo, &CCheckComboBox::checkToggled, Context(), [this] { Commit(); });
  QObject::connect(m_combo, &QComboBox::currentIndexChanged, Context(), [this] {
    if (!m_multiple)
      Commit();
  });
  m_editor = m_combo;
  m_creating = false;
  return m_combo;
}

void CPropertyCombo::Commit()
{
  if (m_creating || !m_combo)
    return;
  if (m_multiple) {
    // Relies on the combo's items standing in the order of m_choices, as CreateEditor added them.
    for (size_t i = 0; i < m_choices.size(); ++i)
      m_choices[i].checked = m_combo->GetCheck(static_cast<int>(i));
  } else {
    m_selected = m_combo->CurSel();
  }
  NotifyChanged();
}

void CPropertyCombo::EndEdit()
{
  // With m_combo null, a late signal from the closed widget makes Commit return at once.
  m_combo = nullptr;
  CProperty::EndEdit();
}
