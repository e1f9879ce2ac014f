// The configuration wizard's pages while another thread's exchange with a silent reader holds
// the serial line (its retry waits at a closed gate of the test's clock): what a page reads of
// the readers it reads on a worker. The event loop never stands (the stall watchdog), the GUI
// thread never pauses on the clock, and once the line is free the page shows what it showed
// before.
#include "BusyLine.h"
#include "GuiReaderFixture.h"
#include "ReadersPageFixture.h"

#include "api/link/QR9Message.h"
#include "gui/shell/base/BackgroundCall.h"
#include "gui/shell/base/LogonAccount.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/wizards/ConfigFileSystemPages.h"
#include "gui/wizards/ConfigWizard.h"
#include "gui/wizards/PageDiscovery.h"
#include "gui/wizards/PageUploadProgress.h"

#include "platform/registry/Registry.h"

#include <QComboBox>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace {

using quarn::sim::CSimReader;

constexpr int kWaitBound = 30000;  // ms: only bounds a hang
constexpr BYTE kLayoutParameter = 39;  // the reader's current file-system layout

// --- the file-system choice page and the upload page -------------------------------------------

class ConfigPagesLineBusyTest : public quarn::test::GuiReaderTest {
protected:
  static constexpr SHORT kPort = 3;
  static constexpr BYTE kSilent = 3;

  void SetUp() override
  {
    GuiReaderTest::SetUp();
    DeliverEvents();
    bus = &AddBus(kPort, {1, 2, kSilent});
    for (BYTE a : {BYTE(1), BYTE(2), kSilent})
      Sim(a, [a](CSimReader& r) {
        r.serialNumber = 4000 + a;
        r.name.clear();
      });
    Sim(1, [](CSimReader& r) { r.parameters.SetValue(kLayoutParameter, 11); });
    Sim(2, [](CSimReader& r) { r.parameters.SetValue(kLayoutParameter, 7); });
    context.api = Connect({kPort});
    CRegistry key;
    ASSERT_EQ(ERROR_SUCCESS, key.Open(HKEY_LOCAL_MACHINE, CWizardValueStore::kConfigurationKey, CRegistry::OpenCreate));
    key.SetDWORD(u"UseTimeSchemes", 0);
  }
  void TearDown() override
  {
    line.reset();  // the line free before the windows wait for their workers
    wizard.reset();
    GuiReaderTest::TearDown();
  }

  // The wizard, not yet on the choice page, with readers 1 and 2 found; their reader objects
  // are new, so the API asks the line for their layouts.
  void OpenWithTheFoundReaders()
  {
    wizard = std::make_unique<CConfigurationWizard>(context, false, false, false);
    wizard->Store().SetReaderList(u"FoundReaders", Records());
    wizard->show();
  }
  // Records of readers 1 and 2 that know neither layout nor firmware.
  std::shared_ptr<CReaderInfo> Records()
  {
    std::shared_ptr<CReaderInfo> list;
    for (BYTE a : {BYTE(1), BYTE(2)}) {
      auto record = std::make_unique<CReaderInfo>(Reader(kPort, a), 0);
      if (!list)
        list = std::move(record);
      else
        list->Append(std::move(record));
    }
    return list;
  }
  CWizPageConfigSelectFileSystem* Page()
  {
    return static_cast<CWizPageConfigSelectFileSystem*>(
      wizard->GetPage(wizard->GetPageIndexFromId(config_wizard::kSelectFileSystemPage)));
  }
  QStandardItemModel* Rows() { return static_cast<QStandardItemModel*>(Child<QTreeView>(Page(), "readerList")->model()); }
  // Shows the choice page while the line is held: the page waits for its reads on a worker.
  void ShowThePageWithTheLineHeld()
  {
    ASSERT_TRUE(line->Hold(*bus, kSilent, Reader(kPort, kSilent)));
    watchdog->Reset();
    watchdog->Call(QStringLiteral("show the choice page"),
                   [&] { EXPECT_TRUE(wizard->SetCurSelId(config_wizard::kSelectFileSystemPage)); });
    QTest::qWait(100);
    EXPECT_TRUE(Page()->IsReading());
  }

  std::unique_ptr<CConfigurationWizard> wizard;
  std::unique_ptr<quarn::test::BusyLine> line = std::make_unique<quarn::test::BusyLine>();
};

TEST_F(ConfigPagesLineBusyTest, TheLayoutsAreReadOnAWorkerAndNextWaitsForThem)
{
  OpenWithTheFoundReaders();
  ShowThePageWithTheLineHeld();
  EXPECT_EQ(Rows()->rowCount(), 0);
  auto* next = wizard->findChild<QPushButton*>(QStringLiteral("nextButton"));
  QCoreApplication::processEvents();
  EXPECT_FALSE(next->isEnabled());
  EXPECT_EQ(Page()->OnWizardNext(), -1);  // refused while the layouts are read
  // Shown again meanwhile (back and next): one read goes on, and its result is read again.
  watchdog->Call(QStringLiteral("show the page again"),
                 [&] { EXPECT_TRUE(wizard->SetCurSelId(config_wizard::kSelectFileSystemPage)); });
  line->Release();

  ASSERT_TRUE(QTest::qWaitFor([&] { return !Page()->IsReading(); }, kWaitBound));
  ASSERT_EQ(Rows()->rowCount(), 2);
  EXPECT_EQ(Rows()->item(0, 3)->text(), QStringLiteral("11"));
  EXPECT_EQ(Rows()->item(1, 3)->text(), QStringLiteral("7"));
  // Different layouts: the box offers the usual one; a reader at a layout of its own needs
  // no check without time schemes.
  EXPECT_EQ(Child<QComboBox>(Page(), "layoutBox")->currentData().toInt(), 11);
  QCoreApplication::processEvents();
  EXPECT_TRUE(next->isEnabled());
  // What the records did not know was read with the layouts.
  for (CReaderInfo* r = wizard->Store().GetReaderList(u"FoundReaders").get(); r; r = r->GetNext())
    EXPECT_GE(r->GetVersion(vtFirmware), 0) << r->GetSerialNumber();
  EXPECT_TRUE(messages.calls.empty());
  watchdog->Check();
  EXPECT_EQ(line->GuiPauses(), 0);
}

TEST_F(ConfigPagesLineBusyTest, TheWizardClosesWhileTheLayoutsAreRead)
{
  OpenWithTheFoundReaders();
  ShowThePageWithTheLineHeld();
  watchdog->Call(QStringLiteral("close the wizard"), [&] { wizard.reset(); });
  line->Release();
  EXPECT_TRUE(QTest::qWaitFor([] { return quarn::shell::CBackgroundCall::LeftRunning() == 0; }, kWaitBound));
  watchdog->Check();
  EXPECT_EQ(line->GuiPauses(), 0);
}

TEST_F(ConfigPagesLineBusyTest, TheUploadPageReadsTheVersionsItDoesNotKnowOnAWorker)
{
  OpenWithTheFoundReaders();
  const std::shared_ptr<CReaderInfo> selected = Records();
  wizard->Store().SetReaderList(u"SelectedReaders", selected);
  wizard->Store().SetValue(u"FirmwareVersion", CComVariant(LONG(250)));
  auto* page = static_cast<CPageUploadProgress*>(wizard->GetPage(wizard->GetPageIndexFromId(config_wizard::kUploadProgressPage)));
  ASSERT_TRUE(line->Hold(*bus, kSilent, Reader(kPort, kSilent)));
  watchdog->Reset();
  watchdog->Call(QStringLiteral("show the upload page"),
                 [&] { EXPECT_TRUE(wizard->SetCurSelId(config_wizard::kUploadProgressPage)); });
  QTest::qWait(100);
  EXPECT_TRUE(page->IsReading());
  auto* rows = Child<QTreeView>(page, "progressList")->model();
  EXPECT_EQ(rows->rowCount(), 0);
  auto* next = wizard->findChild<QPushButton*>(QStringLiteral("nextButton"));
  QCoreApplication::processEvents();
  EXPECT_FALSE(next->isEnabled());
  EXPECT_EQ(page->OnWizardNext(), -1);  // no upload starts before the versions are known
  EXPECT_TRUE(selected->GetVersion(vtFirmware) < 1);
  line->Release();

  ASSERT_TRUE(QTest::qWaitFor([&] { return !page->IsReading(); }, kWaitBound));
  ASSERT_EQ(rows->rowCount(), 2);
  for (CReaderInfo* r = selected.get(); r; r = r->GetNext())
    EXPECT_GE(r->GetVersion(vtFirmware), 1) << r->GetSerialNumber();
  QCoreApplication::processEvents();
  EXPECT_TRUE(next->isEnabled());
  EXPECT_TRUE(messages.calls.empty());
  watchdog->Check();
  EXPECT_EQ(line->GuiPauses(), 0);
}

TEST_F(ConfigPagesLineBusyTest, TheReadersWhoseLayoutChangeFailedLeaveTheirNetworkOnAWorker)
{
  // Reader 1 is to go from layout 11 to 7 and refuses; reader 2 has it.
  CRegistry key;
  ASSERT_EQ(ERROR_SUCCESS, key.Open(HKEY_LOCAL_MACHINE, CWizardValueStore::kConfigurationKey, CRegistry::OpenCreate));
  key.SetDWORD(u"FileSystem", 7);
  key.SetDWORD(u"RestoreData", 0);
  quarn::sim::SimFault refuse;
  refuse.kind = quarn::sim::SimFault::Result;
  refuse.result = 1;
  refuse.count = -1;
  refuse.only = qcSetFileSystem;
  bus->InjectFault(1, refuse);
  OpenWithTheFoundReaders();
  wizard->Store().SetReaderList(u"SelectedFileSystemReaders", Records());
  wizard->Store().SetReaderList(u"NewReaders", Records());
  ASSERT_TRUE(wizard->SetCurSelId(config_wizard::kFileSystemPage));
  auto* change = static_cast<CWizPageConfigFileSystem*>(
    wizard->GetPage(wizard->GetPageIndexFromId(config_wizard::kFileSystemPage)));
  auto* next = wizard->findChild<QPushButton*>(QStringLiteral("nextButton"));
  QCoreApplication::processEvents();
  messages.ExpectOk({10006});
  next->click();
  ASSERT_TRUE(QTest::qWaitFor(
    [&] {
      m_clock.clock().Advance(300'000'000u);  // the pause after each logon
      return change->IsDone();
    },
    kWaitBound));
  EXPECT_EQ(change->FailedReaders(), std::vector<LONG>{4001});
  EXPECT_EQ(messages.TextIds(), std::vector<UINT>{10006});

  // Next while another thread holds the line: leaving the network's list needs no line, so
  // the wizard goes on while the line is still held.
  ASSERT_TRUE(line->Hold(*bus, kSilent, Reader(kPort, kSilent)));
  watchdog->Reset();
  QCoreApplication::processEvents();
  watchdog->Call(QStringLiteral("next after the change"), [&] { next->click(); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return wizard->GetActivePage() != change; }, kWaitBound));
  line->Release();

  ASSERT_TRUE(QTest::qWaitFor([&] { return wizard->GetActivePage() != change; }, kWaitBound));
  std::vector<LONG> serials;
  for (CReaderInfo* r = wizard->Store().GetReaderList(u"NewReaders").get(); r; r = r->GetNext())
    serials.push_back(r->GetSerialNumber());
  EXPECT_EQ(serials, std::vector<LONG>{4002});
  CComPtr<IReaderNetwork> network;
  ASSERT_EQ(S_OK, context.api->FindReaderNetwork(kPort, &network));
  LONG count = 0;
  EXPECT_EQ(S_OK, network->get_ReaderCount(&count));
  EXPECT_EQ(count, 2);
  EXPECT_EQ(messages.calls.size(), 1u);
  watchdog->Check();
  EXPECT_EQ(line->GuiPauses(), 0);
}

// --- the readers page: the switch from one rate to the next ----------------------------------

class DiscoveryRatesLineBusyTest : public quarn::test::ReadersPageTest {};

TEST_F(DiscoveryRatesLineBusyTest, TheCountAndThePortAtTheNextRateWaitForTheLineOnAWorker)
{
  // Readers 1 and 2 at 19200, the installation's rate: the scan at 9600 finds none.
  bus = &AddBus(kPort, {1, 2});
  for (BYTE a : {BYTE(1), BYTE(2)})
    Sim(a, [](CSimReader& r) {
      r.serialNumber = 5000 + r.address;
      r.lineSpeed = 19200;
      r.installerPin = GetDefaultReaderAccessCode();
    });
  OpenWizardOnReadersPage([&] { line->InstallGate(); });

  // Once a scan below the installation's rate is over (its end still queued for the page),
  // another thread's exchange with an address without a reader holds the line.
  CComPtr<IReaderNetwork> network;
  ASSERT_EQ(S_OK, context.api->FindReaderNetwork(kPort, &network));
  ECollectingStatus status = csNotCollected;
  ASSERT_TRUE(QTest::qWaitFor([&] { return network->get_IsScanning(&status) == S_OK && status == csBusy; }, kWaitBound));
  for (int waited = 0; waited < kWaitBound && status == csBusy; ++waited) {
    network->get_IsScanning(&status);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_NE(status, csBusy);
  CComPtr<_ICommunication> link;
  ASSERT_EQ(S_OK, network->QueryInterface(IID__ICommunication, reinterpret_cast<void**>(&link)));
  ASSERT_TRUE(line->HoldWithProbe(link, false));
  watchdog->Reset();
  QTest::qWait(100);
  // The count, or the port at the next rate, waits for the line on the row's worker.
  EXPECT_TRUE(Page()->IsScanning());
  EXPECT_FALSE(Scanned(19200));
  line->Release();

  ASSERT_TRUE(QTest::qWaitFor([&] { return Page()->IsDone(); }, kWaitBound));
  EXPECT_EQ(Page()->ScanLog(), (std::vector<std::pair<SHORT, LONG>>{{kPort, 9600}, {kPort, 38400}, {kPort, 19200}}));
  std::vector<LONG> serials;
  for (CReaderInfo* r = Page()->FoundReaders().get(); r; r = r->GetNext())
    serials.push_back(r->GetSerialNumber());
  EXPECT_EQ(serials, (std::vector<LONG>{5001, 5002}));
  EXPECT_TRUE(messages.calls.empty());
  watchdog->Check();
  EXPECT_EQ(line->GuiPauses(), 0);
}

}  // namespace
