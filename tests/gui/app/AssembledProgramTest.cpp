// The assembled program, wired as its entry wires it, on three simulated readers with an
// installer-level administrator logged on: every command of the menus and the toolbar,
// every task of the pages' task panes and every command link of the pages opens its
// window, changes its state or is disabled by its rule; a dialog request nobody answers is
// caught.
#include "AssembledProgram.h"
#include "EventLoopWaits.h"
#include "gui/panes/PageEvents.h"
#include "gui/panes/PageUsers.h"

#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/frame/CommandTable.h"
#include "gui/shell/frame/TaskPane.h"
#include "gui/shell/html/HTMLView.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDesktopServices>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QToolBar>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace quarn::test {
namespace {

using namespace quarn::shell;

// Takes the addresses the program opens with the desktop's handler.
class UrlRecorder : public QObject {
  Q_OBJECT
public:
  std::vector<QUrl> opened;
public slots:
  void Open(const QUrl& url) { opened.push_back(url); }
};

// What a command does on the first reader's information page.
struct Effect {
  enum Kind { Dialog, Window, State, Disabled, Closes } kind = Disabled;
  std::optional<DialogId> dialog;      // Dialog: the dialog requested
  QString window;                      // Dialog, Window: the class of the modal window that opens
  std::intptr_t flags[3] = {0, 0, 0};  // Dialog: the request's flags
  std::function<bool()> changed;       // State: true once the state changed
  std::function<void()> prepare;       // run before the command
};

class CommandsTest : public AssembledProgramTest {
protected:
  // A flag that carries an object of the frame (such as the search criteria): any non-null value.
  static constexpr std::intptr_t kObject = -2;
  Effect Opens(DialogId id, const char* window, std::intptr_t f0 = 0, std::intptr_t f1 = 0, std::intptr_t f2 = 0)
  {
    Effect e;
    e.kind = Effect::Dialog;
    e.dialog = id;
    e.window = QString::fromLatin1(window);
    e.flags[0] = f0;
    e.flags[1] = f1;
    e.flags[2] = f2;
    return e;
  }
  static Effect Shows(const char* window)
  {
    Effect e;
    e.kind = Effect::Window;
    e.window = QString::fromLatin1(window);
    return e;
  }
  static Effect Changes(std::function<bool()> changed, std::function<void()> prepare = {})
  {
    Effect e;
    e.kind = Effect::State;
    e.changed = std::move(changed);
    e.prepare = std::move(prepare);
    return e;
  }
  static Effect Disabled() { return Effect{}; }
  static Effect Closes()
  {
    Effect e;
    e.kind = Effect::Closes;
    return e;
  }

  QTextBrowser* Page() const
  {
    return mainFrame->GetContentWindow()->findChild<QTextBrowser*>(QStringLiteral("htmlView"));
  }
  int DoorOpenings(BYTE address)
  {
    int n = 0;
    bus->Update(address, [&n](quarn::sim::CSimReader& r) { n = r.control.doorOpenings; });
    return n;
  }

  // The expected effect of each command of the menus and the toolbar, issued on the first
  // reader's information page. Time schemes are not in use.
  std::map<int, Effect> Expected()
  {
    const int doors = DoorOpenings(1);
    const size_t fileRequests = files.requests.size();
    std::map<int, Effect> e;
    e[ID_FILE_OPEN] = Changes([this, fileRequests] {
      return files.requests.size() == fileRequests + 1 && files.requests.back().kind == FileDialogRequest::Kind::Open;
    });
    e[ID_FILE_SAVE] = Changes([this, fileRequests] {
      return files.requests.size() == fileRequests + 1 && files.requests.back().kind == FileDialogRequest::Kind::Save;
    });
    e[ID_ACCOUNTS] = Opens(DialogId::AccountList, "quarn::shell::CLogonAccountsDlg");
    e[ID_ADD_USER] = Opens(DialogId::AddUserWizard, "CAddUserWizard");
    e[ID_REMOVE_USER] = Opens(DialogId::RemoveUserWizard, "CRemoveUserWizard");
    e[ID_CREATE_USER_DATABASE] = Opens(DialogId::CreateUserDatabase, "quarn::panes::CCreateUserDatabaseDlg");
    e[ID_CREATE_TIME_SCHEME] = Disabled();  // time schemes not in use
    e[ID_REMOVE_TIME_SCHEME] = Disabled();  // the page has no time scheme
    e[ID_NETWORK_SETTINGS] = Opens(DialogId::NetworkSettingsWizard, "CNetworkSettingsWizard");
    e[ID_CONFIG_WIZARD] = Opens(DialogId::ConfigurationWizard, "CConfigurationWizard");
    e[ID_TRANSFER_SETTINGS] = Opens(DialogId::TransferSettingsWizard, "CTransferSettingsWizard");
    e[ID_UPLOAD_FIRMWARE] = Opens(DialogId::UploadFirmwareWizard, "CUploadFirmwareWizard");
    e[ID_FILE_PRINT] = Shows("QPrintDialog");
    e[ID_FILE_PRINT_PREVIEW] = Shows("quarn::shell::CPrintPreviewDlg");
    e[ID_LOG_OFF] = Closes();
    e[ID_APP_EXIT] = Closes();
    e[ID_EDIT_CUT] = Disabled();  // nothing selected in the page
    e[ID_EDIT_COPY] = Disabled();
    e[ID_EDIT_PASTE] = Disabled();
    e[ID_DELETE] = Disabled();
    e[ID_EDIT_FIND] = Opens(DialogId::Find, "quarn::panes::CFindDlg", 0, kObject);
    e[ID_SCAN_READERS] = Opens(DialogId::ConfigurationWizard, "CConfigurationWizard", 1);
    e[ID_VIEW_TOOLBAR] = Changes([this] { return mainFrame->GetToolBar()->isHidden(); });
    e[ID_VIEW_STATUS_BAR] = Changes([this] { return mainFrame->statusBar()->isHidden(); });
    e[ID_VIEW_FOLDER_BAR] = Changes(
        [this] { return View().ViewMode() == 2 && mainFrame->Action(ID_VIEW_FOLDER_BAR)->isChecked(); },
        [this] { View().SetViewMode(1); });
    e[ID_VIEW_TREE] = Changes([this] { return View().ViewMode() == 1 && mainFrame->Action(ID_VIEW_TREE)->isChecked(); },
                              [this] { View().SetViewMode(2); });
    e[ID_VIEW_GROUPS] = Disabled();  // a page shows no user groups
    e[ID_VIEW_WELCOME_PAGE] = Changes([this] { return View().SelectedLocationKind() == 80; });
    e[ID_VIEW_SEARCH_RESULTS] = Changes([this] { return View().SelectedLocationKind() == 81; });
    e[ID_VIEW_REFRESH] = Changes([this] { return !Page()->toPlainText().contains(QLatin1String("MARKER")); },
                                 [this] { Page()->append(QStringLiteral("MARKER")); });
    e[ID_VIEW_OPTIONS] = Opens(DialogId::Options, "quarn::panes::COptionsDlg");
    e[ID_READER_CHANGE_NAME] = Opens(DialogId::ChangeReaderName, "CChangeReaderNameDlg");
    e[ID_READER_SET_DATE] = Opens(DialogId::ReaderTime, "CReaderTimeDlg");
    e[ID_READER_HOLIDAYS] = Opens(DialogId::ReaderHolidays, "CReaderHolidaysDlg");
    e[ID_READER_LOCATE] = Changes([this] {
      return program->Context().currentReader->GetLocateState() == 1 &&
             mainFrame->Action(ID_READER_LOCATE)->isChecked();
    });
    e[ID_READER_OPEN_DOOR] = Changes([this, doors] { return DoorOpenings(1) == doors + 1; });
    e[ID_OPEN_DOOR_BUTTON] = Changes([this, doors] { return DoorOpenings(1) == doors + 1; });
    e[ID_READER_RESET] = Opens(DialogId::ResetReader, "CResetReaderDlg", 0, 0);
    e[ID_READER_ACTIVATE_BOOTLOADER] = Opens(DialogId::ResetReader, "CResetReaderDlg", 0, 1);
    e[ID_READER_CLEAR_USER_DATABASE] = Opens(DialogId::ClearDatabase, "CDlgClearDatabase", 1, 1, 0);
    e[ID_READER_REMOVE_INVALID_USERS] = Opens(DialogId::ClearDatabase, "CDlgClearDatabase", 1, 1, 1);
    e[ID_READER_CLEAR_EVENT_LOG] = Opens(DialogId::ClearDatabase, "CDlgClearDatabase", 0, 1, 0);
    e[ID_READER_CHANGE_ADDRESS] = Opens(DialogId::SetAddress, "CSetAddressDlg");
    e[ID_READER_FILE_SYSTEM] = Opens(DialogId::FileSystem, "CFileSystemDlg", 255);
    e[ID_READER_OPERATIONAL_LEVEL] = Opens(DialogId::SwitchLevel, "CSwitchLevelDlg");
    e[ID_READER_CONFIGURATION] = Opens(DialogId::ReaderConfiguration, "CReaderConfigurationDlg");
    e[ID_HELP_VISIT] = Changes(
        [this] { return urls.opened.size() == 1 && urls.opened[0] == QUrl("https://quarn.example/"); });
    e[ID_HELP_ABOUT] = Opens(DialogId::About, "quarn::shell::CAboutDlg");
    // Back goes to the page shown before the reader's; forward comes back to it.
    e[ID_NAVIGATE_BACK] = Changes([this] { return View().GetCurrentView(nullptr) != 4098; },
                                  [this] {
                                    View().SelectView(4146, -1);
                                    ASSERT_TRUE(ShowReaderPage());
                                  });
    e[ID_NAVIGATE_FORWARD] = Changes([this] { return View().GetCurrentView(nullptr) == 4098; },
                                     [this] {
                                       View().SelectView(4146, -1);
                                       ASSERT_TRUE(ShowReaderPage());
                                       View().Navigate(navBack);
                                       mainFrame->UpdateCommandStates();
                                     });
    return e;
  }

  // Checks what one command did; where says which command and from where.
  void CheckEffect(const Effect& effect, size_t requestsBefore, size_t windowsBefore, const std::string& where)
  {
    SCOPED_TRACE(where);
    const auto& requests = launcher->requests;
    const auto& windows = closer->seen;
    switch (effect.kind) {
    case Effect::Dialog: {
      ASSERT_GT(requests.size(), requestsBefore) << "no dialog was requested";
      const DialogRequest& request = requests[requestsBefore].request;
      EXPECT_EQ(request.id, *effect.dialog);
      for (int i = 0; i < 3; ++i) {
        if (effect.flags[i] == kObject)
          EXPECT_NE(request.flags[i], 0) << "flag " << i;
        else
          EXPECT_EQ(request.flags[i], effect.flags[i]) << "flag " << i;
      }
      ASSERT_GT(windows.size(), windowsBefore) << "no window opened";
      EXPECT_EQ(windows[windowsBefore].window, effect.window);
      break;
    }
    case Effect::Window:
      ASSERT_GT(windows.size(), windowsBefore) << "no window opened";
      EXPECT_EQ(windows[windowsBefore].window, effect.window);
      break;
    case Effect::State:
      EXPECT_TRUE(QTest::qWaitFor(effect.changed, 10000)) << "the state did not change";
      break;
    case Effect::Disabled:
    case Effect::Closes:
      break;
    }
  }

  UrlRecorder urls;
};

TEST_F(CommandsTest, EveryDialogAndPaneIsPluggedAndAnUnpluggedRequestIsCaught)
{
  EXPECT_TRUE(program->Dialogs().Unplugged().empty());
  for (PaneKind kind :
       {PaneKind::HtmlView, PaneKind::Events, PaneKind::Users, PaneKind::Parameters, PaneKind::TimeSchemes})
    EXPECT_TRUE(program->Panes().Has(kind)) << static_cast<int>(kind);

  // A table without a dialog answers -1 and reports the request.
  CDialogTable empty;
  std::vector<DialogId> reported;
  empty.SetMissingHandler([&reported](DialogId id) { reported.push_back(id); });
  DialogRequest request;
  request.id = DialogId::AccountList;
  EXPECT_EQ(empty.Run(nullptr, request), -1);
  EXPECT_EQ(reported, std::vector<DialogId>{DialogId::AccountList});
  EXPECT_EQ(empty.Unplugged().size(), static_cast<size_t>(DialogId::Count));
}

TEST_F(CommandsTest, EveryMenuAndToolbarCommandOpensItsWindowChangesItsStateOrIsDisabled)
{
  QDesktopServices::setUrlHandler(QStringLiteral("https"), &urls, "Open");
  struct Restore {
    ~Restore() { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }
  } restore;

  // The commands in menu order, then the toolbar's own; the two that close the window last.
  std::vector<int> commands;
  for (const MenuDefinition& menu : MainMenu())
    for (int id : menu.items)
      if (id && id != ID_APP_EXIT && id != ID_LOG_OFF)
        commands.push_back(id);
  for (int id : ToolbarButtons())
    if (id && std::find(commands.begin(), commands.end(), id) == commands.end())
      commands.push_back(id);

  for (int id : commands) {
    const std::string where = "command " + std::to_string(id);
    SCOPED_TRACE(where);
    ASSERT_TRUE(ShowReaderPage());
    std::map<int, Effect> expected = Expected();
    ASSERT_TRUE(expected.count(id)) << "the table names every command";
    const Effect& effect = expected[id];
    if (effect.prepare)
      effect.prepare();
    mainFrame->UpdateCommandStates();
    // The menu's item where the command has one, else the toolbar's button.
    QAction* action = mainFrame->Action(id);
    ASSERT_NE(action, nullptr);
    const QList<QObject*> holders = action->associatedObjects();
    const bool inMenu = std::any_of(holders.begin(), holders.end(),
                                    [](QObject* o) { return qobject_cast<QMenu*>(o) != nullptr; });
    const bool inToolbar = std::find(ToolbarButtons().begin(), ToolbarButtons().end(), id) != ToolbarButtons().end();
    EXPECT_TRUE(inMenu || inToolbar);
    if (effect.kind == Effect::Disabled) {
      EXPECT_FALSE(action->isEnabled());
      continue;
    }
    ASSERT_TRUE(action->isEnabled());
    const size_t requests = launcher->requests.size(), windows = closer->seen.size();
    action->trigger();
    QCoreApplication::processEvents();
    CheckEffect(effect, requests, windows, where);
    // A toggled state goes back, so the next command finds the window as it was.
    if (id == ID_VIEW_TOOLBAR || id == ID_VIEW_STATUS_BAR || id == ID_READER_LOCATE)
      action->trigger();
  }
  EXPECT_FALSE(mainFrame->GetToolBar()->isHidden());
  EXPECT_EQ(program->Context().currentReader->GetLocateState(), 0);

  // The Options caption is its text, and the menu opens the first page.
  const auto options = std::find_if(launcher->requests.begin(), launcher->requests.end(),
                                    [](const auto& r) { return r.request.id == DialogId::Options; });
  ASSERT_NE(options, launcher->requests.end());
  const auto optionsWindow = std::find_if(closer->seen.begin(), closer->seen.end(), [](const auto& seen) {
    return seen.window == QLatin1String("quarn::panes::COptionsDlg");
  });
  ASSERT_NE(optionsWindow, closer->seen.end());
  EXPECT_EQ(optionsWindow->title, ResourceString(8500));
  EXPECT_FALSE(optionsWindow->title.isEmpty());
  EXPECT_EQ(optionsWindow->page, 0);

  // Log off and exit close the window; only log off asks for another logon.
  mainFrame->Action(ID_LOG_OFF)->trigger();
  EXPECT_TRUE(QTest::qWaitFor([this] { return !frame->isVisible(); }, 60000));
  EXPECT_TRUE(logOff);
  OpenFrame();
  mainFrame->Action(ID_APP_EXIT)->trigger();
  EXPECT_TRUE(QTest::qWaitFor([this] { return !frame->isVisible(); }, 60000));
  EXPECT_FALSE(logOff);
  EXPECT_TRUE(missing.empty());
}

TEST_F(CommandsTest, EveryTaskAndLinkOfThePagesOpensItsWindow)
{
  const std::map<int, Effect> expected = Expected();
  // The page's own checks of an argument: the options page and the find page they open.
  struct Shown {
    std::function<bool()> show;
    const char* page;
  };
  const std::vector<Shown> pages = {
      {[this] { return View().SelectedLocationKind() == 80 || View().SelectLocation(80); }, "Welcome"},
      {[this] {
         return (View().SelectedLocationKind() == 8193 || SelectLocationEntry(8193)) &&
                (View().GetCurrentView(nullptr) == 8259 || View().SelectView(8259, -1));
       },
       "NetworkInfo"},
      {[this] { return ShowReaderPage(); }, "ReaderInfo"},
      {[this] { return View().SelectedLocationKind() == 81 || View().SelectLocation(81); }, "SearchResults"},
  };
  std::set<std::pair<int, qintptr>> linksFollowed;
  int tasksClicked = 0;
  // The command links of a document, in their order.
  const auto commandLinks = [](const QTextDocument& document) {
    std::vector<QUrl> links;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
      for (auto it = block.begin(); !it.atEnd(); ++it)
        if (it.fragment().charFormat().isAnchor() && it.fragment().charFormat().anchorHref().startsWith("command:"))
          links.push_back(QUrl(it.fragment().charFormat().anchorHref()));
    return links;
  };
  // The HTML view has shown its page whole (its scripts read the readers on a worker, and a
  // page of many tables comes in parts; a dialog that a task or link opened may have had the
  // page read again).
  auto pageRead = [this] {
    return QTest::qWaitFor(
        [this] {
          auto* html = dynamic_cast<CHTMLView*>(mainFrame->GetActivePane());
          return !html || (!html->IsReading() && !html->IsFilling());
        },
        20000);
  };
  for (const Shown& pageShown : pages) {
    SCOPED_TRACE(pageShown.page);
    const Shown shown{[&] { return pageShown.show() && pageRead(); }, pageShown.page};
    // Tasks: a click on each link of the task pane.
    ASSERT_TRUE(shown.show());
    CTaskPane* tasks = mainFrame->GetTaskPaneWidget();
    ASSERT_EQ(tasks->GetPaneCount(), 1);
    for (int task = 0; !tasks->TaskRect(0, task).isNull(); ++task) {
      ASSERT_TRUE(shown.show());
      const size_t requests = launcher->requests.size(), windows = closer->seen.size(),
                   fileRequests = files.requests.size();
      QTest::mouseClick(tasks, Qt::LeftButton, {}, tasks->TaskRect(0, task).center());
      ASSERT_TRUE(QTest::qWaitFor(
          [&] { return launcher->requests.size() > requests || files.requests.size() > fileRequests; }, 10000))
          << "task " << task << " did nothing";
      ++tasksClicked;
      if (files.requests.size() > fileRequests)
        continue;  // save the results: the file dialog
      const DialogRequest& request = launcher->requests[requests].request;
      ASSERT_GT(closer->seen.size(), windows) << "task " << task << " opened no window";
      // The network page's task opens the options at the communication page, the search
      // page's second find task at the user search.
      if (request.id == DialogId::Options) {
        EXPECT_EQ(closer->seen[windows].page, QLatin1String(shown.page) == "NetworkInfo" ? 2 : 0);
        EXPECT_EQ(closer->seen[windows].title, ResourceString(8500));
      }
      if (request.id == DialogId::Find) {
        EXPECT_EQ(closer->seen[windows].page, request.flags[0]);
      }
    }

    // Links of the page: a click on each command link.
    ASSERT_TRUE(shown.show());
    for (const QUrl& link : commandLinks(*Page()->document())) {
      const QStringList parts = link.path().split(QLatin1Char('/'));
      const int id = parts.value(0).toInt();
      const qintptr argument = parts.value(1).toLongLong();
      if (!linksFollowed.insert({id, argument}).second)
        continue;
      SCOPED_TRACE(link.toString().toStdString());
      ASSERT_TRUE(shown.show());
      // The link's place in the page, found again in the page shown now.
      QTextCursor cursor;
      for (QTextBlock block = Page()->document()->begin(); block.isValid() && cursor.isNull(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
          if (it.fragment().charFormat().anchorHref() == link.toString()) {
            cursor = QTextCursor(Page()->document());
            cursor.setPosition(it.fragment().position() + 1);
            break;
          }
      ASSERT_FALSE(cursor.isNull());
      Page()->ensureCursorVisible();
      const QPoint at = Page()->cursorRect(cursor).center() - QPoint(2, 0);
      const size_t requests = launcher->requests.size(), windows = closer->seen.size();
      QTest::mouseClick(Page()->viewport(), Qt::LeftButton, {}, at);
      ASSERT_TRUE(expected.count(id));
      // A link's argument is the request's first flag (the options' start page).
      Effect effect = expected.at(id);
      if (argument)
        effect.flags[0] = argument;
      ASSERT_TRUE(QTest::qWaitFor([&] { return launcher->requests.size() > requests; }, 10000))
          << "the link did nothing";
      CheckEffect(effect, requests, windows, link.toString().toStdString());
      if (id == ID_VIEW_OPTIONS) {
        EXPECT_EQ(closer->seen[windows].page, argument);
      }
    }
  }
  EXPECT_EQ(tasksClicked, 5 + 1 + 6 + 3);
  // The pages' links: the options' communication page, the configuration wizard, and the
  // reader's name, clock, firmware, address and file system.
  for (const auto& link :
       {std::pair<int, qintptr>{32201, 2}, {34048, 0}, {34034, 0}, {32300, 0}, {32008, 0}, {32304, 0}, {32305, 0}})
    EXPECT_TRUE(linksFollowed.count(link)) << link.first << "/" << link.second;
  EXPECT_TRUE(missing.empty());
}

TEST_F(CommandsTest, AtUserLevelTheReadersPageOffersOnlyTheTasksItsMenusOffer)
{
  // The installer's commands (address, level, file system) are neither in the menus nor among
  // the reader page's tasks at user level; every task listed is one the account may run.
  struct Case {
    DWORD level;
    std::set<QString> tasks;
  } cases[] = {
      {LOGON_LEVEL_USER, {ResourceString(11015), ResourceString(11016), ResourceString(11020)}},
      {LOGON_LEVEL_INSTALLER,
       {ResourceString(11015), ResourceString(11016), ResourceString(11017), ResourceString(11018),
        ResourceString(11019), ResourceString(11020)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    program->Context().currentAccount->SetLevel(c.level);
    // The readers logged on at the account's level (a user-level account does not use an
    // installer's session).
    const bool user = c.level == LOGON_LEVEL_USER;
    for (BYTE address : {1, 2, 3}) {
      bus->Update(address, [](quarn::sim::CSimReader& r) { r.userPin = 1234; });
      VARIANT_BOOL ok = VARIANT_FALSE;
      ASSERT_EQ(
          S_OK,
          Reader(kPort, address)->Logon(user ? llUser : llInstaller, user ? 1234 : kInstallerPin, VARIANT_FALSE, &ok));
      ASSERT_EQ(ok, VARIANT_TRUE);
    }
    OpenFrame();
    ASSERT_TRUE(ShowReaderPage());
    CTaskPane* tasks = mainFrame->GetTaskPaneWidget();
    ASSERT_EQ(tasks->GetPaneCount(), 1);
    std::set<QString> shown;
    for (int task = 0; !tasks->TaskText(0, task).isEmpty(); ++task)
      shown.insert(tasks->TaskText(0, task));
    EXPECT_EQ(shown, c.tasks);
    for (int id : {ID_READER_CHANGE_ADDRESS, ID_READER_OPERATIONAL_LEVEL}) {
      const QList<QObject*> holders = mainFrame->Action(id)->associatedObjects();
      const bool inMenu = std::any_of(holders.begin(), holders.end(),
                                      [](QObject* o) { return qobject_cast<QMenu*>(o) != nullptr; });
      EXPECT_EQ(inMenu, c.level == LOGON_LEVEL_INSTALLER) << id;
    }
  }
  EXPECT_TRUE(missing.empty());
}

TEST_F(CommandsTest, TheDataPanesOfAReaderAreThereAndEachOfTheirTasksAnswers)
{
  // A reader's users, events and parameters: each a pane of its own, and each task of its
  // task pane opens a dialog, a file dialog or a message, or is drawn grey while its command
  // cannot run and then does nothing. The readers hold no events: nothing to export.
  const std::set<std::pair<int, int>> greyed = {{4148, 1}};
  int finds = 0;
  for (int view : {4114, 4148, 4161}) {
    SCOPED_TRACE(view);
    auto show = [&] {
      ASSERT_TRUE(ShowReaderPage());
      ASSERT_TRUE(View().SelectView(view, -1));
      CPaneBase* pane = View().ActivePane();
      ASSERT_NE(pane, nullptr);
      EXPECT_EQ(dynamic_cast<CHTMLView*>(pane), nullptr) << "a stand-in page";
      // The users and events panes ask their reader on a worker; their tasks follow the read.
      ASSERT_TRUE(QTest::qWaitFor(
          [&] {
            if (auto* users = dynamic_cast<quarn::panes::CPageUsers*>(pane))
              return !users->IsReadPending();
            if (auto* events = dynamic_cast<CPageEvents*>(pane))
              return !events->ReadPending();
            return true;
          },
          20000));
      mainFrame->UpdateCommandStates();  // as the idle pass does
    };
    show();
    CTaskPane* tasks = mainFrame->GetTaskPaneWidget();
    ASSERT_GE(tasks->GetPaneCount(), 1);
    int clicked = 0;
    for (int task = 0; !tasks->TaskRect(0, task).isNull(); ++task) {
      SCOPED_TRACE(task);
      show();
      const size_t requests = launcher->requests.size(), windows = closer->seen.size(),
                   fileRequests = files.requests.size(), messageCalls = messages.calls.size();
      auto answered = [&] {
        return launcher->requests.size() > requests || closer->seen.size() > windows ||
               files.requests.size() > fileRequests || messages.calls.size() > messageCalls;
      };
      const bool enabled = tasks->IsTaskEnabled(0, task);
      EXPECT_EQ(!enabled, greyed.count({view, task}) > 0);
      // A task that asks first (the parameters' defaults and save) is cancelled there.
      messages.answers = {MessageAnswer::Cancel};
      QTest::mouseClick(tasks, Qt::LeftButton, {}, tasks->TaskRect(0, task).center());
      if (!enabled) {
        // A task posts what it runs; once the events posted by the click are through,
        // nothing of a grey task has happened.
        ASSERT_TRUE(quarn::test::RunPostedEvents());
        EXPECT_FALSE(answered()) << "a grey task ran";
        continue;
      }
      EXPECT_TRUE(QTest::qWaitFor(answered, 10000)) << "the task did nothing";
      ++clicked;
      // The users pane's find opens at the user search.
      if (launcher->requests.size() > requests && launcher->requests[requests].request.id == DialogId::Find) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return closer->seen.size() > windows; }, 10000));
        EXPECT_EQ(closer->seen[windows].page, view == 4114 ? 1 : 0);
        ++finds;
      }
    }
    EXPECT_GE(clicked, 2);
  }
  EXPECT_GE(finds, 1);
  EXPECT_TRUE(missing.empty());
}

TEST_F(CommandsTest, TheTaskPaneScrollsToItsLastTaskInAShortWindow)
{
  ASSERT_TRUE(ShowReaderPage());
  CTaskPane* tasks = mainFrame->GetTaskPaneWidget();
  auto* scroll = mainFrame->findChild<QScrollArea*>(QStringLiteral("taskPaneScroll"));
  ASSERT_NE(scroll, nullptr);
  ASSERT_GT(tasks->GetPaneCount(), 0);
  for (const auto& [height, scrolls] : std::vector<std::pair<int, bool>>{{360, true}, {1000, false}}) {
    mainFrame->resize(900, height);
    QCoreApplication::processEvents();
    SCOPED_TRACE(height);
    // Every section is laid out whole, and what the pane's room does not hold is scrolled to.
    EXPECT_GE(tasks->height(), tasks->minimumHeight());
    EXPECT_EQ(scroll->verticalScrollBar()->maximum() > 0, scrolls);
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), std::max(0, tasks->height() - scroll->viewport()->height()));
  }
}

TEST_F(CommandsTest, FindsKeysWorkWhereverTheFocusIs)
{
  // Ctrl+F and F3 open the Find dialog from the reader's page and from inside each data pane's
  // list, as its toolbar button does.
  for (int view : {4098, 4114, 4148, 4161}) {
    for (const QKeySequence& key : {QKeySequence(Qt::CTRL | Qt::Key_F), QKeySequence(Qt::Key_F3)}) {
      SCOPED_TRACE(testing::Message() << view << " " << key.toString().toStdString());
      ASSERT_TRUE(ShowReaderPage());
      ASSERT_TRUE(View().SelectView(view, -1));
      QWidget* pane = View().ActivePane() ? View().ActivePane()->Window() : nullptr;
      ASSERT_NE(pane, nullptr);
      QWidget* focus = pane->findChild<QAbstractItemView*>();
      if (!focus || !focus->isVisible())
        focus = Page();
      ASSERT_NE(focus, nullptr);
      frame->activateWindow();  // back from the dialog the last key opened
      ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
      focus->setFocus();
      ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == focus; }, 60000));
      const size_t windows = closer->seen.size();
      QTest::keySequence(focus, key);
      EXPECT_TRUE(QTest::qWaitFor(
          [&] {
            for (size_t i = windows; i < closer->seen.size(); ++i)
              if (closer->seen[i].window == QLatin1String("quarn::panes::CFindDlg"))
                return true;
            return false;
          },
          10000))
          << "the key opened no Find dialog";
    }
  }
  EXPECT_TRUE(missing.empty());
}

}  // namespace
}  // namespace quarn::test

#include "AssembledProgramTest.moc"
