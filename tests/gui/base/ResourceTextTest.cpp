/*
 * Checks how a language's texts are found and formatted: which module folder loads for a language
 * id, where the program gets that id, and how a numbered text takes its arguments. MakeModule
 * writes lines of number, tab and text below the temporary root, LoadLanguageModule makes one
 * module current, and the string calls read from it. The current module is shared by all threads,
 * so the fixture unsets it after each test. Formatted results share one buffer per thread, so a
 * returned pointer keeps its text only until that thread's next successful formatting.
 */
#include "LanguageModule.h"
#include "ResourceText.h"
#include "TempStore.h"

#include "platform/base/Text.h"

#include <thread>

namespace fs = std::filesystem;
using quarn::platform::Utf8ToUtf16;

namespace {

class LanguageModuleTest : public quarn::test::TempStoreTest {
protected:
  void TearDown() override
  {
    // Null when the test loaded nothing; otherwise the module is unset before it is freed.
    if (HMODULE module = SetResourceInstance(nullptr))
      FreeResourceModule(module);
    TempStoreTest::TearDown();
  }
  std::u16string Folder() const { return Utf8ToUtf16((m_root / "app").string() + "/"); }
};

// Which module loads for a language when only some module folders exist.
TEST_F(LanguageModuleTest, LookupTable)
{
  // The order tried is the exact language in Languages/, then beside the program, then the main
  // language in Languages/, then 0409 in both places. The low ten bits name the main language:
  // 0x0813 and 0x0413 share 0x13, so 0x0813 falls back to 0x0413.
  struct Case {
    LANGID language;
    std::vector<const char*> modules;  // folders below the program's folder
    const char* loaded;                // text 1 of the module that loads, null: none
  } cases[] = {
      {0x0413, {"Languages/Quarn_0413", "Quarn_0413", "Languages/Quarn_0409"}, "Languages/Quarn_0413"},
      {0x0413, {"Quarn_0413", "Languages/Quarn_0409"}, "Quarn_0413"},
      {0x0813, {"Languages/Quarn_0413", "Languages/Quarn_0409"}, "Languages/Quarn_0413"},
      {0x0813, {"Quarn_0413", "Languages/Quarn_0409"}, "Languages/Quarn_0409"},  // only in Languages/
      {0x0407, {"Languages/Quarn_0409", "Quarn_0409"}, "Languages/Quarn_0409"},
      {0x0407, {"Quarn_0409"}, "Quarn_0409"},
      {0x0407, {}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.language << " -> " << (c.loaded ? c.loaded : "none"));
    // Folders left by the previous row would otherwise be found by this one.
    fs::remove_all(m_root / "app");
    // Text 1 of each module is its own path, which tells afterwards which one was loaded.
    for (const char* module : c.modules)
      MakeModule(m_root / "app" / module, std::string("1\t") + module + "\n");
    std::u16string lastTried;
    ASSERT_EQ(quarn::shell::LoadLanguageModule(Folder(), c.language, &lastTried), c.loaded != nullptr);
    if (c.loaded) {
      EXPECT_EQ(quarn::shell::ResourceString(1).toStdString(), c.loaded);
    } else {
      EXPECT_EQ(lastTried, Folder() + u"Quarn_0409");
      EXPECT_EQ(quarn::shell::LanguageLoadFailureText(lastTried),
                u"Loading language dll " + Folder() + u"Quarn_0409 failed");
    }
  }
}

TEST_F(LanguageModuleTest, LanguageFromTheUserSettings)
{
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  EXPECT_EQ(quarn::shell::ProgramLanguageId(), 0x0407);
  CRegistry settings;
  ASSERT_EQ(settings.Open(HKEY_CURRENT_USER, u"Software\\Tarvelo\\Quarn", CRegistry::OpenCreate), ERROR_SUCCESS);
  // LC_ALL is still German here, so the stored setting is shown to win over the locale.
  ASSERT_EQ(settings.SetDWORD(u"LanguageID", 0x00010813), ERROR_SUCCESS);  // low 16 bits count
  EXPECT_EQ(quarn::shell::ProgramLanguageId(), 0x0813);
  unsetenv("LC_ALL");
  // The closing slash is kept, ready for a module name to be appended; a path without a slash
  // comes back unchanged.
  EXPECT_EQ(quarn::shell::ModuleFolderOf(u"/usr/lib/quarn/libQuarnAPI.so"), u"/usr/lib/quarn/");
  EXPECT_EQ(quarn::shell::ModuleFolderOf(u"Quarn"), u"Quarn");
}

class ResourceTextTest : public LanguageModuleTest {
protected:
  void SetUp() override
  {
    LanguageModuleTest::SetUp();
    // Text 14 spells its tab as a backslash and t, which loading turns into a real tab. Text 16 is
    // longer than the formatting buffer.
    MakeModule(m_root / "app/Quarn_0409",
               "10\tReader %d\n"
               "11\tReader %s has %d users\n"
               "12\tReader %d has %s users\n"  // a translation that swapped the specifiers
               "13\tXML files|*.xml|All files|*.*|\n"
               "14\t&Open...\\tCtrl+O\n"
               "15\tNo specifiers\n"
               "16\t" +
                   std::string(3000, 'x') + "\n");
    ASSERT_TRUE(quarn::shell::LoadLanguageModule(Folder(), 0x0409));
  }
};

TEST_F(ResourceTextTest, FormatsIntoThePerThreadBuffer)
{
  LPCWSTR first = FormatResourceString(10, 7);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(std::u16string(first), u"Reader 7");
  LPCWSTR second = FormatResourceString(11, u"North", 12);
  EXPECT_EQ(first, second);  // the same buffer, overwritten
  EXPECT_EQ(std::u16string(second), u"Reader North has 12 users");
  EXPECT_EQ(std::u16string(FormatResourceString(15)), u"No specifiers");
  // The failed lookup leaves the buffer alone: the last check still reads the text of 15 in it.
  EXPECT_EQ(FormatResourceString(999), nullptr);

  std::u16string other;
  // The text is copied inside the thread, whose buffer is not to be read after it ends.
  std::thread([&] { other = FormatResourceString(10, 3); }).join();
  EXPECT_EQ(other, u"Reader 3");
  EXPECT_EQ(std::u16string(second), u"No specifiers");  // another thread has its own buffer
}

TEST_F(ResourceTextTest, MismatchedSpecifiersAreRefused)
{
  EXPECT_EQ(FormatResourceString(12, u"North", 12), nullptr);  // %d meets a string
  EXPECT_EQ(FormatResourceString(10), nullptr);                // too few arguments
  EXPECT_EQ(FormatResourceString(15, 1), nullptr);             // an argument no specifier takes
  EXPECT_TRUE(quarn::shell::ResourceString(12, u"North", 12).isNull());
  // Filled beforehand to show that a refusal still writes an empty string into the caller's
  // buffer.
  char16_t buffer[16] = u"untouched";
  EXPECT_EQ(LoadResourceString(12, buffer, 16, u"North", 12), nullptr);
  EXPECT_EQ(buffer[0], 0);
}

TEST_F(ResourceTextTest, CutsListsAndAccelerators)
{
  // Room for eight characters and the terminator, so the text is cut after "Reader N".
  char16_t buffer[9];
  EXPECT_EQ(std::u16string(LoadResourceString(11, buffer, 9, u"North", 1)), u"Reader N");

  LPCWSTR list = LoadResourceStringList(13);
  ASSERT_NE(list, nullptr);
  // Each bar becomes a null, so the length must be given: 10 + 6 + 10 + 4 characters with their
  // nulls, plus the closing null, make 31.
  const std::u16string items(list, 31);
  EXPECT_EQ(items, std::u16string(u"XML files\0*.xml\0All files\0*.*\0\0", 31));

  EXPECT_EQ(std::u16string(FormatResourceStringUpTo(14, u'\t')), u"&Open...");
  // Text 10 has no tab, so it comes back whole, with its argument filled in.
  EXPECT_EQ(std::u16string(FormatResourceStringUpTo(10, u'\t', 5)), u"Reader 5");

  EXPECT_EQ(std::u16string(FormatResourceString(16)).size(), 2047u);
}

}  // namespace
