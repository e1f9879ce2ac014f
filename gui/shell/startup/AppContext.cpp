/*
 * Holds the pointer to the one current context and answers for its logged-on account, with an
 * empty name and level 0 when there is none.
 */
#include "AppContext.h"

#include "LogonAccount.h"
#include "ReaderLogon.h"

namespace quarn::shell {

namespace {
AppContext* g_current = nullptr;
}

AppContext::AppContext() = default;

AppContext::~AppContext()
{
  if (g_current == this)
    g_current = nullptr;
}

AppContext* AppContext::Current()
{
  return g_current;
}

void AppContext::MakeCurrent()
{
  // The source installed below reads g_current when it is asked, so it follows a later MakeCurrent
  // and yields null once the current context is gone.
  g_current = this;
  // Reader logons made below the shell learn the account logged on from here.
  SetLoggedOnAccountSource(
      []() -> std::shared_ptr<CLogonAccount> { return g_current ? g_current->currentAccount : nullptr; });
}

std::u16string AppContext::AccountName() const
{
  return currentAccount ? currentAccount->GetName() : std::u16string();
}

int AppContext::AccountLevel() const
{
  return currentAccount ? static_cast<int>(currentAccount->GetLevel()) : 0;
}

}  // namespace quarn::shell
