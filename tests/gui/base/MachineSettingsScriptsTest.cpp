// The machine settings the registration writes, read back by the readers of the API and
// the program: parameter flags, texts and named values in order, and the default time
// schemes with the stamps the API knows.
#include "MachineSettingsScripts.h"
#include "TempStore.h"
#include "TimeSchemeInfo.h"

#include "ParamInfo.h"
#include "ProximityReader.h"

namespace {

// The registration writes its settings into the test's store, and the tests read them back through
// the parameter table, the time scheme records and the registry itself. Registration has to run
// before the table is loaded, since the table is filled from what it wrote. Calling it with true
// writes the settings, with false removes them.
class MachineSettingsScriptsTest : public quarn::test::TempStoreTest {
protected:
  // Runs even when an ASSERT ends a test early, so a loaded table does not carry over into the
  // next test.
  void TearDown() override
  {
    FreeParamInfoTable();
    TempStoreTest::TearDown();
  }
};

TEST_F(MachineSettingsScriptsTest, ParameterTreeAsTheApiReadsIt)
{
  ASSERT_EQ(quarn::shell::UpdateMachineSettingsRegistration(true), S_OK);
  LoadParamInfoTable();
  for (LONG pin : {21, 22, 23})
    EXPECT_EQ(GetParamInfoFlags(pin), 1u) << pin;
  EXPECT_EQ(GetParamInfoFlags(24), 3u);
  EXPECT_EQ(GetParamInfoFlags(25), 3u);
  EXPECT_EQ(GetParamInfoFlags(16), 0u);
  const CParamInfo* door = GetParamInfoEntry(13);
  ASSERT_NE(door, nullptr);
  EXPECT_EQ(door->longText, u"Door open time, in seconds");
  const CParamInfo* mode = GetParamInfoEntry(10);
  ASSERT_NE(mode, nullptr);
  // Copied into pairs so that one comparison covers text ids, values and their order.
  std::vector<std::pair<DWORD, LONG>> values;
  for (const auto& v : mode->values)
    values.emplace_back(v.textId, v.value);
  EXPECT_EQ(values,
            (std::vector<std::pair<DWORD, LONG>>{{2989, -1}, {2969, 1}, {2970, 2}, {2975, 7}, {2982, 14}, {2983, 15}}));
  EXPECT_EQ(GetParamInfoEntry(37)->values.size(), 8u);
  EXPECT_TRUE(GetParamInfoEntry(11)->longText.empty());  // not in the tree

  CRegistry category;
  ASSERT_EQ(category.Open(HKEY_LOCAL_MACHINE, u"Software\\Tarvelo\\Quarn\\Parameters\\4 Anti Passback"), ERROR_SUCCESS);
  // Zero differs from both expected numbers, so a value that is missing fails the checks below.
  DWORD text = 0, image = 0;
  category.QueryDWORD(u"CategoryTextID", text);
  category.QueryDWORD(u"ImageID", image);
  EXPECT_EQ(text, 2663u);
  EXPECT_EQ(image, 5u);
}

TEST_F(MachineSettingsScriptsTest, DefaultTimeSchemesReplaceAndGo)
{
  // Scheme 1 is altered first, so the registration has to overwrite an existing record, not just
  // add missing ones.
  CTimeSchemeInfo changed;
  changed.Load(1);
  changed.SetName(u"Changed");
  changed.SetKind(CTimeSchemeInfo::kNoPeriods);
  ASSERT_TRUE(changed.Save());
  ASSERT_EQ(quarn::shell::UpdateMachineSettingsRegistration(true), S_OK);

  EXPECT_EQ(GetDefaultTimeSchemeID(), 0);
  // Times are minutes of the day: 510 is 8:30, 1020 is 17:00 and 1440 is midnight at the day's
  // end; -1 marks an unused period. The night scheme needs two periods on Monday, 1020 to 1440 and
  // 0 to 510, because its span crosses midnight.
  const struct {
    SHORT id;
    const char16_t* name;
    bool overrule;
    int monday[2][2];
    int sunday0[2];
  } expected[] = {
      {0, u"Daytime users", false, {{510, 1020}, {-1, -1}}, {-1, -1}},
      {1, u"24 hour users", true, {{0, 1440}, {-1, -1}}, {0, 1440}},
      {2, u"Nighttime users", false, {{1020, 1440}, {0, 510}}, {-1, -1}},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.id);
    CTimeSchemeInfo record;
    ASSERT_TRUE(record.Load(e.id));
    EXPECT_EQ(record.GetName(), e.name);
    EXPECT_EQ(record.GetKind(), CTimeSchemeInfo::kWithPeriods);
    EXPECT_EQ(record.GetOverruleHolidays(), e.overrule);
    // The id doubles as the index into the code table, so that table must keep the order of the
    // ids.
    EXPECT_EQ(record.GetCode(), static_cast<LONG>(QUARN_DEFAULT_TIME_SCHEME_CODES[e.id]));
    EXPECT_EQ(CProximityReader::GetTimeSchemeCode(e.id), record.GetCode());  // as the API reads it
    for (int p = 0; p < 2; ++p) {
      EXPECT_EQ(record.GetStart(1, p), e.monday[p][0]);
      EXPECT_EQ(record.GetEnd(1, p), e.monday[p][1]);
    }
    EXPECT_EQ(record.GetStart(0, 0), e.sunday0[0]);
    EXPECT_EQ(record.GetEnd(0, 0), e.sunday0[1]);
    EXPECT_EQ(record.GetEnd(6, 2), -1);
  }

  ASSERT_EQ(quarn::shell::UpdateMachineSettingsRegistration(false), S_OK);
  CRegistry key;
  // The exact error matters: it shows that the key is gone, where any other failure to open it
  // would prove nothing.
  EXPECT_EQ(key.Open(HKEY_LOCAL_MACHINE, u"Software\\Tarvelo\\Quarn\\TimeSchemes\\0"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key.Open(HKEY_LOCAL_MACHINE, u"Software\\Tarvelo\\Quarn\\Parameters"), ERROR_FILE_NOT_FOUND);
}

}  // namespace
