// The wizard value store through a page's accessors: values of this run, the configuration
// key behind them, and reader lists held by shared ownership.
#include "gui/controls/SettingsKeys.h"
#include "gui/wizards/WizPageBase.h"
#include "gui/wizards/WizardValueStore.h"
#include "platform/registry/Registry.h"

#include "TempStore.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Given as the last argument of an accessor, it brings the registry into the read or write;
// without it the accessor stays with the values of this run.
constexpr const char16_t* kConfig = quarn::settings::kConfigurationKey;

// The helpers open the key themselves instead of going through the store, so they check what was
// really written and can plant values the store has not seen.
class ValueStoreTest : public quarn::test::TempStoreTest {
protected:
  // The configuration key as another program (or the next run) sees it.
  static bool KeyExists()
  {
    CRegistry key;
    // Opened without OpenCreate, so that looking for the key does not make it.
    return key.Open(HKEY_LOCAL_MACHINE, kConfig) == ERROR_SUCCESS;
  }
  static LONG ReadDWORD(const char16_t* name, DWORD& value)
  {
    CRegistry key;
    key.Open(HKEY_LOCAL_MACHINE, kConfig);
    // The result of Open is not checked above; when the key is missing, the query reports an error
    // and the caller sees that.
    return key.QueryDWORD(name, value);
  }
  static std::u16string ReadString(const char16_t* name)
  {
    CRegistry key;
    key.Open(HKEY_LOCAL_MACHINE, kConfig);
    // Holds 299 characters and the terminator, enough for the short strings read through this
    // helper.
    char16_t text[300] = {};
    return key.QueryString(name, text, 300) == ERROR_SUCCESS ? std::u16string(text) : u"<none>";
  }
  static void WriteDWORD(const char16_t* name, DWORD value)
  {
    CRegistry key;
    // OpenCreate lets a test plant a value before the store has made the key. A failed ASSERT
    // leaves only this helper, not the test that called it.
    ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, kConfig, CRegistry::OpenCreate), ERROR_SUCCESS);
    key.SetDWORD(name, value);
  }

  // Declared before the page, which holds its address, so the store is destroyed last.
  CWizardValueStore store;
  CWizPageBase page{100, &store};
};

TEST_F(ValueStoreTest, ValuesOfTheRunReadBackAsTheAskedType)
{
  page.SetBool(u"Flag", true);
  page.StoreInt(u"Number", 19200);
  page.SetString(u"Text", QStringLiteral("C:/firmware/app.hex"));
  // 4000000000 is above the largest signed 32-bit value, 2147483647, so it checks that the variant
  // keeps its unsigned type.
  page.SetValue(u"Ticks", CComVariant(ULONG(4000000000u)));
  page.SetString(u"Word", QStringLiteral("not a number"));

  EXPECT_TRUE(page.GetBool(u"Flag"));
  // A variant's true is VARIANT_TRUE, which is -1, and the change to an integer keeps that value.
  EXPECT_EQ(page.GetInt(u"Flag"), -1);
  EXPECT_EQ(page.GetInt(u"Number"), 19200);
  EXPECT_EQ(page.GetString(u"Number"), QStringLiteral("19200"));
  EXPECT_EQ(page.GetString(u"Text"), QStringLiteral("C:/firmware/app.hex"));
  EXPECT_EQ(page.GetValue(u"Ticks").vt, VT_UI4);
  EXPECT_EQ(page.GetValue(u"Ticks").ulVal, 4000000000u);
  // What cannot be changed to the type, and what is missing, reads as false, 0 or empty.
  EXPECT_FALSE(page.GetBool(u"Word"));
  EXPECT_EQ(page.GetInt(u"Word"), 0);
  EXPECT_FALSE(page.HasValue(u"Missing"));
  EXPECT_EQ(page.GetValue(u"Missing").vt, VT_EMPTY);
  EXPECT_EQ(page.GetString(u"Missing"), QString());
  // Names are case-sensitive.
  EXPECT_FALSE(page.HasValue(u"flag"));
  // Nothing of it reached the registry.
  EXPECT_FALSE(KeyExists());
}

TEST_F(ValueStoreTest, WritesThroughToTheConfigurationKeyForTheNextRun)
{
  page.SetBool(u"ConfigInitialized", true, kConfig);
  page.SetBool(u"AdvancedMode", false, kConfig);
  page.StoreInt(u"Baudrate", 9600, kConfig);
  page.SetString(u"OSFilename", QStringLiteral("/opt/fw/pkg.frm"), kConfig);

  // Neither 0 nor 1, so a read that left the variable alone would not pass for a stored flag.
  DWORD value = 7;
  ASSERT_EQ(ReadDWORD(u"ConfigInitialized", value), ERROR_SUCCESS);
  EXPECT_EQ(value, 1u);
  ASSERT_EQ(ReadDWORD(u"AdvancedMode", value), ERROR_SUCCESS);
  EXPECT_EQ(value, 0u);
  ASSERT_EQ(ReadDWORD(u"Baudrate", value), ERROR_SUCCESS);
  EXPECT_EQ(value, 9600u);
  EXPECT_EQ(ReadString(u"OSFilename"), u"/opt/fw/pkg.frm");

  // The next run has an empty map and reads the key: a flag comes back as the integer 1.
  CWizardValueStore next;
  CWizPageBase nextPage(100, &next);
  // The registry holds the flag as a number and its boolean type is lost: true reads as -1 in the
  // run that set it, but as 1 in the next. Code that needs a flag should use GetBool, which gives
  // true for both.
  EXPECT_EQ(nextPage.GetValue(u"ConfigInitialized", kConfig).vt, VT_I4);
  EXPECT_TRUE(nextPage.GetBool(u"ConfigInitialized", kConfig));
  EXPECT_FALSE(nextPage.GetBool(u"AdvancedMode", kConfig));
  // A stored false is still a value, so HasValue tells it from a missing one.
  EXPECT_TRUE(nextPage.HasValue(u"AdvancedMode", kConfig));
  EXPECT_EQ(nextPage.GetInt(u"Baudrate", kConfig), 9600);
  EXPECT_EQ(nextPage.GetString(u"OSFilename", kConfig), QStringLiteral("/opt/fw/pkg.frm"));
  // Without the key the registry is not asked.
  EXPECT_FALSE(nextPage.HasValue(u"Baudrate"));
}

TEST_F(ValueStoreTest, LongStringsSurviveTheRegistry)
{
  // 14 + 400 + 4 = 418 characters, more than the 300 of ReadString's buffer, so the text is read
  // back through a second store.
  QString path = QStringLiteral("/srv/firmware/") + QString(400, QLatin1Char('x')) + QStringLiteral(".frm");
  page.SetString(u"OSFilename", path, kConfig);
  CWizardValueStore next;
  EXPECT_EQ(CWizPageBase(100, &next).GetString(u"OSFilename", kConfig), path);
}

TEST_F(ValueStoreTest, RunValueShadowsTheKeyWhichIsReadAfreshOtherwise)
{
  WriteDWORD(u"Baudrate", 9600);
  EXPECT_EQ(page.GetInt(u"Baudrate", kConfig), 9600);
  WriteDWORD(u"Baudrate", 38400);
  EXPECT_EQ(page.GetInt(u"Baudrate", kConfig), 38400);  // not cached

  page.StoreInt(u"Baudrate", 19200);  // this run only
  // The registry holds 38400 and the run holds 19200; the run's value wins even when the key is
  // given.
  EXPECT_EQ(page.GetInt(u"Baudrate", kConfig), 19200);
  DWORD value = 0;
  ASSERT_EQ(ReadDWORD(u"Baudrate", value), ERROR_SUCCESS);
  EXPECT_EQ(value, 38400u);
}

TEST_F(ValueStoreTest, HasValueWithTheKeyCreatesItAndFindsRegistryOnlyValues)
{
  ASSERT_FALSE(KeyExists());
  // The question has a side effect: the key is created although the value is not found.
  EXPECT_FALSE(page.HasValue(u"FileSystem", kConfig));
  EXPECT_TRUE(KeyExists());
  WriteDWORD(u"FileSystem", 0);
  EXPECT_TRUE(page.HasValue(u"FileSystem", kConfig));
  // Finding the value in the registry did not copy it into the values of the run.
  EXPECT_FALSE(page.HasValue(u"FileSystem"));
}

TEST_F(ValueStoreTest, UnwritableRegistryLeavesTheRunValue)
{
  quarn::platform::SetRegistryReadOnly(true);
  page.StoreInt(u"Baudrate", 57600, kConfig);
  // Switched back before the checks, so the setting does not stay on for later tests.
  quarn::platform::SetRegistryReadOnly(false);
  EXPECT_EQ(page.GetInt(u"Baudrate", kConfig), 57600);
  DWORD value = 0;
  EXPECT_NE(ReadDWORD(u"Baudrate", value), ERROR_SUCCESS);
}

TEST_F(ValueStoreTest, SetIntWithKeepLeavesANonZeroValue)
{
  struct Case {
    const char* name;
    bool present;
    // Used only when present is true.
    int before;
    bool keep;
    // The expected result of SetInt: whether it wrote the new value.
    bool stored;
    int after;
  };
  // With keep, 0 counts as not set: 0 becomes 5, while 3 stays 3 and SetInt returns false. Without
  // keep, 3 becomes 5.
  const Case cases[] = {
      {"missing, keep", false, 0, true, true, 5},
      {"zero, keep", true, 0, true, true, 5},
      {"non-zero, keep", true, 3, true, false, 3},
      {"non-zero, no keep", true, 3, false, true, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new store for each case, so a Count left by one case cannot make the next one's value
    // present.
    CWizardValueStore own;
    CWizPageBase p(100, &own);
    if (c.present)
      p.StoreInt(u"Count", c.before);
    EXPECT_EQ(p.SetInt(u"Count", 5, c.keep), c.stored);
    EXPECT_EQ(p.GetStoredInt(u"Count"), c.after);
  }
}

TEST_F(ValueStoreTest, PageWithoutAStoreReadsEmptyAndWritesNothing)
{
  CWizPageBase bare(100);
  bare.SetBool(u"ConfigInitialized", true, kConfig);
  EXPECT_FALSE(bare.SetInt(u"Count", 5));
  EXPECT_FALSE(bare.HasValue(u"ConfigInitialized", kConfig));
  EXPECT_FALSE(bare.GetBool(u"ConfigInitialized", kConfig));
  EXPECT_EQ(bare.GetValue(u"ConfigInitialized").vt, VT_EMPTY);
  // Neither the write nor HasValue with the key created it, though HasValue does so on a page that
  // has a store.
  EXPECT_FALSE(KeyExists());
}

}  // namespace
