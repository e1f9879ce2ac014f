// The logons of a run: the interactive logon dialog and the stored account of a scheduled
// job, both making the context's current account; and the start-up's default time-scheme
// names.
#pragma once

#include <string_view>

class QWidget;

namespace quarn::shell {

class AppContext;
class IDialogLauncher;
class IMessageBoxService;

// Runs the logon dialog; true when an operator logged on (the context's current account).
bool RunLogon(AppContext& context, QWidget* owner);

// Logs the stored account name on at level; false (nothing changed) when the account is
// missing, unreadable or lacks that level among its rights.
bool LogOnStoredAccount(AppContext& context, std::u16string_view name, int level);

// The first start, when no account is stored: runs the configuration wizard that creates
// the first one. False when the run is to end: the wizard was cancelled (quietly), or there
// is no wizard or it ended without an account (text 8201 says so).
bool RunFirstStartWizard(IDialogLauncher& dialogs, IMessageBoxService& messages);

// Until the configuration is marked initialized ("ConfigInitialized" = 1), names the
// default time schemes 0 to 2 with the language module's texts.
void InitializeDefaultTimeSchemeNames();

}  // namespace quarn::shell
