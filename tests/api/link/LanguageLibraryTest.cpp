/*
 * Puts fake language modules, each a folder with a strings.txt, into a temporary application
 * folder and checks which of them LoadLanguageLibrary picks. The language comes from the machine's
 * registry setting, under one condition from the user's setting, and otherwise from the locale; it
 * yields an ordered list of candidate folders that ends with 0409. Text 1 of a module holds its
 * name, so reading it back tells which candidate won. The loaded module, the module folder and
 * LC_ALL belong to the whole process, so each test starts from a fixed state and clears it
 * afterwards.
 */
#include "LanguageTestSupport.h"

#include "link/EventLog.h"
#include "link/LanguageLibrary.h"

#include "platform/base/Text.h"

#include <cstdlib>

namespace fs = std::filesystem;
using quarn::platform::ScopedEventLogCapture;
using quarn::platform::Utf8ToUtf16;

namespace {

constexpr char16_t kSettings[] = u"Software\\Tarvelo\\Quarn";

class LanguageLibraryTest : public quarn::test::TempRegistryTest {
protected:
  void SetUp() override
  {
    // The base must run first, since it creates m_root and redirects the registry.
    TempRegistryTest::SetUp();
    m_app = m_root / "app";
    fs::create_directories(m_app);
    // The folder is passed with its final slash, as the candidates are formed by appending to it.
    quarn::api::SetApiModuleFolder(Utf8ToUtf16(m_app.string() + "/"));
    setenv("LC_ALL", "nl_NL.UTF-8", 1);  // user locale 0x0413
  }
  void TearDown() override
  {
    // The module is released while its folder still exists; the base class deletes the whole tree
    // last.
    FreeLanguageLibrary();
    quarn::api::SetApiModuleFolder({});
    unsetenv("LC_ALL");
    TempRegistryTest::TearDown();
  }
  // Text 1 of the loaded module: the name of the fake module, or empty.
  static std::string Loaded() { return quarn::platform::Utf16ToUtf8(LoadLanguageString(1)); }

  fs::path m_app;
};

TEST_F(LanguageLibraryTest, CandidatesInOrder)
{
  // A language ID holds the primary language in its low 10 bits and the sublanguage above them.
  // 0x0413 is primary 0x13 with sublanguage 1, already the default, so the third candidate repeats
  // the first. 0x0807 is primary 0x07 with sublanguage 2 and gives 0x0407 there.
  const std::vector<std::u16string> expected = {u"/opt/App/Languages/Quarn_0413", u"/opt/App/Quarn_0413",
                                                u"/opt/App/Languages/Quarn_0413", u"/opt/App/Languages/Quarn_0409",
                                                u"/opt/App/Quarn_0409"};
  EXPECT_EQ(quarn::api::LanguageModuleCandidates(u"/opt/App/", 0x0413), expected);
  // The third candidate is the primary language with its default sublanguage.
  EXPECT_EQ(quarn::api::LanguageModuleCandidates(u"/x/", 0x0807)[2], u"/x/Languages/Quarn_0407");
  EXPECT_EQ(quarn::api::LanguageModuleCandidates(u"/x/", 0x0C0C)[0], u"/x/Languages/Quarn_0C0C");
}

TEST_F(LanguageLibraryTest, LoadsTheFirstCandidateThatExists)
{
  // Candidates for 0x0413 in order; each is removed after it was found.
  const std::pair<const char*, const char*> modules[] = {{"Languages/Quarn_0413", "languages-0413"},
                                                         {"Quarn_0413", "0413"},
                                                         {"Languages/Quarn_0409", "languages-0409"},
                                                         {"Quarn_0409", "0409"}};
  // Four folders cover all five candidates because the third equals the first for 0x0413.
  for (const auto& [folder, name] : modules)
    MakeModule(m_app / folder, name);
  for (const auto& [folder, name] : modules) {
    ASSERT_TRUE(LoadLanguageLibrary());
    EXPECT_EQ(Loaded(), name);
    // Unloading comes before the next load, so that the search runs again and finds the next
    // folder.
    FreeLanguageLibrary();
    fs::remove_all(m_app / folder);
  }
}

TEST_F(LanguageLibraryTest, MachineLanguageWinsAndItsPrimaryLanguageIsTried)
{
  // 0x00010807 is reduced to 0x0807. No such module exists, so its default sublanguage 0x0407 is
  // found. The 0413 module is there to show that the user's setting is not used.
  SetDword(HKEY_LOCAL_MACHINE, kSettings, u"LanguageID", 0x00010807);  // low 16 bits count
  SetDword(HKEY_CURRENT_USER, kSettings, u"LanguageID", 0x0413);
  MakeModule(m_app / "Quarn_0413", "0413");
  MakeModule(m_app / "Languages/Quarn_0407", "languages-0407");
  ASSERT_TRUE(LoadLanguageLibrary());
  EXPECT_EQ(Loaded(), "languages-0407");
}

TEST_F(LanguageLibraryTest, UserLanguageCountsOnlyWhenTheMachineKeyExistsWithoutOne)
{
  MakeModule(m_app / "Quarn_040C", "040C");
  MakeModule(m_app / "Quarn_0413", "0413");  // the user's locale
  SetDword(HKEY_CURRENT_USER, kSettings, u"LanguageID", 0x040C);
  ASSERT_TRUE(LoadLanguageLibrary());
  EXPECT_EQ(Loaded(), "0413");  // no machine key: the per-user value is not read
  FreeLanguageLibrary();

  // An unrelated value is enough to create the machine key, and with it the per-user 0x040C takes
  // effect.
  SetDword(HKEY_LOCAL_MACHINE, kSettings, u"Other", 1);
  ASSERT_TRUE(LoadLanguageLibrary());
  EXPECT_EQ(Loaded(), "040C");
}

TEST_F(LanguageLibraryTest, LanguagePathIsCutAfterItsLastSlash)
{
  MakeModule(m_root / "lang/Quarn_0413", "lang");
  MakeModule(m_root / "Quarn_0413", "root");
  // With the slash the search stays in lang; without it, everything after the last slash is
  // dropped and the search moves up to m_root. A module in each place tells the two apart.
  SetString(HKEY_LOCAL_MACHINE, kSettings, u"LanguagePath", Utf8ToUtf16((m_root / "lang").string() + "/"));
  ASSERT_TRUE(LoadLanguageLibrary());
  EXPECT_EQ(Loaded(), "lang");
  FreeLanguageLibrary();

  // Without the final slash the path loses its last component.
  SetString(HKEY_LOCAL_MACHINE, kSettings, u"LanguagePath", Utf8ToUtf16((m_root / "lang").string()));
  ASSERT_TRUE(LoadLanguageLibrary());
  EXPECT_EQ(Loaded(), "root");
}

TEST_F(LanguageLibraryTest, MalformedModuleIsSkippedForTheNextCandidate)
{
  MakeModule(m_app / "Languages/Quarn_0413", "broken", "2 no tab\n");
  MakeModule(m_app / "Quarn_0413", "0413");
  testing::internal::CaptureStderr();
  ASSERT_TRUE(LoadLanguageLibrary());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Loaded(), "0413");
  EXPECT_NE(err.find("strings.txt:2: no tab between id and text"), std::string::npos) << err;
}

TEST_F(LanguageLibraryTest, WithoutAnyModuleTheApiWorksWithoutTexts)
{
  ScopedEventLogCapture capture;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(LoadLanguageLibrary());
  const std::string err = testing::internal::GetCapturedStderr();

  EXPECT_EQ(GetLanguageModule(), nullptr);
  EXPECT_EQ(LoadLanguageString(3001), u"");
  // The message names the last candidate tried, and the event log gets one entry for the whole
  // search rather than one for each candidate.
  const std::u16string message = u"Loading language dll " + Utf8ToUtf16(m_app.string()) + u"/Quarn_0409 failed";
  EXPECT_NE(err.find(quarn::platform::Utf16ToUtf8(message)), std::string::npos) << err;
  const auto entries = capture.Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].source, u"QuarnAPI");
  EXPECT_EQ(entries[0].type, EVENTLOG_ERROR_TYPE);
  EXPECT_EQ(entries[0].eventId, MSG_QUARNAPI_ERROR);
  EXPECT_EQ(entries[0].strings, std::vector<std::u16string>{message});
}

TEST_F(LanguageLibraryTest, TextsAreCutToTheCallersBuffer)
{
  // The locale asks for 0413, which does not exist here, so this module is reached through the
  // 0409 fallback.
  MakeModule(m_app / "Quarn_0409", "0409", "3001\tHID 26 bit\n");
  ASSERT_TRUE(LoadLanguageLibrary());
  EXPECT_EQ(LoadLanguageString(3001), u"HID 26 bit");
  // The length includes the terminator: 4 leaves room for three characters.
  EXPECT_EQ(LoadLanguageString(3001, 4), u"HID");
  EXPECT_EQ(LoadLanguageString(3002), u"");
}

}  // namespace
