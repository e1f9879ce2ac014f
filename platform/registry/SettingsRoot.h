// The key of the program's and the API's settings in the registry, which holds a user's
// settings below HKEY_CURRENT_USER and the machine's below HKEY_LOCAL_MACHINE, and the keys
// below it that the platform, the API and the simulator read. Every key name of the tree is
// made from the one spelling of kSettingsKey (the program's own keys: gui/controls/SettingsKeys.h).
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

inline constexpr auto kApiKey = KeyBelow(kSettingsKey, u"API");                // the API's timing and "ShowErrors"
inline constexpr auto kParametersKey = KeyBelow(kSettingsKey, u"Parameters");  // the readers' parameters
inline constexpr auto kPortsKey = KeyBelow(kSettingsKey, u"Ports");            // "COMn" to a device path
inline constexpr auto kTimeSchemesKey = KeyBelow(kSettingsKey, u"TimeSchemes");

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
