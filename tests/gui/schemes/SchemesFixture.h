// Two simulated readers (addresses 1 and 2 on one bus) behind the real API, the program's
// default time schemes in the store, and a context whose services record what the
// time-schemes pane and the user database dialog ask of them.
#pragma once

#include "FakeFrame.h"
#include "FakeServices.h"
#include "GuiReaderFixture.h"

#include "gui/shell/startup/AppContext.h"
#include "gui/shell/startup/ComEventLoop.h"
#include "gui/shell/base/LogonAccount.h"
#include "gui/shell/base/MachineSettingsScripts.h"
#include "gui/shell/base/TimeSchemeInfo.h"

#include <QCoreApplication>
#include <QElapsedTimer>

namespace quarn::test {

// The main window's recorder, also keeping the reader view's refreshes and selections.
class SchemesFrame : public FakeFrame {
public:
  void RefreshReaderView(bool reselect) override { refreshes.push_back(reselect); }
  void SelectTimeScheme(int id) override { selected.push_back(id); }
  std::vector<bool> refreshes;
  std::vector<int> selected;
};

inline constexpr SHORT kSchemesPort = 4;
inline constexpr LONG kInstallerCode = 4321;

class SchemesTest : public GuiReaderTest {
protected:
  void SetUp() override
  {
    GuiReaderTest::SetUp();
    DeliverEvents();
    // The default schemes 0 to 2, scheme 0 the default one.
    ASSERT_TRUE(SUCCEEDED(quarn::shell::UpdateMachineSettingsRegistration(true)));
    bus = &AddBus(kSchemesPort, {1, 2});
    for (BYTE a : {1, 2})
      Sim(a, [a](quarn::sim::CSimReader& r) {
        r.serialNumber = 3000 + a;
        r.installerPin = kInstallerCode;
      });
    context.frame = &frame;
    context.locale = nullptr;
  }
  void LogOn(DWORD level) { SetLevel(level); }
  // Connects the API and logs both readers on at installer level.
  void ConnectAndLogOn()
  {
    context.api = Connect({kSchemesPort});
    for (SHORT a : {1, 2}) {
      VARIANT_BOOL ok = VARIANT_FALSE;
      ASSERT_EQ(S_OK, Reader(kSchemesPort, a)->Logon(llInstaller, kInstallerCode, VARIANT_TRUE, &ok));
      ASSERT_EQ(VARIANT_TRUE, ok);
    }
  }
  quarn::sim::SimTimeScheme SimScheme(BYTE address, int id)
  {
    return FromSim<quarn::sim::SimTimeScheme>(address, [id](auto& r) { return r.schedules.timeSchemes[id]; });
  }
  quarn::sim::SimUserGroup SimGroup(BYTE address, int id)
  {
    return FromSim<quarn::sim::SimUserGroup>(address, [id](auto& r) { return r.schedules.userGroups[id]; });
  }

  SchemesFrame frame;
};

}  // namespace quarn::test
