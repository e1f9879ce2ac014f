/*
 * Checks how CParamInfo::LoadTexts fills the long and short text of a parameter. Without a
 * registry key the texts come from the loaded language module, and with one they come from the
 * key's default value.
 */
#include "LanguageTestSupport.h"

#include "link/LanguageLibrary.h"
#include "link/ParamInfo.h"

#include "platform/base/Text.h"

namespace {

class ParamInfoTest : public quarn::test::TempRegistryTest {
protected:
  void TearDown() override
  {
    FreeLanguageLibrary();
    quarn::api::SetApiModuleFolder({});
    TempRegistryTest::TearDown();
  }
  void LoadModule(const std::string& lines)
  {
    MakeModule(m_root / "Quarn_0409", "english", lines);
    quarn::api::SetApiModuleFolder(quarn::platform::Utf8ToUtf16(m_root.string() + "/"));
    ASSERT_TRUE(LoadLanguageLibrary());
  }
  HKEY ParameterKey(const std::u16string& defaultText)
  {
    // The empty value name used below addresses the key's default value. The caller must close the
    // returned handle.
    const char16_t* path = u"Software\\Tarvelo\\Quarn\\Parameters\\1 User\\13";
    SetString(HKEY_LOCAL_MACHINE, path, u"", defaultText);
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key), ERROR_SUCCESS);
    return key;
  }
};

TEST_F(ParamInfoTest, LanguageTextsSplitAtTheFirstLineFeed)
{
  // The text ID is 2400 plus the parameter number, so 13 reads 2413. The module file holds a
  // backslash and an n, which become a line feed on loading. The part before the first one is the
  // long text and the rest the short text; a text without any serves as both.
  LoadModule("2413\tDoor open time, in seconds\\nDoor open\n2414\tOne line\n2415\ta\\nb\\nc\n");
  struct Case {
    LONG number;
    std::u16string longText;
    std::u16string shortText;
  } cases[] = {
      {13, u"Door open time, in seconds", u"Door open"},
      {14, u"One line", u"One line"},
      {15, u"a", u"b\nc"},
      {16, u"", u""},  // no text in the module
  };
  for (const auto& c : cases) {
    CParamInfo info;
    info.number = c.number;
    // Old content must be replaced even when the module has no text.
    info.longText = u"stale";
    EXPECT_TRUE(CParamInfo::LoadTexts(info, nullptr));
    EXPECT_EQ(info.longText, c.longText) << c.number;
    EXPECT_EQ(info.shortText, c.shortText) << c.number;
  }
}

TEST_F(ParamInfoTest, WithoutLanguageModuleTextsAreEmpty)
{
  CParamInfo info;
  info.number = 13;
  EXPECT_TRUE(CParamInfo::LoadTexts(info, nullptr));
  EXPECT_EQ(info.longText, u"");
  EXPECT_EQ(info.shortText, u"");
}

TEST_F(ParamInfoTest, RegistryKeyGivesItsDefaultTextOrTheNumber)
{
  CParamInfo info;
  info.number = 13;
  HKEY key = ParameterKey(u"Door open time, in seconds");
  EXPECT_TRUE(CParamInfo::LoadTexts(info, key));
  RegCloseKey(key);
  EXPECT_EQ(info.longText, u"Door open time, in seconds");
  EXPECT_EQ(info.shortText, u"Door open time, in seconds");

  // An empty default value makes the parameter number stand in for both texts.
  key = ParameterKey(u"");
  EXPECT_TRUE(CParamInfo::LoadTexts(info, key));
  RegCloseKey(key);
  EXPECT_EQ(info.longText, u"13");
  EXPECT_EQ(info.shortText, u"13");
}

}  // namespace
