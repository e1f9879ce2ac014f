#include "LogonSupport.h"

#include "AppContext.h"

namespace quarn::shell {

bool HasLogonAccounts()
{
  return false;
}

bool RunLogon(AppContext&, QWidget*)
{
  return false;
}

bool LogOnStoredAccount(AppContext&, std::u16string_view, int)
{
  return false;
}

void InitializeDefaultTimeSchemeNames() {}

}  // namespace quarn::shell
