// What a start does to the machine settings before anyone logs on.
#include "LogonSupport.h"
#include "MachineSettingsScripts.h"
#include "ShellFixture.h"
#include "TimeSchemeInfo.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <vector>

namespace {

class StartupTest : public quarn::test::ShellFixture {};

TEST_F(StartupTest, DefaultTimeSchemesTakeTheModulesNamesUntilTheConfigurationIsInitialized)
{
  UseTexts("7061\tDay staff\n7062\tAround the clock\n7063\tNight staff\n");
  // Registration comes first because it stores the schemes with built-in names, which the next
  // call replaces with the module's texts: 7061 goes to scheme 0, 7062 to 1 and 7063 to 2.
  ASSERT_EQ(S_OK, quarn::shell::UpdateMachineSettingsRegistration(true));
  quarn::shell::InitializeDefaultTimeSchemeNames();
  const char16_t* expected[] = {u"Day staff", u"Around the clock", u"Night staff"};
  for (SHORT id = 0; id < 3; ++id) {
    CTimeSchemeInfo scheme;
    ASSERT_TRUE(scheme.Load(id));
    EXPECT_EQ(scheme.GetName(), expected[id]);
  }
  // Until the configuration is initialized every start comes here: names already given are
  // not written again.
  quarn::platform::EmptyRegistryLogs();
  quarn::shell::InitializeDefaultTimeSchemeNames();
  // The registry store is a database with a write-ahead log. The log was emptied just before the
  // second call, so a size of 0 shows that the call wrote nothing, which comparing the names could
  // not show.
  struct stat log {};
  ASSERT_EQ(stat((quarn::platform::RegistryStorePath(HKEY_LOCAL_MACHINE) + "-wal").c_str(), &log), 0);
  EXPECT_EQ(log.st_size, 0);
  CRegistry configuration;
  ASSERT_EQ(ERROR_SUCCESS,
            configuration.Open(HKEY_LOCAL_MACHINE, u"Software\\Tarvelo\\Quarn\\Configuration", CRegistry::OpenCreate));
  ASSERT_EQ(ERROR_SUCCESS, configuration.SetDWORD(u"ConfigInitialized", 1));
  // The new module has a different text for scheme 0. With ConfigInitialized at 1 the stored name
  // must stay, so a name the operator has since edited is not overwritten at the next start.
  UseTexts("7061\tOther\n");
  quarn::shell::InitializeDefaultTimeSchemeNames();
  CTimeSchemeInfo scheme;
  ASSERT_TRUE(scheme.Load(0));
  EXPECT_EQ(scheme.GetName(), u"Day staff");
}

TEST_F(StartupTest, TheFirstStartEndsQuietlyOnlyWhenItsWizardWasCancelled)
{
  struct Case {
    const char* name;
    int outcome;        // the wizard's result; -1: no wizard
    bool makesAccount;  // the wizard stores the first account
    bool goesOn;
    // Ids of the messages expected, in order; empty means the start ends or goes on without a
    // word.
    std::vector<UINT> texts;
  };
  // The cases share one store, so the one that saves an account stays last: its account would
  // still be there for any case after it. The last two both return 1 and differ only in that
  // account, so the wizard's result alone does not let the start go on.
  const Case cases[] = {
      {"cancelled", 2, false, false, {}},
      {"no wizard", -1, false, false, {8201}},
      {"finished without an account", 1, false, false, {8201}},
      {"finished with the first account", 1, true, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The message box belongs to the fixture and outlives each case; without this, TextIds would
    // also return the ids of earlier cases.
    messages.calls.clear();
    messages.ExpectOk(c.texts);
    quarn::test::FakeDialogLauncher wizard;
    wizard.handler = [&](const quarn::shell::DialogRequest& request) {
      EXPECT_EQ(request.id, quarn::shell::DialogId::ConfigurationWizard);
      if (c.makesAccount)
        StoreAccount(u"First", u"secret1", LOGON_RIGHT_ADMINISTRATOR | LOGON_RIGHT_INSTALLER);
      return c.outcome;
    };
    EXPECT_EQ(quarn::shell::RunFirstStartWizard(wizard, messages), c.goesOn);
    EXPECT_EQ(messages.TextIds(), c.texts);
  }
}

}  // namespace
