// The window goes on while the serial line is busy: another thread's exchange with a silent
// reader holds the line (its retry waits at a closed gate of the test's clock), and the
// reader view's choices, the main window's commands, the welcome page and the reader
// dialogs are driven meanwhile (the reader view's list, names and renaming, the information
// page and the commands that count or read the readers again: ReaderViewLineBusyTest). Whatever they need of the readers runs on workers: the event loop
// never stands (the stall watchdog), the GUI thread never pauses on the clock, and once the
// line is free the operator sees the same dialogs and results as before.
#include "tests/platform/com/DispatchTestUtil.h"
#include "FakeServices.h"
#include "BusyLine.h"
#include "DialogWaits.h"
#include "FrameLineBusyFixture.h"
#include "StallWatchdog.h"

#include "gui/panes/CreateUserDatabaseDlg.h"
#include "gui/shell/base/DialogLauncher.h"
#include "gui/wizards/FileSystemDlg.h"
#include "gui/wizards/ReaderLogonDlg.h"
#include "gui/wizards/SetAddressDlg.h"
#include "gui/shell/startup/AppContext.h"
#include "gui/shell/base/LogonAccount.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/frame/MainFrame.h"
#include "gui/shell/frame/ReaderView.h"
#include "gui/shell/html/HTMLView.h"

#include "api/objects/AccessControl.h"
#include "api/objects/EventDatabase.h"
#include "api/objects/HardwareControl.h"

#include <QComboBox>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

namespace {

using namespace quarn::shell;
using quarn::test::GateClock;

class LineBusyTest : public quarn::test::FrameLineBusyTest {};

TEST_F(LineBusyTest, ChoosingAReaderLogsItOnOnAWorkerAndThenShowsIt)
{
  MakeReaders({});
  // The stored code is not there: the reader logon dialog logs the first reader on.
  launcher.handler = [this](const DialogRequest& request) {
    if (request.id != DialogId::ReaderLogon)
      return 2;
    VARIANT_BOOL ok = VARIANT_FALSE;
    request.reader->GetReader()->Logon(llInstaller, 1234, VARIANT_FALSE, &ok);
    return ok == VARIANT_TRUE ? 1 : 2;
  };
  CMainFrame& f = MakeSettledFrame();
  CReaderViewAdvanced& view = *f.GetReaderView();
  const QString first = NameOf(Reader(3, 1));
  HoldLine();

  watchdog->Reset();
  watchdog->Call(QStringLiteral("choosing a reader"), [&] { ChooseReader(view, first); });
  // Busy until the logon is through: nothing else can be chosen meanwhile.
  EXPECT_FALSE(view.LocationsEnabled());
  EXPECT_NE(view.SelectedLocationKind(), 4098);
  EXPECT_EQ(Requests(DialogId::ReaderLogon), 0);
  ReleaseLine();
  ASSERT_TRUE(QTest::qWaitFor([&] { return view.SelectedLocationKind() == 4098; }, kBound));
  EXPECT_EQ(Requests(DialogId::ReaderLogon), 1);
  ASSERT_NE(context.currentReader, nullptr);
  EXPECT_EQ(NameOf(context.currentReader->GetReader()), first);
  EXPECT_TRUE(view.LocationsEnabled());
  EXPECT_TRUE(messages.calls.empty());
  watchdog->Check();
  EXPECT_EQ(line->GuiPauses(), 0);
}

TEST_F(LineBusyTest, AReaderLoggedOnInItsDialogIsReadOnAWorkerBeforeItsViewsShow)
{
  MakeReaders({});
  line->InstallGate();
  // The stored code is not there: the reader logon dialog logs the first reader on, and the
  // line is busy again by the time the operator is through.
  bool through = false;
  bool held = false;
  LogOnInTheDialog(through, [&] { held = line->Hold(*bus, kSilent, Reader(3, kSilent), false); });
  CMainFrame& f = MakeSettledFrame();
  CReaderViewAdvanced& view = *f.GetReaderView();
  const QString first = NameOf(Reader(3, 1));
  watchdog->Reset();
  watchdog->Call(QStringLiteral("choosing a reader"), [&] { ChooseReader(view, first); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return through; }, kBound));
  ASSERT_TRUE(held);
  // Busy until the reader's facts are read: its views are not built yet.
  EXPECT_TRUE(view.IsBusy());
  EXPECT_FALSE(view.LocationsEnabled());
  EXPECT_NE(view.SelectedLocationKind(), 4098);
  ReleaseLine();
  ASSERT_TRUE(QTest::qWaitFor([&] { return view.SelectedLocationKind() == 4098 && !view.IsBusy(); }, kBound));
  EXPECT_EQ(Requests(DialogId::ReaderLogon), 1);
  EXPECT_TRUE(view.LocationsEnabled());
  EXPECT_TRUE(view.SelectView(4148, -1));  // the reader's events
  EXPECT_TRUE(view.SelectView(4114, -1));  // and users
  EXPECT_TRUE(messages.calls.empty());
  watchdog->Check();
  EXPECT_EQ(line->GuiPauses(), 0);
}

// The line drops between the logon and the worker's read of the reader's facts: the views
// are not built (they would ask the reader on the GUI thread), the reader is reported as one
// that cannot be contacted and the location stays; choosing it again reads it again.
TEST_F(LineBusyTest, AReaderWhoseFactsCannotBeReadAfterItsLogonIsReportedAndReadAgainWhenChosen)
{
  MakeReaders({});
  line->InstallGate();
  bool through = false;
  LogOnInTheDialog(through, [&] {
    quarn::sim::SimFault silence;  // the reader stops answering
    silence.count = -1;
    bus->InjectFault(1, silence);
  });
  CMainFrame& f = MakeSettledFrame();
  CReaderViewAdvanced& view = *f.GetReaderView();
  auto* combo = view.findChild<QComboBox*>(QStringLiteral("locations"));
  const QString first = NameOf(Reader(3, 1));
  const auto record = [&]() -> CReaderInfo* {
    for (CReaderInfo* r : view.ListedReaders())
      if (QString::fromStdU16String(r->GetName()) == first)
        return r;
    return nullptr;
  };
  const auto chooseAndWait = [&](const QString& what) {
    watchdog->Call(what, [&] { ChooseReader(view, first); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.IsBusy(); }, kBound));
  };
  watchdog->Reset();

  // Silent from the first read on (its configuration), then only from the second parameter
  // read on (the configuration answers, the file system does not).
  struct Drop {
    const char* what;
    int only;
    int after;
  };
  const Drop drops[] = {{"before the configuration", -1, 0}, {"before the file system", 28, 1}};
  for (size_t n = 0; n < std::size(drops); ++n) {
    SCOPED_TRACE(drops[n].what);
    if (n > 0) {
      bus->ClearFaults();
      quarn::sim::SimFault silence;
      silence.count = -1;
      silence.only = drops[n].only;
      silence.after = drops[n].after;
      bus->InjectFault(1, silence);
    }
    // Logged on, its facts not read: told under the cause, the reader silent.
    messages.ExpectOk({4037});
    chooseAndWait(QString::fromUtf8(drops[n].what));
    ASSERT_TRUE(through);
    EXPECT_EQ(messages.TextIds(), std::vector<UINT>(n + 1, 4037));
    EXPECT_TRUE(messages.calls.back().text.contains(QStringLiteral("Did not answer: ") + first))
        << messages.calls.back().text.toStdString();
    EXPECT_NE(view.SelectedLocationKind(), 4098);
    EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_TRUE(view.LocationsEnabled());
    EXPECT_EQ(line->GuiPauses(), 0);
  }
  ASSERT_NE(record(), nullptr);
  EXPECT_NE(record()->GetSoftwareConfiguration(), 255);  // the second drop came after it

  // The line is back: chosen again, the reader is read and shown, without a second logon.
  bus->ClearFaults();
  chooseAndWait(QStringLiteral("the line back"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return view.SelectedLocationKind() == 4098; }, kBound));
  EXPECT_EQ(Requests(DialogId::ReaderLogon), 1);
  EXPECT_TRUE(view.SelectView(4148, -1));  // the reader's events
  EXPECT_TRUE(view.SelectView(4114, -1));  // and users
  EXPECT_EQ(messages.calls.size(), 2u);
  watchdog->Check();
  EXPECT_EQ(line->GuiPauses(), 0);
}

TEST_F(LineBusyTest, AReaderThatCannotBeLoggedOnIsReportedAndTheLocationStays)
{
  MakeReaders({});
  launcher.defaultResult = 2;  // the reader logon dialog is cancelled
  CMainFrame& f = MakeSettledFrame();
  CReaderViewAdvanced& view = *f.GetReaderView();
  const int before = view.SelectedLocationKind();
  const QString first = NameOf(Reader(3, 1));
  HoldLine();
  messages.ExpectOk({4034});
  watchdog->Reset();
  watchdog->Call(QStringLiteral("choosing a reader"), [&] { ChooseReader(view, first); });
  ReleaseLine();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !messages.calls.empty(); }, kBound));
  EXPECT_EQ(messages.TextIds(), std::vector<UINT>{4034});
  EXPECT_EQ(Requests(DialogId::ReaderLogon), 1);
  EXPECT_EQ(view.SelectedLocationKind(), before);
  EXPECT_EQ(view.findChild<QComboBox*>(QStringLiteral("locations"))->currentIndex(), 0);
  EXPECT_TRUE(view.LocationsEnabled());
  watchdog->Check();
}

TEST_F(LineBusyTest, FrameCommandsWaitForTheLineOnWorkers)
{
  MakeReaders({1, kSilent});
  CMainFrame& f = MakeFrame();
  // The welcome page's tasks come from a count a worker made.
  ASSERT_TRUE(QTest::qWaitFor([&] { return context.knownReaderCount == 2; }, kBound));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !f.IsCountingReaders() && !f.IsReadingReaderFacts(); }, kBound));
  CReaderInfo current(Reader(3, 1), 0);  // nothing known of it yet
  HoldLine();

  watchdog->Reset();
  context.currentReader = &current;
  watchdog->Call(QStringLiteral("Find"), [&] { f.Dispatch(ID_EDIT_FIND, 0, CommandSource::Menu); });
  EXPECT_TRUE(f.IsWaitingOnReaders());
  EXPECT_FALSE(f.Action(ID_EDIT_FIND)->isEnabled());
  QMenu* doors = nullptr;
  watchdog->Call(QStringLiteral("the door list"), [&] { doors = f.OpenDoorMenu(); });
  watchdog->Call(QStringLiteral("change the reader's name"),
                 [&] { f.Dispatch(ID_READER_CHANGE_NAME, 0, CommandSource::Menu); });
  watchdog->Call(QStringLiteral("the welcome page"), [&] { f.Dispatch(ID_VIEW_REFRESH, 0, CommandSource::Menu); });
  watchdog->Call(QStringLiteral("the idle pass"), [&] { f.UpdateCommandStates(); });
  EXPECT_TRUE(launcher.requests.empty());
  EXPECT_TRUE(messages.calls.empty());
  ReleaseLine();

  // Once the line is free: the Find sheet, the door list, the name dialog.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !f.IsWaitingOnReaders(); }, kBound));
  EXPECT_EQ(Requests(DialogId::Find), 1);
  EXPECT_TRUE(messages.calls.empty());
  EXPECT_EQ(Requests(DialogId::ChangeReaderName), 1);
  ASSERT_EQ(doors->actions().size(), 2);
  EXPECT_EQ(doors->actions().at(0)->text(), NameOf(Reader(3, 1)));
  EXPECT_EQ(current.GetSoftwareMode(), smApplication);

  // A door and locating talk to the reader on workers too.
  HoldLine();
  watchdog->Call(QStringLiteral("open a door and locate"), [&] {
    doors->actions().at(0)->trigger();
    f.Dispatch(ID_READER_LOCATE, 0, CommandSource::Menu);
  });
  ReleaseLine();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !f.IsWaitingOnReaders(); }, kBound));
  EXPECT_EQ(DoorOpenings(1), 1);
  EXPECT_EQ(current.GetLocateState(), 1);
  f.Dispatch(ID_READER_LOCATE, 0, CommandSource::Menu);
  ASSERT_TRUE(QTest::qWaitFor([&] { return current.GetLocateState() == 0; }, kBound));

  watchdog->Check();
  EXPECT_EQ(line->GuiPauses(), 0);
  context.currentReader = nullptr;
}

TEST_F(LineBusyTest, UserDatabaseDialogCountsItsReadersOnAWorker)
{
  MakeReaders({1, kSilent});
  HoldLine();
  watchdog->Reset();
  std::unique_ptr<quarn::panes::CCreateUserDatabaseDlg> dialog;
  watchdog->Call(QStringLiteral("opening the dialog"), [&] {
    dialog = std::make_unique<quarn::panes::CCreateUserDatabaseDlg>(context);
    dialog->show();
  });
  auto* upload = dialog->findChild<QPushButton*>(QStringLiteral("uploadButton"));
  dialog->findChild<QLineEdit*>(QStringLiteral("cardNumber"))->setText(QStringLiteral("1234"));
  dialog->findChild<QPushButton*>(QStringLiteral("addButton"))->click();
  EXPECT_FALSE(upload->isEnabled());  // not counted yet
  ReleaseLine();
  EXPECT_TRUE(QTest::qWaitFor([&] { return upload->isEnabled(); }, kBound));
  watchdog->Check();
  dialog.reset();
}

TEST_F(LineBusyTest, TheAddressDialogStartsAndEndsTheChangeOnWorkers)
{
  DeliverEvents();  // the change's events reach the dialog on the GUI thread, as in the program
  MakeReaders({1, kSilent});
  CReaderInfo current(Reader(3, 1), 0);
  context.currentReader = &current;
  bus->Update(1, [](quarn::sim::CSimReader& r) { r.bootMs = 50; });
  HoldLine();
  watchdog->Reset();
  std::unique_ptr<CSetAddressDlg> dialog;
  QPushButton* ok = nullptr;
  QPushButton* cancel = nullptr;
  watchdog->Call(QStringLiteral("change the address"), [&] {
    dialog = std::make_unique<CSetAddressDlg>(context);
    dialog->show();
    dialog->findChild<QSpinBox*>(QStringLiteral("addressEdit"))->setValue(9);
    ok = dialog->findChild<QPushButton*>(QStringLiteral("okButton"));
    cancel = dialog->findChild<QPushButton*>(QStringLiteral("cancelButton"));
    ok->click();
  });
  // Nothing can be pressed while the change starts.
  EXPECT_FALSE(ok->isEnabled());
  EXPECT_FALSE(cancel->isEnabled());
  ReleaseLine();
  ASSERT_TRUE(QTest::qWaitFor([&] { return cancel->isEnabled() && ok->isHidden(); }, kBound));
  EXPECT_EQ(current.GetNetworkAddress(), 9);
  EXPECT_TRUE(messages.calls.empty());
  watchdog->Check();
  dialog.reset();
  context.currentReader = nullptr;
}

TEST_F(LineBusyTest, TheLogonAndFileSystemDialogsReadTheReaderOnWorkers)
{
  MakeReaders({kSilent});
  CReaderInfo current(Reader(3, 1), 0);
  context.currentReader = &current;
  HoldLine();
  watchdog->Reset();

  // The logon dialog: OK logs on on a worker, with the controls disabled meanwhile.
  std::unique_ptr<CReaderLogonDlg> logon;
  watchdog->Call(QStringLiteral("log on"), [&] {
    logon = std::make_unique<CReaderLogonDlg>(context, current);
    logon->show();
    logon->findChild<QLineEdit*>(QStringLiteral("codeEdit"))->setText(QStringLiteral("1234"));
    logon->findChild<QCheckBox*>(QStringLiteral("saveCode"))->setChecked(true);
    logon->findChild<QPushButton*>(QStringLiteral("okButton"))->click();
  });
  EXPECT_TRUE(logon->IsLoggingOn());
  EXPECT_FALSE(logon->findChild<QPushButton*>(QStringLiteral("cancelButton"))->isEnabled());
  logon->reject();  // Escape waits for the logon
  EXPECT_TRUE(logon->isVisible());

  // The file-system dialog reads the layout and the firmware on a worker.
  std::unique_ptr<CFileSystemDlg> layouts;
  watchdog->Call(QStringLiteral("open the file-system dialog"), [&] {
    layouts = std::make_unique<CFileSystemDlg>(context);
    layouts->show();
  });
  EXPECT_TRUE(layouts->IsReadingReader());
  EXPECT_FALSE(layouts->findChild<QWidget*>(QStringLiteral("layoutList"))->isEnabled());
  EXPECT_EQ(layouts->CurrentLayout(), 255);
  ReleaseLine();

  ASSERT_TRUE(QTest::qWaitFor([&] { return !logon->isVisible(); }, kBound));
  EXPECT_EQ(logon->result(), QDialog::Accepted);
  LONG stored = 0;
  EXPECT_TRUE(current.GetPassword(llInstaller, stored));
  EXPECT_EQ(stored, 1234);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !layouts->IsReadingReader(); }, kBound));
  EXPECT_NE(layouts->CurrentLayout(), 255);
  EXPECT_TRUE(layouts->findChild<QWidget*>(QStringLiteral("layoutList"))->isEnabled());
  EXPECT_TRUE(layouts->findChild<QLabel*>(QStringLiteral("currentLayout"))->isVisible());
  EXPECT_TRUE(messages.calls.empty());
  watchdog->Check();
  EXPECT_EQ(line->GuiPauses(), 0);
  logon.reset();
  layouts.reset();
  context.currentReader = nullptr;
}

}  // namespace
