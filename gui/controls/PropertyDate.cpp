/*
 * Holds a date or a time of day as one QDateTime, beside a text rendered from it. SetValue,
 * SetFormat and the picker's changes run through RenewDisplay, so the cell's text follows the
 * value. The picker writes back at once and tells the owner, while SetValue raises m_creating to
 * stay silent.
 */
#include "gui/controls/PropertyDate.h"

#include <QDateTimeEdit>
#include <QLocale>

CPropertyDate::CPropertyDate(CPropertyListCtrl* owner, int category, const QString& name, bool dateMode)
  : CProperty(owner, category, name, KindDate), m_dateMode(dateMode)
{
}

QString CPropertyDate::EffectiveFormat() const
{
  if (!m_format.isEmpty())
    return m_format;
  const QLocale locale;
  return m_dateMode ? locale.dateFormat(QLocale::ShortFormat) : locale.timeFormat(QLocale::ShortFormat);
}

void CPropertyDate::RenewDisplay()
{
  if (!m_value.isValid())
    return;  // a value that cannot be shown leaves the text as it was
  // In time mode a fixed day replaces the stored one, so the text does not depend on the day kept
  // in m_value.
  m_display = QLocale()
                  .toString(m_dateMode ? m_value : QDateTime(QDate(2000, 1, 1), m_value.time()), EffectiveFormat())
                  .left(kMaxText);
}

QVariant CPropertyDate::GetValue()
{
  return m_value;
}

bool CPropertyDate::SetValue(const QVariant& value)
{
  QDateTime converted;
  if (value.typeId() == QMetaType::QTime)
    converted = QDateTime(QDate(1899, 12, 30), value.toTime());
  else if (value.typeId() == QMetaType::QDate)
    converted = value.toDate().startOfDay();
  else
    converted = value.toDateTime();
  // A failed conversion leaves the value, the text and the picker as they were.
  if (!converted.isValid())
    return false;
  m_value = converted;
  RenewDisplay();
  if (m_picker) {
    m_creating = true;
    m_picker->setDateTime(m_value);
    m_creating = false;
  }
  return true;
}

void CPropertyDate::SetFormat(const QString& format)
{
  m_format = format.left(kMaxText);
  if (m_picker)
    m_picker->setDisplayFormat(EffectiveFormat());
  RenewDisplay();
}

void CPropertyDate::SetTime(const QTime& time)
{
  // The mode changes first, because SetValue renders the text according to it.
  m_dateMode = false;
  SetValue(time);
}

QWidget* CPropertyDate::CreateEditor(QWidget* parent)
{
  m_creating = true;
  m_picker = new QDateTimeEdit(parent);
  m_picker->setObjectName(QStringLiteral("propertyDate"));
  m_picker->setFrame(false);
  m_picker->setCalendarPopup(m_dateMode);
  m_picker->setDisplayFormat(EffectiveFormat());
  if (m_value.isValid())
    m_picker->setDateTime(m_value);
  QObject::connect(m_picker, &QDateTimeEdit::dateTimeChanged, Context(), [this](const QDateTime& value) {
    if (m_creating)
      return;
    // In time mode just the time is taken from the picker: 5 March 10:00 edited to 11:30 stays on
    // 5 March.
    m_value = m_dateMode ? value : QDateTime(m_value.isValid() ? m_value.date() : QDate(1899, 12, 30), value.time());
    RenewDisplay();
    NotifyChanged();
  });
  m_editor = m_picker;
  m_creating = false;
  return m_picker;
}

void CPropertyDate::EndEdit()
{
  m_picker = nullptr;
  CProperty::EndEdit();
}
