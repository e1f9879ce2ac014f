#pragma once

#include "gui/controls/SettingsKeys.h"
#include "gui/wizards/WizardValueStore.h"
#include "gui/wizards/WizPageBase.h"

#include "gui/shell/base/BackgroundCall.h"
#include "gui/shell/base/MessageBoxService.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/base/ReaderLogon.h"
#include "platform/base/Types.h"
#include "platform/com/ComPtr.h"

#include <QString>

#include "QuarnAPI.h"

#include <functional>
#include <vector>

class CReaderInfo;

namespace quarn::shell {
class AppContext;
class CBackgroundCall;
}  // namespace quarn::shell

// The base of the wizard's pages: the program's state and the unattended flag.
class CConfigPageBase : public CWizPageBase {
  Q_OBJECT
public:
  CConfigPageBase(int dialogId, quarn::shell::AppContext& context, CWizardValueStore* store);

protected:
  bool Unattended() const { return GetBool(u"RunUnattended"); }
  bool SimpleRun() const { return GetBool(u"ShowSimpleWizard"); }
  bool ConfigInitialized() const;
  // False when the operator is logged on below installer level: the firmware and file-system
  // pages, whose changes erase or replace what a reader holds, are an installer's work and
  // skip themselves for such an operator.
  bool InstallerLogon() const;
  // Value of the configuration key (through the store).
  bool HasConfig(std::u16string_view name) const { return HasValue(name, quarn::settings::kConfigurationKey); }
  int ConfigInt(std::u16string_view name) const { return GetInt(name, quarn::settings::kConfigurationKey); }
  bool ConfigBool(std::u16string_view name) const { return ConfigInt(name) != 0; }
  void EnableSheetClose(bool enable);
  // Logs a found reader on at the level: the default code (installer rights only), its
  // stored code, the logon dialog when allowed (never in an unattended run); the clock is
  // set after a logon when "SynchronizeClock" is on.
  void LogOnReader(CReaderInfo& record, LONG level, bool allowDialog);
  // The same with the reader commands on the call's worker; then runs on the GUI thread once
  // the logon is over. The record must outlive the call. False when nothing was started.
  bool StartLogOnReader(quarn::shell::CBackgroundCall& call, CReaderInfo& record, LONG level, bool allowDialog,
                        std::function<void()> then);
  // Logs the records on one after the other that way, then runs then.
  void LogOnEach(quarn::shell::CBackgroundCall& call, std::vector<CReaderInfo*> records, LONG level, bool allowDialog,
                 std::function<void()> then);
  // A message box of the page (warning icon unless given); in an unattended run it is
  // logged instead and answers No (or OK).
  quarn::shell::MessageAnswer Message(UINT textId, const QString& text, quarn::shell::MessageButtons buttons,
                                      quarn::shell::MessageIcon icon = quarn::shell::MessageIcon::Warning);

  quarn::shell::AppContext& m_context;

private:
  // A logon in its steps: prepared and finished on the GUI thread, run on any thread.
  struct ReaderLogon {
    CReaderInfo* record = nullptr;
    CComPtr<IProximityReader> reader;
    LONG level = 0;
    bool allowDialog = false;
    bool skip = false;  // no account or no reader
    bool tryFactoryCode = false;
    LONG factoryCode = 0;
    ReaderLogonContext context;
    ReaderLogonRequest request;
  };
  struct ReaderLogonOutcome {
    bool alreadyOn = false;
    bool factoryCodeAccepted = false;
    ReaderLogonReadout readout;
  };
  ReaderLogon PrepareLogOn(CReaderInfo& record, LONG level, bool allowDialog) const;
  static ReaderLogonOutcome RunLogOn(const ReaderLogon& logon);
  void FinishLogOn(const ReaderLogon& logon, const ReaderLogonOutcome& outcome);
};
