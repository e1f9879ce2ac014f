/*
 * Checks how a POSIX locale name becomes a Windows language id, first by direct calls and then
 * through the environment variables that the user language calls read. The second test changes the
 * environment of the process, so it sets or clears all three variables for each case and clears
 * them at the end.
 */
#include "Locale.h"

#include <gtest/gtest.h>

#include <cstdlib>

using quarn::platform::LanguageIdFromLocaleName;

namespace {

// The country selects the variant (de_DE 0x0407, de_CH 0x0807), while the encoding and a modifier
// such as @euro do not matter. Names without a known language give 0.
TEST(Locale, MapsLocaleNamesToLanguageIds)
{
  struct Case {
    const char* locale;
    LANGID id;
  } cases[] = {
      {"en_US.UTF-8", 0x0409},
      {"en", 0x0409},
      {"en_GB.UTF-8", 0x0809},
      {"de_DE.UTF-8", 0x0407},
      {"de_CH", 0x0807},
      {"nl_NL.UTF-8", 0x0413},
      {"nl_BE.UTF-8@euro", 0x0813},
      {"fr_FR", 0x040C},
      {"fr_CA.UTF-8", 0x0C0C},
      {"pt_BR", 0x0416},
      {"pt_PT", 0x0816},
      {"C", 0},
      {"POSIX", 0},
      {"", 0},
      {"xx_YY", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LanguageIdFromLocaleName(c.locale), c.id) << c.locale;
}

// LC_ALL wins over LC_MESSAGES, and that over LANG: fr_FR, de_DE and nl_NL together give French,
// 0x040C. C.UTF-8 in LC_ALL still wins and gives 0x0409, not the German of LC_MESSAGES.
TEST(Locale, UserLanguageFollowsTheLocaleVariablesInPosixOrder)
{
  struct Case {
    const char* all;
    const char* messages;
    const char* lang;
    LANGID id;
  } cases[] = {
      {nullptr, nullptr, nullptr, 0x0409},   {nullptr, nullptr, "nl_NL.UTF-8", 0x0413},
      {nullptr, "de_DE", "nl_NL", 0x0407},   {"fr_FR", "de_DE", "nl_NL", 0x040C},
      {"C.UTF-8", "de_DE", "nl_NL", 0x0409}, {"", "", "nl_BE", 0x0813},
  };
  // A null entry in the table means that the variable is not set at all.
  auto set = [](const char* name, const char* value) {
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  };
  for (const auto& c : cases) {
    set("LC_ALL", c.all);
    set("LC_MESSAGES", c.messages);
    set("LANG", c.lang);
    EXPECT_EQ(GetUserDefaultLangID(), c.id);
    EXPECT_EQ(GetUserDefaultLCID(), c.id);
  }
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  unsetenv("LANG");
}

}  // namespace
