/*
 * Sets whether a user is valid without limit or only between two moments. OnSetActive fills the
 * pickers from the record or from defaults, and the signals keep the end from falling before the
 * start while the user edits. OnApply writes both bounds to the record, or zeros when there is no
 * period. The page applies only with time schemes in use; otherwise activation names the reader
 * selection page.
 */
#include "PageValidPeriod.h"

#include "gui/wizards/PropertySheetEx.h"
#include "gui/wizards/WizardTextIds.h"

#include "AddUserShared.h"
#include "gui/wizards/PageSelectReaders.h"
#include "gui/wizards/PageUserShared.h"
#include "gui/wizards/ReaderOpSupport.h"
#include "PageProgrammingCards.h"
#include "PageUserTimezones.h"

#include "DialogText.h"
#include "gui/controls/NoteCtrl.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/base/ShellHelpers.h"
#include "gui/shell/base/UserInfo.h"
#include "platform/com/OleAuto.h"

#include <QDate>
#include <QDateEdit>
#include <QDateTime>
#include <QGridLayout>
#include <QLabel>
#include <QRadioButton>
#include <QTime>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <QWidget>

using namespace quarn::wizards::text;

using adduser_pages::Radio;
using quarn::shell::ResourceString;
using userwizard::IsCardLevel;
using userwizard::IsProgrammerLevel;

namespace {

// A period's bound: a day and a time of whole minutes.
DATE ToDate(const QDate& date, const QTime& time)
{
  // Seconds are dropped, so 23:59:59 is stored as 23:59:00.
  return DateTimeToDate(date, QTime(time.hour(), time.minute()));
}

}  // namespace

CPageValidPeriod::CPageValidPeriod(AddUserData& data) : CWizPageBase(kDialogId), m_data(data)
{
  SetHeaderTitle(ResourceString(kAddUserTitleValidPeriod));
  SetHeaderSubTitle(ResourceString(kAddUserSubTitleValidPeriod));
  setWindowTitle(m_data.Caption(kDialogId));
}

void CPageValidPeriod::OnInitPage()
{
  m_always = Radio(kDialogId, 3083, "alwaysValid", this);
  m_between = Radio(kDialogId, 1408, "validBetween", this);
  m_fromDate = new QDateEdit(this);
  m_fromDate->setObjectName(QStringLiteral("fromDate"));
  m_fromTime = new QTimeEdit(this);
  m_fromTime->setObjectName(QStringLiteral("fromTime"));
  m_toDate = new QDateEdit(this);
  m_toDate->setObjectName(QStringLiteral("toDate"));
  m_toTime = new QTimeEdit(this);
  m_toTime->setObjectName(QStringLiteral("toTime"));
  for (QDateEdit* date : {m_fromDate, m_toDate})
    date->setCalendarPopup(true);
  for (QTimeEdit* time : {m_fromTime, m_toTime})
    time->setDisplayFormat(QStringLiteral("HH:mm"));
  m_note = MakeNoteCtrl(DialogText(kDialogId, 3086), this);
  m_note->setObjectName(QStringLiteral("periodWarning"));

  auto* dates = new QGridLayout;
  dates->addWidget(new QLabel(DialogText(kDialogId, 3084), this), 0, 0);
  dates->addWidget(m_fromDate, 0, 1);
  dates->addWidget(m_fromTime, 0, 2);
  dates->addWidget(new QLabel(DialogText(kDialogId, 3085), this), 1, 0);
  dates->addWidget(m_toDate, 1, 1);
  dates->addWidget(m_toTime, 1, 2);
  dates->setColumnStretch(3, 1);
  dates->setContentsMargins(fontMetrics().averageCharWidth() * 4, 0, 0, 0);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_always);
  layout->addWidget(m_between);
  layout->addLayout(dates);
  layout->addStretch();
  layout->addWidget(m_note);

  // Switching between the radios fires this twice, once for each, which does no harm because
  // EnablePeriod only reads the current state.
  connect(m_always, &QRadioButton::toggled, this, &CPageValidPeriod::EnablePeriod);
  connect(m_between, &QRadioButton::toggled, this, &CPageValidPeriod::EnablePeriod);
  connect(m_fromDate, &QDateEdit::dateChanged, this, &CPageValidPeriod::DateChanged);
  connect(m_fromTime, &QTimeEdit::timeChanged, this, &CPageValidPeriod::DateChanged);
  connect(m_toDate, &QDateEdit::dateChanged, this, &CPageValidPeriod::DateChanged);
}

int CPageValidPeriod::OnSetActive()
{
  if (!UseTimeSchemes())
    return CPageSelectReaders::kDialogId;
  const CUserInfo& record = m_data.record;
  if (IsProgrammerLevel(record.level))
    return 0;
  QDateTime from, to;
  if (record.HasValidPeriod()) {
    from = DateToDateTime(record.validFrom);
    to = DateToDateTime(record.validTo);
  }
  // Each bound that is missing or invalid gets its own default: tomorrow by UTC, from 00:00 to
  // 23:59:59, so a new period covers one whole day.
  const QDate tomorrow = QDateTime::currentDateTimeUtc().addDays(1).date();
  if (!from.isValid())
    from = QDateTime(tomorrow, QTime(0, 0));
  if (!to.isValid())
    to = QDateTime(tomorrow, QTime(23, 59, 59));
  m_fromDate->setDate(from.date());
  m_fromTime->setTime(from.time());
  // The lower limit is moved before the date is set, because a date edit does not accept a date
  // below its minimum. A limit left from a later period would otherwise hold back an earlier end.
  m_toDate->setMinimumDate(from.date());
  m_toDate->setDate(to.date());
  m_toTime->setTime(to.time());
  (record.HasValidPeriod() ? m_between : m_always)->setChecked(true);
  // Called directly, since toggled does not fire when the right radio was already ticked.
  EnablePeriod();
  PostWizardButtons(kBackNext);
  return 0;
}

void CPageValidPeriod::EnablePeriod()
{
  const bool between = m_between->isChecked();
  // The element type is spelled out because the pickers are of two classes, from which no common
  // type can be deduced.
  for (QWidget* picker : std::initializer_list<QWidget*>{m_fromDate, m_fromTime, m_toDate, m_toTime})
    picker->setEnabled(between);
  m_note->setVisible(between);
}

void CPageValidPeriod::DateChanged()
{
  // Raising the limit can move the end date, which calls this method again through its signal; the
  // limit is then already set, so it settles.
  m_toDate->setMinimumDate(m_fromDate->date());
  // On the day the period starts it may not end before its start time.
  if (m_toDate->date() <= m_fromDate->date()) {
    // With the start at 14:30 and the end at 09:00 on the same day, the end becomes 14:30.
    m_toTime->setMinimumTime(m_fromTime->time());
    if (m_toTime->time() < m_fromTime->time())
      m_toTime->setTime(m_fromTime->time());
  } else {
    // On a later day any time is allowed, so the limit from a same-day period must go.
    m_toTime->clearMinimumTime();
  }
}

int CPageValidPeriod::OnApply()
{
  CUserInfo& record = m_data.record;
  // Without time schemes a period already in the record is cleared too, even if the other radio is
  // ticked.
  if (m_always->isChecked() || !UseTimeSchemes()) {
    record.validFrom = record.validTo = 0;
    return 0;
  }
  record.validFrom = ToDate(m_fromDate->date(), m_fromTime->time());
  record.validTo = ToDate(m_toDate->date(), m_toTime->time());
  return 0;
}

int CPageValidPeriod::OnWizardNext()
{
  OnApply();
  return 0;
}

int CPageValidPeriod::OnWizardBack()
{
  // For plain users this names the time zones page, which passes on to the scheme page when
  // schemes are in use.
  return IsCardLevel(m_data.record.level) ? CPageProgrammingCards::kDialogId : CPageUserTimezones::kDialogId;
}
