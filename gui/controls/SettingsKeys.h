// The program's settings in the registry: the keys below the settings key
// (platform/registry/SettingsRoot.h) that only the program uses.
#pragma once

#include "platform/registry/SettingsRoot.h"

namespace quarn::settings {

inline constexpr auto kConfigurationKey = KeyBelow(kSettingsKey, u"Configuration");  // the configuration's choices
inline constexpr auto kFacilitiesKey = KeyBelow(kSettingsKey, u"Facilities");  // a user's facility codes, by card type
inline constexpr auto kFileDialogKey = KeyBelow(kSettingsKey, u"FileDialog");  // a user's last folder
inline constexpr auto kNetworksKey = KeyBelow(kSettingsKey, u"Networks");      // the lines, by port
inline constexpr auto kOemKey = KeyBelow(kSettingsKey, u"OEM");                // the maker's names
inline constexpr auto kReadersKey = KeyBelow(kSettingsKey, u"Readers");        // the readers, by serial number
inline constexpr auto kUsersKey = KeyBelow(kSettingsKey, u"Users");            // the logon accounts
inline constexpr auto kViewKey = KeyBelow(kSettingsKey, u"View");              // a user's parameter view

}  // namespace quarn::settings
