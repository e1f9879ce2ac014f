// The time-schemes pane on two simulated readers: an edited scheme written to every reader,
// a new scheme in the first free slot made the default, periods a reader cannot take
// refused, the default scheme kept, removal with its users moved or removed, and leaving
// with unsaved changes.
#include "SchemesFixture.h"

#include "BusyLine.h"

#include "DialogDriver.h"
#include "EventLoopWaits.h"

#include "gui/controls/NoteCtrl.h"
#include "gui/controls/TimeZonesCtrl.h"
#include "gui/panes/PageTimeSchemes.h"
#include "gui/shell/base/CommandIds.h"
#include "gui/shell/base/ResourceText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using quarn::panes::CMovetoSchemeDlg;
using quarn::panes::CPageTimeSchemes;
using quarn::shell::MessageAnswer;
using quarn::test::Find;
using Day = std::array<WORD, 6>;

// Fills the start slot of a period that a reader does not have. A Day is read as three start and
// end pairs, so {480, 719, kNo, 0xFFFE, kNo, 0xFFFE} is one period followed by two unused ones.
constexpr WORD kNo = 0xFFFF;

// Drives a real pane in a host window and compares what comes out in three places: the stored
// record (Stored), the simulated readers (SimScheme, SimGroup) and what the fixture's frame and
// messages recorded. Tests that look at the readers call ConnectAndLogOn before ActivePane. After
// a click on Apply, WaitSaved has to come before the results are read, because the write does not
// run inside the click.
class TimeSchemesPane : public quarn::test::SchemesTest {
protected:
  // A pane made, created in a window, showing scheme value, activated.
  std::unique_ptr<CPageTimeSchemes> ActivePane(int value)
  {
    auto pane = std::make_unique<CPageTimeSchemes>(context);
    host = std::make_unique<QWidget>();
    host->resize(900, 640);
    pane->Create(host.get(), 0);
    pane->Window()->resize(900, 640);
    host->show();
    // The scheme is chosen before Activate, an order the tests keep when they switch schemes
    // later. The value -1 stands for a new scheme that has no record yet.
    pane->ShowTimeScheme(value);
    // EXPECT and not ASSERT: a gtest ASSERT returns without a value and does not compile in a
    // function that returns the pane.
    EXPECT_TRUE(pane->Activate());
    return pane;
  }
  // Drags a new period on a day of the pane's grid, as the user would.
  static void DragPeriod(CPageTimeSchemes& pane, int day, int from, int to)
  {
    CTimeZonesCtrl* grid = pane.Grid();
    // Half a quarter-hour column moves a point off the border between two quarters into the middle
    // of one. At 1440 no quarter follows, so there the offset is 0.
    const int half = grid->GetQuarterWidth() / 2;
    const auto at = [&](int minute) {  // 24:00 is the bar's right end
      return QPoint(grid->XOfMinute(minute) + (minute < CTimeZonesCtrl::kDayMinutes ? half : 0),
                    grid->RowTop(day) + grid->RowHeight() / 2);
    };
    QTest::mousePress(grid, Qt::LeftButton, {}, at(from));
    // One move for each quarter, as a real drag would send them: 480 to 720 gives 16 moves, from
    // 495 up to 720. The distance has to be a multiple of 15, or the last move stops short of the
    // release point.
    for (int minute = from + 15; minute <= to; minute += 15)
      QTest::mouseMove(grid, at(minute));
    QTest::mouseRelease(grid, Qt::LeftButton, {}, at(to));
  }
  QPushButton* ApplyButton(CPageTimeSchemes& pane) { return Find<QPushButton>(pane.Window(), "apply"); }
  // The readers are written on a worker: waits until the pane shows the outcome.
  static void WaitSaved(CPageTimeSchemes& pane)
  {
    // qWaitFor runs the event loop while it waits, so the outcome can reach the pane. If no write
    // is running it returns at once, which makes the call harmless after a refused Apply. The
    // limit is 30 seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !pane.IsSaving(); }, 30000)) << "the write never ended";
  }
  static std::unique_ptr<CTimeSchemeInfo> Stored(SHORT id)
  {
    // A fresh record on each call, so that a comparison sees what was stored and not what the pane
    // holds in memory.
    auto record = std::make_unique<CTimeSchemeInfo>();
    record->Load(id);
    return record;
  }

  // The widget handed to the pane's Create. As a fixture member it outlives the pane, which is a
  // local of the test body. A second call to ActivePane would delete it under the first pane, and
  // no test makes two.
  std::unique_ptr<QWidget> host;
};

TEST_F(TimeSchemesPane, AnEditedSchemeIsWrittenToEveryReaderAndShownAgain)
{
  ConnectAndLogOn();
  auto pane = ActivePane(0);  // "Daytime users": nothing on Sundays
  ASSERT_TRUE(pane->Current());
  EXPECT_FALSE(ApplyButton(*pane)->isEnabled());
  EXPECT_EQ(frame.status[quarn::shell::spMain], quarn::shell::ResourceString(57345));

  QLineEdit* name = Find<QLineEdit>(pane->Window(), "schemeName");
  // The typed text has to replace the old name, not be added to it.
  name->selectAll();
  QTest::keyClicks(name, QStringLiteral("Day staff"));
  DragPeriod(*pane, 0, 480, 720);
  ASSERT_TRUE(pane->IsChanged());
  ASSERT_TRUE(ApplyButton(*pane)->isEnabled());
  // Read before the click, since a save gives the scheme a new code; the check further down needs
  // the old one to compare with.
  const LONG oldCode = Stored(0)->GetCode();
  QTest::mouseClick(ApplyButton(*pane), Qt::LeftButton);
  WaitSaved(*pane);

  const auto stored = Stored(0);
  EXPECT_EQ(stored->GetName(), u"Day staff");
  EXPECT_EQ(stored->GetStart(0, 0), 480);
  EXPECT_EQ(stored->GetEnd(0, 0), 720);
  EXPECT_EQ(stored->GetStart(1, 0), 510);  // the other days as they were
  EXPECT_NE(stored->GetCode(), oldCode);
  for (BYTE reader : {1, 2}) {
    const auto scheme = SimScheme(reader, 0);
    EXPECT_TRUE(scheme.defined) << int(reader);
    // The code ties a reader's copy to the stored record: equal codes mean the reader holds this
    // very version. GetCode gives a signed LONG, so it is cast for the unsigned comparison.
    EXPECT_EQ(scheme.code, static_cast<DWORD>(stored->GetCode())) << int(reader);
    // The reader keeps the last minute of a period.
    EXPECT_EQ(scheme.days[0], (Day{480, 719, kNo, 0xFFFE, kNo, 0xFFFE})) << int(reader);
    // Monday was not touched, yet it has to be on the reader too: the whole week is written, not
    // just the edited day.
    EXPECT_EQ(scheme.days[1][0], 510) << int(reader);
    // The user group with the scheme's number is written along with the scheme, points to it and
    // takes its name as description.
    const auto group = SimGroup(reader, 0);
    EXPECT_TRUE(group.defined) << int(reader);
    EXPECT_EQ(group.timeScheme, 0) << int(reader);
    EXPECT_EQ(group.description, "Day staff") << int(reader);
  }
  auto* progress = Find<QProgressBar>(pane->Window(), "progress");
  EXPECT_EQ(progress->maximum(), 2);  // one step a reader
  EXPECT_EQ(progress->value(), 2);
  EXPECT_FALSE(progress->isVisible());
  EXPECT_FALSE(pane->IsChanged());
  EXPECT_FALSE(ApplyButton(*pane)->isEnabled());
  // The names in the reader view are refreshed and the scheme's item is selected.
  EXPECT_EQ(frame.refreshes, (std::vector<bool>{false}));
  // Selected once, although two readers were written.
  EXPECT_EQ(frame.selected, (std::vector<int>{0}));
  EXPECT_TRUE(messages.calls.empty());
}

TEST_F(TimeSchemesPane, TheReadersAreWrittenOnAWorkerWhileAnotherThreadHoldsTheLine)
{
  ConnectAndLogOn();
  auto pane = ActivePane(0);
  QLineEdit* name = Find<QLineEdit>(pane->Window(), "schemeName");
  name->selectAll();
  QTest::keyClicks(name, QStringLiteral("Day staff"));
  // The line is held before the click. Taken afterwards, the write could already be over and the
  // checks below would find nothing running.
  quarn::test::BusyLine line;
  ASSERT_TRUE(line.Hold(*bus, 2, Reader(quarn::test::kSchemesPort, 2)));
  QTest::mouseClick(ApplyButton(*pane), Qt::LeftButton);
  // The window goes on (the fixture's watchdog fails a stalled loop) with the pane's editing
  // disabled until the readers are written.
  ASSERT_TRUE(line.WaitBehind());
  // These checks are stable only between WaitBehind and Release: the write is stuck behind the
  // held line and cannot end in the middle of them.
  EXPECT_TRUE(pane->IsSaving());
  EXPECT_FALSE(name->isEnabled());
  EXPECT_FALSE(pane->QueryCommand(quarn::shell::pcDelete, 0, 0));
  EXPECT_FALSE(pane->Apply()) << "a second write while one runs";
  // Has to come before WaitSaved, which would otherwise wait for a write that cannot finish and
  // fail after its 30 seconds.
  line.Release();
  WaitSaved(*pane);
  EXPECT_TRUE(name->isEnabled());
  EXPECT_EQ(line.GuiPauses(), 0);
  const auto stored = Stored(0);
  EXPECT_EQ(stored->GetName(), u"Day staff");
  // Both readers have to end with the stored code, including reader 2, for which the line was
  // held.
  for (BYTE reader : {1, 2})
    EXPECT_EQ(SimScheme(reader, 0).code, static_cast<DWORD>(stored->GetCode())) << int(reader);
  EXPECT_FALSE(Find<QProgressBar>(pane->Window(), "progress")->isVisible());
  EXPECT_EQ(frame.selected, (std::vector<int>{0}));
}

// A pane that goes while its write waits on the line does not wait for it: the write goes on
// to its end, and every reader gets the scheme.
TEST_F(TimeSchemesPane, APaneThatGoesWhileItWritesDoesNotWaitAndEveryReaderIsWritten)
{
  ConnectAndLogOn();
  auto pane = ActivePane(0);
  QLineEdit* name = Find<QLineEdit>(pane->Window(), "schemeName");
  name->selectAll();
  QTest::keyClicks(name, QStringLiteral("Night staff"));
  quarn::test::BusyLine line;
  ASSERT_TRUE(line.Hold(*bus, 2, Reader(quarn::test::kSchemesPort, 2)));
  QTest::mouseClick(ApplyButton(*pane), Qt::LeftButton);
  ASSERT_TRUE(line.WaitBehind());
  ASSERT_TRUE(pane->IsSaving());
  watchdog->Reset();
  // The pane is destroyed while the line is still held, so a destructor that waited for the write
  // could not return here. From this point pane is null and nothing below may use it.
  watchdog->Call(QStringLiteral("the pane goes"), [&] { pane.reset(); });
  EXPECT_GE(quarn::shell::CBackgroundCall::LeftRunning(), 1);  // the write (and the note's read, if it runs)
  line.Release();
  // With the pane gone there is no IsSaving to ask, so the end of the write is seen by the count
  // of calls left running falling to 0.
  ASSERT_TRUE(QTest::qWaitFor([] { return quarn::shell::CBackgroundCall::LeftRunning() == 0; }, 30000));
  const auto stored = Stored(0);
  EXPECT_EQ(stored->GetName(), u"Night staff");
  for (BYTE reader : {1, 2})
    EXPECT_EQ(SimScheme(reader, 0).code, static_cast<DWORD>(stored->GetCode())) << int(reader);
  watchdog->Check();
  EXPECT_EQ(line.GuiPauses(), 0);
}

TEST_F(TimeSchemesPane, ANewSchemeTakesTheFirstFreeSlotAndBecomesTheDefault)
{
  ConnectAndLogOn();
  auto pane = ActivePane(-1);  // the reader view's item of a new scheme
  EXPECT_FALSE(pane->Current());
  QLineEdit* name = Find<QLineEdit>(pane->Window(), "schemeName");
  EXPECT_EQ(name->text(), quarn::shell::ResourceString(9725));
  // The suggested name is selected, so typing replaces it; that is why this test needs no
  // selectAll.
  EXPECT_EQ(name->selectedText(), name->text());
  EXPECT_EQ(name->maxLength(), 21);
  EXPECT_FALSE(pane->QueryCommand(quarn::shell::pcDelete, 0, 0));

  QTest::keyClicks(name, QStringLiteral("Night shift and a name far too long"));
  // Cut at 21 characters: "Night shift and a " is 18 and "nam" makes 21.
  EXPECT_EQ(name->text(), QStringLiteral("Night shift and a nam"));
  // Ends at 24:00, which takes DragPeriod through its case without a half-quarter offset.
  DragPeriod(*pane, 2, 1200, 1440);
  auto* box = Find<QCheckBox>(pane->Window(), "defaultScheme");
  // Clicks near the left edge, on the tick box itself. The default is the middle of the widget,
  // which can lie beyond the label, where a check box does not react.
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
  QTest::mouseClick(ApplyButton(*pane), Qt::LeftButton);
  WaitSaved(*pane);

  // Schemes 0 to 2 exist: the new one is 3.
  ASSERT_TRUE(pane->Current());
  EXPECT_EQ(pane->Current()->GetId(), 3);
  const auto stored = Stored(3);
  EXPECT_EQ(stored->GetKind(), CTimeSchemeInfo::kWithPeriods);
  EXPECT_EQ(stored->GetName(), u"Night shift and a nam");
  EXPECT_EQ(stored->GetStart(2, 0), 1200);
  EXPECT_EQ(stored->GetEnd(2, 0), 1440);
  EXPECT_EQ(GetDefaultTimeSchemeID(), 3);
  for (BYTE reader : {1, 2}) {
    // The stored end of 1440 becomes 1439 on the reader, by the same rule of the last minute as
    // for the other schemes.
    EXPECT_EQ(SimScheme(reader, 3).days[2], (Day{1200, 1439, kNo, 0xFFFE, kNo, 0xFFFE})) << int(reader);
    EXPECT_TRUE(SimGroup(reader, 3).defined) << int(reader);
    // The default scheme is the readers' default user group.
    EXPECT_EQ(FromSim<DWORD>(reader, [](auto& r) { return r.parameters.Value(48); }), 3u) << int(reader);
  }
  // The default scheme's box is ticked and cannot be unticked; it cannot be removed.
  auto* isDefault = Find<QCheckBox>(pane->Window(), "defaultScheme");
  EXPECT_TRUE(isDefault->isChecked());
  EXPECT_FALSE(isDefault->isEnabled());
  EXPECT_FALSE(pane->QueryCommand(quarn::shell::pcDelete, 0, 0));
  // The reader view is built again (the new item comes) and the new scheme selected.
  EXPECT_EQ(frame.refreshes, (std::vector<bool>{true}));
  EXPECT_EQ(frame.selected, (std::vector<int>{3}));
}

TEST_F(TimeSchemesPane, WithEverySlotInUseANewSchemeIsRefused)
{
  for (SHORT id = 3; id < CTimeSchemeInfo::kMaxSchemes; ++id) {
    CTimeSchemeInfo record;
    // Load succeeds for a free slot as well, so its result does not tell whether a scheme exists;
    // the kind does.
    ASSERT_TRUE(record.Load(id));
    // A scheme without periods still occupies its slot, so this is enough to leave no free one.
    record.SetKind(CTimeSchemeInfo::kNoPeriods);
    record.SetName(u"Taken");
    ASSERT_TRUE(record.Save());
  }
  ConnectAndLogOn();
  auto pane = ActivePane(-1);
  DragPeriod(*pane, 1, 60, 120);
  // The expected message is announced before the click that brings it up.
  messages.ExpectOk({9724});
  QTest::mouseClick(ApplyButton(*pane), Qt::LeftButton);
  WaitSaved(*pane);

  EXPECT_EQ(messages.TextIds(), (std::vector<UINT>{9724}));
  // The pane stays on the unsaved new scheme: no record was made for it and nothing was selected
  // in the reader view.
  EXPECT_FALSE(pane->Current());
  EXPECT_TRUE(frame.selected.empty());
  for (SHORT id = 3; id < CTimeSchemeInfo::kMaxSchemes; ++id)
    EXPECT_EQ(Stored(id)->GetName(), u"Taken") << id;
  EXPECT_FALSE(SimScheme(1, 3).defined);
}

TEST_F(TimeSchemesPane, PeriodsAReaderCannotTakeAreRefused)
{
  struct Case {
    const char* what;
    std::vector<std::pair<SHORT, SHORT>> monday;
  };
  // The first pair shares 600 to 720, the second runs backwards, and the third ends 60 minutes
  // after 1440.
  const Case cases[] = {
      {"overlapping", {{480, 720}, {600, 900}}},
      {"ending before it starts", {{720, 480}}},
      {"past the end of the day", {{600, 1500}}},
  };
  ConnectAndLogOn();
  auto pane = ActivePane(1);
  for (const Case& c : cases) {
    // A stored record that was changed outside the program.
    CTimeSchemeInfo record;
    ASSERT_TRUE(record.Load(1));
    // All period slots are written, the unused ones as -1, -1. Otherwise the second case would
    // still carry the 600 to 900 of the first.
    for (int period = 0; period < CTimeSchemeInfo::kPeriods; ++period) {
      const auto value = period < static_cast<int>(c.monday.size()) ? c.monday[period]
                                                                    : std::pair<SHORT, SHORT>{-1, -1};
      record.SetPeriod(1, period, value.first, value.second);
    }
    ASSERT_TRUE(record.Save());
    // Taken after the test's own save, so that a later difference could only come from the pane.
    const LONG code = Stored(1)->GetCode();
    messages.calls.clear();
    // Makes the pane read the record just changed. From the second pass on it still has the
    // unsaved edit of the pass before; a question about that would add a message and fail the
    // comparison of text ids below.
    pane->ShowTimeScheme(1);
    ASSERT_TRUE(pane->Activate());
    // Apply is enabled only after an edit, so without this key the click would do nothing and the
    // periods would not be checked.
    QTest::keyClicks(Find<QLineEdit>(pane->Window(), "schemeName"), QStringLiteral("x"));
    messages.ExpectOk({9729});
    QTest::mouseClick(ApplyButton(*pane), Qt::LeftButton);
    WaitSaved(*pane);
    WaitSaved(*pane);

    ASSERT_EQ(messages.TextIds(), (std::vector<UINT>{9729})) << c.what;
    EXPECT_TRUE(messages.calls[0].text.contains(quarn::shell::ResourceString(2939))) << c.what;  // Monday
    // A refusal leaves the stored scheme and the reader as they were, and the edit stays in the
    // pane so that the user can correct it and apply again.
    EXPECT_EQ(Stored(1)->GetCode(), code) << c.what;
    EXPECT_FALSE(SimScheme(1, 1).defined) << c.what;
    EXPECT_TRUE(pane->IsChanged()) << c.what;
    EXPECT_TRUE(ApplyButton(*pane)->isEnabled()) << c.what;
  }
}

TEST_F(TimeSchemesPane, TheDefaultSchemeCannotBeRemoved)
{
  // Made without a connection: the rule for the default scheme does not depend on a reader being
  // there.
  auto pane = ActivePane(0);
  EXPECT_FALSE(pane->QueryCommand(quarn::shell::pcDelete, 0, 0));
  // Removal can be asked for in two ways, the delete command and the menu command, and both have
  // to be refused.
  EXPECT_FALSE(pane->QueryCommand(quarn::shell::pcMenuCommand, quarn::shell::ID_REMOVE_TIME_SCHEME, 0));
  auto* isDefault = Find<QCheckBox>(pane->Window(), "defaultScheme");
  EXPECT_TRUE(isDefault->isChecked());
  EXPECT_FALSE(isDefault->isEnabled());
  // ASSERT, because the next line indexes the first section.
  ASSERT_EQ(frame.taskPane.sections.size(), 1u);
  EXPECT_EQ(frame.taskPane.sections[0]->commands.size(), 1u);  // only "add"

  pane->Deactivate(0);
  pane->ShowTimeScheme(2);
  pane->Activate();
  EXPECT_TRUE(pane->QueryCommand(quarn::shell::pcDelete, 0, 0));
  EXPECT_TRUE(pane->QueryCommand(quarn::shell::pcMenuCommand, quarn::shell::ID_REMOVE_TIME_SCHEME, 0));
  EXPECT_FALSE(pane->QueryCommand(quarn::shell::pcRefresh, 0, 0));
  // The same check box pointer as before the switch: the pane fills its existing controls again
  // and does not build new ones.
  EXPECT_FALSE(isDefault->isChecked());
  EXPECT_TRUE(isDefault->isEnabled());
  // The ids are compared in order: the add command comes first and the remove command follows it,
  // now that the scheme shown is not the default.
  std::vector<int> commands;
  for (const auto& [text, id] : frame.taskPane.sections[0]->commands)
    commands.push_back(id);
  EXPECT_EQ(commands, (std::vector<int>{34046, 32100}));
}

TEST_F(TimeSchemesPane, RemovingASchemeMovesItsUsersOrRemovesThem)
{
  ConnectAndLogOn();
  auto pane = ActivePane(1);
  for (SHORT id : {1, 2}) {
    CTimeSchemeInfo record;
    ASSERT_TRUE(record.Load(id));
    // The readers need schemes 1 and 2 before users can belong to their groups.
    ASSERT_TRUE(record.WriteToAllReaders(context.api, false, -1));
  }
  // One user in each group, put straight into reader 1: card 501 in group 1 and card 502 in group
  // 2. Removing one scheme can then be seen to leave the other's user alone.
  for (std::uint64_t card : {501, 502}) {
    quarn::sim::SimUser user;
    user.cardID = card;
    user.name = "Holder";
    user.group = card == 501 ? 1 : 2;
    Sim(1, [&](quarn::sim::CSimReader& r) { r.users.users.push_back(user); });
  }
  // Gives -1 for a card that is not on the reader, to tell a removed user from one moved to group
  // 0.
  const auto groupOf = [&](std::uint64_t card) {
    return FromSim<int>(1, [card](auto& r) {
      const auto* user = r.users.Find(card, 0);
      return user ? int(user->group) : -1;
    });
  };

  // Cancel leaves everything.
  quarn::test::WhenModal(
      [](QWidget* dialog) { QTest::mouseClick(Find<QPushButton>(dialog, "cancelButton"), Qt::LeftButton); });
  // The dialog runs inside this call, so its answer had to be prepared beforehand.
  EXPECT_FALSE(pane->RemoveTimeScheme());
  EXPECT_EQ(Stored(1)->GetKind(), CTimeSchemeInfo::kWithPeriods);

  // Moved: the group's users go to the default scheme, offered first.
  quarn::test::WhenModal([](QWidget* dialog) {
    EXPECT_EQ(Find<QComboBox>(dialog, "targetScheme")->currentData().toInt(), 0);
    QTest::mouseClick(Find<QPushButton>(dialog, "okButton"), Qt::LeftButton);
  });
  ASSERT_TRUE(pane->DoCommand(quarn::shell::pcDelete, {}, 0));
  WaitSaved(*pane);
  // Removal leaves a record that can still be loaded, with its kind set to undefined.
  EXPECT_EQ(Stored(1)->GetKind(), CTimeSchemeInfo::kUndefined);
  EXPECT_EQ(groupOf(501), 0);
  EXPECT_EQ(groupOf(502), 2);
  EXPECT_EQ(frame.refreshes, (std::vector<bool>{true}));

  // Removed: the group's users leave the readers.
  pane->ShowTimeScheme(2);
  pane->Activate();
  quarn::test::WhenModal([](QWidget* dialog) {
    QTest::mouseClick(Find<QRadioButton>(dialog, "removeUsers"), Qt::LeftButton);
    EXPECT_FALSE(Find<QComboBox>(dialog, "targetScheme")->isEnabled());
    QTest::mouseClick(Find<QPushButton>(dialog, "okButton"), Qt::LeftButton);
  });
  ASSERT_TRUE(pane->DoCommand(quarn::shell::pcMenuCommand, quarn::shell::ID_REMOVE_TIME_SCHEME, 0));
  WaitSaved(*pane);
  EXPECT_EQ(Stored(2)->GetKind(), CTimeSchemeInfo::kUndefined);
  // Card 501 was moved to group 0 by the first removal, and the second one must not touch it.
  EXPECT_EQ(groupOf(501), 0);
  EXPECT_EQ(groupOf(502), -1);
}

TEST_F(TimeSchemesPane, TheMoveQuestionOffersTheOtherDefinedSchemes)
{
  {
    // The argument is the scheme to be removed, so it is missing from the list. The list is filled
    // on construction, and the inner block ends this dialog before the stored schemes change.
    CMovetoSchemeDlg dialog(1);
    auto* schemes = Find<QComboBox>(&dialog, "targetScheme");
    ASSERT_EQ(schemes->count(), 2);
    EXPECT_EQ(schemes->itemData(0).toInt(), 0);
    EXPECT_EQ(schemes->itemData(1).toInt(), 2);
  }
  // Without another scheme "move" moves nowhere: the users are removed.
  for (SHORT id : {0, 2}) {
    CTimeSchemeInfo record;
    ASSERT_TRUE(record.Load(id));
    // Once cleared and saved, schemes 0 and 2 are no longer offered, which leaves scheme 1 with
    // nowhere to send its users.
    record.ClearAllDays();
    ASSERT_TRUE(record.Save());
  }
  CMovetoSchemeDlg dialog(1);
  EXPECT_EQ(Find<QComboBox>(&dialog, "targetScheme")->count(), 0);
  quarn::test::WhenModal(
      [](QWidget* shown) { QTest::mouseClick(Find<QPushButton>(shown, "okButton"), Qt::LeftButton); });
  // The result is still MoveUsers although there is no target, so a caller has to look at Target
  // as well and not at the result alone.
  EXPECT_EQ(dialog.exec(), CMovetoSchemeDlg::MoveUsers);
  EXPECT_EQ(dialog.Target(), -1);
}

TEST_F(TimeSchemesPane, LeavingWithUnsavedChangesAsks)
{
  ConnectAndLogOn();
  auto pane = ActivePane(1);
  const LONG code = Stored(1)->GetCode();
  // Cancel and No have the same effect here: nothing is stored and the edit is dropped. Cancel
  // does not keep the pane in place.
  for (MessageAnswer answer : {MessageAnswer::Cancel, MessageAnswer::No}) {
    QTest::keyClicks(Find<QLineEdit>(pane->Window(), "schemeName"), QStringLiteral("?"));
    ASSERT_TRUE(pane->IsChanged());
    messages.answers = {answer};
    messages.calls.clear();
    pane->Deactivate(0);
    EXPECT_EQ(messages.TextIds(), (std::vector<UINT>{9720}));
    EXPECT_EQ(Stored(1)->GetCode(), code);
    EXPECT_FALSE(pane->IsChanged());
    // Shows the stored name again, so that the second pass starts from an unedited scheme.
    pane->ShowTimeScheme(1);
    pane->Activate();
  }
  // The program going away asks nothing.
  QTest::keyClicks(Find<QLineEdit>(pane->Window(), "schemeName"), QStringLiteral("!"));
  messages.calls.clear();
  // The argument decides: with 1 the change is dropped without a question, while the calls with 0
  // ask.
  pane->Deactivate(1);
  EXPECT_TRUE(messages.calls.empty());

  pane->ShowTimeScheme(1);
  pane->Activate();
  QLineEdit* name = Find<QLineEdit>(pane->Window(), "schemeName");
  // Puts the cursor at the end without selecting, so the key is added to the name and gives "24
  // hour users!".
  name->end(false);
  QTest::keyClicks(name, QStringLiteral("!"));
  messages.answers = {MessageAnswer::Yes};
  pane->Deactivate(0);
  // The reader view is on its way elsewhere: it is refreshed once the write is over, not
  // told to select.
  EXPECT_TRUE(frame.refreshes.empty());
  // Deactivate returned with the write still to be finished, so the stored name and the reader's
  // group can be checked only after this.
  WaitSaved(*pane);
  EXPECT_EQ(Stored(1)->GetName(), u"24 hour users!");
  EXPECT_EQ(SimGroup(1, 1).description, "24 hour users!");
  EXPECT_TRUE(frame.selected.empty());
  ASSERT_TRUE(quarn::test::RunPostedEvents());  // the refresh waits for the change of view
  EXPECT_EQ(frame.refreshes, (std::vector<bool>{false}));
}

TEST_F(TimeSchemesPane, TheNoteShowsWhenAReaderHasInstallerOptions)
{
  ConnectAndLogOn();
  auto pane = ActivePane(0);
  auto* note = Find<CNoteCtrl>(pane->Window(), "note");
  // Whether the note is needed is decided in the background after Activate; asked earlier, the two
  // checks below could pass before the decision is made.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !pane->IsDecidingNote(); }, 20000));
  EXPECT_FALSE(pane->IsNoteShown());
  EXPECT_FALSE(note->isVisible());

  Sim(2, [](quarn::sim::CSimReader& r) { r.parameters.SetValue(17, 1); });
  // The pane is left and entered again to have the note decided anew. Only reader 2 was changed,
  // so one reader is enough to show it.
  pane->Deactivate(0);
  pane->Activate();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !pane->IsDecidingNote(); }, 20000));
  EXPECT_TRUE(pane->IsNoteShown());
  EXPECT_TRUE(note->isVisible());
}

}  // namespace
