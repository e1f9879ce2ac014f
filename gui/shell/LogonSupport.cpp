/*
 * Logs an account on, through the dialog or straight from the stored accounts by name and level.
 */
#include "LogonSupport.h"

#include "AppContext.h"
#include "LogonAccount.h"
#include "LogonDlg.h"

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
  // Level 1 needs the user right and level 2 the installer right; another level gives 0 and is
  // refused.
  const DWORD right = level == 1 ? LOGON_RIGHT_USER : level == 2 ? LOGON_RIGHT_INSTALLER : 0;
  if (!right || !(account->GetRights() & right))
    return false;
  account->SetLevel(static_cast<DWORD>(level));
  // Replaced only after the checks, so a refused logon keeps the previous account.
  context.currentAccount = std::move(account);
  return true;
}

void InitializeDefaultTimeSchemeNames()
{
  // The time-scheme records join with the base layer's CTimeSchemeInfo.
}

}  // namespace quarn::shell
