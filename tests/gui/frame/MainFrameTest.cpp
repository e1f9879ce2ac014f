// The main window on the offscreen platform: its layout over resizes, the splitter
// position in the user's settings, Tab between the columns, the dispatcher's rights check
// for every source, the idle update over a fake pane, the bars, and the open-door list on
// simulated readers.
#include "tests/platform/com/DispatchTestUtil.h"
#include "ReaderWaits.h"
#include "EnglishTexts.h"
#include "FakeServices.h"
#include "GateClock.h"
#include "GuiReaderFixture.h"
#include "StallWatchdog.h"

#include "gui/shell/startup/AppContext.h"
#include "gui/shell/automation/Application.h"
#include "gui/shell/startup/ComEventLoop.h"
#include "gui/shell/automation/ComServer.h"
#include "gui/shell/base/ClipboardText.h"
#include "gui/shell/base/LogonAccount.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/frame/CommandTable.h"
#include "gui/shell/frame/CaptionBar.h"
#include "gui/shell/frame/LeftAlignSplitter.h"
#include "gui/shell/frame/MainFrame.h"
#include "gui/shell/frame/ReaderView.h"
#include "gui/shell/frame/StatusBar.h"
#include "gui/shell/frame/TaskPane.h"
#include "gui/wizards/ChangeReaderNameDlg.h"

#include "api/objects/AccessControl.h"
#include "platform/base/Time.h"
#include "platform/com/localserver/LocalServerClient.h"
#include "platform/registry/Registry.h"

#include <QApplication>
#include <QComboBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace {

using namespace quarn::shell;

// A pane that answers from a set of (command, menu id) pairs and records what it ran.
class FakePane : public CPaneBase {
public:
  std::set<std::pair<int, int>> can;
  std::vector<std::pair<int, int>> done;
  bool QueryCommand(int command, int menuId, qintptr) override { return can.count({command, menuId}) != 0; }
  bool DoCommand(int command, const QVariant& argument, qintptr) override
  {
    done.emplace_back(command, argument.toInt());
    return true;
  }
};

using quarn::test::GateClock;

class MainFrameTest : public quarn::test::GuiReaderTest {
protected:
  void SetUp() override
  {
    GuiReaderTest::SetUp();
    m_cookies.push_back(quarn::test::RegisterClassObject<CAccessControl>());
    context.oem = std::make_unique<COEMInfo>();
    context.options = std::make_unique<COptionsInfo>();
    context.launcher = &launcher;
    context.messageBox = &messageBox;
    LogOn(LOGON_RIGHT_USER | LOGON_RIGHT_INSTALLER | LOGON_RIGHT_ADMINISTRATOR, LOGON_LEVEL_INSTALLER);
  }
  void TearDown() override
  {
    frame.reset();
    for (DWORD cookie : m_cookies)
      CoRevokeClassObject(cookie);
    GuiReaderTest::TearDown();
  }

  void LogOn(DWORD rights, DWORD level)
  {
    auto account = std::make_shared<CLogonAccount>();
    account->SetName(u"Ann");
    account->SetRights(rights);
    account->SetLevel(level);
    context.currentAccount = account;
  }
  CMainFrame& MakeFrame()
  {
    frame = std::make_unique<CMainFrame>(context, panes, &logOff);
    quarn::test::CompleteReaderWaits(*frame);
    frame->SetActivePaneOverride([this] { return activePane; });
    frame->resize(1000, 700);
    frame->show();
    frame->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(frame.get()));
    return *frame;
  }
  static void MakeUserKey()
  {
    CRegistry key;
    ASSERT_EQ(ERROR_SUCCESS, key.Open(HKEY_CURRENT_USER, u"Software\\Tarvelo\\Quarn", CRegistry::OpenCreate));
  }
  static DWORD StoredSplitterPosition(DWORD fallback)
  {
    CRegistry key;
    DWORD value = fallback;
    if (key.Open(HKEY_CURRENT_USER, u"Software\\Tarvelo\\Quarn") == ERROR_SUCCESS)
      key.QueryDWORD(u"SplitterPosition", value);
    return value;
  }
  int AccountDialogs() const
  {
    return static_cast<int>(std::count_if(launcher.requests.begin(), launcher.requests.end(),
                                          [](const DialogRequest& r) { return r.id == DialogId::AccountList; }));
  }

  quarn::test::EnglishTexts texts;
  AppContext context;
  CPaneTable panes;
  quarn::test::FakeDialogLauncher launcher;
  quarn::test::FakeMessageBox messageBox;
  FakePane* activePane = nullptr;
  bool logOff = false;
  std::unique_ptr<CMainFrame> frame;
  std::vector<DWORD> m_cookies;
};

TEST_F(MainFrameTest, LeftColumnKeepsItsWidthAndCaptionItsHeight)
{
  CMainFrame& f = MakeFrame();
  EXPECT_EQ(f.GetOuterSplitter()->GetSplitterPos(), 200);  // no user settings: the default
  const int left = f.GetLeftColumn()->width();
  const int taskShare = f.GetTaskPaneWidget()->height() * 1000 / f.GetLeftColumn()->height();
  for (QSize size : {QSize(1400, 900), QSize(700, 500), QSize(1100, 760)}) {
    f.resize(size);
    QTest::qWait(1);
    QApplication::processEvents();
    EXPECT_EQ(f.GetLeftColumn()->width(), left) << size.width();
    EXPECT_EQ(f.GetCaptionBar()->height(), 28);
    EXPECT_NEAR(f.GetTaskPaneWidget()->height() * 1000 / f.GetLeftColumn()->height(), taskShare, 15);
  }
  // A double-click on the bar centres it.
  QSplitterHandle* handle = f.GetOuterSplitter()->handle(1);
  QTest::mouseDClick(handle, Qt::LeftButton, {}, handle->rect().center());
  const int total = f.GetOuterSplitter()->width() - f.GetOuterSplitter()->handleWidth();
  EXPECT_NEAR(f.GetOuterSplitter()->GetSplitterPos(), total / 2, 1);
}

TEST_F(MainFrameTest, SplitterPositionIsRestoredAndSavedOnlyIntoAnExistingKey)
{
  // A user who never started the program: the fixture's installed settings hold the key.
  ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Tarvelo\\Quarn"));
  MakeFrame().GetOuterSplitter()->SetSplitterPos(260);
  frame.reset();
  EXPECT_EQ(StoredSplitterPosition(0), 0u) << "the frame created the user's key";

  MakeUserKey();
  {
    CRegistry key;
    ASSERT_EQ(ERROR_SUCCESS, key.Open(HKEY_CURRENT_USER, u"Software\\Tarvelo\\Quarn"));
    ASSERT_EQ(ERROR_SUCCESS, key.SetDWORD(u"SplitterPosition", 310));
  }
  CMainFrame& f = MakeFrame();
  EXPECT_EQ(f.GetOuterSplitter()->GetSplitterPos(), 310);
  f.GetOuterSplitter()->SetSplitterPos(5000);  // clamped by the layout
  const int clamped = f.GetOuterSplitter()->GetSplitterPos();
  EXPECT_LT(clamped, f.width());
  frame.reset();
  EXPECT_EQ(StoredSplitterPosition(0), static_cast<DWORD>(clamped));
}

TEST_F(MainFrameTest, CutCopyAndPasteGoToThePaneUnlessTheFocusedFieldHasSomethingToActOn)
{
  CMainFrame& f = MakeFrame();
  FakePane pane;
  pane.can = {{pcCopy, 0}, {pcCut, 0}, {pcPaste, 0}};
  activePane = &pane;
  auto* field = new QLineEdit(f.GetContentWindow());
  field->setText(QStringLiteral("Front door"));
  field->show();
  field->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == field; }, 10000));
  // The program knows the clipboard is empty only when it emptied it itself.
  ASSERT_TRUE(quarn::shell::CClipboardText::Instance()->Place(QString()));

  // No selection, nothing to paste: the pane does all three.
  f.Dispatch(ID_EDIT_COPY, 0, CommandSource::Menu);
  f.Dispatch(ID_EDIT_CUT, 0, CommandSource::Menu);
  f.Dispatch(ID_EDIT_PASTE, 0, CommandSource::Menu);
  EXPECT_EQ(pane.done, (std::vector<std::pair<int, int>>{{pcCopy, 0}, {pcCut, 0}, {pcPaste, 0}}));
  EXPECT_EQ(field->text(), QStringLiteral("Front door"));

  // A selection in the field: cut takes the field's text, and the pane's rows stay.
  pane.done.clear();
  field->setSelection(0, 6);
  f.Dispatch(ID_EDIT_CUT, 0, CommandSource::Menu);
  EXPECT_EQ(field->text(), QStringLiteral("door"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Front "));
  f.Dispatch(ID_EDIT_PASTE, 0, CommandSource::Menu);
  EXPECT_EQ(field->text(), QStringLiteral("Front door"));
  EXPECT_TRUE(pane.done.empty());

  // Another's text, unknown until pasted, goes into the field as its own Ctrl+V would; a
  // read-only field leaves it to the pane.
  QGuiApplication::clipboard()->setText(QStringLiteral("Back "));
  field->setCursorPosition(0);
  f.Dispatch(ID_EDIT_PASTE, 0, CommandSource::Menu);
  EXPECT_EQ(field->text(), QStringLiteral("Back Front door"));
  EXPECT_TRUE(pane.done.empty());
  field->setReadOnly(true);
  f.Dispatch(ID_EDIT_PASTE, 0, CommandSource::Menu);
  EXPECT_EQ(pane.done, (std::vector<std::pair<int, int>>{{pcPaste, 0}}));
  field->setReadOnly(false);
  field->setText(QStringLiteral("Front door"));
  pane.done.clear();

  // A pane that cannot copy leaves the command to the field.
  pane.can.clear();
  field->selectAll();
  QGuiApplication::clipboard()->clear();
  EXPECT_EQ(f.Dispatch(ID_EDIT_COPY, 0, CommandSource::Menu), 1);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Front door"));
  activePane = nullptr;
}

TEST_F(MainFrameTest, EditPasteOpenedWithItsMenuKeyActsOnTheFocusedFieldANumberFieldToo)
{
  CMainFrame& f = MakeFrame();
  auto* field = new QLineEdit(f.GetContentWindow());
  auto* number = new QSpinBox(f.GetContentWindow());
  number->setRange(0, 999);
  number->setValue(12);
  number->move(0, 40);
  field->show();
  number->show();
  const struct {
    QWidget* target;
    const char* clipboard;
    std::function<bool()> pasted;
  } cases[] = {
      {field, "Gate", [field] { return field->text() == QStringLiteral("Gate"); }},
      {number, "3", [number] { return number->value() == 123; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clipboard);
    c.target->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == c.target; }, 10000));
    if (auto* line = c.target->findChild<QLineEdit*>())
      line->end(false);
    QGuiApplication::clipboard()->setText(QString::fromLatin1(c.clipboard));  // another program's, unknown
    // Alt+E opens the Edit menu, and the menu bar takes the keyboard focus meanwhile.
    QTest::keyClick(c.target, Qt::Key_E, Qt::AltModifier);
    ASSERT_TRUE(QTest::qWaitFor(
        [] { return QApplication::activePopupWidget() && QApplication::activePopupWidget()->objectName() == "menu2"; },
        10000));
    EXPECT_EQ(QApplication::focusWidget(), f.menuBar());
    f.UpdateCommandStates();
    EXPECT_TRUE(f.Action(ID_EDIT_PASTE)->isEnabled());
    QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_P);  // &Paste
    EXPECT_TRUE(QTest::qWaitFor(c.pasted, 10000));
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
  }
}

TEST_F(MainFrameTest, TabMovesBetweenTheColumns)
{
  CMainFrame& f = MakeFrame();
  auto* first = new QLineEdit(f.GetContentWindow());
  auto* second = new QLineEdit(first->parentWidget());
  first->setObjectName("first");
  second->setObjectName("second");
  first->show();
  second->show();
  QApplication::processEvents();
  auto column = [&f]() -> QString {
    for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget()) {
      if (w == f.GetLeftColumn())
        return "left";
      if (w == f.GetRightColumn())
        return "right";
    }
    return "none";
  };

  f.GetTaskPaneWidget()->setFocus();
  EXPECT_TRUE(QTest::qWaitFor([&] { return column() == QString("left"); }, 10000));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(column(), "right");
  EXPECT_EQ(QApplication::focusWidget(), first);
  QTest::keyClick(first, Qt::Key_Tab);  // inside the column first
  EXPECT_EQ(QApplication::focusWidget(), second);
  QTest::keyClick(second, Qt::Key_Tab);  // then out of it
  EXPECT_EQ(column(), "left");

  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);  // left -> right, its last control
  EXPECT_EQ(QApplication::focusWidget(), second);
  QTest::keyClick(second, Qt::Key_Backtab);
  EXPECT_EQ(QApplication::focusWidget(), first);
  QTest::keyClick(first, Qt::Key_Backtab);
  EXPECT_EQ(column(), "left");

  // With the focus in neither column Tab goes left and Shift+Tab does nothing.
  f.GetToolBar()->setFocusPolicy(Qt::StrongFocus);
  f.GetToolBar()->setFocus();
  EXPECT_TRUE(QTest::qWaitFor([&] { return column() == QString("none"); }, 10000));
  f.NextTab(true);
  EXPECT_EQ(column(), "none");
  f.NextTab(false);
  EXPECT_EQ(column(), "left");
}

TEST_F(MainFrameTest, UserLevelAccountIsRefusedTheAccountsFromEverySource)
{
  LogOn(LOGON_RIGHT_USER, LOGON_LEVEL_USER);
  CMainFrame& f = MakeFrame();
  context.mainFrame = &f;
  ASSERT_EQ(S_OK, quarn::shell::CApplication::RegisterClassObjects());
  CComPtr<quarnlib::IApplication> host;
  ASSERT_EQ(S_OK, CoCreateInstance(quarnlib::CLSID_Application, nullptr, CLSCTX_ALL,
                                   quarn::com::uuid_of<quarnlib::IApplication>(), reinterpret_cast<void**>(&host)));
  context.MakeCurrent();

  // The menu hides it, yet the action exists: triggering it is refused all the same.
  ASSERT_NE(f.Action(ID_ACCOUNTS), nullptr);
  EXPECT_TRUE(f.Action(ID_ACCOUNTS)->associatedObjects().isEmpty());
  f.Action(ID_ACCOUNTS)->trigger();
  // The task pane.
  ITaskPaneSection* section = f.GetTaskPane().AddPane("Tasks", {});
  section->AddCommand("Accounts", ID_ACCOUNTS, {});
  QApplication::processEvents();
  QTest::mouseClick(f.GetTaskPaneWidget(), Qt::LeftButton, {}, f.GetTaskPaneWidget()->TaskRect(0, 0).center());
  QApplication::processEvents();
  // A page link and the pages' SendUICommand.
  EXPECT_EQ(context.commandDispatcher(ID_ACCOUNTS, 0), 0);
  LONG result = -1;
  EXPECT_EQ(S_OK, host->SendUICommand(ID_ACCOUNTS, 0, &result));
  EXPECT_EQ(result, 0);
  f.SendCommand(ID_ACCOUNTS);
  EXPECT_EQ(AccountDialogs(), 0);
  // Installer commands are refused at user level too.
  EXPECT_EQ(f.Dispatch(ID_CONFIG_WIZARD, 0, CommandSource::PageLink), 0);

  // The same links work for an administrator.
  frame.reset();
  LogOn(LOGON_RIGHT_USER | LOGON_RIGHT_ADMINISTRATOR, LOGON_LEVEL_USER);
  CMainFrame& admin = MakeFrame();
  context.mainFrame = &admin;
  EXPECT_EQ(S_OK, host->SendUICommand(ID_ACCOUNTS, 0, &result));
  EXPECT_EQ(result, 1);
  ITaskPaneSection* tasks = admin.GetTaskPane().AddPane("Tasks", {});
  tasks->AddCommand("Accounts", ID_ACCOUNTS, {});
  QApplication::processEvents();
  QTest::mouseClick(admin.GetTaskPaneWidget(), Qt::LeftButton, {}, admin.GetTaskPaneWidget()->TaskRect(0, 0).center());
  EXPECT_TRUE(QTest::qWaitFor([&] { return AccountDialogs() == 2; }, 10000));
  host.Release();
  quarn::shell::CApplication::RevokeClassObjects();
}

// SendUICommand from another process arrives over the local server, runs on the GUI thread
// and meets the same rights check as every other source.
TEST_F(MainFrameTest, SendUICommandFromAnotherProcessPassesTheRightsCheck)
{
  ASSERT_TRUE(quarn::shell::EnterComEventLoop(QCoreApplication::instance()));
  ASSERT_EQ(S_OK, quarn::shell::CApplication::RegisterClassObjects());
  context.MakeCurrent();
  quarn::shell::CProgramServer server;
  ASSERT_TRUE(server.Start());
  // The remote caller on a thread of its own, while this thread serves its calls.
  auto remoteCommand = [](LONG* result) {
    HRESULT hr = E_FAIL;
    std::thread caller([&] {
      CComPtr<IClassFactory> factory;
      CComPtr<IDispatch> app;
      hr = quarn::com::GetLocalServerClassObject(quarnlib::CLSID_Application, IID_IClassFactory,
                                                 reinterpret_cast<void**>(&factory));
      if (SUCCEEDED(hr))
        hr = factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&app));
      if (SUCCEEDED(hr)) {
        auto call = quarn::test::CallByName(app, u"SendUICommand", DISPATCH_METHOD,
                                            {quarn::test::Var(LONG{ID_ACCOUNTS}), quarn::test::Var(LONG{0})});
        hr = call.hr;
        *result = call.result.v.lVal;
      }
    });
    std::atomic<bool> done{false};
    std::thread watcher([&] {
      caller.join();
      done = true;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 20000));
    watcher.join();
    return hr;
  };

  LogOn(LOGON_RIGHT_USER, LOGON_LEVEL_USER);
  context.mainFrame = &MakeFrame();
  LONG result = -1;
  EXPECT_EQ(S_OK, remoteCommand(&result));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(AccountDialogs(), 0);

  frame.reset();
  LogOn(LOGON_RIGHT_USER | LOGON_RIGHT_ADMINISTRATOR, LOGON_LEVEL_USER);
  context.mainFrame = &MakeFrame();
  EXPECT_EQ(S_OK, remoteCommand(&result));
  EXPECT_EQ(result, 1);
  EXPECT_TRUE(QTest::qWaitFor([&] { return AccountDialogs() == 1; }, 2000));

  EXPECT_TRUE(QTest::qWaitFor([&] { return server.Server().HeldObjectCount() == 0; }, 20000));
  server.Stop();
  quarn::shell::CApplication::RevokeClassObjects();
  frame.reset();
  quarn::shell::LeaveComEventLoop();
}

// The offscreen platform has no program for web pages: the maker's web address cannot be
// opened, and the window says so (the assembled program's test opens it).
TEST_F(MainFrameTest, AWebAddressThatCannotBeOpenedIsTold)
{
  CMainFrame& f = MakeFrame();
  messageBox.ExpectOk({13740});
  ASSERT_NE(f.Action(ID_HELP_VISIT), nullptr);
  f.Action(ID_HELP_VISIT)->trigger();
  QApplication::processEvents();
  ASSERT_EQ(messageBox.TextIds(), std::vector<UINT>{13740});
  EXPECT_TRUE(messageBox.calls[0].text.contains(QString::fromStdU16String(context.oem->WebAddress)));
}

TEST_F(MainFrameTest, IdleUpdateFollowsThePaneAndCommandsGoToIt)
{
  CMainFrame& f = MakeFrame();
  f.UpdateCommandStates();
  EXPECT_FALSE(f.Action(ID_VIEW_REFRESH)->isEnabled());  // no pane
  FakePane pane;
  pane.can = {{pcRefresh, 0}, {pcPrint, 0}, {pcPrintDialog, 0}, {pcMenuCommand, ID_VIEW_GROUPS}, {pcGroupingState, 0}};
  activePane = &pane;
  f.UpdateCommandStates();
  EXPECT_TRUE(f.Action(ID_VIEW_REFRESH)->isEnabled());
  EXPECT_TRUE(f.ToolbarAction(ID_VIEW_REFRESH)->isEnabled());
  EXPECT_TRUE(f.Action(ID_FILE_PRINT)->isEnabled());
  EXPECT_FALSE(f.Action(ID_FILE_SAVE)->isEnabled());
  EXPECT_TRUE(f.Action(ID_VIEW_GROUPS)->isChecked());

  // Print from the toolbar prints at once, from the menu with the dialog.
  f.ToolbarAction(ID_FILE_PRINT)->trigger();
  f.Action(ID_FILE_PRINT)->trigger();
  QTest::keyClick(&f, Qt::Key_F5);
  EXPECT_EQ(pane.done, (std::vector<std::pair<int, int>>{{pcPrint, 0}, {pcPrintDialog, 0}, {pcRefresh, 0}}));

  // The idle hook runs by itself when the event loop waits.
  pane.can.erase({pcRefresh, 0});
  QEventLoop loop;
  QTimer::singleShot(300, &loop, &QEventLoop::quit);
  loop.exec();
  EXPECT_FALSE(f.Action(ID_VIEW_REFRESH)->isEnabled());
}

TEST_F(MainFrameTest, StatusBarPanesAndProgressBar)
{
  CMainFrame& f = MakeFrame();
  CStatusBar* bar = f.GetStatusBar();
  EXPECT_EQ(bar->PaneText(spMain), "Ready");
  EXPECT_EQ(bar->PaneText(spAccount), "Ann");
  EXPECT_EQ(bar->PaneText(spReader), "No reader");
  f.SetStatusText(spCount, "12 events");
  IStatusProgress& progress = f.GetStatusProgressBar();
  progress.Show(true);
  progress.Show(false);  // a second show keeps the first saved text
  EXPECT_EQ(bar->PaneText(spCount), "");
  QProgressBar* widget = bar->Progress().Widget();
  EXPECT_TRUE(widget->isVisible());
  EXPECT_TRUE(bar->Pane(spCount)->rect().contains(widget->geometry().adjusted(2, 0, 0, 0)));
  progress.Hide();
  EXPECT_EQ(bar->PaneText(spCount), "12 events");
  EXPECT_FALSE(widget->isVisible());
  // SetPos on a hidden bar shows it without saving the text; hiding restores nothing.
  f.SetStatusText(spCount, "later");
  progress.SetPos(40);
  EXPECT_TRUE(widget->isVisible());
  // Position and step changes give back the values they replace; a step shows the bar too.
  EXPECT_EQ(progress.SetPos(55), 40);
  EXPECT_EQ(widget->value(), 55);
  progress.Hide();
  EXPECT_EQ(bar->Progress().SetStep(5), 1);
  EXPECT_TRUE(widget->isVisible());
  EXPECT_EQ(bar->Progress().SetStep(2), 5);
  f.SetStatusText(spCount, "changed");
  progress.Hide();
  EXPECT_EQ(bar->PaneText(spCount), "changed");
}

// The status bar's reader pane names the current reader, and is cleared at the locations that
// have none: all readers, the search results, the start page.
TEST_F(MainFrameTest, TheReaderPaneNamesTheCurrentReaderOnly)
{
  auto& bus = AddBus(3, {1, 2});
  for (BYTE a : {1, 2})
    bus.Update(a, [a](quarn::sim::CSimReader& r) {
      r.name = a == 1 ? "Office" : "Hall";
      r.installerPin = 1111;
    });
  context.api = Connect({3});
  for (SHORT a : {1, 2}) {
    CReaderInfo record(Reader(3, a), 0);
    record.SetPassword(2, 1111);
    ASSERT_TRUE(record.Save());
  }
  CMainFrame& f = MakeFrame();
  CReaderViewAdvanced& view = *f.GetReaderView();
  for (const int kind : {4098, 4099, 4098, 81, 4098, 80}) {
    SCOPED_TRACE(kind);
    ASSERT_TRUE(Until([&] { return view.SelectedLocationKind() == kind || view.SelectLocation(kind); }));
    EXPECT_EQ(f.GetStatusBar()->PaneText(spReader), kind == 4098 ? QStringLiteral("Office") : QString());
    EXPECT_EQ(context.currentReader != nullptr, kind == 4098);
  }
}

TEST_F(MainFrameTest, StatusPanesKeepTheirEdgesAndANarrowFrameCutsTheRightOnesOff)
{
  CMainFrame& f = MakeFrame();
  CStatusBar* bar = f.GetStatusBar();
  const int s = CStatusBar::kSpacing;
  const struct {
    int pane, left, right;
  } edges[] = {
      {spMain, 0, s + 510}, {spCount, s + 510, s + 680}, {spReader, s + 680, s + 850}, {spAccount, s + 850, s + 1020}};
  for (int width : {1200, 420}) {
    f.resize(width, 500);
    QApplication::processEvents();
    EXPECT_EQ(f.width(), width) << "the frame keeps a minimum width of its own";
    for (const auto& e : edges) {
      const QRect r = bar->Pane(e.pane)->geometry();
      EXPECT_EQ(r.left(), e.left) << e.pane << " at " << width;
      EXPECT_EQ(r.right() + 1, e.right) << e.pane << " at " << width;
    }
  }
  // At 420 pixels only the main pane shows, cut off at the bar's edge.
  EXPECT_GT(bar->Pane(spReader)->geometry().left(), bar->width());
  // Menu help shows in the main pane, whose own text comes back afterwards.
  auto* mainText = bar->Pane(spMain)->findChildren<QLabel*>().back();
  bar->showMessage(QStringLiteral("Opens a file"));
  EXPECT_EQ(mainText->text(), QStringLiteral("Opens a file"));
  bar->clearMessage();
  EXPECT_EQ(mainText->text(), QStringLiteral("Ready"));
  // The progress bar still follows the count pane.
  f.GetStatusProgressBar().Show(true);
  EXPECT_TRUE(bar->Pane(spCount)->rect().contains(bar->Progress().Widget()->geometry().adjusted(2, 0, 0, 0)));
  f.GetStatusProgressBar().Hide();
}

TEST_F(MainFrameTest, OpenDoorListOpensTheReaderItListedAfterLogonsChanged)
{
  auto& bus = AddBus(3, {1, 2, 5});
  for (BYTE address : {1, 2, 5})
    bus.Update(address, [](quarn::sim::CSimReader& r) {
      r.versions.application = 170;
      r.userPin = 1234;
    });
  context.api = Connect({3});
  CComPtr<IProximityReader> first = Reader(3, 1), second = Reader(3, 2), third = Reader(3, 5);
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(S_OK, second->Logon(llUser, 1234, VARIANT_FALSE, &ok));
  ASSERT_EQ(S_OK, third->Logon(llUser, 1234, VARIANT_FALSE, &ok));

  CMainFrame& f = MakeFrame();
  f.UpdateCommandStates();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !f.IsCountingReaders(); }, 10000));  // the count arrives
  EXPECT_TRUE(f.ToolbarAction(ID_OPEN_DOOR_BUTTON)->isEnabled());               // readers, none selected
  QMenu* menu = f.OpenDoorMenu();
  ASSERT_EQ(menu->actions().size(), 2);  // the first reader is not logged on
  // Logons change while the menu is open: the first reader logs on, the second off.
  ASSERT_EQ(S_OK, first->Logon(llUser, 1234, VARIANT_FALSE, &ok));
  ASSERT_EQ(S_OK, second->Logoff());
  menu->actions().at(0)->trigger();  // listed as the reader at address 2
  auto openings = [&bus](BYTE address) {
    int n = 0;
    bus.Update(address, [&n](quarn::sim::CSimReader& r) { n = r.control.doorOpenings; });
    return n;
  };
  EXPECT_EQ(openings(2), 1);
  EXPECT_EQ(openings(1), 0);
  EXPECT_EQ(openings(5), 0);
  menu->actions().at(1)->trigger();
  EXPECT_EQ(openings(5), 1);

  // With a current reader the button opens its door at once.
  CReaderInfo current(third, 0);
  context.currentReader = &current;
  f.Dispatch(ID_OPEN_DOOR_BUTTON, 0, CommandSource::Toolbar);
  EXPECT_EQ(openings(5), 2);
  // Its facts are read later, never in the idle pass itself.
  f.UpdateCommandStates();
  EXPECT_TRUE(QTest::qWaitFor([&] { return f.Action(ID_READER_OPEN_DOOR)->isEnabled(); }, 10000));
  context.currentReader = nullptr;
  f.UpdateCommandStates();
}

TEST_F(MainFrameTest, ReaderFactsAreReadOnAWorkerAndAStaleAnswerIsDropped)
{
  auto& bus = AddBus(3, {1, 2});
  for (BYTE address : {1, 2})
    bus.Update(address, [](quarn::sim::CSimReader& r) { r.versions.application = 170; });
  context.api = Connect({3});
  CReaderInfo first(Reader(3, 1), 0), second(Reader(3, 2), 0);
  CMainFrame& f = MakeFrame();
  f.UpdateCommandStates();
  int arrived = 0;
  QObject::connect(&f, &CMainFrame::readerFactsArrived, &f, [&arrived] { ++arrived; });

  auto gate = std::make_shared<GateClock>();
  quarn::platform::SetClock(gate);
  struct Restore {
    std::shared_ptr<GateClock> gate;
    ~Restore()
    {
      gate->SetOpen(true);
      quarn::platform::SetClock(gate->Inner());
    }
  } restore{gate};
  auto selectSilent = [&](CReaderInfo& record, BYTE address) {
    // The reader misses its next answer; the worker's retry then waits at the closed gate.
    gate->SetOpen(false);
    quarn::sim::SimFault silence;
    silence.kind = quarn::sim::SimFault::Silence;
    bus.InjectFault(address, silence);
    context.currentReader = &record;
    f.UpdateCommandStates();  // the idle pass after the selection
    bool markerRan = false;
    QTimer::singleShot(0, &f, [&markerRan] { markerRan = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate->Held() == 1; }, 10000));
    // The event loop runs while the reader is silent, and nothing is known yet.
    EXPECT_TRUE(QTest::qWaitFor([&] { return markerRan; }, 10000));
    EXPECT_TRUE(f.IsReadingReaderFacts());
    EXPECT_EQ(record.GetVersion(vtApplication), -1);
    EXPECT_FALSE(f.Action(ID_READER_OPEN_DOOR)->isEnabled());
  };

  selectSilent(first, 1);
  gate->SetOpen(true);  // the reader answers the retry
  ASSERT_TRUE(QTest::qWaitFor([&] { return arrived == 1; }, 10000));
  EXPECT_EQ(first.GetVersion(vtApplication), 170);
  EXPECT_TRUE(f.Action(ID_READER_OPEN_DOOR)->isEnabled());

  // The selection moves on while the second reader is silent: its late answer is dropped,
  // and the reader selected now has its facts read.
  selectSilent(second, 2);
  context.currentReader = &first;
  f.UpdateCommandStates();
  gate->SetOpen(true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return arrived == 2 && !f.IsReadingReaderFacts(); }, 10000));
  EXPECT_EQ(second.GetVersion(vtApplication), -1);
  EXPECT_TRUE(f.Action(ID_READER_OPEN_DOOR)->isEnabled());
  EXPECT_EQ(gate->GuiPauses(), 0);
  context.currentReader = nullptr;
}

TEST_F(MainFrameTest, FactsAReaderTooBusyToTellAreAskedAgain)
{
  // The reader is busy with a long command (a card transmission left running) when it becomes
  // current, for longer than a few retries last: it tells nothing, not even a version. Holidays
  // and Open Door, which need the version, stay disabled meanwhile and not for good.
  auto& bus = AddBus(3, {1});
  bus.Update(1, [](quarn::sim::CSimReader& r) {
    r.versions.application = 170;
    r.control.transmitMsPerID = 1000;
  });
  context.api = Connect({3});
  CComPtr<IProximityReader> reader = Reader(3, 1);
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(S_OK, reader->Logon(llInstaller, 0, VARIANT_FALSE, &ok));
  CComPtr<IHardwareControl> control;
  ASSERT_EQ(S_OK, reader->get_HardwareControl(&control));
  CComPtr<IUser> card;
  ASSERT_EQ(S_OK, card.CoCreateInstance(CLSID_User, nullptr, CLSCTX_ALL));
  ASSERT_EQ(S_OK, card->_Init(static_cast<ECardType>(0), CComBSTR(u"99"), CComBSTR(u""), ulNormalUser,
                              CComBSTR(u"Card"), -1));
  ASSERT_EQ(S_INPROGRESS, control->TransmitIDs(card, 10, VARIANT_TRUE));  // ten seconds of the reader's time

  CReaderInfo record(reader, 0);
  CMainFrame& f = MakeFrame();
  context.currentReader = &record;
  f.UpdateCommandStates();
  // The facts read of the new reader ends on its worker with the reader busy.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !f.IsReadingReaderFacts(); }, 60000));
  f.UpdateCommandStates();
  EXPECT_FALSE(f.Action(ID_READER_HOLIDAYS)->isEnabled());
  EXPECT_LE(record.GetVersion(vtApplication), 0) << "a busy reader told no version";

  m_clock.clock().Advance(10000ull * 1000000u);
  VARIANT_BOOL completed = VARIANT_FALSE;
  ASSERT_EQ(S_OK, control->get_TransmitCompleted(&completed));
  ASSERT_EQ(completed, VARIANT_TRUE);
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return f.Action(ID_READER_HOLIDAYS)->isEnabled() && f.Action(ID_READER_OPEN_DOOR)->isEnabled(); }, 5000));
  EXPECT_EQ(record.GetVersion(vtApplication), 170);
  context.currentReader = nullptr;
  f.UpdateCommandStates();
}

// A reader whose facts the frame could not read (it went silent) is named on the status line
// under that cause, not shown as a reader without databases; the read is asked again, and once
// the reader answers its name alone is shown.
TEST_F(MainFrameTest, FactsThatCouldNotBeReadAreToldUnderTheirCause)
{
  auto& bus = AddBus(3, {1});
  bus.Update(1, [](quarn::sim::CSimReader& r) {
    r.name = "Office";
    r.versions.application = 170;
  });
  context.api = Connect({3});
  CReaderInfo record(Reader(3, 1), 0);
  quarn::sim::SimFault silence;
  silence.kind = quarn::sim::SimFault::Silence;
  silence.count = -1;
  bus.InjectFault(1, silence);
  CMainFrame& f = MakeFrame();
  context.currentReader = &record;
  f.UpdateCommandStates();
  const auto paneText = [&f] { return f.GetStatusBar()->PaneText(spReader); };
  ASSERT_TRUE(QTest::qWaitFor([&] { return paneText() == QStringLiteral("Did not answer: Office"); }, 60000))
      << paneText().toStdString();
  EXPECT_FALSE(f.Action(ID_READER_OPEN_DOOR)->isEnabled());

  bus.ClearFaults();
  ASSERT_TRUE(QTest::qWaitFor([&] { return paneText() == QStringLiteral("Office"); }, 60000))
      << paneText().toStdString();
  EXPECT_EQ(record.GetVersion(vtApplication), 170);
  EXPECT_TRUE(QTest::qWaitFor([&] { return f.Action(ID_READER_OPEN_DOOR)->isEnabled(); }, 10000));
  context.currentReader = nullptr;
  f.UpdateCommandStates();
}

TEST_F(MainFrameTest, IdlePassesRunWhileAnotherThreadWaitsOnASilentReader)
{
  auto& bus = AddBus(3, {1, 2});
  context.api = Connect({3});
  CReaderInfo first(Reader(3, 1), 0);
  CMainFrame& f = MakeFrame();
  f.UpdateCommandStates();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !f.IsCountingReaders() && f.CurrentFacts().readerCount == 2; }, 10000));

  // Another thread's exchange with reader 2, which misses its answer: the retry waits at the
  // closed gate, with the line taken, until the test opens it.
  auto gate = std::make_shared<GateClock>();
  quarn::platform::SetClock(gate);
  std::thread other;
  struct Restore {
    std::shared_ptr<GateClock> gate;
    std::thread& other;
    ~Restore()
    {
      gate->SetOpen(true);
      if (other.joinable())
        other.join();
      quarn::platform::SetClock(gate->Inner());
    }
  } restore{gate, other};
  gate->SetOpen(false);
  quarn::sim::SimFault silence;
  silence.kind = quarn::sim::SimFault::Silence;
  bus.InjectFault(2, silence);
  CComPtr<IProximityReader> silent = Reader(3, 2);
  other = std::thread([silent] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ESoftwareMode mode = smUnknown;
    INT version = 0;
    silent->_GetSoftwareMode(&mode, &version, VARIANT_FALSE);
    CoUninitialize();
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return gate->Held() == 1; }, 10000));

  // A new selection asks for a count and the reader's facts; the idle passes go on with the
  // last count while both wait behind the silent reader.
  quarn::test::StallWatchdog watchdog;
  {
    auto during = watchdog.During(QStringLiteral("the idle passes after a new selection"));
    context.currentReader = &first;
    f.UpdateCommandStates();
    EXPECT_TRUE(f.IsCountingReaders());
    QTest::qWait(1500);
    f.UpdateCommandStates();
  }
  EXPECT_EQ(f.CurrentFacts().readerCount, 2);
  EXPECT_TRUE(f.Action(ID_EDIT_FIND)->isEnabled());
  watchdog.Check();

  gate->SetOpen(true);
  other.join();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !f.IsCountingReaders() && !f.IsReadingReaderFacts(); }, 10000));
  EXPECT_EQ(gate->GuiPauses(), 0);
  context.currentReader = nullptr;
}

// One key press reaches each item of a menu: no two items of a menu share a mnemonic (nor two
// titles of the menu bar), in every item the command table lists for a menu and in the menus the
// frame builds for an installer.
TEST_F(MainFrameTest, NoTwoItemsOfAMenuShareAMnemonic)
{
  const auto unique = [](const QStringList& texts, const QString& where) {
    std::map<QChar, QString> seen;
    for (const QString& text : texts) {
      const int at = QString(text).replace(QStringLiteral("&&"), QStringLiteral("__")).indexOf(QLatin1Char('&'));
      if (at < 0 || at + 1 >= text.size()) {
        ADD_FAILURE() << where.toStdString() << ": no mnemonic in " << text.toStdString();
        continue;
      }
      const QChar key = text[at + 1].toLower();
      const auto [it, fresh] = seen.emplace(key, text);
      EXPECT_TRUE(fresh) << where.toStdString() << ": " << it->second.toStdString() << " and " << text.toStdString();
    }
  };
  QStringList titles;
  for (const quarn::shell::MenuDefinition& menu : quarn::shell::MainMenu()) {
    const QString title = quarn::shell::ResourceTableText(u"MENU", 100, static_cast<UINT>(menu.titleId));
    titles << title;
    QStringList items;
    for (int id : menu.items)
      if (id != 0)
        items << quarn::shell::ResourceTableText(u"MENU", 100, static_cast<UINT>(id)).section(QLatin1Char('\t'), 0, 0);
    EXPECT_GE(items.size(), 2) << title.toStdString();
    unique(items, title);
  }
  unique(titles, QStringLiteral("menu bar"));

  CMainFrame& f = MakeFrame();
  ASSERT_EQ(f.menuBar()->actions().size(), 5);
  for (QAction* title : f.menuBar()->actions()) {
    QStringList items;
    for (QAction* action : title->menu()->actions())
      if (!action->isSeparator() && action->isVisible())
        items << action->text();
    unique(items, title->text());
  }
}

TEST_F(MainFrameTest, MenusForAUserLevelAccountAndLogOff)
{
  LogOn(LOGON_RIGHT_USER, LOGON_LEVEL_USER);
  CMainFrame& f = MakeFrame();
  QMenu* file = f.menuBar()->actions().at(0)->menu();
  ASSERT_NE(file, nullptr);
  QStringList items;
  for (QAction* action : file->actions())
    items << (action->isSeparator() ? QString("-") : action->data().toString());
  EXPECT_EQ(items.join(' '), "57601 57603 - 32000 32006 34003 - 34046 34050 - 32007 - 57607 57609 - 32009 - 32001");
  EXPECT_TRUE(f.Action(ID_LOG_OFF)->text().endsWith(" Ann"));
  f.Action(ID_LOG_OFF)->trigger();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !f.isVisible(); }, 10000));
  EXPECT_TRUE(logOff);
  EXPECT_TRUE(f.IsLoggingOff());
}

}  // namespace

// The network settings command: Cancel ends it; after Finish without readers the question
// decides, and after a Yes the wizard opens again until readers are found or No is said.
TEST_F(MainFrameTest, NetworkSettingsAskUntilReadersAreFoundOrTheOperatorStops)
{
  CMainFrame& f = MakeFrame();
  std::deque<int> networkResults;
  launcher.handler = [&](const DialogRequest& request) {
    if (request.id != DialogId::NetworkSettingsWizard)
      return 1;
    const int result = networkResults.front();
    networkResults.pop_front();
    return result;
  };
  auto runs = [this](DialogId id) {
    return std::count_if(launcher.requests.begin(), launcher.requests.end(),
                         [id](const DialogRequest& r) { return r.id == id; });
  };

  networkResults = {0};
  EXPECT_EQ(f.Dispatch(ID_NETWORK_SETTINGS, 0, CommandSource::Menu), 1);
  EXPECT_EQ(runs(DialogId::NetworkSettingsWizard), 1);
  EXPECT_EQ(runs(DialogId::ConfigurationWizard), 0);
  EXPECT_TRUE(messageBox.calls.empty());

  launcher.requests.clear();
  networkResults = {1, 0, 1};
  messageBox.answers = {MessageAnswer::Yes, MessageAnswer::No};
  f.Dispatch(ID_NETWORK_SETTINGS, 0, CommandSource::Menu);
  EXPECT_EQ(runs(DialogId::NetworkSettingsWizard), 3);
  EXPECT_EQ(runs(DialogId::ConfigurationWizard), 2);
  EXPECT_EQ(messageBox.TextIds(), (std::vector<UINT>{4014, 4014}));
  EXPECT_TRUE(networkResults.empty());
}

TEST_F(MainFrameTest, RenamingTheReaderRenamesItsLocationAndCaption)
{
  auto& bus = AddBus(3, {1});
  bus.Update(1, [](quarn::sim::CSimReader& r) {
    r.name = "Office";
    r.installerPin = 1111;
  });
  context.api = Connect({3});
  {
    CReaderInfo record(Reader(3, 1), 0);
    record.SetPassword(2, 1111);
    ASSERT_TRUE(record.Save());
  }
  CMainFrame& f = MakeFrame();
  CReaderViewAdvanced& view = *f.GetReaderView();
  QComboBox* locations = view.findChild<QComboBox*>("locations");
  const auto readerEntry = [&]() -> int {
    const auto entries = view.Locations();
    for (size_t i = 0; i < entries.size(); ++i)
      if (entries[i].kind == 4098)
        return static_cast<int>(i);
    return -1;
  };
  ASSERT_GE(readerEntry(), 0);
  locations->setCurrentIndex(readerEntry());
  ASSERT_EQ(context.currentReader, view.ListedReaders().at(0));
  EXPECT_TRUE(f.GetCaptionBar()->Text().startsWith("Office"));

  // The name dialog as the program opens it, answered with a new name.
  launcher.handler = [&](const DialogRequest& request) {
    if (request.id != DialogId::ChangeReaderName)
      return 0;
    CChangeReaderNameDlg dialog(context, request.reader, &f);
    dialog.findChild<QLineEdit*>("nameEdit")->setText("Lobby");
    dialog.show();
    QTest::mouseClick(dialog.findChild<QPushButton*>("okButton"), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog.isVisible(); }, 30000));
    return dialog.result();
  };
  f.Dispatch(ID_READER_CHANGE_NAME, 0, CommandSource::Menu);
  std::string simName;
  bus.Update(1, [&](quarn::sim::CSimReader& r) { simName = r.name; });
  EXPECT_EQ(simName, "Lobby");
  EXPECT_EQ(view.Locations().at(static_cast<size_t>(readerEntry())).text.toStdString(), "Lobby");
  EXPECT_EQ(locations->itemText(locations->currentIndex()).toStdString(), "Lobby");
  EXPECT_TRUE(f.GetCaptionBar()->Text().startsWith("Lobby")) << f.GetCaptionBar()->Text().toStdString();
}
namespace {

// The clear commands open their dialog only once the current reader's session serves the
// account's level: a session an installer left is replaced by the user's own logon first,
// and a reader that cannot be logged on gets no clear dialog.
TEST_F(MainFrameTest, ClearCommandsAdmitTheCurrentReaderAtTheAccountsLevelFirst)
{
  AddBus(3, {1});
  Sim(1, [](quarn::sim::CSimReader& r) { r.userPin = 2222; });
  context.api = Connect({3});
  LogOn(LOGON_RIGHT_USER, LOGON_LEVEL_USER);
  {
    CReaderInfo stored(Reader(3, 1), 0);
    stored.SetPassword(llUser, 2222);
    stored.Save();
  }
  CMainFrame& f = MakeFrame();
  CReaderViewAdvanced* view = f.GetReaderView();
  view->SetViewMode(1);
  view->Refresh(false, false);
  ASSERT_TRUE(view->SelectLocation(4098));
  CReaderInfo* current = context.currentReader;
  ASSERT_TRUE(current && current->GetReader());
  ELogonLevel levelSeen = llUnknown;
  launcher.handler = [&](const DialogRequest& request) {
    if (request.id == DialogId::ClearDatabase)
      current->GetReader()->get_LogonLevel(&levelSeen);
    return 2;
  };
  const auto clearRequests = [&] {
    return std::count_if(launcher.requests.begin(), launcher.requests.end(),
                         [](const DialogRequest& r) { return r.id == DialogId::ClearDatabase; });
  };
  const auto installerLeftIt = [&] {
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(S_OK, current->GetReader()->Logon(llInstaller, 0, VARIANT_TRUE, &ok));
    ASSERT_EQ(ok, VARIANT_TRUE);
  };
  for (int command : {ID_READER_CLEAR_EVENT_LOG, ID_READER_CLEAR_USER_DATABASE, ID_READER_REMOVE_INVALID_USERS}) {
    SCOPED_TRACE(command);
    installerLeftIt();
    launcher.requests.clear();
    levelSeen = llUnknown;
    f.Dispatch(command, 0, CommandSource::Menu);
    ASSERT_TRUE(Until([&] { return clearRequests() == 1; }));
    EXPECT_EQ(levelSeen, llUser);
  }
  // Without a user code and with the logon dialog cancelled, no clear dialog opens.
  installerLeftIt();
  current->ClearPassword(llUser);
  launcher.requests.clear();
  f.Dispatch(ID_READER_CLEAR_USER_DATABASE, 0, CommandSource::Menu);
  ASSERT_TRUE(Until([&] { return !launcher.requests.empty(); }));
  EXPECT_EQ(launcher.requests.front().id, DialogId::ReaderLogon);
  EXPECT_EQ(clearRequests(), 0);
}

// The reader's information page counts its users: after a command that may add or remove
// users it is drawn again; any other view is left alone.
TEST_F(MainFrameTest, UserCommandsDrawTheInformationPageAgain)
{
  AddBus(3, {1});
  context.api = Connect({3});
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(S_OK, Reader(3, 1)->Logon(llInstaller, 0, VARIANT_FALSE, &ok));
  CReaderInfo current(Reader(3, 1), 0);
  context.currentReader = &current;
  CMainFrame& f = MakeFrame();
  CReaderViewAdvanced* view = f.GetReaderView();
  view->SetViewMode(1);
  view->Refresh(false, false);
  ASSERT_TRUE(view->SelectLocation(4098));
  ASSERT_TRUE(view->SelectView(4098, -1));
  ASSERT_EQ(view->GetCurrentView(nullptr), 4098);
  FakePane pane;
  activePane = &pane;
  const auto refreshes = [&pane] {
    return std::count(pane.done.begin(), pane.done.end(), std::pair{int(pcRefresh), 0});
  };
  for (int command : {ID_ADD_USER, ID_REMOVE_USER, ID_TRANSFER_SETTINGS, ID_READER_REMOVE_INVALID_USERS}) {
    pane.done.clear();
    f.Dispatch(command, 0, CommandSource::Menu);
    EXPECT_EQ(refreshes(), 1) << command;
    ASSERT_FALSE(pane.done.empty());
    EXPECT_EQ(pane.done.back(), std::pair(int(pcRefresh), 0)) << command;  // after the dialog
  }
  view->SelectView(4114, -1);
  ASSERT_NE(view->GetCurrentView(nullptr), 4098);
  pane.done.clear();
  f.Dispatch(ID_ADD_USER, 0, CommandSource::Menu);
  EXPECT_EQ(refreshes(), 0);
  activePane = nullptr;
  context.currentReader = nullptr;
}

}  // namespace
