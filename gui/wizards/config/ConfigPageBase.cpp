/*
 * Common ground for the configuration wizard's pages: messages that also work unattended, and
 * logging on to readers. A logon has three steps. PrepareLogOn gathers what is needed from the
 * page, RunLogOn talks to the reader, and FinishLogOn updates the record and may show a dialog.
 * LogOnReader runs them in a row, while StartLogOnReader moves the middle step to a background
 * call. LogOnEach chains such calls over a list.
 */
#include "ConfigPageBase.h"

#include "gui/wizards/WizardTextIds.h"

#include "ConfigWizard.h"

#include "DialogText.h"
#include "gui/shell/base/LogonAccount.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/startup/AppContext.h"

#include <utility>

using namespace quarn::wizards::text;

using quarn::shell::MessageAnswer;
using quarn::shell::MessageButtons;
using quarn::shell::MessageIcon;
using quarn::shell::ResourceString;
using namespace config_wizard;

CConfigPageBase::CConfigPageBase(int dialogId, quarn::shell::AppContext& context, CWizardValueStore* store)
  : CWizPageBase(dialogId, store), m_context(context)
{
  setWindowTitle(DialogText(static_cast<UINT>(dialogId), 0));
}

bool CConfigPageBase::ConfigInitialized() const
{
  return ConfigBool(u"ConfigInitialized");
}

bool CConfigPageBase::InstallerLogon() const
{
  const auto& account = m_context.currentAccount;
  // Without a current account the page behaves as for an installer.
  return !account || account->GetLevel() >= LOGON_LEVEL_INSTALLER;
}

void CConfigPageBase::EnableSheetClose(bool enable)
{
  if (GetSheet())
    GetSheet()->EnableClose(enable);
}

MessageAnswer CConfigPageBase::Message(UINT textId, const QString& text, MessageButtons buttons, MessageIcon icon)
{
  if (Unattended()) {
    LogUnattendedNotice(text);
    // Nobody can answer, so a question is taken as No and a plain notice as Ok.
    return buttons == MessageButtons::Ok ? MessageAnswer::Ok : MessageAnswer::No;
  }
  if (!m_context.messageBox)
    return MessageAnswer::Cancel;
  return m_context.messageBox->Show(this, textId, text, icon, buttons);
}

CConfigPageBase::ReaderLogon CConfigPageBase::PrepareLogOn(CReaderInfo& record, LONG level, bool allowDialog) const
{
  ReaderLogon logon;
  logon.record = &record;
  logon.reader = record.GetReader();
  logon.level = level;
  logon.allowDialog = allowDialog;
  const auto& account = m_context.currentAccount;
  // Without an account or a reader there is nothing to log on; the other two steps then return at
  // once.
  logon.skip = !account || !logon.reader;
  // The readers' factory code is tried only by an account with installer rights.
  logon.tryFactoryCode = account && MayTryFactoryCode(account.get());
  logon.factoryCode = GetDefaultReaderAccessCode();
  logon.context.level = level;
  logon.context.synchronizeClock = m_context.options && m_context.options->SynchronizeClock;
  logon.context.launcher = m_context.launcher;
  logon.context.owner = const_cast<CConfigPageBase*>(this);
  logon.request = PrepareReaderLogon(record, logon.context);
  return logon;
}

CConfigPageBase::ReaderLogonOutcome CConfigPageBase::RunLogOn(const ReaderLogon& logon)
{
  ReaderLogonOutcome outcome;
  IProximityReader* reader = logon.reader;
  if (logon.skip)
    return outcome;
  // A reader already logged on for the account stays so: a refused code would log it off.
  if (IsLoggedOnAtLevel(reader, logon.level)) {
    // FinishLogOn then leaves the record and its stored password alone.
    outcome.alreadyOn = true;
    return outcome;
  }
  if (logon.tryFactoryCode) {
    VARIANT_BOOL accepted = VARIANT_FALSE;
    // Both tests are needed: the call can succeed while the reader reports the code as not
    // accepted.
    if (SUCCEEDED(reader->Logon(static_cast<ELogonLevel>(logon.level), logon.factoryCode, VARIANT_TRUE, &accepted)) &&
        accepted == VARIANT_TRUE) {
      outcome.factoryCodeAccepted = true;
      // This path returns before RunReaderLogon, so the clock is set here.
      if (logon.context.synchronizeClock)
        SynchronizeReaderClock(reader);
      return outcome;
    }
  }
  outcome.readout = RunReaderLogon(logon.request);
  return outcome;
}

void CConfigPageBase::FinishLogOn(const ReaderLogon& logon, const ReaderLogonOutcome& outcome)
{
  if (logon.skip || outcome.alreadyOn)
    return;
  CReaderInfo& record = *logon.record;
  if (outcome.factoryCodeAccepted) {
    // The accepted code is stored for this level, so the record matches what the reader takes.
    record.SetPassword(logon.level, logon.factoryCode);
    record.Save();
    return;
  }
  const bool dialog = logon.allowDialog && !Unattended();
  // FinishReaderLogon runs in either mode. The notice is written only where a dialog was allowed
  // but had to be left out because the wizard runs unattended.
  if (!FinishReaderLogon(record, outcome.readout, dialog, logon.context) && logon.allowDialog && Unattended())
    LogUnattendedNotice(ResourceString(kReaderLogonUsage, record.GetName()));
}

void CConfigPageBase::LogOnReader(CReaderInfo& record, LONG level, bool allowDialog)
{
  const ReaderLogon logon = PrepareLogOn(record, level, allowDialog);
  FinishLogOn(logon, RunLogOn(logon));
}

bool CConfigPageBase::StartLogOnReader(quarn::shell::CBackgroundCall& call, CReaderInfo& record, LONG level,
                                       bool allowDialog, std::function<void()> then)
{
  const ReaderLogon logon = PrepareLogOn(record, level, allowDialog);
  // The worker uses only the copied logon. Record changes, dialogs and the follow-up belong to the
  // returned function, which runs after the readout. The record is held by pointer and must live
  // until then.
  return call.Start([this, logon, then = std::move(then)]() -> quarn::shell::CBackgroundCall::Done {
    const ReaderLogonOutcome outcome = RunLogOn(logon);
    return [this, logon, outcome, then] {
      FinishLogOn(logon, outcome);
      then();
    };
  });
}

void CConfigPageBase::LogOnEach(quarn::shell::CBackgroundCall& call, std::vector<CReaderInfo*> records, LONG level,
                                bool allowDialog, std::function<void()> then)
{
  if (records.empty()) {
    then();
    return;
  }
  CReaderInfo* first = records.front();
  records.erase(records.begin());
  // Carries the shortened list into the next round: two records make one round each, and a third
  // with the empty list calls then. The call object is held by reference and must outlive the
  // chain.
  auto rest = [this, &call, records, level, allowDialog, then] { LogOnEach(call, records, level, allowDialog, then); };
  if (StartLogOnReader(call, *first, level, allowDialog, rest))
    return;
  // The start took a copy of rest, so it can still be called here after logging on in place.
  LogOnReader(*first, level, allowDialog);  // no worker could be made
  rest();
}
