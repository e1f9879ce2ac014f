// The program's settings in the registry: its key, which holds a user's settings below
// HKEY_CURRENT_USER and the machine's below HKEY_LOCAL_MACHINE, and the keys below it. Every
// key name of the program is made here from the one spelling of the program's key.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quarn::settings {

// A key's name made while compiling; it passes as the registry functions' key name.
template <std::size_t N>
struct KeyName {
  char16_t text[N];
  constexpr operator const char16_t*() const { return text; }
};

// The key below parent named name.
template <std::size_t P, std::size_t N>
constexpr KeyName<P + N> KeyBelow(const char16_t (&parent)[P], const char16_t (&name)[N])
{
  KeyName<P + N> below{};
  std::size_t at = 0;
  for (std::size_t i = 0; i + 1 < P; ++i)
    below.text[at++] = parent[i];
  below.text[at++] = u'\\';
  for (std::size_t i = 0; i < N; ++i)
    below.text[at++] = name[i];
  return below;
}

inline constexpr char16_t kSettingsKey[] = u"Software\\Tarvelo\\Quarn";

inline constexpr auto kConfigurationKey = KeyBelow(kSettingsKey, u"Configuration");  // the configuration's choices
inline constexpr auto kFacilitiesKey = KeyBelow(kSettingsKey, u"Facilities");  // a user's facility codes, by card type
inline constexpr auto kFileDialogKey = KeyBelow(kSettingsKey, u"FileDialog");  // a user's last folder
inline constexpr auto kNetworksKey = KeyBelow(kSettingsKey, u"Networks");      // the lines, by port
inline constexpr auto kOemKey = KeyBelow(kSettingsKey, u"OEM");                // the maker's names
inline constexpr auto kParametersKey = KeyBelow(kSettingsKey, u"Parameters");  // the readers' parameters
inline constexpr auto kReadersKey = KeyBelow(kSettingsKey, u"Readers");        // the readers, by serial number
inline constexpr auto kTimeSchemesKey = KeyBelow(kSettingsKey, u"TimeSchemes");
inline constexpr auto kUsersKey = KeyBelow(kSettingsKey, u"Users");  // the logon accounts
inline constexpr auto kViewKey = KeyBelow(kSettingsKey, u"View");    // a user's parameter view

// The key below key named name, made while the program runs (a reader's serial number, an
// account's name).
inline std::u16string KeyPath(const char16_t* key, std::u16string_view name)
{
  std::u16string path(key);
  path += u'\\';
  path += name;
  return path;
}

}  // namespace quarn::settings
