/*
 * Loads the current user's general options: Read resets the object to its defaults, then overlays
 * the registry values through two lambdas, one for flags and one for numbers.
 */
#include "OptionsInfo.h"

#include "gui/controls/SettingsKeys.h"

#include "platform/registry/Registry.h"

// The reset comes before the key is opened, so a repeated Read keeps no earlier value, even when
// the key cannot be opened.
void COptionsInfo::Read()
{
  *this = COptionsInfo();
  CRegistry key;
  if (key.Open(HKEY_CURRENT_USER, quarn::settings::kSettingsKey) != ERROR_SUCCESS)
    return;
  // The query fills a local, so the field changes only on success; a stored 2 gives true.
  const auto flag = [&](const char16_t* name, bool& field) {
    DWORD value = 0;
    if (key.QueryDWORD(name, value) == ERROR_SUCCESS)
      field = value != 0;
  };
  const auto number = [&](const char16_t* name, DWORD& field) {
    DWORD value = 0;
    if (key.QueryDWORD(name, value) == ERROR_SUCCESS)
      field = value;
  };
  flag(u"StartupMaximized", StartupMaximized);
  flag(u"ScanForFirstReader", ScanForFirstReader);
  flag(u"ScanAllBaudrates", ScanAllBaudrates);
  flag(u"ShowWarnings", ShowWarnings);
  flag(u"SynchronizeClock", SynchronizeClock);
  flag(u"SynchronizeClockAfterReset", SynchronizeClockAfterReset);
  number(u"AutoReadUsers", AutoReadUsers);
  number(u"AutoReadEvents", AutoReadEvents);
  number(u"CollectEventsOption", CollectEventsOption);
  flag(u"ShowFacilityCodes", ShowFacilityCodes);
  flag(u"ShowValidPeriods", ShowValidPeriods);
  flag(u"ShowCardTypes", ShowCardTypes);
  flag(u"ShowMissingReaders", ShowMissingReaders);
  flag(u"AlwaysStartWizard", AlwaysStartWizard);
}
