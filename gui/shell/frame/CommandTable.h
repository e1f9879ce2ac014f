// The main window's commands as data: their ids, the right each one needs, when each one
// is enabled and checked, and which menu items an account sees. The frame's dispatcher,
// its idle update and its menu builder read these tables; the rules are pure functions of
// the facts they are given, so they never talk to a reader.
#pragma once

#include "platform/base/Types.h"

#include <optional>
#include <vector>

namespace quarn::shell {

class CPaneBase;

// Command ids of the menus, the toolbar, the accelerators and the task pane.
enum FrameCommand : int {
  ID_FILE_OPEN = 57601,
  ID_FILE_SAVE = 57603,
  ID_FILE_PRINT = 57607,
  ID_FILE_PRINT_PREVIEW = 57609,
  ID_EDIT_COPY = 57634,
  ID_EDIT_CUT = 57635,
  ID_EDIT_FIND = 57636,
  ID_EDIT_PASTE = 57637,
  ID_EDIT_UNDO = 57643,
  ID_NEXT_PANE = 57680,
  ID_PREV_PANE = 57681,
  ID_VIEW_TOOLBAR = 59392,
  ID_VIEW_STATUS_BAR = 59393,
  ID_VIEW_REFRESH = 59395,
  ID_ADD_USER = 32000,
  ID_APP_EXIT = 32001,
  ID_ACCOUNTS = 32003,
  ID_NETWORK_SETTINGS = 32004,
  ID_REMOVE_USER = 32006,
  ID_TRANSFER_SETTINGS = 32007,
  ID_UPLOAD_FIRMWARE = 32008,
  ID_LOG_OFF = 32009,
  ID_DELETE = 32100,
  ID_SCAN_READERS = 32101,
  ID_VIEW_FOLDER_BAR = 32200,
  ID_VIEW_OPTIONS = 32201,
  ID_VIEW_WELCOME_PAGE = 32202,
  ID_VIEW_TREE = 32203,
  ID_VIEW_GROUPS = 32204,
  ID_READER_SET_DATE = 32300,
  ID_READER_RESET = 32301,
  ID_READER_CLEAR_EVENT_LOG = 32302,
  ID_READER_CLEAR_USER_DATABASE = 32303,
  ID_READER_CHANGE_ADDRESS = 32304,
  ID_READER_FILE_SYSTEM = 32305,
  ID_READER_OPERATIONAL_LEVEL = 32306,
  ID_READER_CONFIGURATION = 32307,
  ID_HELP_VISIT = 32400,
  ID_HELP_ABOUT = 32401,
  ID_READER_ACTIVATE_BOOTLOADER = 34000,
  ID_VIEW_SEARCH_RESULTS = 34002,
  ID_CREATE_USER_DATABASE = 34003,
  ID_READER_CHANGE_NAME = 34034,
  ID_READER_LOCATE = 34036,
  ID_READER_HOLIDAYS = 34038,
  ID_CREATE_TIME_SCHEME = 34046,
  ID_CONFIG_WIZARD = 34048,
  ID_REMOVE_TIME_SCHEME = 34050,
  ID_READER_REMOVE_INVALID_USERS = 34052,
  ID_OPEN_DOOR_BUTTON = 34053,
  ID_READER_OPEN_DOOR = 34054,
  ID_OPEN_DOOR_FIRST = 34055,  // the readers of the open-door drop-down menu
  ID_OPEN_DOOR_LAST = 34095,
  ID_NAVIGATE_BACK = 34100,
  ID_NAVIGATE_FORWARD = 34101,
  ID_PANE_MENU_FIRST = 204,  // menu commands of the task pane that go to the active pane
  ID_PANE_MENU_LAST = 208,
};

// What the account must have for a command to run. The dispatcher refuses a command
// whose requirement the account does not meet, whatever sent it.
enum class Requirement { None, InstallerLevel, Administrator };
Requirement CommandRequirement(int id);
bool IsCommandAllowed(int id, DWORD rights, DWORD level);

// Cached facts of the current reader (the record the reader view selected). Nothing here
// is read from a reader while the states are computed.
struct ReaderFacts {
  bool exists = false;  // a current reader is selected
  bool hasApiReader = false;
  bool applicationMode = false;
  bool basic = false;  // software configuration basic
  bool locating = false;
  int version = -1;  // low byte of the application version; -1 unknown
  bool loggedOn = false;
  bool eventDatabase = false;  // its event database object can be had
  bool userDatabase = false;   // its user database object can be had
};

// Everything the enable and check rules read.
struct CommandFacts {
  LONG readerCount = 0;
  ReaderFacts reader;
  CPaneBase* pane = nullptr;  // the active pane, or null
  bool canNavigateBack = false;
  bool canNavigateForward = false;
  int viewMode = 0;  // 1 tree, 2 folder bar
  bool timeSchemesInUse = false;
  bool editFocused = false;  // the focused widget is a plain text field
  bool editHasSelection = false;
  bool editCanPaste = false;  // the field takes text and the clipboard may hold some
};

struct CommandState {
  int id = 0;
  bool enabled = false;
  std::optional<bool> checked;  // none: the command shows no check mark
};

// The enabled and checked states of every command that has a rule; commands without one
// keep theirs.
std::vector<CommandState> ComputeCommandStates(const CommandFacts& facts);

// Who sees which menu item.
struct MenuFilter {
  DWORD rights = 0;
  DWORD level = 0;
  bool showActivateBootloader = false;
  bool showNetworkWizard = false;
  bool hasWebAddress = false;
};
bool IsMenuItemShown(int id, const MenuFilter& filter);

// One entry of a menu: a command id, or 0 for a separator.
using MenuLayout = std::vector<int>;
// The items the filter shows, with separators only between groups: none first, none
// last, never two in a row.
MenuLayout FilterMenu(const MenuLayout& items, const MenuFilter& filter);

// The menu bar: its menus in order, each with the id of its title text and its items.
struct MenuDefinition {
  int titleId;
  MenuLayout items;
};
const std::vector<MenuDefinition>& MainMenu();
// The toolbar's buttons in order (0: separator).
const std::vector<int>& ToolbarButtons();
// The image of a command in the toolbar strips; -1 for none.
int CommandImage(int id);

}  // namespace quarn::shell
