/*
 * Keeps one process-wide table of times, filled from the registry on first use. GetApiTimeout goes
 * through LoadTimeouts itself, so callers need no set-up call, and call_once makes other threads
 * wait until the table is complete.
 */
#include "ApiTiming.h"

#include "platform/registry/Registry.h"
#include "platform/registry/SettingsRoot.h"

#include <mutex>

namespace {

constexpr LPCWSTR kNames[atTimeoutCount] = {
    u"TimeoutNormal", u"TimeoutLong", u"TimeoutShort", u"TimeoutVeryLong", u"PollInterval", u"TimeoutMedium", u"LTA",
};
constexpr ApiTimeoutTable kDefaults = {100, 5000, 50, 15000, 250, 1000, 1000};

ApiTimeoutTable g_timeouts = kDefaults;
std::once_flag g_loaded;

}  // namespace

void ReadTimeouts(ApiTimeoutTable& table)
{
  // The defaults go in first, so a key that cannot be opened or a value that cannot be read still
  // leaves a usable entry.
  table = kDefaults;
  CRegistry key;
  if (key.Open(HKEY_LOCAL_MACHINE, quarn::settings::kApiKey, CRegistry::OpenCreate | CRegistry::OpenSharedKey) == 0) {
    for (int i = 0; i < atTimeoutCount; ++i) {
      DWORD value = 0;
      if (key.QueryDWORD(kNames[i], value) == 0)
        table[i] = static_cast<LONG>(value);
    }
    for (int i = 0; i < atTimeoutCount; ++i)
      key.SetDWORD(kNames[i], static_cast<DWORD>(table[i]));
    key.Close();
  }
  // A stored 0xFFFFFFFF becomes -1 in the cast to LONG and ends as 1 here.
  for (int i = 0; i < atLTA; ++i) {
    if (table[i] < 1)
      table[i] = 1;
  }
}

void LoadTimeouts()
{
  std::call_once(g_loaded, [] { ReadTimeouts(g_timeouts); });
}

LONG GetApiTimeout(int index)
{
  LoadTimeouts();
  if (index < 0 || index >= atTimeoutCount)
    index = atTimeoutNormal;
  return g_timeouts[index];
}
