/*
 * Decides which commands are enabled, checked, permitted and shown, and lists the menus and the
 * toolbar. ComputeCommandStates runs a table of rules over one set of facts, asking the active
 * pane where the answer depends on it. Account rights are a separate matter: IsCommandAllowed
 * tests them, and FilterMenu applies them through IsMenuItemShown when a menu is built. An enabled
 * state therefore says nothing about permission. The layouts are built once and handed out by
 * reference, with 0 standing for a separator.
 */
#include "CommandTable.h"

#include "gui/shell/base/LogonAccount.h"
#include "gui/shell/base/PaneBase.h"

#include <algorithm>

namespace quarn::shell {

namespace {

using Rule = bool (*)(const CommandFacts&);

// Without an active pane the answer is no, so rules built on this need no null test of their own.
// menuId matters to the rules that pass pcMenuCommand, where it names the menu item being asked
// about.
bool PaneCan(const CommandFacts& f, int command, int menuId = 0)
{
  return f.pane && f.pane->QueryCommand(command, menuId, 0);
}

bool ReadersExist(const CommandFacts& f)
{
  return f.readerCount > 0;
}
// Add and remove user need this mode only when there is exactly one reader; with two or more they
// are enabled whatever state the current one is in.
bool AppMode(const CommandFacts& f)
{
  return f.reader.exists && f.reader.applicationMode;
}
// Also true when no reader is selected, since locating is false by default. Rules that need a
// reader must test for one themselves, through exists, AppMode or the reader count.
bool NotLocating(const CommandFacts& f)
{
  return !f.reader.locating;
}
// The reader's database of that kind is there for the logged-on account.
bool DatabaseAvailable(const CommandFacts& f, bool database)
{
  // The caller passes the flag of the database it means. Being logged on is required here, which
  // AppMode alone does not ask for.
  return AppMode(f) && f.reader.hasApiReader && f.reader.loggedOn && !f.reader.basic && database;
}
// Takes the lowest version that supports the command. With version 162 the holidays rule (161)
// holds and the open door rule (164) does not; an unknown version, -1, fails both. Application
// mode is not required.
bool DoorReader(const CommandFacts& f, int version)
{
  return f.reader.exists && f.reader.hasApiReader && !f.reader.basic && NotLocating(f) && f.reader.version >= version;
}

// One row per command. The rules are plain function pointers, so the lambdas in the table cannot
// capture anything and have to find what they need in the facts.
struct CommandRule {
  // A command should have one row: ComputeCommandStates emits a state per row and does not merge
  // duplicates.
  int id;
  Rule enabled;
  Rule checked;  // null: no check mark
};

// When each command is enabled and checked, read by the idle update.
const CommandRule kRules[] = {
    {ID_NAVIGATE_BACK, [](const CommandFacts& f) { return f.canNavigateBack; }, nullptr},
    {ID_NAVIGATE_FORWARD, [](const CommandFacts& f) { return f.canNavigateForward; }, nullptr},
    {ID_ADD_USER, [](const CommandFacts& f) { return f.readerCount > 1 || (f.readerCount == 1 && AppMode(f)); },
     nullptr},
    {ID_REMOVE_USER, [](const CommandFacts& f) { return f.readerCount > 1 || (f.readerCount == 1 && AppMode(f)); },
     nullptr},
    {ID_TRANSFER_SETTINGS, ReadersExist, nullptr},
    {ID_UPLOAD_FIRMWARE, ReadersExist, nullptr},
    {ID_VIEW_SEARCH_RESULTS, ReadersExist, nullptr},
    {ID_EDIT_FIND, ReadersExist, nullptr},
    {ID_READER_CHANGE_NAME, AppMode, nullptr},
    {ID_READER_SET_DATE, AppMode, nullptr},
    {ID_READER_RESET, [](const CommandFacts& f) { return f.reader.exists && NotLocating(f); }, nullptr},
    {ID_READER_ACTIVATE_BOOTLOADER, [](const CommandFacts& f) { return f.reader.exists && NotLocating(f); }, nullptr},
    {ID_OPEN_DOOR_BUTTON, [](const CommandFacts& f) { return NotLocating(f) && ReadersExist(f); }, nullptr},
    {ID_READER_OPEN_DOOR, [](const CommandFacts& f) { return DoorReader(f, 164); }, nullptr},
    {ID_READER_HOLIDAYS, [](const CommandFacts& f) { return DoorReader(f, 161); }, nullptr},
    {ID_READER_LOCATE, AppMode, [](const CommandFacts& f) { return f.reader.exists && f.reader.locating; }},
    {ID_READER_CLEAR_EVENT_LOG,
     [](const CommandFacts& f) { return DatabaseAvailable(f, f.reader.eventDatabase) && NotLocating(f); }, nullptr},
    {ID_READER_CLEAR_USER_DATABASE,
     [](const CommandFacts& f) { return DatabaseAvailable(f, f.reader.userDatabase) && NotLocating(f); }, nullptr},
    {ID_READER_REMOVE_INVALID_USERS,
     [](const CommandFacts& f) { return DatabaseAvailable(f, f.reader.userDatabase) && NotLocating(f); }, nullptr},
    {ID_READER_OPERATIONAL_LEVEL, [](const CommandFacts& f) { return AppMode(f) && !f.reader.basic && NotLocating(f); },
     nullptr},
    {ID_READER_CHANGE_ADDRESS, [](const CommandFacts& f) { return AppMode(f) && NotLocating(f); }, nullptr},
    {ID_READER_CONFIGURATION, [](const CommandFacts& f) { return AppMode(f) && NotLocating(f); }, nullptr},
    {ID_READER_FILE_SYSTEM,
     [](const CommandFacts& f) { return AppMode(f) && !f.reader.basic && NotLocating(f) && !f.timeSchemesInUse; },
     nullptr},
    {ID_FILE_OPEN, [](const CommandFacts& f) { return PaneCan(f, pcOpen); }, nullptr},
    {ID_FILE_SAVE, [](const CommandFacts& f) { return PaneCan(f, pcSaveAs); }, nullptr},
    {ID_FILE_PRINT, [](const CommandFacts& f) { return PaneCan(f, pcPrint); }, nullptr},
    {ID_FILE_PRINT_PREVIEW, [](const CommandFacts& f) { return PaneCan(f, pcPrintPreview); }, nullptr},
    {ID_CREATE_TIME_SCHEME, [](const CommandFacts& f) { return f.pane && ReadersExist(f) && f.timeSchemesInUse; },
     nullptr},
    {ID_REMOVE_TIME_SCHEME, [](const CommandFacts& f) { return PaneCan(f, pcMenuCommand, ID_REMOVE_TIME_SCHEME); },
     nullptr},
    {ID_DELETE, [](const CommandFacts& f) { return PaneCan(f, pcDelete); }, nullptr},
    {ID_VIEW_REFRESH, [](const CommandFacts& f) { return PaneCan(f, pcRefresh); }, nullptr},
    {ID_VIEW_GROUPS, [](const CommandFacts& f) { return PaneCan(f, pcMenuCommand, ID_VIEW_GROUPS); },
     [](const CommandFacts& f) { return PaneCan(f, pcGroupingState); }},
    {ID_VIEW_FOLDER_BAR, [](const CommandFacts&) { return true; },
     [](const CommandFacts& f) { return f.viewMode == 2; }},
    {ID_VIEW_TREE, [](const CommandFacts&) { return true; }, [](const CommandFacts& f) { return f.viewMode == 1; }},
    {ID_EDIT_CUT,
     [](const CommandFacts& f) { return f.editFocused ? f.editHasSelection || PaneCan(f, pcCut) : PaneCan(f, pcCut); },
     nullptr},
    {ID_EDIT_COPY,
     [](const CommandFacts& f) {
       // A focused text field enables the command by its own selection, but the pane is still
       // asked when the field has none. Without such a field the pane alone decides. Cut and paste
       // follow the same pattern.
       return f.editFocused ? f.editHasSelection || PaneCan(f, pcCopy) : PaneCan(f, pcCopy);
     },
     nullptr},
    {ID_EDIT_PASTE,
     [](const CommandFacts& f) { return f.editFocused ? f.editCanPaste || PaneCan(f, pcPaste) : PaneCan(f, pcPaste); },
     nullptr},
};

}  // namespace

Requirement CommandRequirement(int id)
{
  // Commands not named here need no right at all, so a new command that does must be added to one
  // of the cases. Both the dispatcher's check and the menu filter follow from this one place.
  switch (id) {
  case ID_ACCOUNTS:
    return Requirement::Administrator;
  case ID_NETWORK_SETTINGS:
  case ID_CONFIG_WIZARD:
  case ID_UPLOAD_FIRMWARE:
  case ID_READER_RESET:
  case ID_READER_CHANGE_ADDRESS:
  case ID_READER_FILE_SYSTEM:
  case ID_READER_OPERATIONAL_LEVEL:
  case ID_READER_CONFIGURATION:
  case ID_READER_ACTIVATE_BOOTLOADER:
    return Requirement::InstallerLevel;
  default:
    return Requirement::None;
  }
}

// The two requirements are tested against different values. Administrator is a bit in rights,
// whatever other bits are set; installer is an exact match of level, so the administrator bit
// alone does not open installer commands.
bool IsCommandAllowed(int id, DWORD rights, DWORD level)
{
  switch (CommandRequirement(id)) {
  case Requirement::Administrator:
    return (rights & LOGON_RIGHT_ADMINISTRATOR) != 0;
  case Requirement::InstallerLevel:
    return level == LOGON_LEVEL_INSTALLER;
  case Requirement::None:
    break;
  }
  return true;
}

std::vector<CommandState> ComputeCommandStates(const CommandFacts& facts)
{
  // The states come out in table order. Commands without a row are absent from the result, not
  // reported as disabled.
  std::vector<CommandState> states;
  states.reserve(std::size(kRules));
  for (const CommandRule& rule : kRules) {
    // checked starts without a value and gets one only from a check rule, which keeps "no check
    // mark" apart from "unchecked".
    CommandState state{rule.id, rule.enabled(facts), std::nullopt};
    if (rule.checked)
      state.checked = rule.checked(facts);
    states.push_back(state);
  }
  return states;
}

bool IsMenuItemShown(int id, const MenuFilter& filter)
{
  // Permission comes first, and the filter's flags can only hide more. Network settings, for
  // example, needs the installer level and showNetworkWizard together.
  if (!IsCommandAllowed(id, filter.rights, filter.level))
    return false;
  switch (id) {
  case ID_READER_ACTIVATE_BOOTLOADER:
    return filter.showActivateBootloader;
  case ID_NETWORK_SETTINGS:
    return filter.showNetworkWizard;
  case ID_HELP_VISIT:
    return filter.hasWebAddress;
  default:
    return true;
  }
}

// A separator is held back until a visible item follows it. With B hidden, A 0 B 0 C becomes A 0
// C: the first 0 is noted, B is skipped, the second 0 sets the same flag again, and C writes a
// single separator. One at the end is noted but not written.
MenuLayout FilterMenu(const MenuLayout& items, const MenuFilter& filter)
{
  MenuLayout shown;
  bool separatorPending = false;
  for (int id : items) {
    if (id == 0) {
      // Nothing shown yet means there is no group to divide, so leading separators vanish.
      separatorPending = !shown.empty();
      continue;
    }
    if (!IsMenuItemShown(id, filter))
      continue;
    if (separatorPending)
      shown.push_back(0);
    separatorPending = false;
    shown.push_back(id);
  }
  return shown;
}

const std::vector<MenuDefinition>& MainMenu()
{
  // Title ids are the entries of the language module's menu resource.
  static const std::vector<MenuDefinition> menu = {
      {1,
       {ID_FILE_OPEN,
        ID_FILE_SAVE,
        0,
        ID_ACCOUNTS,
        0,
        ID_ADD_USER,
        ID_REMOVE_USER,
        ID_CREATE_USER_DATABASE,
        0,
        ID_CREATE_TIME_SCHEME,
        ID_REMOVE_TIME_SCHEME,
        0,
        ID_NETWORK_SETTINGS,
        ID_CONFIG_WIZARD,
        0,
        ID_TRANSFER_SETTINGS,
        ID_UPLOAD_FIRMWARE,
        0,
        ID_FILE_PRINT,
        ID_FILE_PRINT_PREVIEW,
        0,
        ID_LOG_OFF,
        0,
        ID_APP_EXIT}},
      {2, {ID_EDIT_CUT, ID_EDIT_COPY, ID_EDIT_PASTE, 0, ID_DELETE, 0, ID_EDIT_FIND, 0, ID_SCAN_READERS}},
      {3,
       {ID_VIEW_TOOLBAR, ID_VIEW_STATUS_BAR, 0, ID_VIEW_FOLDER_BAR, ID_VIEW_TREE, 0, ID_VIEW_GROUPS, 0,
        ID_VIEW_WELCOME_PAGE, 0, ID_VIEW_SEARCH_RESULTS, 0, ID_VIEW_REFRESH, 0, ID_VIEW_OPTIONS}},
      {4,
       {ID_READER_CHANGE_NAME, ID_READER_SET_DATE, 0, ID_READER_HOLIDAYS, 0, ID_READER_LOCATE, ID_READER_OPEN_DOOR,
        ID_READER_RESET, 0, ID_READER_CLEAR_USER_DATABASE, ID_READER_REMOVE_INVALID_USERS, ID_READER_CLEAR_EVENT_LOG, 0,
        ID_READER_CHANGE_ADDRESS, ID_READER_FILE_SYSTEM, ID_READER_OPERATIONAL_LEVEL, ID_READER_CONFIGURATION,
        ID_READER_ACTIVATE_BOOTLOADER}},
      {5, {ID_HELP_VISIT, 0, ID_HELP_ABOUT}},
  };
  // The table is built on the first call and lives until the program ends, so callers may keep the
  // reference.
  return menu;
}

const std::vector<int>& ToolbarButtons()
{
  // The order here also fixes which image a command has, since CommandImage counts along this
  // list. Inserting or moving a button calls for the same change in the image strips.
  static const std::vector<int> buttons = {ID_FILE_OPEN,
                                           ID_FILE_SAVE,
                                           0,
                                           ID_FILE_PRINT,
                                           ID_FILE_PRINT_PREVIEW,
                                           0,
                                           ID_EDIT_CUT,
                                           ID_EDIT_COPY,
                                           ID_EDIT_PASTE,
                                           0,
                                           ID_NAVIGATE_BACK,
                                           ID_NAVIGATE_FORWARD,
                                           0,
                                           ID_EDIT_FIND,
                                           0,
                                           ID_ADD_USER,
                                           ID_REMOVE_USER,
                                           0,
                                           ID_VIEW_REFRESH,
                                           ID_DELETE,
                                           0,
                                           ID_TRANSFER_SETTINGS,
                                           0,
                                           ID_OPEN_DOOR_BUTTON};
  return buttons;
}

int CommandImage(int id)
{
  // The strips hold one image per toolbar button, in button order.
  const auto& buttons = ToolbarButtons();
  // Separators take no image, so they are not counted. Print stands fourth in the list after open,
  // save and a separator, and gets image 2. Commands without a button get -1, and so does id 0.
  int image = 0;
  for (int button : buttons) {
    if (button == 0)
      continue;
    if (button == id)
      return image;
    ++image;
  }
  return -1;
}

}  // namespace quarn::shell
