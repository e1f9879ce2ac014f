/*
 * Takes one level switch from the choice to the report. The constructor reads the current reader's
 * level on a worker, and LevelRead offers the opposite one. OnOk has CReaderWriteRun write the
 * chosen level, sorts the readers by outcome and passes the switched ones to ResetReaders;
 * OnResetsFinished then shows the result and logs on again. m_skipped and m_failedWrites carry the
 * readers left out of the resets over to that report. The level read and the run share m_call,
 * while the closing logon has its own call.
 */
#include "SwitchLevelDlg.h"

#include "WizardTextIds.h"

#include "DialogText.h"
#include "ReaderOpSupport.h"

#include "gui/controls/BusyBar.h"
#include "gui/shell/startup/AppContext.h"
#include "gui/shell/base/BackgroundCall.h"
#include "gui/shell/base/FrameServices.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/base/ResourceText.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

using namespace quarn::wizards::text;

using quarn::shell::ResourceString;

namespace {

constexpr UINT kLevelIcon = 260;  // language module icon, shared with the reset dialog
constexpr UINT kLevelCaption = 0;
constexpr UINT kLevelAllReaders = 2500;
constexpr UINT kToInstaller = 2502;
constexpr UINT kToUser = 2503;
constexpr UINT kLevelPrompt = 2504;
constexpr UINT kSwitchButton = 1;
// Longer level names are cut to this length before they go into the result text.
constexpr int kMaxLevelNameChars = 25;

// Writes the level into the reader (parameter 11, saved at once); false when it failed.
bool WriteLevel(IProximityReader* reader, LONG level)
{
  CComPtr<IParameterDatabase> database;
  CComPtr<IParameter> parameter;
  VARIANT_BOOL saved = VARIANT_FALSE;
  CComVariant value(static_cast<int>(level), VT_I4);
  // Each step needs the one before it, and a success code from Save is not enough: the level
  // counts as written only when saved comes back as VARIANT_TRUE.
  return reader->get_ParameterDatabase(&database) == S_OK && database &&
         database->FindParameter(CSwitchLevelDlg::kLevelParameter, &parameter) == S_OK && parameter &&
         SUCCEEDED(parameter->put_Value(value)) && SUCCEEDED(parameter->Save(VARIANT_FALSE, &saved)) &&
         saved == VARIANT_TRUE;
}

}  // namespace

// m_run keeps to the call object it is given here, so m_call must stay declared before m_run in
// the class.
CSwitchLevelDlg::CSwitchLevelDlg(quarn::shell::AppContext& context, QWidget* parent)
  : QDialog(parent), CResetReader(context), m_context(context),
    m_logonCall(std::make_unique<quarn::shell::CBackgroundCall>(this)),
    m_call(std::make_unique<quarn::shell::CBackgroundCall>(this)), m_run(std::make_unique<CReaderWriteRun>(*m_call))
{
  setWindowTitle(DialogText(kDialogId, kLevelCaption));
  const ReaderOpFrame frame = LayOutReaderOpDialog(this, kDialogId, kLevelIcon, QStyle::SP_DialogApplyButton);
  m_ok = frame.ok;
  m_cancel = frame.cancel;
  const QString switchText = DialogText(kDialogId, kSwitchButton);
  // Without a text for the button, the one set by the dialog layout stays.
  if (!switchText.isEmpty())
    m_ok->setText(switchText);
  connect(m_ok, &QPushButton::clicked, this, &CSwitchLevelDlg::OnOk);

  m_prompt = AddReaderOpText(frame, this, "promptText", DialogText(kDialogId, kLevelPrompt));
  m_reader = AddReaderNameLabel(frame, this);
  m_toUser = new QRadioButton(DialogText(kDialogId, kToUser), this);
  m_toUser->setObjectName(QStringLiteral("toUser"));
  m_toInstaller = new QRadioButton(DialogText(kDialogId, kToInstaller), this);
  m_toInstaller->setObjectName(QStringLiteral("toInstaller"));
  m_toUser->setChecked(true);
  m_all = new QCheckBox(DialogText(kDialogId, kLevelAllReaders), this);
  m_all->setObjectName(QStringLiteral("allReaders"));
  connect(m_all, &QCheckBox::toggled, this, &CSwitchLevelDlg::ShowLevel);
  m_bar = NewReaderOpBusyBar(this);

  frame.content->addSpacing(fontMetrics().height() / 2);
  frame.content->addWidget(m_toUser);
  frame.content->addWidget(m_toInstaller);
  frame.content->addWidget(m_all);
  frame.content->addWidget(m_bar);
  ShowLevel();

  // The current reader's level is a reader command: read on the worker, with the choice
  // held meanwhile.
  CReaderInfo* record = m_context.currentReader;
  CComPtr<IProximityReader> reader = record ? record->GetReader() : nullptr;
  // The worker touches no widget: it holds its own reference to the reader and hands the level to
  // LevelRead through the returned function. A failed read leaves -1, and both choices stay open.
  const bool started = reader && m_call->Start([this, reader]() -> quarn::shell::CBackgroundCall::Done {
    CComVariant value;
    LONG level = -1;
    if (SUCCEEDED(reader->GetProperty(CComBSTR(u"ReaderLevel"), &value)) && SUCCEEDED(value.ChangeType(VT_I4)))
      level = value.lVal;
    return [this, level] { LevelRead(level); };
  });
  if (started) {
    for (QWidget* control : std::initializer_list<QWidget*>{m_toUser, m_toInstaller, m_all, m_ok})
      control->setEnabled(false);
    SetBusy(true);
  }
}

// The functions given to the calls capture this, so both calls are destroyed while the dialog's
// members still exist.
CSwitchLevelDlg::~CSwitchLevelDlg()
{
  // A running worker ends first; its result is dropped.
  m_call.reset();
  m_logonCall.reset();
}

bool CSwitchLevelDlg::IsBusy() const
{
  return m_call->IsRunning() || m_run->IsRunning() || m_logonCall->IsRunning();
}

void CSwitchLevelDlg::SetBusy(bool busy)
{
  SetDialogBusy(this, {m_cancel}, busy);
  emit busyChanged(busy);
}

void CSwitchLevelDlg::LevelRead(LONG level)
{
  m_level = level;
  // Everything is enabled first and ShowLevel narrows the choice afterwards; in the other order
  // the button for the present level would be enabled again.
  for (QWidget* control : std::initializer_list<QWidget*>{m_toUser, m_toInstaller, m_all, m_ok})
    control->setEnabled(true);
  SetBusy(false);
  ShowLevel();
}

void CSwitchLevelDlg::ShowLevel()
{
  // The readers may differ in level, so both directions are offered for all of them.
  if (m_all->isChecked()) {
    m_reader->setText(ResourceString(kSwitchAllReaders));
    m_toUser->setEnabled(true);
    m_toInstaller->setEnabled(true);
    return;
  }
  m_reader->setText(ReaderNameOf(m_context.currentReader));
  // With the level unknown nothing is narrowed, and the user picks the direction.
  if (m_level < 0)
    return;
  // Only the switch to the other level is offered.
  const bool installer = m_level != 0;
  // Level 0 is user level, so only the switch to installer is enabled and checked; any other level
  // read counts as installer and offers only the switch to user.
  m_toUser->setEnabled(installer);
  m_toInstaller->setEnabled(!installer);
  (installer ? m_toUser : m_toInstaller)->setChecked(true);
}

void CSwitchLevelDlg::OnOk()
{
  if (IsBusy())
    return;
  ClearResetTable();
  m_skipped = 0;
  m_failedWrites = 0;
  // The choice stays locked from here on: OnResetsFinished still reads m_toUser for its text and
  // then hides these controls.
  m_all->setEnabled(false);
  m_ok->setEnabled(false);
  m_toUser->setEnabled(false);
  m_toInstaller->setEnabled(false);
  m_cancel->setEnabled(false);
  // Taken from the button now and captured by value, so that writing needs no access to the
  // dialog.
  const LONG level = m_toUser->isChecked() ? 0 : 1;
  // Shared by each and finished, which are still needed after OnOk has returned.
  auto switched = std::make_shared<std::vector<CComPtr<IProximityReader>>>();
  const auto write = [level](IProximityReader* reader) { return WriteLevel(reader, level); };
  // Sorts each reader into exactly one group. Of five readers with one not logged on and one not
  // written, three go into switched and are reset.
  const auto each = [this, switched](IProximityReader* reader, CReaderWriteRun::Outcome outcome) {
    if (outcome == CReaderWriteRun::Outcome::NotLoggedOn)
      ++m_skipped;
    else if (outcome == CReaderWriteRun::Outcome::NotWritten)
      ++m_failedWrites;
    else
      switched->emplace_back(reader);
  };
  const auto finished = [this, switched] {
    // The resets follow; Close waits for their end.
    unsetCursor();
    emit busyChanged(false);
    ResetReaders(m_bar, *switched, false);
  };
  const ReaderLogonContext logon = ReaderLogonFor(m_context, this);
  if (m_all->isChecked())
    m_run->StartOnApiReaders(m_context.api, logon, write, each, finished);
  else if (m_context.currentReader && m_context.currentReader->GetReader())
    m_run->Start({{m_context.currentReader->GetReader(), m_context.currentReader}}, logon, write, each, finished);
  else
    m_run->Start({}, logon, write, each, finished);
  // Busy is shown only if the run is still going at this point; for a run that is not, nothing
  // would follow to end the busy state.
  if (m_run->IsRunning())
    SetBusy(true);
}

void CSwitchLevelDlg::OnResetsFinished(int failed, int readers)
{
  // The resets cover only the switched readers, so those left out are added back: 3 reset, 1
  // skipped and 1 not written make a run of 5.
  const int run = readers + m_skipped + m_failedWrites;
  QString level =
      ResourceString(m_toUser->isChecked() ? kReaderLevelUser : kReaderLevelInstaller).left(kMaxLevelNameChars);
  const std::u16string name = level.toStdU16String();
  UINT text = run > 1 ? kSwitchAllSwitched : kSwitchOneSwitched;
  // A run of no readers also counts as not switched, since no failure would be counted for it.
  if (failed > 0 || m_skipped > 0 || m_failedWrites > 0 || run == 0)
    text = kSwitchNotAllSwitched;
  m_prompt->setText(ResourceString(text, name));
  ShowCloseButton(m_cancel);
  HideAll({m_ok, m_all, m_reader, m_toUser, m_toInstaller});
  // The Cancel button, now showing Close, is handed over with the logon, and the active pane is
  // refreshed only afterwards.
  LogOnAgainAfterRun(*m_logonCall, m_context, this, m_cancel, [this] {
    if (m_context.frame)
      m_context.frame->RefreshActivePane();
  });
}

void CSwitchLevelDlg::reject()
{
  // The button's enabled state is the lock: whatever disables m_cancel also blocks Escape and the
  // window's close button.
  if (m_cancel->isEnabled())
    QDialog::reject();
}
