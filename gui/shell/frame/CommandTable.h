// The main window's commands as data: their ids, the right each one needs, when each one
// is enabled and checked, and which menu items an account sees. The frame's dispatcher,
// its idle update and its menu builder read these tables; the rules are pure functions of
// the facts they are given, so they never talk to a reader.
#pragma once

#include "gui/shell/base/CommandIds.h"
#include "platform/base/Types.h"

#include <optional>
#include <vector>

namespace quarn::shell {

class CPaneBase;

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
