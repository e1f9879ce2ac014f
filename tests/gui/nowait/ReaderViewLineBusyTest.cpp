// The main window's reader view and the commands that count or read the readers again, driven
// as the operator drives them (the window made from the event loop, a menu command, a key, a
// click in the tree) while the line is bad: one reader does not answer at all, or another
// thread's exchange with a silent reader holds the line (its retry waits at a closed gate of
// the test's clock). Whatever they need of the readers runs on workers: the event loop never
// stands (the stall watchdog), the GUI thread never pauses on the clock, the view or the
// commands wait with the busy cursor meanwhile, and the outcome is the one of a good line.
#include "FrameLineBusyFixture.h"

#include "gui/shell/automation/Application.h"
#include "gui/shell/base/BackgroundCall.h"
#include "gui/shell/base/DialogLauncher.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/frame/CommandTable.h"
#include "gui/shell/frame/MainFrame.h"
#include "gui/shell/frame/ReaderView.h"
#include "gui/shell/frame/StatusBar.h"
#include "gui/shell/html/HTMLView.h"

#include "sim/SimBus.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace reader_view_line_busy {

using namespace quarn::shell;

// How the line is bad while the operator works.
enum class BadLine {
  ReaderSilent,  // the reader named answers nothing, for as long as the test runs
  LineHeld,      // another thread's exchange holds the line until the test lets it go
};

class ReaderViewLineBusyTest : public quarn::test::FrameLineBusyTest, public testing::WithParamInterface<BadLine> {
protected:
  static constexpr int kInformation = 4098;  // a reader's location, and its information view

  void TearDown() override
  {
    frame.reset();
    if (m_servesProgram) {
      // A page's worker the view left running ends before the program's Application goes.
      EXPECT_TRUE(QTest::qWaitFor([] { return CBackgroundCall::LeftRunning() == 0; }, kBound));
      context.hostApplication.Release();
      quarn::shell::CApplication::RevokeClassObjects();
    }
    FrameLineBusyTest::TearDown();
  }

  // The program's own Application, which the pages' scripts reach as window.external.
  void ServeProgramApplication()
  {
    context.MakeCurrent();
    ASSERT_EQ(S_OK, quarn::shell::CApplication::RegisterClassObjects());
    m_servesProgram = true;
    ASSERT_EQ(S_OK, CoCreateInstance(quarnlib::CLSID_Application, nullptr, CLSCTX_ALL, IID_IDispatch,
                                     reinterpret_cast<void**>(&context.hostApplication)));
  }

  bool Held() const { return GetParam() == BadLine::LineHeld; }
  // The line goes bad: the reader at the address stops answering, or the line is held (by an
  // exchange with reader 2). The GUI thread's pauses on the clock are counted either way.
  void Spoil(BYTE silent)
  {
    if (Held()) {
      HoldLine();
      return;
    }
    line->InstallGate();
    quarn::sim::SimFault silence;
    silence.count = -1;
    bus->InjectFault(silent, silence);
  }
  // The work the operator started ends: with the reader still silent, or once the held line is
  // free.
  void Settle(const std::function<bool()>& done)
  {
    if (Held())
      ReleaseLine();
    ASSERT_TRUE(QTest::qWaitFor(done, kBound));
  }
  // A silent reader answers again.
  void Mend() { bus->ClearFaults(); }
  void Over()
  {
    watchdog->Check();
    EXPECT_EQ(line->GuiPauses(), 0);
  }

  // The frame, settled and active (its shortcuts work); its readers listed in the tree.
  CMainFrame& MakeActiveFrame()
  {
    CMainFrame& f = MakeSettledFrame();
    f.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&f));
    f.GetReaderView()->SetViewMode(1);
    return f;
  }
  // Readers 1 and 2 as MakeReaders makes them, reader 2 (serial number 4702) without a name:
  // the API asks the reader for its name each time.
  void MakeSite()
  {
    MakeReaders({1, kSilent}, [](BYTE address, quarn::sim::CSimReader& r) {
      if (address != kSilent)
        return;
      r.name.clear();
      r.serialNumber = 4702;
    });
  }
  // The reader's location chosen and its facts read; the frame's facts of it too.
  void ChooseSettledReader(CMainFrame& f, BYTE address)
  {
    CReaderViewAdvanced& view = *f.GetReaderView();
    QString name;
    for (const CReaderInfo* record : view.ListedReaders())
      if (record->GetNetworkAddress() == address)
        name = QString::fromStdU16String(record->GetName());
    ChooseReader(view, name);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.SelectedLocationKind() == kInformation && !view.IsBusy(); }, kBound));
    f.UpdateCommandStates();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.IsReadingReaderFacts() && !f.IsWaitingOnReaders(); }, kBound));
    f.UpdateCommandStates();
  }
  // Chooses the command from its menu of the menu bar: a click on the menu's title, the
  // command made the active item, and Return, as the operator does with the keys.
  static void ChooseCommand(CMainFrame& f, int id)
  {
    QAction* action = f.Action(id);
    ASSERT_NE(action, nullptr) << id;
    ASSERT_TRUE(action->isEnabled()) << id;
    QMenu* menu = nullptr;
    for (QAction* title : f.menuBar()->actions())
      if (title->menu() && title->menu()->actions().contains(action))
        menu = title->menu();
    ASSERT_NE(menu, nullptr) << id;
    QTest::mouseClick(f.menuBar(), Qt::LeftButton, {}, f.menuBar()->actionGeometry(menu->menuAction()).center());
    ASSERT_TRUE(QTest::qWaitFor([menu] { return menu->isVisible(); }, kBound));
    menu->setActiveAction(action);
    QTest::keyClick(menu, Qt::Key_Return);
  }
  // The tree item with the text, or null.
  static QTreeWidgetItem* TreeItem(QTreeWidget* tree, const QString& text)
  {
    const auto found = tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.front();
  }
  static CHTMLView* Page(CReaderViewAdvanced& view) { return dynamic_cast<CHTMLView*>(view.ActivePane()); }
  QComboBox* Locations() const { return frame->GetReaderView()->findChild<QComboBox*>(QStringLiteral("locations")); }

private:
  bool m_servesProgram = false;
};

// The program makes its window once the logon is over: the list holds the start entry, the
// view waits with the busy cursor until a worker logged the readers on and read them.
TEST_P(ReaderViewLineBusyTest, StartingListsTheReadersOnAWorker)
{
  MakeSite();
  const QString first = NameOf(Reader(3, 1));
  Spoil(kSilent);
  watchdog->Reset();
  QTimer::singleShot(0, qApp, [this] { MakeFrame(); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return frame != nullptr; }, kBound));
  CReaderViewAdvanced& view = *frame->GetReaderView();
  if (Held()) {
    EXPECT_TRUE(view.IsBusy());
    EXPECT_FALSE(view.LocationsEnabled());
    EXPECT_EQ(Locations()->count(), 1);
    EXPECT_EQ(view.cursor().shape(), Qt::BusyCursor);
  }
  Settle([&] { return !view.IsBusy() && !frame->IsCountingReaders(); });
  EXPECT_EQ(view.ListedReaders().size(), 2u);
  EXPECT_GE(Locations()->findText(first), 0);
  EXPECT_TRUE(view.LocationsEnabled());
  EXPECT_NE(view.cursor().shape(), Qt::BusyCursor);
  EXPECT_EQ(context.knownReaderCount, 2);
  EXPECT_TRUE(messages.calls.empty());
  Over();
}

// Scan readers and the configuration wizard list the readers anew afterwards; scanning
// then counts them before it says whether any were found. Asked again while a list is built,
// the list is built once more.
TEST_P(ReaderViewLineBusyTest, TheWizardCommandsListAndCountTheReadersOnWorkers)
{
  MakeSite();
  launcher.handler = [](const DialogRequest& request) { return request.id == DialogId::ConfigurationWizard ? 1 : 2; };
  CMainFrame& f = MakeActiveFrame();
  CReaderViewAdvanced& view = *f.GetReaderView();
  const QString first = NameOf(Reader(3, 1));
  watchdog->Reset();
  const struct {
    const char* what;
    int command;
    bool counts;
  } cases[] = {{"scan readers", ID_SCAN_READERS, true}, {"configuration wizard", ID_CONFIG_WIZARD, false}};
  int wizards = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Spoil(kSilent);
    ChooseCommand(f, c.command);
    EXPECT_EQ(Requests(DialogId::ConfigurationWizard), ++wizards);
    if (Held()) {
      EXPECT_TRUE(view.IsBusy());
      EXPECT_EQ(Locations()->count(), 1);
      EXPECT_FALSE(view.LocationsEnabled());
      EXPECT_EQ(view.cursor().shape(), Qt::BusyCursor);
      EXPECT_EQ(f.IsWaitingOnReaders(), c.counts);
      if (c.counts) {
        EXPECT_EQ(f.cursor().shape(), Qt::BusyCursor);
        for (int waits : {ID_SCAN_READERS, ID_CONFIG_WIZARD, ID_NETWORK_SETTINGS, ID_UPLOAD_FIRMWARE})
          EXPECT_FALSE(f.Action(waits)->isEnabled()) << waits;
      } else {
        ChooseCommand(f, c.command);  // again, while the list is built
        EXPECT_EQ(Requests(DialogId::ConfigurationWizard), ++wizards);
      }
    }
    Settle([&] { return !view.IsBusy() && !f.IsWaitingOnReaders(); });
    EXPECT_EQ(view.ListedReaders().size(), 2u);
    EXPECT_GE(Locations()->findText(first), 0);
    EXPECT_TRUE(view.LocationsEnabled());
    EXPECT_NE(f.cursor().shape(), Qt::BusyCursor);
    f.UpdateCommandStates();
    EXPECT_TRUE(f.Action(ID_SCAN_READERS)->isEnabled());
    EXPECT_TRUE(messages.calls.empty());  // the readers were found
    Mend();
  }
  Over();
}

// A reader renamed in the tree: the name goes to the reader on a worker, the item shows it
// once the reader took it, and the names of every reader are read again on a worker.
TEST_P(ReaderViewLineBusyTest, RenamingAReaderInTheTreeWritesAndRereadsOnWorkers)
{
  MakeSite();
  CMainFrame& f = MakeActiveFrame();
  CReaderViewAdvanced& view = *f.GetReaderView();
  ChooseSettledReader(f, 1);
  ASSERT_TRUE(view.SelectView(kInformation, -1));
  QTreeWidget* tree = view.Tree();
  QTreeWidgetItem* item = tree->currentItem();
  ASSERT_NE(item, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Page(view) && !Page(view)->IsReading(); }, kBound));
  tree->setFocus();
  Spoil(kSilent);
  watchdog->Reset();
  QTest::keyClick(tree, Qt::Key_F2);
  QPointer<QLineEdit> editor = tree->findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr);
  editor->selectAll();
  QTest::keyClicks(editor, QStringLiteral("Lobby"));
  QTest::keyClick(editor, Qt::Key_Return);
  // The tree takes the label from the editor in a call it queued.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !editor || !editor->isVisible(); }, kBound));
  if (Held()) {
    EXPECT_TRUE(view.IsBusy());
    EXPECT_FALSE(tree->isEnabled());
    EXPECT_EQ(view.cursor().shape(), Qt::BusyCursor);
    EXPECT_NE(item->text(0), QStringLiteral("Lobby"));
  }
  Settle([&] { return !view.IsBusy() && !f.IsWaitingOnReaders() && !Page(view)->IsReading(); });
  EXPECT_EQ(item->text(0), QStringLiteral("Lobby"));
  EXPECT_GE(Locations()->findText(QStringLiteral("Lobby")), 0);
  EXPECT_EQ(NameOf(Reader(3, 1)), QStringLiteral("Lobby"));
  EXPECT_EQ(f.GetStatusBar()->PaneText(spReader), QStringLiteral("Lobby"));
  EXPECT_TRUE(tree->isEnabled());
  EXPECT_TRUE(messages.calls.empty());
  Over();
}

// A reader's information page and F5 on it: the page's scripts read the reader on a worker,
// with a note that it is being read; the page shows once they are through.
TEST_P(ReaderViewLineBusyTest, TheInformationPageReadsItsReaderOnAWorker)
{
  MakeSite();
  ServeProgramApplication();
  CMainFrame& f = MakeActiveFrame();
  CReaderViewAdvanced& view = *f.GetReaderView();
  ChooseSettledReader(f, kSilent);
  QTreeWidget* tree = view.Tree();
  QTreeWidgetItem* information = TreeItem(tree, ResourceString(160));
  ASSERT_NE(information, nullptr);
  ASSERT_NE(tree->currentItem(), information);
  const std::function<void()> steps[] = {
      [&] { QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(information).center()); },
      [&] {
        f.UpdateCommandStates();
        ASSERT_TRUE(f.Action(ID_VIEW_REFRESH)->isEnabled());
        QTest::keyClick(&f, Qt::Key_F5);
      },
  };
  watchdog->Reset();
  for (size_t n = 0; n < std::size(steps); ++n) {
    SCOPED_TRACE(n == 0 ? "the page chosen" : "F5");
    Spoil(kSilent);
    steps[n]();
    ASSERT_EQ(view.GetCurrentView(nullptr), kInformation);
    CHTMLView* page = Page(view);
    ASSERT_NE(page, nullptr);
    if (Held()) {
      EXPECT_TRUE(page->IsReading());
      EXPECT_FALSE(page->PageHtml().contains(QStringLiteral("0000125E")));
    }
    Settle([&] { return !page->IsReading(); });
    EXPECT_TRUE(page->ScriptErrors().isEmpty()) << page->ScriptErrors().join(QLatin1Char('\n')).toStdString();
    if (Held()) {
      EXPECT_TRUE(page->PageHtml().contains(QStringLiteral("0000125E")));  // its serial number
    }
    Mend();
  }
  EXPECT_TRUE(messages.calls.empty());
  Over();
}

// Upload Firmware counts the readers first; the wizard opens once they are counted, and the
// current reader's record is read again afterwards (its name from the reader: it has none the
// API keeps). A reader dialog reads it again too; the last one names the reader meanwhile.
TEST_P(ReaderViewLineBusyTest, CommandsThatCountOrRereadTheReadersWaitOnWorkers)
{
  MakeSite();
  CMainFrame& f = MakeActiveFrame();
  ChooseSettledReader(f, kSilent);
  const CReaderInfo* current = context.currentReader;
  ASSERT_NE(current, nullptr);
  launcher.handler = [this](const DialogRequest& request) {
    if (request.id == DialogId::ResetReader)
      Sim(kSilent, [](quarn::sim::CSimReader& r) { r.name = "Store room"; });
    return 1;
  };
  watchdog->Reset();
  const struct {
    const char* what;
    int command;
    DialogId dialog;
    std::vector<int> waiting;  // the commands that wait meanwhile
  } cases[] = {
      {"upload firmware", ID_UPLOAD_FIRMWARE, DialogId::UploadFirmwareWizard, {ID_UPLOAD_FIRMWARE, ID_SCAN_READERS}},
      {"operational level", ID_READER_OPERATIONAL_LEVEL, DialogId::SwitchLevel, {ID_READER_LOCATE, ID_READER_SET_DATE}},
      {"reset", ID_READER_RESET, DialogId::ResetReader, {ID_READER_LOCATE, ID_READER_CHANGE_NAME}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int before = Requests(c.dialog);
    Spoil(kSilent);
    ChooseCommand(f, c.command);
    if (Held()) {
      for (int waits : c.waiting)
        EXPECT_FALSE(f.Action(waits)->isEnabled()) << waits;
      if (c.command == ID_UPLOAD_FIRMWARE) {
        EXPECT_EQ(f.cursor().shape(), Qt::BusyCursor);
        EXPECT_EQ(Requests(c.dialog), before);  // not counted yet
      }
      ASSERT_TRUE(line->WaitBehind());
      EXPECT_TRUE(f.IsWaitingOnReaders());  // the record is read again once the line is free
    }
    Settle([&] { return !f.IsWaitingOnReaders() && !f.IsReadingReaderFacts(); });
    EXPECT_EQ(Requests(c.dialog), before + 1);
    EXPECT_NE(f.cursor().shape(), Qt::BusyCursor);
    EXPECT_EQ(context.currentReader, current);
    if (Held() && c.dialog == DialogId::ResetReader) {
      EXPECT_EQ(current->GetName(), u"Store room");
    }
    Mend();
    f.UpdateCommandStates();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.IsReadingReaderFacts(); }, kBound));
    f.UpdateCommandStates();
    for (int waits : c.waiting)
      EXPECT_TRUE(f.Action(waits)->isEnabled()) << waits;
  }
  EXPECT_TRUE(messages.calls.empty());
  Over();
}

// The window goes (the operator logs off or leaves) while the view and the frame wait on the
// line for the reader just chosen: it never waits for their workers; they end alone afterwards,
// their results dropped.
TEST_P(ReaderViewLineBusyTest, TheWindowGoesWithoutWaitingForItsWorkers)
{
  MakeSite();
  CMainFrame& f = MakeActiveFrame();
  QString silent;
  for (const CReaderInfo* record : f.GetReaderView()->ListedReaders())
    if (record->GetNetworkAddress() == kSilent)
      silent = QString::fromStdU16String(record->GetName());
  Spoil(kSilent);
  ChooseReader(*f.GetReaderView(), silent);
  if (Held()) {
    ASSERT_TRUE(f.GetReaderView()->IsBusy() || f.IsReadingReaderFacts());
  }
  watchdog->Reset();
  QTimer::singleShot(0, qApp, [this] { frame.reset(); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return frame == nullptr; }, kBound));
  Settle([] { return CBackgroundCall::LeftRunning() == 0; });
  Over();
}

INSTANTIATE_TEST_SUITE_P(BadLines, ReaderViewLineBusyTest, testing::Values(BadLine::ReaderSilent, BadLine::LineHeld),
                         [](const testing::TestParamInfo<BadLine>& info) {
                           return std::string(info.param == BadLine::ReaderSilent ? "ReaderSilent" : "LineHeld");
                         });

}  // namespace reader_view_line_busy
