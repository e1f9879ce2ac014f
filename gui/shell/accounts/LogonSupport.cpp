#include "LogonSupport.h"

#include "AppContext.h"
#include "DialogLauncher.h"
#include "LogonAccount.h"
#include "LogonDlg.h"
#include "MessageBoxService.h"
#include "ResourceText.h"
#include "TextIds.h"
#include "TimeSchemeInfo.h"

#include "gui/controls/SettingsKeys.h"

#include "platform/registry/Registry.h"

namespace quarn::shell {

bool RunLogon(AppContext& context, QWidget* owner)
{
  CLogonDlg dialog(context, owner);
  return dialog.exec() == QDialog::Accepted && context.currentAccount;
}

bool LogOnStoredAccount(AppContext& context, std::u16string_view name, int level)
{
  auto account = std::make_shared<CLogonAccount>();
  if (name.empty() || !account->Load(name))
    return false;
  const DWORD right = level == 1 ? LOGON_RIGHT_USER : level == 2 ? LOGON_RIGHT_INSTALLER : 0;
  if (!right || !(account->GetRights() & right))
    return false;
  account->SetLevel(static_cast<DWORD>(level));
  context.currentAccount = std::move(account);
  return true;
}

bool RunFirstStartWizard(IDialogLauncher& dialogs, IMessageBoxService& messages)
{
  DialogRequest wizard;
  wizard.id = DialogId::ConfigurationWizard;
  wizard.flags[2] = 1;  // confirm on cancel
  const int outcome = dialogs.Run(nullptr, wizard);
  if (outcome == 2)
    return false;  // cancelled, and the cancel confirmed: the user chose to end
  if (outcome == -1 || !::HasLogonAccounts()) {
    // No wizard to create the first account, or one that ended without it: say so and end.
    ShowResourceMessage(messages, nullptr, text::kAccountNotFound, MessageIcon::Warning, MessageButtons::Ok);
    return false;
  }
  return true;
}

void InitializeDefaultTimeSchemeNames()
{
  CRegistry key;
  if (key.Open(HKEY_LOCAL_MACHINE, quarn::settings::kConfigurationKey,
               CRegistry::OpenCreate | CRegistry::OpenSharedKey) != ERROR_SUCCESS)
    return;
  DWORD initialized = 0;
  if (key.QueryDWORD(u"ConfigInitialized", initialized) == ERROR_SUCCESS && initialized == 1)
    return;
  for (SHORT id = 0; id < 3; ++id) {
    CTimeSchemeInfo scheme;
    if (!scheme.Load(id))
      continue;
    // Each start comes here until the configuration is initialized: a name already given
    // is not written again.
    const std::u16string before = scheme.GetName();
    scheme.SetName(ResourceString(text::kTimeSchemeNames[id]).toStdU16String());
    if (scheme.GetName() == before)
      continue;
    scheme.Save();  // this record alone, not written to any reader
  }
}

}  // namespace quarn::shell
