// What a start does to the machine settings before anyone logs on.
#include "LogonSupport.h"
#include "MachineSettingsScripts.h"
#include "ShellFixture.h"
#include "TimeSchemeInfo.h"

#include <gtest/gtest.h>

namespace {

class StartupTest : public quarn::test::ShellFixture {};

TEST_F(StartupTest, DefaultTimeSchemesTakeTheModulesNamesUntilTheConfigurationIsInitialized)
{
  UseTexts("7061\tDay staff\n7062\tAround the clock\n7063\tNight staff\n");
  ASSERT_EQ(S_OK, quarn::shell::UpdateMachineSettingsRegistration(true));
  quarn::shell::InitializeDefaultTimeSchemeNames();
  const char16_t* expected[] = {u"Day staff", u"Around the clock", u"Night staff"};
  for (SHORT id = 0; id < 3; ++id) {
    CTimeSchemeInfo scheme;
    ASSERT_TRUE(scheme.Load(id));
    EXPECT_EQ(scheme.GetName(), expected[id]);
  }
  CRegistry configuration;
  ASSERT_EQ(ERROR_SUCCESS,
            configuration.Open(HKEY_LOCAL_MACHINE, u"Software\\Tarvelo\\Quarn\\Configuration", CRegistry::OpenCreate));
  ASSERT_EQ(ERROR_SUCCESS, configuration.SetDWORD(u"ConfigInitialized", 1));
  UseTexts("7061\tOther\n");
  quarn::shell::InitializeDefaultTimeSchemeNames();
  CTimeSchemeInfo scheme;
  ASSERT_TRUE(scheme.Load(0));
  EXPECT_EQ(scheme.GetName(), u"Day staff");
}

}  // namespace
