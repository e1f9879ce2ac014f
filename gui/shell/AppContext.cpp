/*
 * Holds the process-wide pointer to the current context, null until MakeCurrent is called, and
 * answers account queries with an empty name or level 0 when no account is set.
 */
#include "AppContext.h"

#include "LogonAccount.h"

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
  g_current = this;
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
