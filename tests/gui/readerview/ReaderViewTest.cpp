// The reader view over simulated readers through the real API: the location list, the
// views and their panes, the history, the logon on selection and the reader's label.
#include "ReaderViewFixture.h"

#include "gui/shell/base/ResourceText.h"
#include "gui/shell/frame/FolderBar.h"
#include "gui/shell/frame/LocationCombo.h"
#include <QMenu>

#include <QAbstractItemView>
#include <QComboBox>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolTip>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using quarn::shell::navBack;
using quarn::shell::navForward;
using quarn::test::ReaderViewTest;

// Drives a reader view over simulated readers and checks what it lists, shows and announces. The
// tests on the view put readers and settings in place before Open, then change location or view
// and read the outcome from CurrentView, the panes' call log and the view's signals. A test that
// compares the whole log clears it right before the step it is about. The constants are the kinds
// the view answers with, and some, such as kReader, name both a location and a view. The last test
// needs no reader and works on the location box alone.
enum {
  kStart = 80,
  kSearch = 81,
  kAccess = 82,
  kNetwork = 8193,
  kReader = 4098,
  kAll = 4099,
  // Kind of the entry that closes the list when no reader was found.
  kNone = 0,
  kAllSecurity = 97,
  kAllConfig = 98,
  kAllEvents = 100,
  kAllUserGroup = 101,
  kSecurity = 4145,
  kConfig = 4146,
  kReaderEvents = 4148,
  kUserGroup = 4113,
  kParameters = 4161,
  kNetworkInfo = 8259,
  kScheme = 16417,
};

// The lookup goes by object name, so the view's box has to keep the name "locations" for the tests
// to reach it.
QComboBox* Combo(quarn::shell::CReaderViewAdvanced& view)
{
  return view.findChild<QComboBox*>("locations");
}

// One row of the table: the readers on the buses, the time scheme setting, and the location list
// that must come of them.
struct LocationCase {
  const char* name;
  std::vector<std::vector<BYTE>> buses;  // readers per port, ports 3, 4, ...
  bool timeSchemes;
  // Expected kinds from top to bottom; the whole vector is compared, so the order counts too.
  std::vector<int> kinds;
  bool enabled;
};

class LocationTable : public ReaderViewTest, public ::testing::WithParamInterface<LocationCase> {};

TEST_P(LocationTable, ListsNetworksReadersAndTheFixedEntries)
{
  // Bus i sits on port kPortA + i: for {{1, 2}, {7}}, addresses 1 and 2 are on the first port and
  // address 7 is on the next.
  const LocationCase& c = GetParam();
  for (size_t i = 0; i < c.buses.size(); ++i)
    AddReaders(static_cast<SHORT>(kPortA + i), c.buses[i]);
  SetUseTimeSchemes(c.timeSchemes);
  Open();
  EXPECT_EQ(LocationKinds(), c.kinds);
  EXPECT_EQ(view->LocationsEnabled(), c.enabled);
  // A reader stands one step in below its network; the other entries stay at the left edge.
  for (const auto& entry : view->Locations())
    EXPECT_EQ(entry.indent, entry.kind == kReader ? 1 : 0) << entry.text.toStdString();
  // ListedReaders has to hold one record for each reader entry, three for {{1, 2}, {7}}, and none
  // for the other kinds.
  EXPECT_EQ(view->ListedReaders().size(),
            static_cast<size_t>(std::count(c.kinds.begin(), c.kinds.end(), static_cast<int>(kReader))));
  // The start page shows first.
  EXPECT_EQ(view->SelectedLocationKind(), kStart);
  EXPECT_EQ(CurrentView(), kStart);
  EXPECT_EQ(log.calls.back(), "Html:DoCommand(8,StartPage.htm,1)");
}

// The value {{}} is one port without readers, so its network is still listed, followed at the end
// by kNone, and the box is disabled. The rows show two more rules: kAll appears only with several
// readers, and kAccess comes just before kSearch when time schemes are in use.
INSTANTIATE_TEST_SUITE_P(
    ReaderView, LocationTable,
    ::testing::Values(
        LocationCase{"NoReader", {{}}, false, {kStart, kNetwork, kSearch, kNone}, false},
        LocationCase{"NoReaderSchemes", {{}}, true, {kStart, kNetwork, kAccess, kSearch, kNone}, false},
        LocationCase{"OneReader", {{1}}, false, {kStart, kNetwork, kReader, kSearch}, true},
        LocationCase{"OneReaderSchemes", {{1}}, true, {kStart, kNetwork, kReader, kAccess, kSearch}, true},
        LocationCase{"Several",
                     {{1, 2}, {7}},
                     false,
                     {kStart, kNetwork, kReader, kReader, kNetwork, kReader, kAll, kSearch},
                     true},
        LocationCase{"SeveralSchemes",
                     {{1, 2}, {7}},
                     true,
                     {kStart, kNetwork, kReader, kReader, kNetwork, kReader, kAll, kAccess, kSearch},
                     true}),
    [](const auto& info) { return std::string(info.param.name); });

// Walks through start page, network, first reader, second reader, all readers and search, then
// back to the start page. The configuration events chosen on the first reader carry over: kConfig
// stays for the second reader and becomes kAllConfig for all readers, so the kind of view is kept
// although its number changes from 4146 to 98.
TEST_F(ReaderViewTest, EachLocationOpensOnItsDefaultViewAndKeepsTheKindOfViewAcrossReaders)
{
  AddReaders(kPortA, {1, 2});
  Open(1);
  QComboBox* combo = Combo(*view);

  combo->setCurrentIndex(LocationIndex(kNetwork));
  EXPECT_EQ(CurrentView(), kNetworkInfo);
  EXPECT_EQ(log.calls.back(), "Html:DoCommand(8,NetworkInfo.htm,1)");
  EXPECT_FALSE(view->HeaderLine().isEmpty());

  log.calls.clear();
  // The window is taken during the signal itself, so the check below tells whether it existed at
  // the moment the pane was announced.
  std::vector<QWidget*> announced;
  QObject::connect(view.get(), &quarn::shell::CReaderViewAdvanced::activePaneChanged,
                   [&](quarn::shell::CPaneBase* pane) { announced.push_back(pane ? pane->Window() : nullptr); });
  combo->setCurrentIndex(LocationIndex(kReader, 0));
  // One change of location announces one pane, with no step in between for the page that goes.
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_NE(announced[0], nullptr) << "the frame gets a pane whose window exists";
  EXPECT_EQ(CurrentView(), kSecurity);
  EXPECT_EQ(ActiveName(), "Events");
  EXPECT_EQ(view->HeaderLine().toStdString(), "Network 3, address 1") << "network name and address";
  // The pane calling order: the page shown so far goes, the new pane is made, told its
  // folder, created, activated; only a page gets command 8.
  EXPECT_EQ(log.calls, (std::vector<std::string>{"Html:Deactivate(0)", "Events:Folder(0)", "Events:Create(0)",
                                                 "Events:Activate"}));
  EXPECT_EQ(context.currentReader, view->ListedReaders()[0]);

  // The second argument picks an item within the kind, such as a scheme's id; -1 stands for none.
  ASSERT_TRUE(view->SelectView(kConfig, -1));
  // The security events opened the pane with folder 0, and the configuration events use the same
  // kind of pane with folder 1.
  EXPECT_EQ(static_cast<quarn::test::RecordingPane*>(view->ActivePane())->folder, 1);
  combo->setCurrentIndex(LocationIndex(kReader, 1));
  EXPECT_EQ(CurrentView(), kConfig) << "another reader keeps the configuration events";
  EXPECT_EQ(context.currentReader, view->ListedReaders()[1]);

  combo->setCurrentIndex(LocationIndex(kAll));
  EXPECT_EQ(CurrentView(), kAllConfig);
  EXPECT_EQ(ActiveName(), "EventsAll");
  EXPECT_EQ(view->HeaderLine().toStdString(), "2 readers");
  // With all readers shown no single one is current, so the context must let go of the second
  // reader.
  EXPECT_EQ(context.currentReader, nullptr);

  combo->setCurrentIndex(LocationIndex(kSearch));
  EXPECT_EQ(CurrentView(), kSearch);
  EXPECT_EQ(log.calls.back(), "Html:DoCommand(8,SearchResults.htm,1)");
  EXPECT_TRUE(view->HeaderLine().isEmpty());

  EXPECT_TRUE(view->SelectLocation(kStart));
  EXPECT_EQ(CurrentView(), kStart);
  EXPECT_FALSE(view->SelectLocation(kStart)) << "the selected entry is not selected again";
}

// A reader without event or user database, chosen after a reader whose events were shown,
// opens on its own information page in either mode: never another reader's pane.
struct NoDatabaseCase {
  const char* name;
  int mode;
  bool bootLoader;  // else the basic configuration
  const char* caption;
};

class NoDatabaseTable : public ReaderViewTest, public ::testing::WithParamInterface<NoDatabaseCase> {};

// Shows the first reader's events before it moves to the second reader, so that a pane left
// standing from the first would be noticed.
TEST_P(NoDatabaseTable, OpensOnTheReadersInformationPage)
{
  const NoDatabaseCase& c = GetParam();
  AddReaders(kPortA, {1, 2});
  // Changed before Open, so the second reader is in this state from the view's first look at it.
  ASSERT_TRUE(m_buses[0]->Update(2, [&](quarn::sim::CSimReader& r) {
    if (c.bootLoader)
      r.softwareMode = quarn::sim::kSoftwareModeBootloader;
    else
      r.parameters.SetValue(7, 1);  // software configuration: basic
  }));
  Open(c.mode);
  QString caption;
  QObject::connect(view.get(), &quarn::shell::CReaderViewAdvanced::captionChanged,
                   [&](const QString& text, const QIcon&) { caption = text; });
  QComboBox* combo = Combo(*view);
  combo->setCurrentIndex(LocationIndex(kReader, 0));
  // Without the events on display here, the change below would prove nothing about a leftover
  // pane.
  ASSERT_EQ(ActiveName(), "Events");

  log.calls.clear();
  combo->setCurrentIndex(LocationIndex(kReader, 1));
  EXPECT_EQ(view->SelectedLocationKind(), kReader);
  EXPECT_EQ(CurrentView(), kReader) << "the information item is selected";
  EXPECT_EQ(ActiveName(), "Html");
  // No Html:Create appears, because the page's pane was already made for the start page: it is
  // activated again and given command 8 with the new page.
  EXPECT_EQ(log.calls,
            (std::vector<std::string>{"Events:Deactivate(0)", "Html:Activate", "Html:DoCommand(8,ReaderInfo.htm,1)"}));
  // The folder bar's caption has the folder's name between reader and item; the tree's caption
  // goes from the reader straight to the item.
  EXPECT_EQ(caption.toStdString(), c.caption);
  EXPECT_EQ(context.currentReader, view->ListedReaders()[1]);
}

INSTANTIATE_TEST_SUITE_P(
    ReaderView, NoDatabaseTable,
    // The boot loader does not tell the reader's name: the record's default name stands.
    ::testing::Values(NoDatabaseCase{"BootLoaderTree", 1, true, "Reader 2 \u00bb Reader Information"},
                      NoDatabaseCase{"BasicTree", 1, false, "R3.2 \u00bb Reader Information"},
                      NoDatabaseCase{"BootLoaderFolders", 2, true,
                                     "Reader 2 \u00bb Configuration \u00bb Reader Information"},
                      NoDatabaseCase{"BasicFolders", 2, false, "R3.2 \u00bb Configuration \u00bb Reader Information"}),
    [](const auto& info) { return std::string(info.param.name); });

// With time schemes in use but none defined, the access location is listed and yet has no view to
// open.
TEST_F(ReaderViewTest, ALocationWithoutViewsShowsNoPane)
{
  AddReaders(kPortA, {1});
  SetUseTimeSchemes(true);  // and no scheme defined yet
  Open(1);
  Combo(*view)->setCurrentIndex(LocationIndex(kReader));
  // Puts a real pane on display first, so its removal can be seen.
  ASSERT_EQ(ActiveName(), "Events");
  std::vector<quarn::shell::CPaneBase*> announced;
  QObject::connect(view.get(), &quarn::shell::CReaderViewAdvanced::activePaneChanged,
                   [&](quarn::shell::CPaneBase* pane) { announced.push_back(pane); });
  log.calls.clear();
  Combo(*view)->setCurrentIndex(LocationIndex(kAccess));
  EXPECT_EQ(view->ActivePane(), nullptr);
  // The listener is told of the missing pane once, with a null pointer, so that it can drop the
  // events pane it heard of before.
  EXPECT_EQ(announced, std::vector<quarn::shell::CPaneBase*>{nullptr});
  EXPECT_EQ(log.calls, std::vector<std::string>{"Events:Deactivate(0)"});
}

// Mode 2 builds the folder bar and mode 1 the tree; in mode 2 Tree() is null, so a caller has to
// know the mode before it uses either.
TEST_F(ReaderViewTest, FolderBarModeShowsTheSameViewsAsFolders)
{
  AddReaders(kPortA, {1});
  Open(2);
  ASSERT_NE(view->FolderBar(), nullptr);
  EXPECT_EQ(view->Tree(), nullptr);
  Combo(*view)->setCurrentIndex(LocationIndex(kReader));
  quarn::shell::CFolderBar& bar = *view->FolderBar();
  ASSERT_EQ(bar.GetFolderCount(), 3);  // events, users, configuration
  EXPECT_EQ(bar.GetOpenFolderIndex(), 0);
  EXPECT_EQ(CurrentView(), kSecurity);

  // Opening the configuration folder shows its first item, the reader's page.
  bar.FolderClicked(*bar.GetFolder(2));
  EXPECT_EQ(CurrentView(), kReader);
  EXPECT_EQ(log.calls.back(), "Html:DoCommand(8,ReaderInfo.htm,1)");

  // Switching to the tree keeps the view.
  view->SetViewMode(1);
  EXPECT_EQ(view->ViewMode(), 1);
  EXPECT_EQ(CurrentView(), kReader);
}

// Each action carries its command id as data, and the same id finds its text in the menu resource,
// so one list of ids checks order, commands and texts.
TEST_F(ReaderViewTest, FolderBarViewSizeMenuIsTheLanguageModulesMenu323)
{
  AddReaders(kPortA, {1});
  Open(2);
  ASSERT_NE(view->FolderBar(), nullptr);
  quarn::shell::CFolderBar& bar = *view->FolderBar();
  QMenu* menu = bar.ViewMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->parent(), view.get()) << "the reader view hands in its menu";
  const std::vector<int> order{quarn::shell::fbcLargeIcons, quarn::shell::fbcNormalIcons, quarn::shell::fbcMediumIcons,
                               quarn::shell::fbcSmallIcons, quarn::shell::fbcRows};
  const QList<QAction*> actions = menu->actions();
  ASSERT_EQ(actions.size(), static_cast<qsizetype>(order.size()));
  for (size_t i = 0; i < order.size(); ++i) {
    // Adds the command id to a failure's message, since the checks in the loop look alike.
    SCOPED_TRACE(order[i]);
    EXPECT_EQ(actions[i]->data().toInt(), order[i]);
    const QString text = quarn::shell::ResourceTableText(u"MENU", 323, static_cast<UINT>(order[i]));
    ASSERT_FALSE(text.isEmpty());
    EXPECT_EQ(actions[i]->text(), text);
  }

  // A command of that menu sets the bar's size and marks it.
  actions[3]->trigger();
  // Index 3 of the order above is fbcSmallIcons, hence fbSmall.
  EXPECT_EQ(bar.GetIconSize(), quarn::shell::fbSmall);
  // The menu is asked for again and its actions are compared by address, so they must be the same
  // objects as before, with just the triggered one checked.
  for (QAction* action : bar.ViewMenu()->actions())
    EXPECT_EQ(action->isChecked(), action == actions[3]);
}

// The history holds 100 entries, the one on display included, so 99 steps back are possible. After
// the loop i = 149 is on display, and the oldest entry kept is i = 50; the start page and the
// change to all readers have dropped out.
TEST_F(ReaderViewTest, HistoryKeepsTheNewest100AndDropsTheForwardEntries)
{
  AddReaders(kPortA, {1, 2});
  Open(1);
  Combo(*view)->setCurrentIndex(LocationIndex(kAll));
  const int kinds[] = {kAllSecurity, kAllConfig, kAllEvents};
  // Within the loop each kind differs from the one before it, so each selection is a real change
  // of view.
  for (int i = 0; i < 150; ++i)
    ASSERT_TRUE(view->SelectView(kinds[i % 3], -1));
  EXPECT_FALSE(view->CanNavigate(navForward));
  int steps = 0;
  // The limit of 200 ends the loop even if the history never reports its end, and the check on
  // steps then fails.
  while (view->CanNavigate(navBack) && steps < 200) {
    view->Navigate(navBack);
    ++steps;
  }
  EXPECT_EQ(steps, 99);
  // The oldest kept entry is the 51st view change (index 50, 50 % 3 == 2).
  EXPECT_EQ(CurrentView(), kAllEvents);

  // Three steps forward from i = 50 lead to i = 53, with entries still ahead of it for the next
  // selection to drop.
  for (int i = 0; i < 3; ++i)
    view->Navigate(navForward);
  EXPECT_TRUE(view->CanNavigate(navForward));
  ASSERT_TRUE(view->SelectView(kAllUserGroup, -1));
  EXPECT_FALSE(view->CanNavigate(navForward)) << "a new view drops what lay ahead";
  view->Navigate(navBack);
  // Back from the new view is i = 53, and 53 % 3 is 2, the kind kAllEvents.
  EXPECT_EQ(CurrentView(), kinds[(50 + 3) % 3]);
}

// Leaves the first reader on its parameters, goes to the second and rebuilds the list. As the
// rebuild replaces the records, a history entry has to be matched anew to the record that now
// stands for its reader.
TEST_F(ReaderViewTest, HistoryFindsItsReaderAgainAfterTheLocationsWereRebuilt)
{
  AddReaders(kPortA, {1, 2});
  Open(1);
  QComboBox* combo = Combo(*view);
  combo->setCurrentIndex(LocationIndex(kReader, 0));
  view->SelectView(kParameters, -1);
  combo->setCurrentIndex(LocationIndex(kReader, 1));
  view->Refresh(false, false);  // new records for every reader
  view->Navigate(navBack);      // back over the start page shown by the rebuild
  // The first step back reaches the second reader's view, this one the first reader's parameters.
  view->Navigate(navBack);
  EXPECT_EQ(view->SelectedLocationKind(), kReader);
  EXPECT_EQ(combo->currentIndex(), LocationIndex(kReader, 0));
  EXPECT_EQ(CurrentView(), kParameters);
}

// Selecting a reader logs on to it first. If that fails, location, box, view and pane must all
// still be those of the start page, and neither a pane call nor a caption may have gone out.
TEST_F(ReaderViewTest, AFailedLogonKeepsThePreviousDisplay)
{
  AddReaders(kPortA, {1, 2});
  Open(1, /*storeCodes=*/false);  // no code stored, the logon dialog is cancelled
  QComboBox* combo = Combo(*view);
  log.calls.clear();
  QString caption;
  QObject::connect(view.get(), &quarn::shell::CReaderViewAdvanced::captionChanged,
                   [&](const QString& text, const QIcon&) { caption = text; });

  // Announced beforehand, because the message comes up inside setCurrentIndex.
  messages.ExpectOk({4034});
  combo->setCurrentIndex(LocationIndex(kReader, 0));
  EXPECT_EQ(messages.TextIds(), std::vector<UINT>{4034});
  // The logon dialog was really asked for; the failure did not come before it.
  ASSERT_FALSE(launcher.requests.empty());
  EXPECT_EQ(view->SelectedLocationKind(), kStart);
  EXPECT_EQ(combo->currentIndex(), LocationIndex(kStart));
  EXPECT_EQ(CurrentView(), kStart);
  EXPECT_EQ(ActiveName(), "Html");
  // The text after the check is built only when the check fails, and then front() has an entry to
  // show.
  EXPECT_TRUE(log.calls.empty()) << log.calls.front();
  // Still null as constructed: no caption was announced for the reader that could not be shown.
  EXPECT_TRUE(caption.isNull());

  // A logon through the dialog succeeds: the reader's views show.
  launcher.handler = [](const quarn::shell::DialogRequest& request) {
    // Plays the user's part in the dialog: it logs on to the requested reader itself and returns 1
    // if that worked, else 2.
    VARIANT_BOOL ok = VARIANT_FALSE;
    request.reader->GetReader()->Logon(llInstaller, kInstallerCode, VARIANT_TRUE, &ok);
    return ok == VARIANT_TRUE ? 1 : 2;
  };
  // The same index as in the failed attempt. It counts as a change only because the box went back
  // to the start entry; a QComboBox sends no signal for the index it already has.
  combo->setCurrentIndex(LocationIndex(kReader, 0));
  EXPECT_EQ(view->SelectedLocationKind(), kReader);
  EXPECT_EQ(CurrentView(), kSecurity);
  EXPECT_EQ(caption.toStdString(), "R3.1 \u00bb Events \u00bb Security Events");
}

TEST_F(ReaderViewTest, LabelEditRenamesTheReaderButAnEmptyLabelChangesNothing)
{
  AddReaders(kPortA, {1});
  Open(1);
  Combo(*view)->setCurrentIndex(LocationIndex(kReader));
  ASSERT_TRUE(view->SelectView(kReader, -1));
  QTreeWidget* tree = view->Tree();
  QTreeWidgetItem* item = tree->currentItem();
  ASSERT_NE(item, nullptr);
  // Edits the label as a user would, by opening the item's editor, replacing the text and pressing
  // Return. An ASSERT in here leaves only the lambda, not the test.
  const auto edit = [&](const QString& text) {
    tree->editItem(item);
    auto* editor = tree->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->maxLength(), 24);
    editor->setText(text);
    QTest::keyClick(editor, Qt::Key_Return);  // commits through a queued call
    QCoreApplication::processEvents();
    // processEvents alone does not carry out deferred deletions. Without this line the closed
    // editor could still be found by the next edit and by the count of editors at the end.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  };
  // Reads the name from the simulated reader, so the checks show whether the rename reached the
  // device and not just the view.
  const auto simName = [&] {
    std::string name;
    m_buses[0]->Update(1, [&](quarn::sim::CSimReader& r) { name = r.name; });
    return name;
  };

  edit(QString());
  EXPECT_EQ(simName(), "R3.1");
  // The rejected text must not stay in the tree either: the item has its former label again.
  EXPECT_EQ(item->text(0).toStdString(), "Reader Information");

  edit(QStringLiteral("Lobby"));
  EXPECT_EQ(simName(), "Lobby");
  EXPECT_EQ(item->text(0).toStdString(), "Lobby");
  EXPECT_EQ(view->Locations()[static_cast<size_t>(LocationIndex(kReader))].text.toStdString(), "Lobby")
      << "the location list takes the new name";

  // Only the reader's own item can be edited.
  QTreeWidgetItem* parameters = tree->findItems("Parameters", Qt::MatchRecursive).value(0);
  ASSERT_NE(parameters, nullptr);
  tree->editItem(parameters);
  EXPECT_EQ(tree->findChildren<QLineEdit*>().size(), 0);
}

// Runs once with the tree and once with the folder bar. A new scheme's item is added and selected
// with -1 for its id, and choosing a saved scheme must take it away again.
TEST_F(ReaderViewTest, TheTemporarySchemeItemGoesWhenASavedSchemeIsChosen)
{
  AddReaders(kPortA, {1});
  SetUseTimeSchemes(true);
  DefineScheme(0, u"Day shift");
  // The ids 0 and 4 leave a gap, so the folder 4 expected below can only be the scheme's id, not
  // its place in the list, which would be 1.
  DefineScheme(4, u"Weekend");
  Open(1);
  // Counts the items labelled "Unknown" in whichever control the mode shows; a folder without a
  // pane adds nothing.
  const auto temporaryItems = [&] {
    int count = 0;
    if (view->ViewMode() == 1)
      return static_cast<int>(view->Tree()->findItems("Unknown", Qt::MatchRecursive).size());
    quarn::shell::CFolderBar& bar = *view->FolderBar();
    for (int f = 0; f < bar.GetFolderCount(); ++f)
      for (int i = 0; bar.GetFolder(f)->GetPane() && i < bar.GetFolder(f)->GetPane()->GetItemCount(); ++i)
        count += bar.GetFolder(f)->GetPane()->GetItem(i)->Text() == "Unknown";
    return count;
  };
  for (int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    view->SetViewMode(mode);
    ASSERT_TRUE(view->AddNewTimeSchemeItem(kScheme));
    EXPECT_EQ(view->SelectedLocationKind(), kAccess);
    int extra = 0;
    EXPECT_EQ(view->GetCurrentView(&extra), kScheme);
    EXPECT_EQ(extra, -1);
    EXPECT_EQ(static_cast<quarn::test::RecordingPane*>(view->ActivePane())->folder, -1) << "a new scheme";
    EXPECT_EQ(temporaryItems(), 1);
    EXPECT_TRUE(view->SelectView(kScheme, 4));
    EXPECT_EQ(static_cast<quarn::test::RecordingPane*>(view->ActivePane())->folder, 4);
    EXPECT_EQ(temporaryItems(), 0);
  }
}

// Refresh(true, false) only renames existing items, which the tree follows but a folder bar with
// small icons does not. Refresh(false, true) builds the items anew and so brings the current name
// there as well.
TEST_F(ReaderViewTest, RefreshingNamesRenamesSchemeItemsButNotSmallFolderBarItems)
{
  AddReaders(kPortA, {1});
  SetUseTimeSchemes(true);
  DefineScheme(2, u"Night");
  Open(1);
  ASSERT_TRUE(view->SelectLocation(kAccess));
  DefineScheme(2, u"Late shift");
  view->Refresh(true, false);
  EXPECT_EQ(view->Tree()->findItems("Late shift", Qt::MatchRecursive).size(), 1);

  // The bar is built now and takes the name valid at this point, "Late shift", which the checks
  // below rely on.
  view->SetViewMode(2);
  view->FolderBar()->DoViewCommand(quarn::shell::fbcSmallIcons);
  DefineScheme(2, u"Early shift");
  view->Refresh(true, false);
  quarn::shell::CFolderPane* pane = view->FolderBar()->GetFolder(0)->GetPane();
  ASSERT_NE(pane, nullptr);
  EXPECT_EQ(pane->GetItem(0)->Text().toStdString(), "Late shift");
  view->Refresh(false, true);
  // Asked for again, since the rebuild may have replaced the pane held so far.
  pane = view->FolderBar()->GetFolder(0)->GetPane();
  EXPECT_EQ(pane->GetItem(0)->Text().toStdString(), "Early shift") << "a rebuild reads the names again";
}

// Covers the tree, the location box and the folder bar, each of which must pass the key on as
// nextTab when somebody is connected to that signal.
TEST_F(ReaderViewTest, TabLeavesTheViewThroughTheFrameWhenItListens)
{
  AddReaders(kPortA, {1});
  Open(1);
  std::vector<bool> moves;
  QObject::connect(view.get(), &quarn::shell::CReaderViewAdvanced::nextTab, [&](bool back) { moves.push_back(back); });
  QTest::keyClick(view->Tree(), Qt::Key_Tab);
  // Qt reports Shift+Tab as Key_Backtab, so this asks for the way back, which the signal passes on
  // as true.
  QTest::keyClick(Combo(*view), Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(moves, (std::vector<bool>{false, true}));
  view->SetViewMode(2);
  view->TakeFocus();
  QTest::keyClick(view->FolderBar(), Qt::Key_Tab);
  EXPECT_EQ(moves.size(), 3u);
}

TEST_F(ReaderViewTest, KindsNobodyPluggedInShowAPlaceholder)
{
  AddReaders(kPortA, {1});
  // Emptied before Open, so the view finds no pane for any kind and has to make its own labels.
  panes = quarn::shell::CPaneTable();
  Open(1);
  ASSERT_NE(view->ActivePane(), nullptr);
  auto* welcome = qobject_cast<QLabel*>(view->ActivePane()->Window());
  ASSERT_NE(welcome, nullptr);
  EXPECT_EQ(welcome->text().toStdString(), "Welcome");
  Combo(*view)->setCurrentIndex(LocationIndex(kReader));
  auto* events = qobject_cast<QLabel*>(view->ActivePane()->Window());
  ASSERT_NE(events, nullptr);
  EXPECT_NE(events, welcome);
  EXPECT_FALSE(events->isHidden());
  // The first label is hidden rather than destroyed when the second one takes its place, so the
  // pointer to it is still good here.
  EXPECT_TRUE(welcome->isHidden());
  EXPECT_EQ(events->text().toStdString(), "Events \u00bb Security Events");
}

// A pane that gives way to another gets Deactivate(0); the value 1 tells it that the view itself
// is going. The view also leaves its mode in the registry by then.
TEST_F(ReaderViewTest, TheShownPaneIsDeactivatedWithOneWhenTheViewGoes)
{
  AddReaders(kPortA, {1});
  Open(2);
  log.calls.clear();
  view.reset();
  EXPECT_EQ(log.calls, std::vector<std::string>{"Html:Deactivate(1)"});
  CRegistry key;
  // Starts at 0, which is neither of the two modes, so a value that was never written fails the
  // check.
  DWORD mode = 0;
  ASSERT_EQ(ERROR_SUCCESS, key.Open(HKEY_CURRENT_USER, u"Software\\Tarvelo\\Quarn"));
  key.QueryDWORD(u"LastView", mode);
  EXPECT_EQ(mode, 2u);
}

TEST_F(ReaderViewTest, ATreeItemCutByTheTreesEdgeShowsItsWholeLabelAsItsToolTip)
{
  AddReaders(kPortA, {1});
  Open();
  Combo(*view)->setCurrentIndex(LocationIndex(kReader));
  auto* tree = view->findChild<QTreeWidget*>("views");
  ASSERT_NE(tree, nullptr);
  // The longest label of the deepest items.
  QTreeWidgetItem* longest = nullptr;
  // Takes only items without children; of equally long labels the first one stays.
  for (QTreeWidgetItemIterator it(tree); *it; ++it)
    if ((*it)->childCount() == 0 && (!longest || (*it)->text(0).size() > longest->text(0).size()))
      longest = *it;
  ASSERT_NE(longest, nullptr);
  const QString label = longest->text(0);
  // Sets the width, lets the layout settle and asks for the tip just inside the item's left edge,
  // where the label is in sight even when its end is cut off.
  const auto tipAt = [&](int width) {
    view->resize(width, 500);
    QApplication::processEvents();
    const QRect cell = tree->visualItemRect(longest);
    const QPoint at(cell.left() + 4, cell.center().y());
    // Puts a known other text up first, so a tip left from an earlier call cannot pass for the
    // answer.
    QToolTip::showText(tree->viewport()->mapToGlobal(at), QStringLiteral("before"), tree->viewport());
    // Sent to the viewport, as that is the widget through which an item view receives its tool tip
    // events.
    QHelpEvent help(QEvent::ToolTip, at, tree->viewport()->mapToGlobal(at));
    QApplication::sendEvent(tree->viewport(), &help);
    return QToolTip::text();
  };
  EXPECT_NE(tipAt(400), label);  // shown whole: no tip of it
  EXPECT_EQ(tipAt(110), label);
  QToolTip::hideText();
}

// Tries the first, a middle and the last of 40 entries, because a popup placed by its current
// entry would move up over the box for the later ones.
TEST(LocationComboTest, TheListDropsBelowTheBoxWithinTheDropHeightWhateverEntryIsCurrent)
{
  QWidget window;
  window.move(0, 0);
  auto* combo = new quarn::shell::CLocationCombo(&window);
  for (int i = 0; i < 40; ++i)
    combo->addItem(QStringLiteral("Reader %1").arg(i));
  combo->setGeometry(8, 8, 200, combo->sizeHint().height());
  window.resize(216, 100);
  // The positions below are global, so the window has to be on screen before they are read.
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  for (int current : {0, 20, 39}) {
    SCOPED_TRACE(current);
    combo->setCurrentIndex(current);
    combo->showPopup();
    QWidget* list = combo->view()->window();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->isVisible(); }, 60000));
    const QRect box(combo->mapToGlobal(QPoint(0, 0)), combo->size());
    const QRect dropped = list->frameGeometry();
    EXPECT_GE(dropped.top(), box.bottom()) << "the list covers the box";
    // QRect::bottom() is the last row inside the rectangle, hence the + 1: from 8 to 207 makes 200
    // rows. The box's own height counts towards the limit.
    EXPECT_LE(dropped.bottom() - box.top() + 1, quarn::shell::CLocationCombo::kDropHeight);
    // At least five rows must show, so a list squeezed to almost nothing does not pass.
    EXPECT_GE(dropped.height(), 5 * combo->view()->sizeHintForRow(0));
    EXPECT_TRUE(combo->view()->visualRect(combo->view()->currentIndex()).intersects(combo->view()->viewport()->rect()))
        << "the current entry is out of sight";
    combo->hidePopup();
    // The next round must not start while the old list is still up, or its wait would end at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !list->isVisible(); }, 60000));
  }
}

}  // namespace
