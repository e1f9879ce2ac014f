// The configuration wizard's pages while another thread's exchange with a silent reader holds
// the serial line (its retry waits at a closed gate of the test's clock): what a page reads of
// the readers it reads on a worker. The event loop never stands (the stall watchdog), the GUI
// thread never pauses on the clock, and once the line is free the page shows what it showed
// before.
#include "BusyLine.h"
#include "GuiReaderFixture.h"
#include "ReadersPageFixture.h"

#include "api/link/QR9Message.h"
#include "gui/controls/ProgressListViewCtrl.h"
#include "gui/controls/SettingsKeys.h"
#include "gui/shell/base/BackgroundCall.h"
#include "gui/shell/base/LogonAccount.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/base/TimeSchemeInfo.h"
#include "gui/wizards/config/ConfigWizard.h"
#include "gui/wizards/config/WizPageConfigFileSystem.h"
#include "gui/wizards/config/WizPageConfigSelectFileSystem.h"
#include "gui/wizards/config/WizPageConfigSelectFirmware.h"
#include "gui/wizards/config/WizPageConfigUpdateSchemes.h"
#include "gui/wizards/PageUploadProgress.h"

#include "platform/registry/Registry.h"

#include <QComboBox>
#include <QLabel>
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

constexpr int kWaitBound = 30000;      // ms: only bounds a hang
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
    ASSERT_EQ(ERROR_SUCCESS, key.Open(HKEY_LOCAL_MACHINE, quarn::settings::kConfigurationKey, CRegistry::OpenCreate));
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
  QStandardItemModel* Rows()
  {
    return static_cast<QStandardItemModel*>(Child<QTreeView>(Page(), "readerList")->model());
  }
  // Shows the choice page while the line is held: the page waits for its reads on a worker.
  void ShowThePageWithTheLineHeld()
  {
    ASSERT_TRUE(line->Hold(*bus, kSilent, Reader(kPort, kSilent)));
    watchdog->Reset();
    watchdog->Call(QStringLiteral("show the choice page"),
                   [&] { EXPECT_TRUE(wizard->SetCurSelId(config_wizard::kSelectFileSystemPage)); });
    ASSERT_TRUE(line->WaitBehind());
    EXPECT_TRUE(Page()->IsReading());
  }

  // The change page's run to layout 7 without the readers' data kept, in which reader 1
  // answers the command with an error, count times (-1: every time).
  void ToLayout7WithReader1Refusing(BYTE command, int count)
  {
    CRegistry key;
    ASSERT_EQ(ERROR_SUCCESS, key.Open(HKEY_LOCAL_MACHINE, quarn::settings::kConfigurationKey, CRegistry::OpenCreate));
    key.SetDWORD(u"FileSystem", 7);
    key.SetDWORD(u"RestoreData", 0);
    quarn::sim::SimFault refuse;
    refuse.kind = quarn::sim::SimFault::Result;
    refuse.result = 1;
    refuse.count = count;
    refuse.only = command;
    bus->InjectFault(1, refuse);
  }
  // Shows the change page once it has read the selected readers' layouts.
  CWizPageConfigFileSystem* ShowTheChangePage()
  {
    EXPECT_TRUE(wizard->SetCurSelId(config_wizard::kFileSystemPage));
    auto* change = static_cast<CWizPageConfigFileSystem*>(
        wizard->GetPage(wizard->GetPageIndexFromId(config_wizard::kFileSystemPage)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !change->IsReading(); }, kWaitBound));
    QCoreApplication::processEvents();
    return change;
  }
  // Presses the wizard's button as the operator would while another thread holds the line.
  void PressWithTheLineHeld(const char* name, const QString& what)
  {
    auto* button = wizard->findChild<QPushButton*>(QString::fromLatin1(name));
    QCoreApplication::processEvents();
    ASSERT_TRUE(button->isEnabled()) << name;
    ASSERT_TRUE(line->Hold(*bus, kSilent, Reader(kPort, kSilent)));
    watchdog->Reset();
    watchdog->Call(what, [button] { QTest::mouseClick(button, Qt::LeftButton); });
    ASSERT_TRUE(line->WaitBehind());
  }
  // The page shown reads the readers on its worker meanwhile: its list is empty, Next is
  // neither offered nor taken.
  template <class Page>
  Page* ShownAndReading(int id)
  {
    auto* page = static_cast<Page*>(wizard->GetPage(wizard->GetPageIndexFromId(id)));
    EXPECT_EQ(wizard->GetActivePage(), page);
    EXPECT_TRUE(page->IsReading());
    EXPECT_EQ(Child<QTreeView>(page, "readerList")->model()->rowCount(), 0);
    QCoreApplication::processEvents();
    EXPECT_FALSE(wizard->findChild<QPushButton*>(QStringLiteral("nextButton"))->isEnabled());
    EXPECT_EQ(page->OnWizardNext(), -1);
    return page;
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
  auto* page = static_cast<CPageUploadProgress*>(
      wizard->GetPage(wizard->GetPageIndexFromId(config_wizard::kUploadProgressPage)));
  ASSERT_TRUE(line->Hold(*bus, kSilent, Reader(kPort, kSilent)));
  watchdog->Reset();
  watchdog->Call(QStringLiteral("show the upload page"),
                 [&] { EXPECT_TRUE(wizard->SetCurSelId(config_wizard::kUploadProgressPage)); });
  ASSERT_TRUE(line->WaitBehind());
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

TEST_F(ConfigPagesLineBusyTest, BackToTheChangePageReadsTheLayoutsOnAWorker)
{
  // With time schemes every found reader is selected for layout 16; the reader objects are new,
  // so their layouts are asked of the line.
  CRegistry key;
  ASSERT_EQ(ERROR_SUCCESS, key.Open(HKEY_LOCAL_MACHINE, quarn::settings::kConfigurationKey, CRegistry::OpenCreate));
  key.SetDWORD(u"UseTimeSchemes", 1);
  key.SetDWORD(u"FileSystem", 16);
  Sim(2, [](CSimReader& r) { r.parameters.SetValue(kLayoutParameter, 16); });
  OpenWithTheFoundReaders();
  wizard->Store().SetReaderList(u"SelectedFileSystemReaders", Records());
  wizard->Store().SetValue(u"ShowFileSystemPages", CComVariant(true));
  ASSERT_TRUE(wizard->SetCurSelId(config_wizard::kUpdateSchemesPage));
  PressWithTheLineHeld("backButton", QStringLiteral("back to the change page"));
  // No change starts before the layouts are known.
  auto* change = ShownAndReading<CWizPageConfigFileSystem>(config_wizard::kFileSystemPage);
  EXPECT_EQ(Child<QLabel>(change, "statusText")->text(), quarn::shell::ResourceString(13890));
  line->Release();

  ASSERT_TRUE(QTest::qWaitFor([&] { return !change->IsReading(); }, kWaitBound));
  auto* rows = Child<QTreeView>(change, "readerList")->model();
  ASSERT_EQ(rows->rowCount(), 2);
  EXPECT_EQ(Child<QLabel>(change, "statusText")->text(), quarn::shell::ResourceString(10004));  // press Next
  EXPECT_EQ(rows->index(0, 1).data().toString(), quarn::shell::ResourceString(9613));           // ready to change
  EXPECT_EQ(rows->index(1, 1).data().toString(), quarn::shell::ResourceString(9612));           // at the layout
  EXPECT_FALSE(change->IsDone());
  QCoreApplication::processEvents();
  EXPECT_TRUE(wizard->findChild<QPushButton*>(QStringLiteral("nextButton"))->isEnabled());
  EXPECT_TRUE(messages.calls.empty());
  watchdog->Check();
  EXPECT_EQ(line->GuiPauses(), 0);
}

TEST_F(ConfigPagesLineBusyTest, AChangeStartsOnAWorker)
{
  // Reader 1 goes from layout 11 to 7. It refused to tell its layout when the page was shown,
  // so the change's start asks for it again.
  ToLayout7WithReader1Refusing(qcGetNVP, 1);
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(S_OK, Reader(kPort, 1)->Logon(llInstaller, 0, VARIANT_TRUE, &ok));
  ASSERT_EQ(ok, VARIANT_TRUE);  // its logon needs no line
  OpenWithTheFoundReaders();
  std::shared_ptr<CReaderInfo> first = Records();
  first->RemoveNext();
  wizard->Store().SetReaderList(u"SelectedFileSystemReaders", first);
  auto* change = ShowTheChangePage();
  auto* rows = Child<QTreeView>(change, "readerList")->model();
  ASSERT_EQ(rows->rowCount(), 1);
  ASSERT_EQ(rows->index(0, 1).data().toString(), quarn::shell::ResourceString(9613));  // ready to change

  PressWithTheLineHeld("nextButton", QStringLiteral("next on the change page"));
  // The pause after the logon passes; the start then waits for the line on the worker.
  m_clock.clock().Advance(3'000'000'000u);
  ASSERT_TRUE(line->WaitBehind());
  const auto layout = [this] {
    return FromSim<DWORD>(1, [](CSimReader& r) { return r.parameters.Value(kLayoutParameter); });
  };
  EXPECT_TRUE(change->IsChanging());
  EXPECT_EQ(layout(), 11u);
  line->Release();

  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        m_clock.clock().Advance(300'000'000u);  // the reset after the change
        return change->IsDone();
      },
      kWaitBound));
  EXPECT_TRUE(change->FailedReaders().empty());
  EXPECT_EQ(layout(), 7u);
  EXPECT_TRUE(messages.calls.empty());
  watchdog->Check();
  EXPECT_EQ(line->GuiPauses(), 0);
}

TEST_F(ConfigPagesLineBusyTest, TheReadersWhoseLayoutChangeFailedLeaveTheirNetworkOnAWorker)
{
  // Reader 1 is to go from layout 11 to 7 and refuses; reader 2 has it.
  ToLayout7WithReader1Refusing(qcSetFileSystem, -1);
  OpenWithTheFoundReaders();
  wizard->Store().SetReaderList(u"SelectedFileSystemReaders", Records());
  wizard->Store().SetReaderList(u"NewReaders", Records());
  auto* change = ShowTheChangePage();
  auto* next = wizard->findChild<QPushButton*>(QStringLiteral("nextButton"));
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

TEST_F(ConfigPagesLineBusyTest, TheFirmwarePageReadsTheVersionsOnAWorker)
{
  Sim(1, [](CSimReader& r) { r.versions.application = 180; });  // its operating system's version shows too
  OpenWithTheFoundReaders();
  ASSERT_TRUE(wizard->SetCurSelId(config_wizard::kTimeSchemesPage));
  PressWithTheLineHeld("nextButton", QStringLiteral("next to the firmware page"));
  // Nothing is selected before the versions are known.
  auto* page = ShownAndReading<CWizPageConfigSelectFirmware>(config_wizard::kSelectFirmwarePage);
  EXPECT_EQ(Child<QLabel>(page, "headerText")->text(), quarn::shell::ResourceString(13890));
  line->Release();

  ASSERT_TRUE(QTest::qWaitFor([&] { return !page->IsReading(); }, kWaitBound));
  auto* rows = Child<QTreeView>(page, "readerList")->model();
  ASSERT_EQ(rows->rowCount(), 2);
  EXPECT_EQ(rows->index(0, 3).data().toString(), QStringLiteral("1.80 - 130"));
  EXPECT_EQ(rows->index(1, 3).data().toString(), QStringLiteral("1.50"));
  // The records keep what was read for the pages that follow.
  const std::shared_ptr<CReaderInfo> found = wizard->Store().GetReaderList(u"FoundReaders");
  EXPECT_EQ(found->GetVersion(vtFirmware), 180);
  EXPECT_EQ(found->GetVersion(vtOS), 130);
  QCoreApplication::processEvents();
  EXPECT_TRUE(
      wizard->findChild<QPushButton*>(QStringLiteral("nextButton"))->isEnabled());  // nothing ticked needs no package
  EXPECT_TRUE(messages.calls.empty());
  watchdog->Check();
  EXPECT_EQ(line->GuiPauses(), 0);
}

// --- the time-scheme update page ---------------------------------------------------------------

TEST_F(ConfigPagesLineBusyTest, NextOnTheTimeSchemePageWritesOnAWorkerAndTheRowsFollowTheWork)
{
  CRegistry key;
  ASSERT_EQ(ERROR_SUCCESS, key.Open(HKEY_LOCAL_MACHINE, quarn::settings::kConfigurationKey, CRegistry::OpenCreate));
  key.SetDWORD(u"UseTimeSchemes", 1);
  CTimeSchemeInfo scheme;
  scheme.SetId(3);
  scheme.SetName(u"Office hours");
  scheme.SetPeriod(1, 0, 7 * 60, 12 * 60);
  scheme.SetKind(CTimeSchemeInfo::kWithPeriods);
  ASSERT_TRUE(scheme.Save());
  OpenWithTheFoundReaders();
  ASSERT_TRUE(wizard->SetCurSelId(config_wizard::kUpdateSchemesPage));
  auto* page = static_cast<CWizPageConfigUpdateSchemes*>(
      wizard->GetPage(wizard->GetPageIndexFromId(config_wizard::kUpdateSchemesPage)));
  auto* list = Child<CProgressListViewCtrl>(page, "readerList");
  auto* rows = list->model();
  auto* status = Child<QLabel>(page, "statusText");
  auto* next = wizard->findChild<QPushButton*>(QStringLiteral("nextButton"));
  auto* back = wizard->findChild<QPushButton*>(QStringLiteral("backButton"));
  ASSERT_EQ(rows->rowCount(), 2);
  QCoreApplication::processEvents();
  ASSERT_TRUE(next->isEnabled());

  // Next while another thread holds the line: the first reader's schemes wait on a worker.
  ASSERT_TRUE(line->Hold(*bus, kSilent, Reader(kPort, kSilent)));
  watchdog->Reset();
  watchdog->Call(QStringLiteral("next on the time-scheme page"), [&] { QTest::mouseClick(next, Qt::LeftButton); });
  ASSERT_TRUE(line->WaitBehind());
  EXPECT_FALSE(page->IsDone());
  EXPECT_EQ(status->text(), quarn::shell::ResourceString(10029));
  EXPECT_EQ(rows->index(0, 1).data().toString(), quarn::shell::ResourceString(10044));
  EXPECT_EQ(list->ItemMode(0), 2);  // its bar shows
  EXPECT_EQ(rows->index(1, 1).data().toString(), quarn::shell::ResourceString(10042));
  EXPECT_FALSE(next->isEnabled());
  EXPECT_FALSE(back->isEnabled());
  EXPECT_EQ(page->cursor().shape(), Qt::BusyCursor);
  EXPECT_EQ(page->OnWizardNext(), -1);  // a second Next starts nothing
  line->Release();

  ASSERT_TRUE(QTest::qWaitFor([&] { return page->IsDone(); }, kWaitBound));
  for (int row : {0, 1}) {
    EXPECT_EQ(rows->index(row, 1).data().toString(), quarn::shell::ResourceString(10046)) << row;
    EXPECT_EQ(list->ItemMode(row), 1) << row;
  }
  EXPECT_EQ(status->text(), quarn::shell::ResourceString(10047));
  EXPECT_NE(page->cursor().shape(), Qt::BusyCursor);
  QCoreApplication::processEvents();
  EXPECT_TRUE(next->isEnabled());
  EXPECT_TRUE(back->isEnabled());
  for (BYTE a : {BYTE(1), BYTE(2)})
    bus->Update(a, [a](CSimReader& r) {
      EXPECT_EQ(r.schedules.timeSchemes[3].description, "Office hours") << int(a);
      EXPECT_TRUE(r.schedules.userGroups[3].defined) << int(a);
    });
  EXPECT_TRUE(messages.calls.empty());
  watchdog->Check();
  EXPECT_EQ(line->GuiPauses(), 0);
}

TEST_F(ConfigPagesLineBusyTest, TheWizardGoesWhileTheTimeSchemesAreWritten)
{
  CRegistry key;
  ASSERT_EQ(ERROR_SUCCESS, key.Open(HKEY_LOCAL_MACHINE, quarn::settings::kConfigurationKey, CRegistry::OpenCreate));
  key.SetDWORD(u"UseTimeSchemes", 1);
  OpenWithTheFoundReaders();
  ASSERT_TRUE(wizard->SetCurSelId(config_wizard::kUpdateSchemesPage));
  auto* next = wizard->findChild<QPushButton*>(QStringLiteral("nextButton"));
  QCoreApplication::processEvents();
  ASSERT_TRUE(line->Hold(*bus, kSilent, Reader(kPort, kSilent)));
  watchdog->Reset();
  watchdog->Call(QStringLiteral("next on the time-scheme page"), [&] { QTest::mouseClick(next, Qt::LeftButton); });
  ASSERT_TRUE(line->WaitBehind());
  watchdog->Call(QStringLiteral("close the wizard"), [&] { wizard.reset(); });
  line->Release();
  EXPECT_TRUE(QTest::qWaitFor([] { return quarn::shell::CBackgroundCall::LeftRunning() == 0; }, kWaitBound));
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
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return network->get_IsScanning(&status) == S_OK && status == csBusy; }, kWaitBound));
  for (int waited = 0; waited < kWaitBound && status == csBusy; ++waited) {
    network->get_IsScanning(&status);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_NE(status, csBusy);
  CComPtr<_ICommunication> link;
  ASSERT_EQ(S_OK, network->QueryInterface(IID__ICommunication, reinterpret_cast<void**>(&link)));
  ASSERT_TRUE(line->HoldWithProbe(link, false));
  watchdog->Reset();
  ASSERT_TRUE(line->WaitBehind());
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
