// The main window's command rules as pure functions: enabling and check marks over the
// current reader's facts and the active pane's answers, menu visibility over rights, level
// and option flags, and the menu colours' arithmetic.
#include "gui/shell/frame/CommandTable.h"
#include "gui/shell/frame/MenuColors.h"

#include "gui/shell/base/LogonAccount.h"
#include "gui/shell/base/PaneBase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

using namespace quarn::shell;

// A pane that answers QueryCommand from a set of (command, menu id) pairs.
class FakeCommandPane : public CPaneBase {
public:
  // Pairs the pane says yes to. The menu id is 0 except for pcMenuCommand, which names its menu
  // item. Tests change the set between queries, and the next query sees the change.
  std::set<std::pair<int, int>> can;
  // Matches the whole pair, so a yes to pcMenuCommand for ID_VIEW_GROUPS grants no other menu
  // item. The third argument plays no part in the answer.
  bool QueryCommand(int command, int menuId, qintptr) override { return can.count({command, menuId}) != 0; }
};

// Computes the whole table anew on each call, so a change to the facts or to the pane behind them
// shows in the next call. An id the table does not hold records a failure and yields a default
// state instead of dereferencing the end iterator. Without that failure, a check that a command is
// disabled could pass for a command that is not there.
CommandState StateOf(const CommandFacts& facts, int id)
{
  const auto states = ComputeCommandStates(facts);
  auto it = std::find_if(states.begin(), states.end(), [id](const CommandState& s) { return s.id == id; });
  EXPECT_NE(it, states.end()) << id;
  return it == states.end() ? CommandState{} : *it;
}

// The baseline the cases below start from and then spoil by one or two facts. The members basic
// and locating keep their defaults, and version 170 is high enough for ID_READER_OPEN_DOOR, which
// 162 is not.
ReaderFacts AppReader()
{
  ReaderFacts r;
  r.exists = r.hasApiReader = r.applicationMode = r.loggedOn = r.eventDatabase = r.userDatabase = true;
  r.version = 170;
  return r;
}

TEST(CommandRulesTest, ReaderCommandsFollowTheCurrentReadersFacts)
{
  // One row changes default facts through set and names commands that must come out on or off. An
  // id in neither list is not checked for that row.
  struct Case {
    const char* name;
    std::function<void(CommandFacts&)> set;
    std::vector<int> enabled;
    std::vector<int> disabled;
  };
  // The first row keeps readerCount apart from the selected reader: with two readers and none
  // selected, the general commands are on while those that act on one reader are off.
  const std::vector<Case> cases = {
      {"no reader selected, readers exist",
       [](CommandFacts& f) { f.readerCount = 2; },
       {ID_OPEN_DOOR_BUTTON, ID_ADD_USER, ID_REMOVE_USER, ID_EDIT_FIND, ID_TRANSFER_SETTINGS},
       {ID_READER_CHANGE_NAME, ID_READER_SET_DATE, ID_READER_HOLIDAYS, ID_READER_LOCATE, ID_READER_OPEN_DOOR,
        ID_READER_RESET, ID_READER_CLEAR_USER_DATABASE, ID_READER_REMOVE_INVALID_USERS, ID_READER_CLEAR_EVENT_LOG,
        ID_READER_CHANGE_ADDRESS, ID_READER_FILE_SYSTEM, ID_READER_OPERATIONAL_LEVEL, ID_READER_CONFIGURATION,
        ID_READER_ACTIVATE_BOOTLOADER}},
      {"one reader in its boot loader",
       [](CommandFacts& f) {
         // Here applicationMode stays unset. ID_ADD_USER is off although the row above has it on
         // with no reader selected, so the number of readers alone does not decide it. Reset and
         // boot loader activation work without the application.
         f.readerCount = 1;
         f.reader.exists = f.reader.hasApiReader = true;
       },
       {ID_READER_RESET, ID_READER_ACTIVATE_BOOTLOADER, ID_OPEN_DOOR_BUTTON},
       {ID_ADD_USER, ID_REMOVE_USER, ID_READER_SET_DATE, ID_READER_CHANGE_NAME, ID_READER_CONFIGURATION}},
      {"one reader in its application",
       [](CommandFacts& f) {
         f.readerCount = 1;
         f.reader = AppReader();
       },
       {ID_ADD_USER, ID_REMOVE_USER, ID_READER_SET_DATE, ID_READER_OPEN_DOOR, ID_READER_HOLIDAYS,
        ID_READER_CLEAR_EVENT_LOG, ID_READER_CLEAR_USER_DATABASE, ID_READER_FILE_SYSTEM, ID_READER_OPERATIONAL_LEVEL},
       {}},
      {"locating reader",
       [](CommandFacts& f) {
         f.readerCount = 1;
         f.reader = AppReader();
         // Locating is the only difference from the row above, and it turns off commands such as
         // ID_READER_OPEN_DOOR that were on there. ID_READER_LOCATE itself stays enabled.
         f.reader.locating = true;
       },
       {ID_READER_LOCATE, ID_READER_SET_DATE},
       {ID_OPEN_DOOR_BUTTON, ID_READER_OPEN_DOOR, ID_READER_RESET, ID_READER_CLEAR_EVENT_LOG, ID_READER_CHANGE_ADDRESS,
        ID_READER_HOLIDAYS}},
      {"basic configuration, version 162",
       [](CommandFacts& f) {
         f.readerCount = 1;
         f.reader = AppReader();
         // Two facts change here. The next row, with version 162 alone, still has
         // ID_READER_HOLIDAYS on, so it is basic that turns the holidays off.
         f.reader.basic = true;
         f.reader.version = 162;
       },
       {ID_READER_CHANGE_ADDRESS, ID_READER_CONFIGURATION},
       {ID_READER_OPEN_DOOR, ID_READER_HOLIDAYS, ID_READER_CLEAR_EVENT_LOG, ID_READER_CLEAR_USER_DATABASE,
        ID_READER_OPERATIONAL_LEVEL, ID_READER_FILE_SYSTEM}},
      {"version 162: holidays but no door",
       [](CommandFacts& f) {
         f.readerCount = 1;
         f.reader = AppReader();
         // Together with the 170 of AppReader this brackets the limits: ID_READER_OPEN_DOOR needs
         // a version above 162 and at most 170, while ID_READER_HOLIDAYS is content with 162.
         f.reader.version = 162;
       },
       {ID_READER_HOLIDAYS},
       {ID_READER_OPEN_DOOR}},
      {"not logged on: no databases",
       [](CommandFacts& f) {
         f.readerCount = 1;
         f.reader = AppReader();
         // Both database flags stay true, so the missing logon alone must turn the database
         // commands off.
         f.reader.loggedOn = false;
       },
       {ID_READER_SET_DATE},
       {ID_READER_CLEAR_EVENT_LOG, ID_READER_CLEAR_USER_DATABASE, ID_READER_REMOVE_INVALID_USERS}},
      {"time schemes in use: no file system",
       [](CommandFacts& f) {
         f.readerCount = 1;
         f.reader = AppReader();
         // This fact belongs to the command facts, not to the reader. ID_READER_FILE_SYSTEM is on
         // in the application row, which differs only in this flag.
         f.timeSchemesInUse = true;
       },
       {ID_READER_OPERATIONAL_LEVEL},
       {ID_READER_FILE_SYSTEM}},
      {"no readers at all",
       [](CommandFacts&) {},
       {ID_VIEW_FOLDER_BAR, ID_VIEW_TREE},
       {ID_OPEN_DOOR_BUTTON, ID_ADD_USER, ID_EDIT_FIND, ID_UPLOAD_FIRMWARE, ID_VIEW_SEARCH_RESULTS}},
  };
  for (const Case& c : cases) {
    // Fresh facts for each row, so no row depends on the one before. The last row leaves them
    // untouched and so tests the defaults.
    CommandFacts facts;
    c.set(facts);
    for (int id : c.enabled)
      EXPECT_TRUE(StateOf(facts, id).enabled) << c.name << ": " << id;
    for (int id : c.disabled)
      EXPECT_FALSE(StateOf(facts, id).enabled) << c.name << ": " << id;
  }
}

// One facts object runs through the whole test and each step builds on the state left by the
// previous one, so the steps cannot be reordered freely.
TEST(CommandRulesTest, PaneCommandsAndCheckMarksFollowThePanesAnswers)
{
  // The facts hold only a pointer to this pane, so it has to live as long as they are queried.
  FakeCommandPane pane;
  CommandFacts facts;
  facts.readerCount = 1;
  // Set before there is a pane, so that in the loop below only the missing pane can keep
  // ID_CREATE_TIME_SCHEME off.
  facts.timeSchemesInUse = true;
  // Without a pane every pane-driven command is off.
  for (int id : {ID_FILE_OPEN, ID_FILE_SAVE, ID_FILE_PRINT, ID_FILE_PRINT_PREVIEW, ID_CREATE_TIME_SCHEME,
                 ID_REMOVE_TIME_SCHEME, ID_DELETE, ID_VIEW_REFRESH, ID_VIEW_GROUPS, ID_EDIT_COPY})
    EXPECT_FALSE(StateOf(facts, id).enabled) << id;

  facts.pane = &pane;
  // The pane's set is still empty, so this command does not wait for a yes from the pane.
  EXPECT_TRUE(StateOf(facts, ID_CREATE_TIME_SCHEME).enabled);  // a pane, readers and time schemes
  EXPECT_FALSE(StateOf(facts, ID_FILE_SAVE).enabled);
  // ID_FILE_SAVE follows pcSaveAs. pcPrint enables printing but not the preview, and
  // ID_REMOVE_TIME_SCHEME stays off although the same facts enable its creating counterpart.
  pane.can = {{pcSaveAs, 0}, {pcPrint, 0}, {pcRefresh, 0}, {pcCopy, 0}, {pcMenuCommand, ID_VIEW_GROUPS}};
  EXPECT_TRUE(StateOf(facts, ID_FILE_SAVE).enabled);
  EXPECT_TRUE(StateOf(facts, ID_FILE_PRINT).enabled);
  EXPECT_FALSE(StateOf(facts, ID_FILE_PRINT_PREVIEW).enabled);
  EXPECT_TRUE(StateOf(facts, ID_VIEW_REFRESH).enabled);
  EXPECT_FALSE(StateOf(facts, ID_DELETE).enabled);
  EXPECT_TRUE(StateOf(facts, ID_EDIT_COPY).enabled);
  EXPECT_FALSE(StateOf(facts, ID_EDIT_CUT).enabled);
  EXPECT_FALSE(StateOf(facts, ID_REMOVE_TIME_SCHEME).enabled);
  // Groups: enabled by its menu command, checked by the grouping state.
  EXPECT_TRUE(StateOf(facts, ID_VIEW_GROUPS).enabled);
  // The optional must hold false: an empty one, meaning no check state, would not compare equal.
  EXPECT_EQ(StateOf(facts, ID_VIEW_GROUPS).checked, std::optional<bool>(false));
  // Added to the existing pairs, since the check mark and the enabling come from two different
  // queries.
  pane.can.insert({pcGroupingState, 0});
  EXPECT_EQ(StateOf(facts, ID_VIEW_GROUPS).checked, std::optional<bool>(true));

  // A text field with a selection copies even when the pane cannot.
  pane.can.clear();
  // The pane now answers no to everything, so what is enabled next comes from the text field's
  // facts. A selection allows copy and cut, while paste waits for editCanPaste.
  facts.editFocused = true;
  facts.editHasSelection = true;
  EXPECT_TRUE(StateOf(facts, ID_EDIT_COPY).enabled);
  EXPECT_TRUE(StateOf(facts, ID_EDIT_CUT).enabled);
  EXPECT_FALSE(StateOf(facts, ID_EDIT_PASTE).enabled);
  facts.editCanPaste = true;
  EXPECT_TRUE(StateOf(facts, ID_EDIT_PASTE).enabled);

  // View mode and locate check marks.
  facts.viewMode = 2;
  EXPECT_EQ(StateOf(facts, ID_VIEW_FOLDER_BAR).checked, std::optional<bool>(true));
  EXPECT_EQ(StateOf(facts, ID_VIEW_TREE).checked, std::optional<bool>(false));
  facts.reader = AppReader();
  // The pane's set is still empty, so the check mark comes from the reader's locating flag.
  facts.reader.locating = true;
  EXPECT_EQ(StateOf(facts, ID_READER_LOCATE).checked, std::optional<bool>(true));
}

// Two separate inputs are told apart: the rights, a bit mask of what the account holds, and the
// single level it works at. ID_ACCOUNTS follows the administrator right even at user level,
// whereas the installer commands follow the level.
TEST(CommandRulesTest, RightsDecideWhatAnAccountMayRun)
{
  const DWORD admin = LOGON_RIGHT_USER | LOGON_RIGHT_INSTALLER | LOGON_RIGHT_ADMINISTRATOR;
  EXPECT_FALSE(IsCommandAllowed(ID_ACCOUNTS, LOGON_RIGHT_USER, LOGON_LEVEL_USER));
  EXPECT_FALSE(IsCommandAllowed(ID_ACCOUNTS, LOGON_RIGHT_USER | LOGON_RIGHT_INSTALLER, LOGON_LEVEL_INSTALLER));
  EXPECT_TRUE(IsCommandAllowed(ID_ACCOUNTS, admin, LOGON_LEVEL_USER));
  for (int id :
       {ID_NETWORK_SETTINGS, ID_CONFIG_WIZARD, ID_UPLOAD_FIRMWARE, ID_READER_RESET, ID_READER_CHANGE_ADDRESS,
        ID_READER_FILE_SYSTEM, ID_READER_OPERATIONAL_LEVEL, ID_READER_CONFIGURATION, ID_READER_ACTIVATE_BOOTLOADER}) {
    EXPECT_FALSE(IsCommandAllowed(id, admin, LOGON_LEVEL_USER)) << id;  // the level counts, not the rights
    EXPECT_TRUE(IsCommandAllowed(id, LOGON_RIGHT_INSTALLER, LOGON_LEVEL_INSTALLER)) << id;
  }
  EXPECT_TRUE(IsCommandAllowed(ID_ADD_USER, LOGON_RIGHT_USER, LOGON_LEVEL_USER));
}

TEST(MenuFilterTest, ItemsShownByRightsLevelAndOptions)
{
  // The menus are picked by position, here and below, so a new top-level menu placed before one of
  // them shifts these indexes.
  auto file = [](const MenuFilter& filter) { return FilterMenu(MainMenu()[0].items, filter); };
  MenuFilter user;
  user.rights = LOGON_RIGHT_USER;
  user.level = LOGON_LEVEL_USER;
  user.showActivateBootloader = user.showNetworkWizard = true;  // options do not lift the level
  // A 0 is a separator. The comparison covers the full order, so a group that is filtered out must
  // not leave two separators in a row or one at the end.
  const MenuLayout expected = {ID_FILE_OPEN,
                               ID_FILE_SAVE,
                               0,
                               ID_ADD_USER,
                               ID_REMOVE_USER,
                               ID_CREATE_USER_DATABASE,
                               0,
                               ID_CREATE_TIME_SCHEME,
                               ID_REMOVE_TIME_SCHEME,
                               0,
                               ID_TRANSFER_SETTINGS,
                               0,
                               ID_FILE_PRINT,
                               ID_FILE_PRINT_PREVIEW,
                               0,
                               ID_LOG_OFF,
                               0,
                               ID_APP_EXIT};
  EXPECT_EQ(file(user), expected);

  MenuFilter installer;
  installer.rights = LOGON_RIGHT_INSTALLER | LOGON_RIGHT_ADMINISTRATOR;
  installer.level = LOGON_LEVEL_INSTALLER;
  // A filtered copy, which has to be fetched again after each change to the filter.
  MenuLayout shown = file(installer);
  EXPECT_NE(std::find(shown.begin(), shown.end(), ID_ACCOUNTS), shown.end());
  EXPECT_NE(std::find(shown.begin(), shown.end(), ID_CONFIG_WIZARD), shown.end());
  EXPECT_EQ(std::find(shown.begin(), shown.end(), ID_NETWORK_SETTINGS), shown.end());  // option off
  installer.showNetworkWizard = true;
  shown = file(installer);
  EXPECT_NE(std::find(shown.begin(), shown.end(), ID_NETWORK_SETTINGS), shown.end());

  const MenuLayout& readerItems = MainMenu()[3].items;
  // Activating the boot loader is the last item of the unfiltered menu, so back() shows whether it
  // was removed.
  EXPECT_EQ(FilterMenu(readerItems, installer).back(), ID_READER_CONFIGURATION);  // boot loader hidden
  installer.showActivateBootloader = true;
  EXPECT_EQ(FilterMenu(readerItems, installer).back(), ID_READER_ACTIVATE_BOOTLOADER);
  const MenuLayout userReader = FilterMenu(readerItems, user);
  EXPECT_EQ(userReader.back(), ID_READER_CLEAR_EVENT_LOG);  // the installer group and its separator went
  EXPECT_EQ(std::find(userReader.begin(), userReader.end(), ID_READER_RESET), userReader.end());

  // Help: the web item only with a web address; no separator first either way.
  EXPECT_EQ(FilterMenu(MainMenu()[4].items, user), MenuLayout({ID_HELP_ABOUT}));
  // The separator comes and goes with the web item: without an address ID_HELP_ABOUT stands alone.
  user.hasWebAddress = true;
  EXPECT_EQ(FilterMenu(MainMenu()[4].items, user), MenuLayout({ID_HELP_VISIT, 0, ID_HELP_ABOUT}));
}

TEST(MenuColorsTest, HlsArithmetic)
{
  // 20 percent of the 127 left up to 255 is 25.4, cut to 25, and 128 + 25 = 153. At 255 nothing is
  // left to add.
  EXPECT_EQ(LightenComponent(128, 20), 153);
  EXPECT_EQ(LightenComponent(255, 75), 255);
  // 255 * 43 / 100 is 109.65, cut to 109.
  EXPECT_EQ(ScaleComponent(255, 43), 109);
  EXPECT_EQ(ScaleComponent(10, 43), 4);  // integer division

  // The first blue row traced: with L 216 and S 109 the high channel is 216 + 109 - 216 * 109 /
  // 255, about 233, and the low one 2 * 216 - 233 = 199, which gives (199, 199, 233). Both rows
  // with saturation -1 have a base without colour, so their channels stay equal.
  struct Case {
    QColor base;
    int lighten;
    int saturation;
    QColor expected;
  };
  // Worked by hand from the HLS formulas on the 0..255 scale.
  const Case cases[] = {
      {QColor(128, 128, 128), 20, -1, QColor(153, 153, 153)},  // grey stays grey
      {QColor(255, 255, 255), 75, -1, QColor(255, 255, 255)},
      {QColor(0, 0, 255), 70, 43, QColor(199, 199, 233)},  // L 128 -> 216, S 255 -> 109
      {QColor(0, 0, 255), 50, 50, QColor(159, 159, 223)},  // L 128 -> 191, S 255 -> 127
      {QColor(255, 0, 0), 0, 0, QColor(128, 128, 128)},    // no saturation left: grey
  };
  // Comparing names compares the colours as RGB with 8 bits a channel, whereas QColor's own
  // equality also looks at the colour model and finer component values.
  for (const Case& c : cases)
    EXPECT_EQ(TintColor(c.base, c.lighten, c.saturation).name(), c.expected.name())
        << c.base.name().toStdString() << " " << c.lighten << " " << c.saturation;

  // Only relations between the results are checked, not the tints themselves, apart from the
  // outline, which must be the second colour unchanged.
  const MenuColors colors = ComputeMenuColors(QColor(212, 208, 200), QColor(0, 0, 255));
  EXPECT_EQ(colors.selectedFill, colors.checkBox);
  EXPECT_EQ(colors.selectedGrayedFill, colors.checkBoxGrayed);
  EXPECT_EQ(colors.outline, QColor(0, 0, 255));
  EXPECT_GT(colors.itemBackground.lightness(), colors.iconColumn.lightness());
}

}  // namespace
