// The API timing table in the machine-wide registry (a temporary store).
#include "ApiTiming.h"

#include "platform/registry/Registry.h"
#include "platform/registry/SettingsRoot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// The position is the table index: Stored() puts the value named kNames[i] into slot i. The order
// must therefore match the table's, with one name for each index below atTimeoutCount.
const LPCWSTR kNames[] = {u"TimeoutNormal", u"TimeoutLong",   u"TimeoutShort", u"TimeoutVeryLong",
                          u"PollInterval",  u"TimeoutMedium", u"LTA"};

class ApiTimingTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    // A writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/quarn-timing-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    m_dir = dir;
    quarn::platform::SetRegistryDirectory(m_dir);
  }
  void TearDown() override
  {
    quarn::platform::SetRegistryDirectory(m_dir + "/gone");
    std::filesystem::remove_all(m_dir);
  }

  // The registry's values in index order; -99 for a missing one.
  static ApiTimeoutTable Stored()
  {
    ApiTimeoutTable values{};
    CRegistry key;
    EXPECT_EQ(key.Open(HKEY_LOCAL_MACHINE, quarn::settings::kApiKey), 0);
    for (int i = 0; i < atTimeoutCount; ++i) {
      DWORD value = 0;
      // The cast turns a stored 0xFFFFFFFF into -1, which is how PollInterval shows up below.
      values[i] = key.QueryDWORD(kNames[i], value) == 0 ? static_cast<LONG>(value) : -99;
    }
    return values;
  }

  std::string m_dir;
};

TEST_F(ApiTimingTest, MissingKeyIsCreatedWithTheDefaults)
{
  ApiTimeoutTable table{};
  ReadTimeouts(table);
  const ApiTimeoutTable defaults = {100, 5000, 50, 15000, 250, 1000, 1000};
  EXPECT_EQ(table, defaults);
  EXPECT_EQ(Stored(), defaults);
}

TEST_F(ApiTimingTest, PresentValuesAreReadAndWrittenBack)
{
  {
    CRegistry key;
    ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, quarn::settings::kApiKey, CRegistry::OpenCreate), 0);
    key.SetDWORD(u"TimeoutNormal", 300);
    key.SetDWORD(u"TimeoutShort", 0);            // used as 1, stays 0
    key.SetDWORD(u"PollInterval", 0xFFFFFFFFu);  // -1: used as 1
    key.SetDWORD(u"LTA", 0);                     // not corrected
    key.SetString(u"TimeoutLong", u"7000");      // not a number value: the default
  }
  ApiTimeoutTable table{};
  ReadTimeouts(table);
  // 0 and -1 are raised to 1 in the table only; the registry keeps them. The text under
  // TimeoutLong is different: the default 5000 is used and also replaces it in the registry.
  EXPECT_EQ(table, (ApiTimeoutTable{300, 5000, 1, 15000, 1, 1000, 0}));
  EXPECT_EQ(Stored(), (ApiTimeoutTable{300, 5000, 0, 15000, -1, 1000, 0}));
}

TEST_F(ApiTimingTest, ProcessTableIsLoadedOnce)
{
  LoadTimeouts();
  // Another test in the same process may have loaded the table already, so the value found here is
  // the reference, not a fixed default.
  const LONG normal = GetApiTimeout(atTimeoutNormal);
  {
    CRegistry key;
    ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, quarn::settings::kApiKey, CRegistry::OpenCreate), 0);
    key.SetDWORD(u"TimeoutNormal", static_cast<DWORD>(normal + 1));
  }
  LoadTimeouts();
  EXPECT_EQ(GetApiTimeout(atTimeoutNormal), normal);
  // An index just outside either end answers with the atTimeoutNormal entry.
  EXPECT_EQ(GetApiTimeout(-1), normal);
  EXPECT_EQ(GetApiTimeout(atTimeoutCount), normal);
}

}  // namespace
