/*
 * Shows the current reader's clock and sets it, or the clocks of the API's readers, in a single
 * pass. Opening the dialog reads the clock on a worker, and OK stays disabled until the reading is
 * shown. OK then freezes the controls, fixes the time and hands it to the write run, which reports
 * each reader's outcome. When the run ends, a result text replaces the choices and the clock is
 * read again before Close is enabled. Clock reads and the write run share one background call, so
 * they have to follow one another.
 */
#include "ReaderTimeDlg.h"

#include "WizardTextIds.h"

#include "DialogText.h"
#include "ReaderOpSupport.h"

#include "gui/shell/base/BackgroundCall.h"
#include "gui/shell/startup/AppContext.h"
#include "gui/shell/base/FrameServices.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/base/ShellHelpers.h"

#include "platform/com/Com.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>

using namespace quarn::wizards::text;

using quarn::shell::ResourceString;

namespace {

constexpr UINT kClockIcon = 251;  // language module icon
constexpr UINT kClockCaption = 0;
constexpr UINT kDateLabel = 2001;
constexpr UINT kTimeLabel = 2003;
constexpr UINT kClockAllReaders = 2004;
constexpr UINT kUsage = 2005;
constexpr UINT kPcTime = 2006;
constexpr UINT kOtherTime = 2007;
constexpr UINT kCurrentLabel = 2008;
constexpr UINT kSetButton = 1;
constexpr int kClockReaderInformationPage = 4098;

// Runs on the worker. A null reader or a failed put_Time gives false, so the run does not report
// that reader as Written.
bool SetClock(IProximityReader* reader, DATE time)
{
  return reader && SUCCEEDED(reader->put_Time(time));
}

}  // namespace

CReaderTimeDlg::CReaderTimeDlg(quarn::shell::AppContext& context, QWidget* parent)
  : QDialog(parent), m_context(context), m_call(std::make_unique<quarn::shell::CBackgroundCall>(this)),
    m_run(std::make_unique<CReaderWriteRun>(*m_call))
{
  setWindowTitle(DialogText(kDialogId, kClockCaption));
  const ReaderOpFrame frame = LayOutReaderOpDialog(this, kDialogId, kClockIcon, QStyle::SP_MessageBoxInformation);
  m_ok = frame.ok;
  m_cancel = frame.cancel;
  const QString setText = DialogText(kDialogId, kSetButton);
  // Without a text in the resource the button keeps the one the shared frame gave it.
  if (!setText.isEmpty())
    m_ok->setText(setText);
  connect(m_ok, &QPushButton::clicked, this, &CReaderTimeDlg::OnOk);

  m_usage = AddReaderOpText(frame, this, "usageText", DialogText(kDialogId, kUsage));
  auto* currentLabel = new QLabel(DialogText(kDialogId, kCurrentLabel), this);
  m_clock = new QLabel(this);
  m_clock->setObjectName(QStringLiteral("readerClock"));
  SetBoldFont(m_clock);
  m_pcTime = new QRadioButton(DialogText(kDialogId, kPcTime), this);
  m_pcTime->setObjectName(QStringLiteral("pcTime"));
  m_otherTime = new QRadioButton(DialogText(kDialogId, kOtherTime), this);
  m_otherTime->setObjectName(QStringLiteral("otherTime"));
  m_dateLabel = new QLabel(DialogText(kDialogId, kDateLabel), this);
  m_date = new QDateEdit(QDate::currentDate(), this);
  m_date->setObjectName(QStringLiteral("datePicker"));
  m_date->setCalendarPopup(true);
  m_dateLabel->setBuddy(m_date);
  m_timeLabel = new QLabel(DialogText(kDialogId, kTimeLabel), this);
  m_time = new QTimeEdit(QTime::currentTime(), this);
  m_time->setObjectName(QStringLiteral("timePicker"));
  m_time->setDisplayFormat(QStringLiteral("HH:mm:ss"));
  m_timeLabel->setBuddy(m_time);
  m_all = new QCheckBox(DialogText(kDialogId, kClockAllReaders), this);
  m_all->setObjectName(QStringLiteral("allReaders"));

  auto* clockRow = new QHBoxLayout;
  clockRow->addWidget(currentLabel);
  clockRow->addWidget(m_clock, 1);
  auto* pickers = new QGridLayout;
  pickers->setColumnMinimumWidth(0, fontMetrics().averageCharWidth() * 3);
  pickers->addWidget(m_dateLabel, 0, 1);
  pickers->addWidget(m_date, 0, 2);
  pickers->addWidget(m_timeLabel, 1, 1);
  pickers->addWidget(m_time, 1, 2);
  pickers->setColumnStretch(3, 1);
  frame.content->addSpacing(fontMetrics().height() / 2);
  frame.content->addLayout(clockRow);
  frame.content->addSpacing(fontMetrics().height() / 2);
  frame.content->addWidget(m_pcTime);
  frame.content->addWidget(m_otherTime);
  frame.content->addLayout(pickers);
  frame.content->addWidget(m_all);

  auto enablePickers = [this] {
    const bool other = m_otherTime->isChecked();
    m_date->setEnabled(other);
    m_time->setEnabled(other);
  };
  connect(m_otherTime, &QRadioButton::toggled, this, enablePickers);
  m_pcTime->setChecked(true);
  // Checking m_pcTime leaves m_otherTime unchecked as it was, so toggled does not fire and the
  // pickers would stay enabled without this call.
  enablePickers();
  // Set waits for the clock shown.
  m_ok->setEnabled(false);
  ShowClock([this] {
    m_ok->setEnabled(true);
    SetBusy(false);
  });
  // Without a current reader the callback has already run inside ShowClock. IsBusy is then false,
  // and the dialog must not go busy, as no callback would follow to end it.
  if (IsBusy())
    SetBusy(true);
}

CReaderTimeDlg::~CReaderTimeDlg()
{
  // A running worker ends first; its result is dropped.
  m_call.reset();
}

bool CReaderTimeDlg::IsBusy() const
{
  return m_call->IsRunning() || m_run->IsRunning();
}

// Only Cancel is switched here, because reject looks at its enabled state: disabling it also
// blocks Escape and the window's close button. The other controls are up to the callers.
void CReaderTimeDlg::SetBusy(bool busy)
{
  SetDialogBusy(this, {m_cancel}, busy);
  emit busyChanged(busy);
}

// The worker only reads the clock; the label is touched in the closure it hands back. The captured
// CComPtr holds a reference to the reader for as long as the read lasts.
void CReaderTimeDlg::ShowClock(std::function<void()> then)
{
  const auto show = [this, then](const QDateTime& time) {
    m_clock->setText(ReaderClockText(time));
    if (then)
      then();
  };
  CComPtr<IProximityReader> reader = m_context.currentReader ? m_context.currentReader->GetReader() : nullptr;
  const bool started = reader && m_call->Start([reader, show]() -> quarn::shell::CBackgroundCall::Done {
    const QDateTime time = ReadReaderClock(reader);
    return [show, time] { show(time); };
  });
  // A call that did not start still shows a null time (text 7011) and runs then, so a caller
  // waiting to enable its button is released on this path too.
  if (!started)
    show(QDateTime());
}

// The computer's time is that of the moment of the call, not of the dialog's opening. In an OLE
// date the fraction is the time of day: 18:00:00 gives .75.
DATE CReaderTimeDlg::TimeToSet() const
{
  if (m_pcTime->isChecked())
    return CurrentLocalDate();
  return DateTimeToDate(m_date->date(), m_time->time());
}

void CReaderTimeDlg::OnOk()
{
  if (IsBusy())
    return;
  m_ok->setEnabled(false);
  for (QWidget* control : std::initializer_list<QWidget*>{m_pcTime, m_otherTime, m_date, m_time, m_all})
    control->setEnabled(false);
  m_cancel->setEnabled(false);
  // Taken once, before the logons, so the readers of a run all get the same value.
  const DATE time = TimeToSet();
  const bool all = m_all->isChecked();
  m_notSet = 0;
  const auto write = [time](IProximityReader* reader) { return SetClock(reader, time); };
  const auto each = [this](IProximityReader*, CReaderWriteRun::Outcome outcome) {
    // Not logged on and not written count alike: of three readers, one refusing the time and one
    // without a logon make 2.
    if (outcome != CReaderWriteRun::Outcome::Written)
      ++m_notSet;
  };
  // The number of readers is asked for at the end, since StartOnApiReaders collects them on the
  // worker and it is not known yet here.
  const auto finished = [this, all] { OnSet(all, m_run->Readers()); };
  const ReaderLogonContext logon = ReaderLogonFor(m_context, this);
  if (all) {
    m_run->StartOnApiReaders(m_context.api, logon, write, each, finished);
  } else {
    CReaderInfo* record = m_context.currentReader;
    m_run->Start({{record ? record->GetReader() : nullptr, record}}, logon, write, each, finished);
  }
  if (IsBusy())
    SetBusy(true);
}

// With all readers, 3 visited and 1 not set gives kClockNotForAll; a single reader succeeds only
// with exactly one visited and none counted in m_notSet.
void CReaderTimeDlg::OnSet(bool all, int readers)
{
  // No reader set is no success either.
  if (all)
    m_usage->setText(ResourceString(m_notSet > 0 || readers == 0 ? kClockNotForAll : kClockSetForAll));
  else
    m_usage->setText(ResourceString(m_notSet == 0 && readers == 1 ? kClockSetForOne : kClockNotLoggedOn));
  // Nothing shows OK again, so a dialog makes one run.
  m_ok->hide();
  ShowCloseButton(m_cancel);
  HideAll({m_pcTime, m_otherTime, m_dateLabel, m_timeLabel, m_date, m_time, m_all});
  // Close waits for the clock read again.
  m_cancel->setEnabled(false);
  ShowClock([this] {
    SetBusy(false);
    // The pane is refreshed only while it shows the reader information page, and only after the
    // clock has been read again.
    if (m_context.frame && m_context.frame->SelectedFolderId() == kClockReaderInformationPage)
      m_context.frame->RefreshActivePane();
  });
  if (IsBusy())
    SetBusy(true);
}

void CReaderTimeDlg::reject()
{
  if (m_cancel->isEnabled())
    QDialog::reject();
}
