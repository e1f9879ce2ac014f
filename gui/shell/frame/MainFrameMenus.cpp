// CMainFrame's menus, tool bar and open-door menu: the actions of the commands (text, help,
// image and keys from the language module), the menus as the account's rights and level
// filter them, the tool bar with its open-door button, and the door menu's readers read on a
// worker.
#include "MainFrame.h"

#include "MenuStyle.h"

#include "gui/shell/startup/AppContext.h"
#include "gui/shell/base/BackgroundCall.h"
#include "gui/shell/base/LogonAccount.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/base/ReaderLogon.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/base/ShellHelpers.h"
#include "gui/shell/TextIds.h"

#include "api/objects/ForEachItem.h"

#include <QAction>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QToolBar>
#include <QToolButton>

#include <string>
#include <utility>
#include <vector>

namespace quarn::shell {

namespace {

// Strip of disabled images. MakeAction reads it and the hot strip with the same image index as the
// normal strip, so the three have to keep their images in the same order.
constexpr UINT IDB_TOOLBAR_DISABLED = 217;
constexpr UINT IDB_TOOLBAR_HOT = 218;
constexpr UINT IDR_MAINFRAME = 100;  // the menu resource
// Both ends of the id range count, hence the 1. The cap keeps the ids that FillDoorMenu hands out
// from running past ID_OPEN_DOOR_LAST.
constexpr int kMaxDoorReaders = ID_OPEN_DOOR_LAST - ID_OPEN_DOOR_FIRST + 1;

// The text after the last line break of a text (a command's short name), or null.
QString ShortCommandText(int id)
{
  // "Opens a file\nOpen" gives "Open". A text without a break gives null, which callers take as
  // having no short name.
  const QString text = ResourceString(static_cast<UINT>(id));
  const int cut = text.lastIndexOf(QLatin1Char('\n'));
  return cut < 0 ? QString() : text.mid(cut + 1);
}

// The text before the first line break (the status-bar help of a command).
QString CommandHelp(int id)
{
  const QString text = ResourceString(static_cast<UINT>(id));
  const int cut = text.indexOf(QLatin1Char('\n'));
  return cut < 0 ? text : text.left(cut);
}

// The first sequence of a list is the action's primary shortcut, the one Qt shows in the menu; the
// second works as well but stays unseen. An empty list means the command has no keys.
QList<QKeySequence> Accelerators(int id)
{
  switch (id) {
  case ID_EDIT_COPY:
    return {QKeySequence(Qt::CTRL | Qt::Key_C), QKeySequence(Qt::CTRL | Qt::Key_Insert)};
  case ID_EDIT_CUT:
    return {QKeySequence(Qt::CTRL | Qt::Key_X), QKeySequence(Qt::SHIFT | Qt::Key_Delete)};
  case ID_EDIT_PASTE:
    return {QKeySequence(Qt::CTRL | Qt::Key_V), QKeySequence(Qt::SHIFT | Qt::Key_Insert)};
  case ID_DELETE:
    return {QKeySequence(Qt::Key_Delete)};
  case ID_EDIT_FIND:
    return {QKeySequence(Qt::CTRL | Qt::Key_F), QKeySequence(Qt::Key_F3)};
  case ID_FILE_OPEN:
    return {QKeySequence(Qt::CTRL | Qt::Key_O)};
  case ID_FILE_SAVE:
    return {QKeySequence(Qt::CTRL | Qt::Key_S)};
  case ID_FILE_PRINT:
    return {QKeySequence(Qt::CTRL | Qt::Key_P)};
  case ID_VIEW_REFRESH:
    return {QKeySequence(Qt::Key_F5)};
  default:
    return {};
  }
}

// Commands that show an on/off state in the menu. CreateActions also connects these to
// UpdateCommandStates.
bool IsCheckable(int id)
{
  return id == ID_VIEW_TOOLBAR || id == ID_VIEW_STATUS_BAR || id == ID_VIEW_FOLDER_BAR || id == ID_VIEW_TREE ||
         id == ID_VIEW_GROUPS || id == ID_READER_LOCATE;
}

}  // namespace

// ---- menus and tool bar -------------------------------------------------------------------

QAction* CMainFrame::MakeAction(int id, bool toolbar)
{
  // The menu resource supplies the text; a command without an entry there, such as one found on
  // the tool bar only, falls back to its short name.
  QString text = ResourceTableText(u"MENU", IDR_MAINFRAME, static_cast<UINT>(id));
  if (text.isEmpty())
    text = ShortCommandText(id);
  // Only the part before the tab is kept: "Copy\tCtrl+C" becomes "Copy". The real keys come from
  // Accelerators, and Qt adds them to the menu item itself.
  auto* action = new QAction(text.section(QLatin1Char('\t'), 0, 0), this);
  // A command can have both a menu and a tool bar action, so the prefix keeps their object names
  // apart.
  action->setObjectName(QStringLiteral("%1%2").arg(toolbar ? "tool" : "cmd").arg(id));
  action->setData(id);
  const QString help = CommandHelp(id);
  action->setStatusTip(help);
  const QString tip = ShortCommandText(id);
  // Without a short name the tip is the menu text less its mnemonic marks: "&Copy" shows as
  // "Copy".
  action->setToolTip(tip.isEmpty() ? action->text().remove(QLatin1Char('&')) : tip);
  action->setCheckable(!toolbar && IsCheckable(id));
  // Only the menu action gets the keys. If the tool bar action held them too, Qt would find the
  // shortcut ambiguous within the window and trigger neither.
  if (!toolbar) {
    const QList<QKeySequence> keys = Accelerators(id);
    if (!keys.isEmpty()) {
      action->setShortcuts(keys);
      action->setShortcutContext(Qt::WindowShortcut);
    }
  }
  const int image = CommandImage(id);
  QList<QPixmap> normal, hot, disabled;
  LoadImageListBitmap(&normal, kToolbarBitmap, 16, 15);
  // A negative index or one past the strip leaves the action without an icon. The hot and disabled
  // strips are tested separately, so a shorter one merely leaves that mode to Qt's own derivation
  // from the normal image.
  if (image >= 0 && image < normal.size()) {
    LoadImageListBitmap(&hot, IDB_TOOLBAR_HOT, 16, 15);
    LoadImageListBitmap(&disabled, IDB_TOOLBAR_DISABLED, 16, 15);
    QIcon icon(normal.at(image));
    if (image < hot.size())
      icon.addPixmap(hot.at(image), QIcon::Active);
    if (image < disabled.size())
      icon.addPixmap(disabled.at(image), QIcon::Disabled);
    action->setIcon(icon);
  }
  const CommandSource source = toolbar ? CommandSource::Toolbar : CommandSource::Menu;
  // The id and source are captured by value, so each action reports its own command and whether
  // the menu or the tool bar sent it.
  connect(action, &QAction::triggered, this, [this, id, source] { Dispatch(id, 0, source); });
  return action;
}

// Has to run before CreateMenus and CreateToolBar, which look the actions up. The second
// connection of a checkable action is made after the one in MakeAction, and Qt calls slots in
// connection order, so UpdateCommandStates runs once Dispatch has returned and replaces the check
// mark Qt toggled.
void CMainFrame::CreateActions()
{
  // Id 0 stands for a separator and gets no action. A command listed in two menus keeps the first
  // action, so both menus share its text, keys and state.
  for (const MenuDefinition& menu : MainMenu())
    for (int id : menu.items)
      if (id && !m_actions.count(id))
        m_actions[id] = MakeAction(id, false);
  // A checkable action checks itself when triggered; the handlers set the state.
  for (auto& [id, action] : m_actions)
    if (action->isCheckable())
      connect(action, &QAction::triggered, this, [this] { UpdateCommandStates(); });
}

// Needs the finished m_actions, because operator[] would add a null action for an id that is not
// there. At the end each action that landed in a menu is also added to the window, which lets its
// shortcut work while the menu is closed.
void CMainFrame::CreateMenus()
{
  // With no account the rights and level keep the filter's defaults.
  MenuFilter filter;
  if (m_context.currentAccount) {
    filter.rights = m_context.currentAccount->GetRights();
    filter.level = m_context.currentAccount->GetLevel();
  }
  filter.showActivateBootloader = UserSetting(u"ShowActivateBootloader", 0) != 0;
  filter.showNetworkWizard = UserSetting(u"ShowNetworkWizard", 0) != 0;
  filter.hasWebAddress = m_context.oem && !m_context.oem->WebAddress.empty();

  // The log-off item names the account.
  if (QAction* logOff = m_actions[ID_LOG_OFF]; logOff && m_context.currentAccount)
    logOff->setText(logOff->text().left(24) + QLatin1Char(' ') + QString::fromStdU16String(m_context.AccountName()));
  if (QAction* visit = m_actions[ID_HELP_VISIT]; visit && m_context.oem) {
    // The company name is put into the resource text; an empty result leaves the item's menu text
    // as it was.
    const QString text = ResourceString(text::kHelpVisit, m_context.oem->CompanyName.c_str());
    if (!text.isEmpty())
      visit->setText(text);
  }

  QMenuBar* bar = menuBar();
  bar->setObjectName(QStringLiteral("commandBar"));
  for (const MenuDefinition& definition : MainMenu()) {
    QMenu* menu = bar->addMenu(ResourceTableText(u"MENU", IDR_MAINFRAME, static_cast<UINT>(definition.titleId)));
    menu->setObjectName(QStringLiteral("menu%1").arg(definition.titleId));
    // QWidget::setStyle does not take ownership, so m_menuStyle has to outlive the menus. The
    // style is not passed on to child widgets, which is why each menu is given it separately.
    menu->setStyle(m_menuStyle.get());
    for (int id : FilterMenu(definition.items, filter)) {
      if (id == 0)
        menu->addSeparator();
      else
        menu->addAction(m_actions[id]);
    }
  }
  // Actions not in a menu (removed for the account) keep their shortcuts off the window.
  for (auto& [id, action] : m_actions)
    if (action->associatedObjects().isEmpty())
      action->setShortcuts(QList<QKeySequence>());
    else
      addAction(action);
}

void CMainFrame::CreateToolBar()
{
  m_toolBar = addToolBar(QString());
  m_toolBar->setObjectName(QStringLiteral("toolBar"));
  m_toolBar->setMovable(false);
  m_toolBar->setIconSize(QSize(16, 15));
  m_toolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
  for (int id : ToolbarButtons()) {
    if (id == 0) {
      m_toolBar->addSeparator();
      continue;
    }
    QAction* action = MakeAction(id, true);
    // Tool bar actions live in their own map because the same id may already hold a menu action
    // with keys and a check state.
    m_toolbarActions[id] = action;
    if (id == ID_OPEN_DOOR_BUTTON) {
      m_doorButton = new QToolButton(m_toolBar);
      m_doorButton->setObjectName(QStringLiteral("openDoorButton"));
      // The button takes image, text and tip from the action, and a click on it triggers the
      // action and so reaches Dispatch. The text set on the action further down therefore shows on
      // the button too.
      m_doorButton->setDefaultAction(action);
      m_doorButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
      const QString text = ShortCommandText(text::kOpenDoorButton);
      if (!text.isEmpty())
        action->setText(text);
      m_doorMenu = new QMenu(m_doorButton);
      m_doorMenu->setObjectName(QStringLiteral("openDoorMenu"));
      m_doorMenu->setStyle(m_menuStyle.get());
      // The menu starts empty and is filled each time it is about to show, whether the user opens
      // it by the arrow or OpenDoor calls showMenu.
      connect(m_doorMenu, &QMenu::aboutToShow, this, [this] { OpenDoorMenu(); });
      m_doorButton->setMenu(m_doorMenu);
      // This mode splits the button: the main part triggers the action, the arrow opens the menu.
      m_doorButton->setPopupMode(QToolButton::MenuButtonPopup);
      m_toolBar->addWidget(m_doorButton);
      continue;
    }
    // The action must be on the bar before widgetForAction can find the button Qt made for it.
    m_toolBar->addAction(action);
    // Add user, remove user and find show their short names beside the image.
    if (id == ID_ADD_USER || id == ID_REMOVE_USER || id == ID_EDIT_FIND) {
      const QString text = ShortCommandText(id);
      if (!text.isEmpty()) {
        action->setText(text);
        if (auto* button = qobject_cast<QToolButton*>(m_toolBar->widgetForAction(action)))
          button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
      }
    }
  }
  // Both bars start out shown. setChecked emits toggled but not triggered, so no command is
  // dispatched here.
  if (QAction* toolbar = m_actions[ID_VIEW_TOOLBAR])
    toolbar->setChecked(true);
  if (QAction* status = m_actions[ID_VIEW_STATUS_BAR])
    status->setChecked(true);
}

// The menu action wins when a command has both; the tool bar action is returned only for ids
// outside the menus, and null for unknown ids.
QAction* CMainFrame::Action(int id) const
{
  auto it = m_actions.find(id);
  if (it != m_actions.end())
    return it->second;
  return ToolbarAction(id);
}

QAction* CMainFrame::ToolbarAction(int id) const
{
  auto it = m_toolbarActions.find(id);
  return it == m_toolbarActions.end() ? nullptr : it->second;
}

// ---- the open-door menu -------------------------------------------------------------------

void CMainFrame::OpenDoorOf(IProximityReader* reader)
{
  // A null reader is ignored. Others join the queue even while a door is being opened, and
  // NextDoor takes them in order.
  if (!reader)
    return;
  m_doorsToOpen.emplace_back(reader);
  NextDoor();
}

// Opens one door at a time. With A and B requested, A starts at once and B finds the call running
// and stays queued; when A is done, its closing function calls NextDoor again, which takes B.
void CMainFrame::NextDoor()
{
  if (m_doorCall->IsRunning() || m_doorsToOpen.empty())
    return;
  // The local pointer, copied into the lambda, holds a reference to the reader after the queue
  // entry is gone.
  CComPtr<IProximityReader> reader = m_doorsToOpen.front();
  m_doorsToOpen.pop_front();
  const bool started = m_doorCall->Start([this, reader]() -> CBackgroundCall::Done {
    CComPtr<IAccessControl> access;
    if (SUCCEEDED(reader->get_AccessControl(&access)) && access)
      access->OpenDoor();  // the outcome is not reported
    // NextDoor comes first, so if another door starts, its wait begins before this one ends.
    return [this] {
      NextDoor();
      ReaderWaitEnded();
    };
  });
  // The wait is begun only for a started call, since only that call ends it. After a failed start
  // the queue is emptied, so the doors still waiting do not open at some later request.
  if (started)
    ReaderWaitStarted();
  else
    m_doorsToOpen.clear();
}

LONG CMainFrame::OpenDoor(int id)
{
  if (id == ID_OPEN_DOOR_BUTTON || id == ID_READER_OPEN_DOOR) {
    CReaderInfo* reader = m_context.currentReader;
    // Both commands act on the current reader. Without one, only the tool bar button falls back to
    // showing the menu; the other command does nothing.
    if (reader && reader->GetReader()) {
      OpenDoorOf(reader->GetReader());
    } else if (id == ID_OPEN_DOOR_BUTTON && m_doorButton) {
      m_doorButton->showMenu();
    }
    return 1;
  }
  // A reader of the drop-down: the one the menu listed under that item when it opened.
  const size_t index = static_cast<size_t>(id - ID_OPEN_DOOR_FIRST);
  // ID_OPEN_DOOR_FIRST + 2 gives index 2. An id below the first wraps to a huge unsigned index and
  // fails this test, as does one past the list.
  if (index < m_doorReaders.size())
    OpenDoorOf(m_doorReaders[index]);
  return 1;
}

QMenu* CMainFrame::OpenDoorMenu()
{
  // The list is read on a worker (the readers' versions are reader commands); the menu
  // shows the last list until the new one arrives.
  FillDoorMenu();
  // The worker uses this counted copy and a list of its own; the window's members are touched only
  // in the function it returns.
  CComPtr<IApplication> api = m_context.api;
  if (api && m_doorListCall->Start([this, api]() -> CBackgroundCall::Done {
        std::vector<DoorEntry> list;
        CComPtr<ICollection> readers;
        if (SUCCEEDED(api->get_Readers(&readers)) && readers)
          quarn::api::ForEachItem<IProximityReader>(readers, [&](IProximityReader* reader) {
            // Returning ends the callback for this reader only; once the list is full, later
            // readers are passed over in the same way.
            if (static_cast<int>(list.size()) >= kMaxDoorReaders)
              return;
            VARIANT_BOOL loggedOn = VARIANT_FALSE;
            if (reader->get_IsLoggedOn(&loggedOn) != S_OK || loggedOn != VARIANT_TRUE)
              return;
            CReaderInfo record;
            SHORT version = 0;
            if (reader->GetVersion(vtApplication, &version) != S_OK)
              return;
            // Only the low byte counts: 0x01A4 gives 164 and goes on, 0x01A3 gives 163 and is left
            // out by the next test.
            record.SetVersion(vtApplication, version & 0xFF);
            if (record.GetVersion(vtApplication) < 164)
              return;
            CComBSTR name;
            reader->get_Name(&name);
            DoorEntry entry;
            entry.reader = reader;
            // A null BSTR is a valid empty string, so it is turned into empty text rather than
            // read.
            entry.name = QString::fromStdU16String(name.m_str ? std::u16string(name.m_str, name.Length()) : u"");
            // Read here on the worker and stored, so that FillDoorMenu can compare serial numbers
            // without asking the readers.
            entry.serial = GetReaderSerialNumber(reader);
            list.push_back(std::move(entry));
          });
        return [this, list] {
          m_doorList = list;
          FillDoorMenu();
          ReaderWaitEnded();
        };
      }))
    ReaderWaitStarted();
  return m_doorMenu;
}

void CMainFrame::FillDoorMenu()
{
  // Items and m_doorReaders are rebuilt together: item i has the id ID_OPEN_DOOR_FIRST + i and its
  // reader sits at index i, which is how OpenDoor finds it. Clearing one without the other would
  // open the wrong door.
  m_doorMenu->clear();
  m_doorReaders.clear();
  // -1 stands for no current reader. The test for a positive number below keeps that, and a serial
  // of 0, from matching an entry.
  const LONG currentSerial = m_context.currentReader ? m_context.currentReader->GetSerialNumber() : -1;
  for (const DoorEntry& entry : m_doorList) {
    const int id = ID_OPEN_DOOR_FIRST + static_cast<int>(m_doorReaders.size());
    QAction* item = m_doorMenu->addAction(entry.name);
    item->setObjectName(QStringLiteral("door%1").arg(id));
    connect(item, &QAction::triggered, this, [this, id] { Dispatch(id, 0, CommandSource::Toolbar); });
    if (currentSerial > 0 && entry.serial == currentSerial)
      m_doorMenu->setDefaultAction(item);
    m_doorReaders.push_back(entry.reader);
  }
}

}  // namespace quarn::shell
