/*
 * Turns the locale name in the environment into a Windows language id through two fixed tables.
 * The first non-empty variable is the one parsed: its name is split into language and territory,
 * looked up as a pair and then by language alone, and English takes over when neither matches.
 * Nothing is cached, so each call reads the environment again.
 */
#include "Locale.h"

#include <cstdlib>
#include <string>

namespace quarn::platform {
namespace {

struct LanguageEntry {
  const char* language;  // ISO 639-1
  WORD primary;          // primary language id
};

// Territories whose sublanguage differs from the language's default.
struct TerritoryEntry {
  const char* language;
  const char* territory;  // ISO 3166-1
  LANGID id;
};

constexpr LanguageEntry kLanguages[] = {
    {"ar", 0x01}, {"bg", 0x02}, {"ca", 0x03}, {"zh", 0x04}, {"cs", 0x05}, {"da", 0x06}, {"de", 0x07}, {"el", 0x08},
    {"en", 0x09}, {"es", 0x0A}, {"fi", 0x0B}, {"fr", 0x0C}, {"he", 0x0D}, {"hu", 0x0E}, {"is", 0x0F}, {"it", 0x10},
    {"ja", 0x11}, {"ko", 0x12}, {"nl", 0x13}, {"nb", 0x14}, {"no", 0x14}, {"pl", 0x15}, {"pt", 0x16}, {"ro", 0x18},
    {"ru", 0x19}, {"hr", 0x1A}, {"sk", 0x1B}, {"sv", 0x1D}, {"th", 0x1E}, {"tr", 0x1F}, {"id", 0x21}, {"uk", 0x22},
    {"sl", 0x24}, {"et", 0x25}, {"lv", 0x26}, {"lt", 0x27},
};

constexpr TerritoryEntry kTerritories[] = {
    {"de", "CH", 0x0807}, {"de", "AT", 0x0C07}, {"de", "LU", 0x1007}, {"en", "GB", 0x0809}, {"en", "AU", 0x0C09},
    {"en", "CA", 0x1009}, {"en", "NZ", 0x1409}, {"en", "IE", 0x1809}, {"en", "ZA", 0x1C09}, {"es", "MX", 0x080A},
    {"fr", "BE", 0x080C}, {"fr", "CA", 0x0C0C}, {"fr", "CH", 0x100C}, {"fr", "LU", 0x140C}, {"it", "CH", 0x0810},
    {"nl", "BE", 0x0813}, {"pt", "PT", 0x0816}, {"sv", "FI", 0x081D}, {"zh", "TW", 0x0404}, {"zh", "CN", 0x0804},
    {"zh", "HK", 0x0C04}, {"zh", "SG", 0x1004},
};

}  // namespace

LANGID LanguageIdFromLocaleName(std::string_view locale)
{
  // language[_territory][.codeset][@modifier]
  const size_t end = locale.find_first_of(".@");
  if (end != std::string_view::npos)
    locale = locale.substr(0, end);
  // Without a '_' the whole text is the language and the territory stays empty, which matches no
  // row of kTerritories.
  const size_t sep = locale.find('_');
  const std::string_view language = locale.substr(0, sep);
  const std::string_view territory = sep == std::string_view::npos ? std::string_view() : locale.substr(sep + 1);
  // The pair goes first, or "de_CH" would stop at the plain "de" row and give 0x0407 instead of
  // 0x0807. Both comparisons are case-sensitive.
  for (const auto& t : kTerritories)
    if (language == t.language && territory == t.territory)
      return t.id;
  for (const auto& l : kLanguages)
    if (language == l.language)
      return MAKELANGID(l.primary, SUBLANG_DEFAULT);
  return 0;
}

}  // namespace quarn::platform

LANGID GetUserDefaultLangID()
{
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    // An empty variable counts as unset, but a filled one ends the search even when its language
    // is unknown: LC_ALL=C with LANG=de_DE gives 0x0409, not German.
    if (value && *value) {
      const LANGID id = quarn::platform::LanguageIdFromLocaleName(value);
      return id ? id : MAKELANGID(0x09, SUBLANG_DEFAULT);
    }
  }
  return MAKELANGID(0x09, SUBLANG_DEFAULT);
}

LCID GetUserDefaultLCID()
{
  return GetUserDefaultLangID();
}
