// The configuration wizard's readers page against simulated readers on port 3, for the
// line-busy tests: an installer logged on, every rate scanned, the installation at 19200
// scanning addresses 0 to 3.
#pragma once

#include "BusyLine.h"
#include "GuiReaderFixture.h"

#include "gui/shell/base/LogonAccount.h"
#include "gui/wizards/config/ConfigWizard.h"
#include "gui/wizards/config/WizPageConfigReaders.h"

#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>

namespace quarn::test {

class ReadersPageTest : public GuiReaderTest {
protected:
  static constexpr SHORT kPort = 3;

  void SetUp() override
  {
    GuiReaderTest::SetUp();
    DeliverEvents();
    context.fileDialog = nullptr;
    context.options->ScanAllBaudrates = true;
    auto account = std::make_shared<CLogonAccount>();
    account->SetRights(LOGON_RIGHT_USER | LOGON_RIGHT_INSTALLER | LOGON_RIGHT_ADMINISTRATOR);
    account->SetLevel(LOGON_LEVEL_INSTALLER);
    context.currentAccount = account;
  }
  void TearDown() override
  {
    line.reset();
    wizard.reset();
    GuiReaderTest::TearDown();
  }

  // The network's record and the installation's rate stored, the API made; beforeWizard
  // runs just before the wizard opens on its readers page, which starts the scan.
  void OpenWizardOnReadersPage(const std::function<void()>& beforeWizard = {})
  {
    CRegistry key;
    ASSERT_EQ(ERROR_SUCCESS,
              key.Open(HKEY_LOCAL_MACHINE, u"Software\\Tarvelo\\Quarn\\Networks\\3", CRegistry::OpenCreate));
    key.SetString(u"Name", u"Front door");
    key.SetDWORD(u"Scan", 1);
    key.SetDWORD(u"StartAddress", 0);
    key.SetDWORD(u"EndAddress", 3);
    ASSERT_EQ(ERROR_SUCCESS,
              key.Open(HKEY_LOCAL_MACHINE, u"Software\\Tarvelo\\Quarn\\Configuration", CRegistry::OpenCreate));
    key.SetDWORD(u"Baudrate", 19200);
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Application, nullptr, CLSCTX_ALL, IID_IApplication,
                                     reinterpret_cast<void**>(&context.api)));
    if (beforeWizard)
      beforeWizard();
    wizard = std::make_unique<CConfigurationWizard>(context, false, false, false);
    wizard->show();
    ASSERT_TRUE(wizard->SetCurSelId(config_wizard::kReadersPage));
  }

  CWizPageConfigReaders* Page()
  {
    return static_cast<CWizPageConfigReaders*>(
        wizard->GetPage(wizard->GetPageIndexFromId(config_wizard::kReadersPage)));
  }
  bool Scanned(LONG rate)
  {
    const auto& log = Page()->ScanLog();
    return std::find(log.begin(), log.end(), std::make_pair(kPort, rate)) != log.end();
  }

  std::unique_ptr<CConfigurationWizard> wizard;
  std::unique_ptr<BusyLine> line = std::make_unique<BusyLine>();
};

}  // namespace quarn::test
