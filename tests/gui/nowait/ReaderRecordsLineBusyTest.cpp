// The program's records of readers read while the serial line is busy: another thread's
// exchange with a silent reader holds the line (its retry waits at a closed gate of the test's
// clock). The readers here have no name, so the API asks the line for it each time. The
// current reader's record after an import or an upload; the configuration wizard's readers
// switched to the installation's rate, its found list and what its evaluation reads of them;
// the network the network settings wizard changes and the readers it prepares: all are read
// on workers. The event loop never stands (the stall watchdog), the GUI thread never pauses
// on the clock, and once the line is free the results are those of before.
#include "BusyLine.h"
#include "DialogWaits.h"
#include "ReadersPageFixture.h"
#include "UserWizardFixture.h"

#include "gui/panes/CreateUserDatabaseDlg.h"
#include "gui/panes/PageParameters.h"
#include "gui/panes/PageUsers.h"
#include "gui/shell/base/DialogLauncher.h"
#include "gui/shell/base/PaneBase.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/base/ReaderLogon.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/wizards/network/NetworkSettingsWizard.h"
#include "gui/wizards/network/PageNetworkSettingsFinish.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using quarn::shell::DialogId;
using quarn::shell::DialogRequest;
using quarn::sim::CSimReader;

constexpr int kWaitBound = 30000;  // ms: only bounds a hang

// --- the current reader's record after an import or an upload ---------------------------

class CurrentRecordLineBusyTest : public quarn::test::GuiReaderTest {
protected:
  static constexpr SHORT kPort = 3;
  static constexpr BYTE kSilent = 2;

  void SetUp() override
  {
    GuiReaderTest::SetUp();
    bus = &AddBus(kPort, {1, kSilent});
    for (BYTE a : {BYTE(1), kSilent})
      Sim(a, [a](CSimReader& r) {
        r.serialNumber = 7000 + a;
        r.name.clear();
        r.versions.application = 170;
      });
    context.api = Connect({kPort});
    current = std::make_unique<CReaderInfo>(Reader(kPort, 1), 0);
    context.currentReader = current.get();
    files.results.assign(4, quarn::shell::FileDialogResult{QStringLiteral("/tmp/settings.xml"), 0});
    // The wizard names the reader as the file tells; the API does not know it yet.
    launcher.handler = [this](const DialogRequest& request) {
      EXPECT_EQ(request.id, DialogId::TransferSettingsWizard);
      Sim(1, [](CSimReader& r) { r.name = "Back door"; });
      return 1;
    };
  }
  void TearDown() override
  {
    line.reset();  // the line free before the windows wait for their workers
    context.currentReader = nullptr;
    current.reset();
    GuiReaderTest::TearDown();
  }

  // Holds the line, runs start as the operator would (measured by the watchdog): the record
  // waits for the line on a worker, and refused() tells (or tries) that a second start is
  // refused meanwhile; once the line is free the record holds the reader's new name.
  void RereadsOnAWorker(const QString& what, const std::function<void()>& start, const std::function<bool()>& rereading,
                        const std::function<bool()>& refused)
  {
    const std::u16string before = current->GetName();
    ASSERT_TRUE(line->Hold(*bus, kSilent, Reader(kPort, kSilent)));
    watchdog->Reset();
    watchdog->Call(what, start);
    EXPECT_TRUE(rereading()) << what.toStdString();
    EXPECT_TRUE(refused()) << what.toStdString();
    EXPECT_EQ(current->GetName(), before);
    line->Release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rereading(); }, kWaitBound)) << what.toStdString();
    EXPECT_EQ(current->GetName(), u"Back door") << what.toStdString();
    EXPECT_EQ(current->GetSerialNumber(), 7001);
    watchdog->Check();
    EXPECT_EQ(line->GuiPauses(), 0) << what.toStdString();
  }

  std::unique_ptr<CReaderInfo> current;
  std::unique_ptr<quarn::test::BusyLine> line = std::make_unique<quarn::test::BusyLine>();
};

TEST_F(CurrentRecordLineBusyTest, TheParametersAndUsersImportsRereadTheRecordOnAWorker)
{
  CPageParameters parameters(context);
  RereadsOnAWorker(
      QStringLiteral("parameters from a file"), [&] { EXPECT_TRUE(parameters.DoCommand(quarn::shell::pcOpen, {}, 0)); },
      [&] { return parameters.IsRereading(); }, [&] { return !parameters.DoCommand(quarn::shell::pcOpen, {}, 0); });
  EXPECT_EQ(launcher.requests.size(), 1u);

  Sim(1, [](CSimReader& r) { r.name.clear(); });
  current->SetReader(Reader(kPort, 1));  // the default name again
  quarn::panes::CPageUsers users(context, false);
  RereadsOnAWorker(
      QStringLiteral("users from a file"), [&] { EXPECT_TRUE(users.DoCommand(quarn::shell::pcOpen, {}, 0)); },
      [&] { return users.IsRereading(); },
      [&] { return !users.QueryCommand(quarn::shell::pcOpen, 0, 0) && !users.DoCommand(quarn::shell::pcOpen, {}, 0); });
  EXPECT_EQ(launcher.requests.size(), 2u);
  EXPECT_TRUE(users.QueryCommand(quarn::shell::pcOpen, 0, 0));
}

TEST_F(CurrentRecordLineBusyTest, TheUserDatabaseUploadRereadsTheRecordOnAWorkerAndTheDialogCanClose)
{
  auto dialog = std::make_unique<quarn::panes::CCreateUserDatabaseDlg>(context);
  dialog->show();
  auto* upload = Child<QPushButton>(dialog.get(), "uploadButton");
  Child<QLineEdit>(dialog.get(), "cardNumber")->setText(QStringLiteral("1234"));
  Child<QPushButton>(dialog.get(), "addButton")->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return upload->isEnabled(); }, kWaitBound));  // the readers counted
  RereadsOnAWorker(
      QStringLiteral("upload"), [&] { upload->click(); }, [&] { return dialog->IsRereading(); },
      [&] { return !upload->isEnabled(); });
  EXPECT_TRUE(upload->isEnabled());

  // Closed while the record is read: the read goes on without the dialog, nothing waits.
  Sim(1, [](CSimReader& r) { r.name.clear(); });
  current->SetReader(Reader(kPort, 1));
  ASSERT_TRUE(line->Hold(*bus, kSilent, Reader(kPort, kSilent)));
  messages.answers = {{quarn::shell::MessageAnswer::Yes, 8050}};  // closed though not saved
  watchdog->Reset();
  watchdog->Call(QStringLiteral("upload, then close"), [&] {
    upload->click();
    dialog->reject();
    dialog.reset();
  });
  line->Release();
  EXPECT_TRUE(QTest::qWaitFor([] { return quarn::shell::CBackgroundCall::LeftRunning() == 0; }, kWaitBound));
  watchdog->Check();
  EXPECT_EQ(line->GuiPauses(), 0);
}

// --- the configuration wizard's readers page ------------------------------------------------

class DiscoveryLineBusyTest : public quarn::test::ReadersPageTest {
protected:
  static constexpr BYTE kSilent = 2;

  // Waits until the API's scan at the rate is over (its events may still be queued).
  void WaitForTheScanToEnd(LONG rate)
  {
    ASSERT_TRUE(QTest::qWaitFor([&] { return Scanned(rate); }, kWaitBound)) << rate;
    CComPtr<IReaderNetwork> network;
    ASSERT_EQ(S_OK, context.api->FindReaderNetwork(kPort, &network));
    ECollectingStatus status = csBusy;
    for (int waited = 0; waited < kWaitBound && status == csBusy; ++waited) {
      network->get_IsScanning(&status);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_NE(status, csBusy);
  }
  // The scan at the rate started: once the API's scan is over (its events still queued), the
  // line is held before the page hears of it.
  void HoldLineAtTheEndOfTheScan(LONG rate)
  {
    ASSERT_NO_FATAL_FAILURE(WaitForTheScanToEnd(rate));
    CComPtr<IProximityReader> silent;
    ASSERT_EQ(S_OK, context.api->FindReader(kPort, kSilent, &silent));
    ASSERT_TRUE(line->Hold(*bus, kSilent, silent, false));
  }

  // Readers 1 and 2 without a name (serial numbers 5001 and 5002, the factory code), each
  // set up by the function; the installation at 19200 scans addresses 0 to 3 on port 3 at
  // every rate. The wizard opens on its readers page, which starts its scan.
  void OpenOnReaders(const std::function<void(CSimReader&)>& setup)
  {
    bus = &AddBus(kPort, {1, kSilent});
    for (BYTE a : {BYTE(1), kSilent})
      Sim(a, [&](CSimReader& r) {
        r.serialNumber = 5000 + r.address;
        r.name.clear();
        r.lineSpeed = 19200;
        r.installerPin = GetDefaultReaderAccessCode();
        setup(r);
      });
    OpenWizardOnReadersPage();
  }
  std::vector<LONG> Serials(const std::shared_ptr<CReaderInfo>& list)
  {
    std::vector<LONG> serials;
    for (CReaderInfo* r = list.get(); r; r = r->GetNext())
      serials.push_back(r->GetSerialNumber());
    return serials;
  }
};

TEST_F(DiscoveryLineBusyTest, TheSwitchLogonsAndTheFoundListReadTheReadersOnWorkers)
{
  // Two readers without a name at 9600; the installation runs at 19200.
  OpenOnReaders([](CSimReader& r) { r.lineSpeed = 9600; });

  // The readers found at 9600 are read for their logons before the switch.
  watchdog->Reset();
  HoldLineAtTheEndOfTheScan(9600);
  ASSERT_TRUE(line->WaitBehind());
  EXPECT_TRUE(Page()->IsScanning());
  EXPECT_FALSE(Scanned(38400));  // the switch waits for the line
  line->Release();

  // The readers found at 19200 are read for the found list.
  HoldLineAtTheEndOfTheScan(19200);
  ASSERT_TRUE(line->WaitBehind());
  EXPECT_TRUE(Page()->IsScanning());
  EXPECT_FALSE(Page()->FoundReaders());
  line->Release();

  ASSERT_TRUE(QTest::qWaitFor([&] { return Page()->IsDone(); }, kWaitBound));
  EXPECT_EQ(Serials(Page()->FoundReaders()), (std::vector<LONG>{5001, 5002}));
  for (BYTE a : {BYTE(1), kSilent})
    EXPECT_EQ(FromSim<DWORD>(a, [](CSimReader& r) { return r.lineSpeed; }), 19200u) << int(a);
  EXPECT_TRUE(messages.calls.empty());
  watchdog->Check();
  EXPECT_EQ(line->GuiPauses(), 0);
}

// The program's message box that runs a test's function once the operator has answered.
class AnsweringMessageBox : public quarn::test::FakeMessageBox {
public:
  std::function<void(UINT textId)> answered;

  quarn::shell::MessageAnswer Show(QWidget* parent, UINT textId, const QString& text, quarn::shell::MessageIcon icon,
                                   quarn::shell::MessageButtons buttons, const QString& caption) override
  {
    const auto answer = FakeMessageBox::Show(parent, textId, text, icon, buttons, caption);
    if (answered)
      answered(textId);
    return answer;
  }
};

TEST_F(DiscoveryLineBusyTest, AReaderInErrorLeavesItsNetworksListOnAWorker)
{
  // Reader 2 stops answering once the scans are over: the evaluation finds it in error, and
  // while its message is shown another thread takes the line.
  AnsweringMessageBox box;
  box.ExpectOk({10025});
  context.messageBox = &box;
  OpenOnReaders([](CSimReader&) {});
  line->InstallGate();
  ASSERT_NO_FATAL_FAILURE(WaitForTheScanToEnd(19200));
  CComPtr<IReaderNetwork> network;
  ASSERT_EQ(S_OK, context.api->FindReaderNetwork(kPort, &network));
  CComPtr<IProximityReader> silent;
  ASSERT_EQ(S_OK, context.api->FindReader(kPort, kSilent, &silent));
  quarn::sim::SimFault silence;
  silence.kind = quarn::sim::SimFault::Silence;
  silence.count = -1;
  bus->InjectFault(kSilent, silence);
  CComPtr<_ICommunication> link;
  ASSERT_EQ(S_OK, network->QueryInterface(IID__ICommunication, reinterpret_cast<void**>(&link)));
  std::atomic<bool> held{false};
  box.answered = [&](UINT) {
    if (held)
      return;
    // The other thread's way to the line passes as the operator's time in the box would.
    quarn::test::RunWhileModal([&] { held = line->HoldWithProbe(link, false); });
  };
  watchdog->Reset();
  ASSERT_TRUE(QTest::qWaitFor([&] { return held.load(); }, kWaitBound));
  // Leaving the network's list needs no line: the page is done while the line is still held.
  ASSERT_TRUE(QTest::qWaitFor([&] { return Page()->IsDone(); }, kWaitBound));
  line->Release();

  ASSERT_TRUE(QTest::qWaitFor([&] { return Page()->IsDone(); }, kWaitBound));
  EXPECT_EQ(box.TextIds(), std::vector<UINT>{10025});
  EXPECT_EQ(Serials(Page()->FoundReaders()), std::vector<LONG>{5001});
  LONG count = 0;
  EXPECT_EQ(S_OK, network->get_ReaderCount(&count));
  EXPECT_EQ(count, 1);
  watchdog->Check();
  EXPECT_EQ(line->GuiPauses(), 0);
}

// --- the network settings wizard -------------------------------------------------------------

class NetworkSettingsLineBusyTest : public quarn::test::UserWizardTest {
protected:
  static constexpr BYTE kSilent = 3;
  static constexpr BYTE kBaud9600 = 0x3A;  // the reader's speed parameter at 9600

  BYTE BaudCode(BYTE address)
  {
    return FromSim<BYTE>(address, [](CSimReader& r) { return r.nvpBaudCode; });
  }

  void SetUp() override
  {
    UserWizardTest::SetUp();
    DeliverEvents();
  }
  void TearDown() override
  {
    line.reset();
    UserWizardTest::TearDown();
  }

  // Readers 1 to 3 without a name (serial numbers 1001 to 1003) with the code kPin, those in
  // loggedOn logged on; the wizard open on its idle progress page for a change to 19200.
  void OpenAtTheProgressPage(std::initializer_list<BYTE> loggedOn)
  {
    bus = &AddBus(kPort, {1, 2, 3});
    for (BYTE a : {1, 2, 3})
      Sim(a, [a](CSimReader& r) {
        r.serialNumber = 1000 + a;
        r.name.clear();
        r.installerPin = kPin;
      });
    context.api = Connect({kPort});
    for (BYTE a : loggedOn)
      LogOn(a);
    Show(new CNetworkSettingsWizard(context));
    ASSERT_TRUE(Next());
    ASSERT_TRUE(Next());
    auto* speed = Child<QComboBox>("speedBox");
    speed->setCurrentIndex(speed->findData(19200));
    ASSERT_TRUE(Next());
    Child<QCheckBox>("scanNetwork")->setChecked(true);
    ASSERT_TRUE(Next());
    ASSERT_EQ(Page(), 431);
  }
  void StartTheChange()
  {
    watchdog->Call(QStringLiteral("start the change"),
                   [&] { QTest::mouseClick(Child<QPushButton>("nextButton"), Qt::LeftButton); });
  }
  // The finish page's rows: the reader's name and the comment.
  std::vector<std::pair<QString, QString>> Rows()
  {
    EXPECT_TRUE(QTest::qWaitFor([&] { return Page() == CPageNetworkSettingsFinish::kDialogId; }, kWaitBound));
    auto* list = Child<QTreeView>("readerList");
    std::vector<std::pair<QString, QString>> rows;
    for (int row = 0; row < list->model()->rowCount(); ++row)
      rows.emplace_back(list->model()->index(row, 0).data().toString(), list->model()->index(row, 2).data().toString());
    return rows;
  }
  // The name the program gives a reader without a name.
  QString DefaultName(SHORT address)
  {
    return QString::fromStdU16String(CReaderInfo(Reader(kPort, address), 0).GetName());
  }

  std::unique_ptr<quarn::test::BusyLine> line = std::make_unique<quarn::test::BusyLine>();
};

TEST_F(NetworkSettingsLineBusyTest, TheNetworkAndItsReadersAreLookedUpOnAWorker)
{
  OpenAtTheProgressPage({1, 2, 3});
  ASSERT_TRUE(line->Hold(*bus, kSilent, Reader(kPort, kSilent)));
  watchdog->Reset();
  StartTheChange();
  ASSERT_TRUE(line->WaitBehind());
  EXPECT_EQ(Page(), 431);
  EXPECT_EQ(BaudCode(1), kBaud9600);  // not yet
  line->Release();

  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 3u);
  for (SHORT a : {1, 2, 3})
    EXPECT_EQ(rows[static_cast<size_t>(a - 1)], std::make_pair(DefaultName(a), quarn::shell::ResourceString(8824)));
  for (BYTE a : {1, 2, 3})
    EXPECT_EQ(FromSim<DWORD>(a, [](CSimReader& r) { return r.lineSpeed; }), 19200u) << int(a);
  EXPECT_TRUE(messages.calls.empty());
  watchdog->Check();
  EXPECT_EQ(line->GuiPauses(), 0);
}

TEST_F(NetworkSettingsLineBusyTest, TheSpeedPageCountsTheReadersOnAWorker)
{
  bus = &AddBus(kPort, {1, 2, 3});
  // Not scanned yet: the count scans, an exchange that waits for the held line (the readers of
  // a scanned network are counted without the line).
  CComPtr<IReaderNetwork> network = ConnectNetwork(kPort);
  context.api = m_app;
  Show(new CNetworkSettingsWizard(context));
  ASSERT_TRUE(Next());
  ASSERT_TRUE(line->Hold(*bus, kSilent, NewReader(network, kSilent)));
  watchdog->Reset();
  watchdog->Call(QStringLiteral("on to the speed page"),
                 [&] { QTest::mouseClick(Child<QPushButton>("nextButton"), Qt::LeftButton); });
  ASSERT_TRUE(line->WaitBehind());
  auto* update = Child<QCheckBox>("updateReaders");
  EXPECT_FALSE(update->isEnabled());  // until the readers are counted
  line->Release();
  ASSERT_TRUE(QTest::qWaitFor([&] { return update->isEnabled(); }, kWaitBound));
  EXPECT_TRUE(update->isChecked());
  watchdog->Check();
  EXPECT_EQ(line->GuiPauses(), 0);
}

TEST_F(NetworkSettingsLineBusyTest, AfterAReaderThatCannotBeLoggedOnTheNextIsReadOnAWorker)
{
  // Reader 1 is not logged on and refuses every code; its logon dialog is cancelled while
  // another thread takes the line.
  OpenAtTheProgressPage({2, 3});
  Sim(1, [](CSimReader& r) { r.installerPin = 2468; });
  line->InstallGate();
  std::atomic<bool> held{false};
  launcher.handler = [&](const DialogRequest& request) {
    EXPECT_EQ(request.id, DialogId::ReaderLogon);
    if (!held) {
      CComPtr<IProximityReader> silent = Reader(kPort, kSilent);
      quarn::test::RunWhileModal([&] { held = line->Hold(*bus, kSilent, silent, false); });
    }
    return 2;
  };
  messages.answers = {quarn::shell::MessageAnswer::Yes};  // listed as not changed
  watchdog->Reset();
  StartTheChange();
  ASSERT_TRUE(QTest::qWaitFor([&] { return held && !messages.calls.empty(); }, kWaitBound));
  ASSERT_TRUE(line->WaitBehind());
  EXPECT_EQ(Page(), 431);
  EXPECT_EQ(BaudCode(2), kBaud9600);  // not yet
  line->Release();

  const auto rows = Rows();
  EXPECT_EQ(messages.TextIds(), std::vector<UINT>{8820});
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0], std::make_pair(DefaultName(1), quarn::shell::ResourceString(8821)));
  for (BYTE a : {2, 3})
    EXPECT_EQ(FromSim<DWORD>(a, [](CSimReader& r) { return r.lineSpeed; }), 19200u) << int(a);
  watchdog->Check();
  EXPECT_EQ(line->GuiPauses(), 0);
}

TEST_F(DiscoveryLineBusyTest, TheEvaluationReadsTheReadersOnAWorkerAfterTheLogons)
{
  // Reader 2 refuses the factory code: its logon dialog logs it on, and another thread then
  // takes the line before the evaluation reads the readers.
  OpenOnReaders([](CSimReader& r) {
    if (r.address == kSilent)
      r.installerPin = 2468;
  });
  line->InstallGate();
  std::atomic<bool> held{false};
  launcher.handler = [&](const DialogRequest& request) {
    EXPECT_EQ(request.id, DialogId::ReaderLogon);
    CComPtr<IProximityReader> reader = request.reader->GetReader();
    CComPtr<IProximityReader> silent;
    context.api->FindReader(kPort, kSilent, &silent);
    bool ok = false;
    // The operator's time in the dialog passes off the GUI thread, as a modal dialog's does.
    quarn::test::RunWhileModal([&] {
      VARIANT_BOOL loggedOn = VARIANT_FALSE;
      reader->Logon(llInstaller, 2468, VARIANT_TRUE, &loggedOn);
      ok = loggedOn == VARIANT_TRUE;
      if (ok && !held)
        held = line->Hold(*bus, kSilent, silent, false);
    });
    return ok ? 1 : 2;
  };
  watchdog->Reset();
  ASSERT_TRUE(QTest::qWaitFor([&] { return held.load(); }, kWaitBound));
  ASSERT_TRUE(line->WaitBehind());
  EXPECT_TRUE(Page()->IsScanning());
  EXPECT_FALSE(Page()->IsDone());
  line->Release();

  ASSERT_TRUE(QTest::qWaitFor([&] { return Page()->IsDone(); }, kWaitBound));
  EXPECT_EQ(launcher.requests.size(), 1u);
  EXPECT_EQ(Serials(Page()->FoundReaders()), (std::vector<LONG>{5001, 5002}));
  // Neither was recorded: both are new, in their application (no reader in error).
  EXPECT_EQ(Serials(Page()->NewReaders()), (std::vector<LONG>{5001, 5002}));
  for (CReaderInfo* r = Page()->FoundReaders().get(); r; r = r->GetNext())
    EXPECT_EQ(r->GetSoftwareMode(), smApplication) << r->GetSerialNumber();
  EXPECT_TRUE(messages.calls.empty());
  watchdog->Check();
  EXPECT_EQ(line->GuiPauses(), 0);
}

}  // namespace
