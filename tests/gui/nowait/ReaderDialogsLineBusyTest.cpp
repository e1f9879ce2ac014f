// The reader clock, level, holidays, configuration, reset and clear-database dialogs while the
// serial line is busy:
// another thread's exchange with a silent reader holds the line (its retry waits at a closed
// gate of the test's clock). The dialogs read and write the readers on workers: the event
// loop never stands (the stall watchdog), the GUI thread never pauses on the clock, nothing
// can close a dialog while its worker runs, and once the line is free the operator sees the
// same dialogs and results as before.
#include "BusyLine.h"
#include "ReaderOpTestSupport.h"

#include "gui/controls/BusyBar.h"
#include "gui/shell/base/DialogLauncher.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/wizards/ClearDatabaseDlg.h"
#include "gui/wizards/ReaderConfigurationDlg.h"
#include "gui/wizards/ReaderHolidaysDlg.h"
#include "gui/wizards/ReaderTimeDlg.h"
#include "gui/wizards/ResetReaderDlg.h"
#include "gui/wizards/SwitchLevelDlg.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using quarn::shell::DialogId;
using quarn::shell::DialogRequest;
using quarn::shell::ResourceString;
using quarn::sim::CSimReader;

// Readers 1, 2 and 3 take part in the "all readers" tests, so this one must answer again after the
// release: the clock, holiday, reset and clear tests check its result along with the others.
constexpr BYTE kSilent = 2;  // the reader another thread waits on
// The index into the simulated reader's parameter table; the level test expects the value there to
// be 1 after the switch to installer level.
constexpr BYTE kLevelParameter = 11;

// The tests that hold the line share one course: take the line, start the dialog's work inside
// watchdog->Call, check that the dialog is shown as busy and refuses to close, free the line, wait
// for the end, then compare the dialog with the state of the simulated readers. Those simulators
// are asked directly, so a dialog that only claims success fails the test.
class ReaderDialogsLineBusyTest : public quarn::test::ReaderOpTest {
protected:
  void SetUp() override
  {
    ReaderOpTest::SetUp();
    for (BYTE a : {1, 2, 3})
      Sim(a, [](CSimReader& r) { r.versions.application = 170; });  // with holidays
  }
  void TearDown() override
  {
    // Reset here and not left to the fixture's destructor, which runs after TearDown. TearDown
    // also runs when a fatal assertion has ended a test early, so a line still held at that point
    // is given up before the base class takes its parts down.
    line.reset();  // the test's clock back
    ReaderOpTest::TearDown();
  }

  // A failed assertion leaves only this function: the test is marked as failed but its body goes
  // on.
  void HoldLine() { ASSERT_TRUE(line->Hold(*bus, kSilent, Reader(kPort, kSilent))); }
  void ReleaseLine() { line->Release(); }
  // Counts the requests the launcher has recorded so far, so a test can compare the number before
  // and after the line is freed.
  int Requests(DialogId id) const
  {
    return static_cast<int>(std::count_if(launcher.requests.begin(), launcher.requests.end(),
                                          [id](const DialogRequest& r) { return r.id == id; }));
  }
  static QPushButton* Button(QWidget* dialog, const char* name) { return Child<QPushButton>(dialog, name); }
  static QString Text(QWidget* dialog, const char* name) { return Child<QLabel>(dialog, name)->text(); }
  // Escape while the worker runs: the dialog stays.
  static void EscapeIsRefused(QDialog& dialog)
  {
    // QDialog turns the Escape key into reject(), so the direct call takes the same way without
    // needing the keyboard focus. The dialog must already be shown, since being visible is the
    // proof that it stayed.
    dialog.reject();
    EXPECT_TRUE(dialog.isVisible());
  }
  template <class Dialog>
  static bool Idle(Dialog& dialog)
  {
    // Hands back the outcome of the wait, so callers put it in ASSERT_TRUE; the checks after it
    // make sense only once the worker is done.
    return Until([&] { return !dialog.IsBusy(); });
  }

  // Made with the fixture itself, so it exists before SetUp runs, and ended in TearDown.
  std::unique_ptr<quarn::test::BusyLine> line = std::make_unique<quarn::test::BusyLine>();
};

TEST_F(ReaderDialogsLineBusyTest, TheClockDialogReadsLogsOnAndWritesOnWorkers)
{
  Open();
  // The silent reader has no stored code: its logon dialog logs it on once the line is free.
  Reader(kPort, kSilent)->Logoff();
  {
    CReaderInfo office(Reader(kPort, kSilent), 0);
    office.ClearPassword(llInstaller);
    office.Save();
  }
  // Stands in for the operator: a logon request logs the reader on with kCode and returns 1, while
  // a refused logon or a request for another dialog returns 2.
  launcher.handler = [](const DialogRequest& request) {
    if (request.id != DialogId::ReaderLogon)
      return 2;
    // Starts as false, so a Logon that fails without writing its result counts as refused.
    VARIANT_BOOL ok = VARIANT_FALSE;
    request.reader->GetReader()->Logon(llInstaller, kCode, VARIANT_FALSE, &ok);
    return ok == VARIANT_TRUE ? 1 : 2;
  };
  HoldLine();
  // Reset only after the readers are open and the line is held, so that the time of this
  // preparation is not counted against the dialog.
  watchdog->Reset();
  std::unique_ptr<CReaderTimeDlg> dialog;
  // Construction and show both run inside the watched call, as a read on the GUI thread in either
  // would stall. The pointer lives outside the lambda because the dialog is used to the end of the
  // test.
  watchdog->Call(QStringLiteral("open the clock dialog"), [&] {
    dialog = std::make_unique<CReaderTimeDlg>(context);
    dialog->show();
  });
  // Set waits for the reader's clock.
  EXPECT_TRUE(dialog->IsBusy());
  EXPECT_FALSE(Button(dialog.get(), "okButton")->isEnabled());
  EscapeIsRefused(*dialog);
  ReleaseLine();
  ASSERT_TRUE(Idle(*dialog));
  EXPECT_NE(Text(dialog.get(), "readerClock"), QString());
  EXPECT_TRUE(Button(dialog.get(), "okButton")->isEnabled());

  // The line was freed for the read, so it is taken again: the write has to meet a busy line too.
  HoldLine();
  Child<QRadioButton>(dialog.get(), "otherTime")->setChecked(true);
  // A fixed date and time, not the computer's, so that the seconds each reader must hold can be
  // worked out beforehand.
  Child<QDateEdit>(dialog.get(), "datePicker")->setDate(QDate(2030, 6, 3));
  Child<QTimeEdit>(dialog.get(), "timePicker")->setTime(QTime(12, 34, 56));
  Child<QCheckBox>(dialog.get(), "allReaders")->setChecked(true);
  watchdog->Call(QStringLiteral("set every reader's clock"), [&] { Button(dialog.get(), "okButton")->click(); });
  EXPECT_TRUE(dialog->IsBusy());
  EXPECT_FALSE(Button(dialog.get(), "cancelButton")->isEnabled());
  EXPECT_FALSE(Child<QCheckBox>(dialog.get(), "allReaders")->isEnabled());
  EscapeIsRefused(*dialog);
  // No logon is asked for while the line is held; the request may come only after the release,
  // where the count becomes 1.
  EXPECT_EQ(Requests(DialogId::ReaderLogon), 0);
  ReleaseLine();

  ASSERT_TRUE(Idle(*dialog));
  // Only the silent reader was logged off and lost its stored code, so exactly one logon is asked
  // for among the three readers.
  EXPECT_EQ(Requests(DialogId::ReaderLogon), 1);
  EXPECT_EQ(Text(dialog.get(), "usageText"), ResourceString(9103));
  EXPECT_EQ(dialog->ReadersNotSet(), 0);
  for (BYTE a : {1, 2, 3}) {
    const DWORD clock = FromSim<DWORD>(a, [](CSimReader& r) { return r.ClockSeconds(); });
    // The clock counts seconds from 2000-01-01: to 2030-06-03 are 11111 days, 11111 * 86400 =
    // 959990400, and 12:34:56 adds 45296, which gives 960035696.
    EXPECT_GE(clock, 960035696u) << int(a);  // 2030-06-03 12:34:56
    // The reader's clock may run on between the write and this check, so times up to 12:35:55
    // pass.
    EXPECT_LT(clock, 960035696u + 60) << int(a);
  }
  EXPECT_TRUE(Text(dialog.get(), "readerClock").contains(QStringLiteral("2030")));
  EXPECT_TRUE(Button(dialog.get(), "cancelButton")->isEnabled());
  EXPECT_TRUE(messages.calls.empty());
  watchdog->Check();
  EXPECT_EQ(line->GuiPauses(), 0);
  Button(dialog.get(), "cancelButton")->click();
  EXPECT_FALSE(dialog->isVisible());
}

TEST_F(ReaderDialogsLineBusyTest, TheLevelDialogReadsAndWritesTheLevelOnWorkers)
{
  // Only reader 1 is prepared: this test leaves the box for all readers alone, and its checks at
  // the end look at reader 1.
  Sim(1, [](CSimReader& r) { r.parameters.table[kLevelParameter].attributes = quarn::sim::SimParameter::kInstaller; });
  Open();
  HoldLine();
  watchdog->Reset();
  std::unique_ptr<CSwitchLevelDlg> dialog;
  watchdog->Call(QStringLiteral("open the level dialog"), [&] {
    dialog = std::make_unique<CSwitchLevelDlg>(context);
    dialog->show();
  });
  // The choice waits for the reader's level.
  auto* toUser = Child<QRadioButton>(dialog.get(), "toUser");
  auto* toInstaller = Child<QRadioButton>(dialog.get(), "toInstaller");
  EXPECT_TRUE(dialog->IsBusy());
  for (QWidget* control : std::vector<QWidget*>{toUser, toInstaller, Child<QCheckBox>(dialog.get(), "allReaders"),
                                                Button(dialog.get(), "okButton"), Button(dialog.get(), "cancelButton")})
    EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
  EscapeIsRefused(*dialog);
  ReleaseLine();
  ASSERT_TRUE(Idle(*dialog));
  // The level the reader already has cannot be chosen and the other one is preselected, so the
  // click on OK below switches without a further choice.
  EXPECT_FALSE(toUser->isEnabled());  // the reader is at user level
  EXPECT_TRUE(toInstaller->isEnabled());
  EXPECT_TRUE(toInstaller->isChecked());
  EXPECT_TRUE(Button(dialog.get(), "cancelButton")->isEnabled());

  HoldLine();
  watchdog->Call(QStringLiteral("switch the level"), [&] { Button(dialog.get(), "okButton")->click(); });
  EXPECT_TRUE(dialog->IsBusy());
  EXPECT_FALSE(Button(dialog.get(), "cancelButton")->isEnabled());
  EscapeIsRefused(*dialog);
  ReleaseLine();
  // Waits for the final look of the dialog, Cancel enabled again and OK gone, because the text and
  // the counts below belong to that state.
  ASSERT_TRUE(Until([&] {
    return Button(dialog.get(), "cancelButton")->isEnabled() && Button(dialog.get(), "okButton")->isHidden();
  }));
  // Text 7006 is put into the placeholder of text 9301, so the whole composed sentence is
  // compared.
  EXPECT_EQ(Text(dialog.get(), "promptText"), ResourceString(9301, ResourceString(7006).toStdU16String()));
  EXPECT_EQ(FromSim<DWORD>(1, [](CSimReader& r) { return r.parameters.Value(kLevelParameter); }), 1u);
  EXPECT_GE(Restarts(1), 1);
  EXPECT_EQ(dialog->SkippedReaders(), 0);
  EXPECT_EQ(dialog->FailedWrites(), 0);
  watchdog->Check();
  EXPECT_EQ(line->GuiPauses(), 0);
  ResetsOver();
}

TEST_F(ReaderDialogsLineBusyTest, TheHolidaysDialogReadsAndWritesOnWorkers)
{
  Open();
  HoldLine();
  watchdog->Reset();
  std::unique_ptr<CReaderHolidaysDlg> dialog;
  watchdog->Call(QStringLiteral("open the holidays dialog"), [&] {
    dialog = std::make_unique<CReaderHolidaysDlg>(context);
    dialog->show();
  });
  EXPECT_TRUE(dialog->IsBusy());
  // Busy and ready are two things: a dialog is ready only after a read that succeeded, while one
  // whose read failed is neither busy nor ready.
  EXPECT_FALSE(dialog->IsReady());
  EXPECT_FALSE(Child<QTreeView>(dialog.get(), "holidayList")->isEnabled());
  EXPECT_FALSE(Button(dialog.get(), "addButton")->isEnabled());
  EXPECT_FALSE(Button(dialog.get(), "cancelButton")->isEnabled());
  EscapeIsRefused(*dialog);
  ReleaseLine();
  ASSERT_TRUE(Idle(*dialog));
  EXPECT_TRUE(messages.calls.empty());
  EXPECT_TRUE(dialog->IsReady());
  // The list starts empty, so the single name expected at the end can only come from the record
  // added below.
  EXPECT_EQ(dialog->Count(), 0);
  EXPECT_TRUE(Child<QTreeView>(dialog.get(), "holidayList")->isEnabled());
  EXPECT_TRUE(Button(dialog.get(), "addButton")->isEnabled());

  // Counted from today, so the holiday lies ahead whenever the test runs.
  const QDate day = QDate::currentDate().addDays(3);
  // Added directly, without the add button and its dialog; the record covers one whole day, from
  // 00:00:00 to 23:59:59.
  dialog->AddRecord({QStringLiteral("Spring"), QDateTime(day, QTime(0, 0)), QDateTime(day, QTime(23, 59, 59)), true});
  Child<QCheckBox>(dialog.get(), "allReaders")->setChecked(true);
  HoldLine();
  watchdog->Call(QStringLiteral("write the holidays"), [&] { Button(dialog.get(), "okButton")->click(); });
  EXPECT_TRUE(dialog->IsBusy());
  EXPECT_FALSE(Button(dialog.get(), "okButton")->isEnabled());
  EXPECT_FALSE(Button(dialog.get(), "removeButton")->isEnabled());
  EscapeIsRefused(*dialog);
  dialog->accept();  // a second OK starts nothing
  EXPECT_TRUE(dialog->isVisible());
  ReleaseLine();
  // A successful write closes this dialog by itself, so the wait is for it to disappear and not
  // for it to become idle.
  ASSERT_TRUE(Until([&] { return !dialog->isVisible(); }));
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  for (BYTE a : {1, 2, 3}) {
    const auto names = FromSim<std::vector<std::string>>(a, [](CSimReader& r) {
      std::vector<std::string> found;
      for (const auto& holiday : r.schedules.holidays)
        found.push_back(holiday.description);
      return found;
    });
    // The whole list is compared, so a missing, doubled or extra holiday fails for the reader
    // named in the message.
    EXPECT_EQ(names, std::vector<std::string>{"Spring"}) << int(a);
  }
  EXPECT_TRUE(messages.calls.empty());
  watchdog->Check();
  EXPECT_EQ(line->GuiPauses(), 0);
}

TEST_F(ReaderDialogsLineBusyTest, TheConfigurationDialogReadsTheReaderOnAWorker)
{
  Open();
  HoldLine();
  watchdog->Reset();
  std::unique_ptr<CReaderConfigurationDlg> dialog;
  watchdog->Call(QStringLiteral("open the configuration dialog"), [&] {
    dialog = std::make_unique<CReaderConfigurationDlg>(context, nullptr);
    dialog->show();
  });
  EXPECT_TRUE(dialog->IsBusy());
  // QString compares null and empty as equal, so this holds for a label with no text yet.
  EXPECT_EQ(Text(dialog.get(), "serialNumber"), QString());
  EXPECT_FALSE(Button(dialog.get(), "cancelButton")->isEnabled());
  EscapeIsRefused(*dialog);
  ReleaseLine();
  ASSERT_TRUE(Idle(*dialog));
  EXPECT_TRUE(dialog->IsReady());
  // Eight hexadecimal digits with leading zeros: 3E9 is 3 * 256 + 14 * 16 + 9 = 1001.
  EXPECT_EQ(Text(dialog.get(), "serialNumber"), QStringLiteral("000003E9"));
  EXPECT_FALSE(Text(dialog.get(), "applicationVersion").isEmpty());
  EXPECT_TRUE(Button(dialog.get(), "cancelButton")->isEnabled());
  watchdog->Check();
  EXPECT_EQ(line->GuiPauses(), 0);
  dialog->reject();
  EXPECT_FALSE(dialog->isVisible());
}

TEST_F(ReaderDialogsLineBusyTest, TheResetOfEveryReaderCollectsTheReadersOnAWorker)
{
  Open();
  HoldLine();
  watchdog->Reset();
  std::unique_ptr<CResetReaderDlg> dialog;
  watchdog->Call(QStringLiteral("open the reset dialog"), [&] {
    dialog = std::make_unique<CResetReaderDlg>(context, false, false);
    dialog->show();
  });
  auto* all = Child<QCheckBox>(dialog.get(), "resetAll");
  all->setChecked(true);
  // Unlike the dialogs above, this one can be used at once while the line is held. That matters
  // here, as click() does nothing on a disabled button.
  watchdog->Call(QStringLiteral("reset every reader"), [&] { Button(dialog.get(), "okButton")->click(); });
  EXPECT_EQ(Text(dialog.get(), "promptText"), ResourceString(9003));
  EXPECT_TRUE(Child<CBusyBar>(dialog.get(), "busyBar")->IsRunning());
  for (QWidget* control :
       std::vector<QWidget*>{all, Button(dialog.get(), "okButton"), Button(dialog.get(), "cancelButton")})
    EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
  EscapeIsRefused(*dialog);
  ReleaseLine();
  ASSERT_TRUE(Until([&] {
    return Button(dialog.get(), "cancelButton")->isEnabled() && Button(dialog.get(), "okButton")->isHidden();
  }));
  EXPECT_EQ(Text(dialog.get(), "promptText"), ResourceString(9001));
  for (BYTE a : {1, 2, 3})
    EXPECT_GE(Restarts(a), 1) << int(a);
  EXPECT_TRUE(messages.calls.empty());
  watchdog->Check();
  EXPECT_EQ(line->GuiPauses(), 0);
  ResetsOver();
}

TEST_F(ReaderDialogsLineBusyTest, TheBootLoaderIsWatchedForWhileTheLineIsHeld)
{
  Open();
  // The last argument is what differs from the reset test above: with true the run ends with text
  // 9002 and the reader's boot loader active, not with text 9001.
  CResetReaderDlg dialog(context, false, true);
  dialog.show();
  watchdog->Call(QStringLiteral("into the boot loader"), [&] { Button(&dialog, "okButton")->click(); });
  // Once the reader has restarted (the end of its reset still queued), another thread takes
  // the line before the dialog watches for the boot loader.
  for (int waited = 0; waited < 30000 && Restarts(1) < 1; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The loop above sleeps and does not run the event loop, so the dialog cannot go on to its watch
  // before the line is taken. It gives up after 30000 sleeps of 1 ms, at least 30 seconds.
  ASSERT_GE(Restarts(1), 1);
  // Called directly, since HoldLine does not pass the last argument; a failure here also ends the
  // test itself.
  ASSERT_TRUE(line->Hold(*bus, kSilent, Reader(kPort, kSilent), false));
  // The sleeping loop kept the event loop standing on purpose, so the watchdog starts afresh
  // before the dialog goes on.
  watchdog->Reset();
  // The dialog's watch must have come up against the held line first; without this wait the checks
  // below could pass before the watch had begun.
  ASSERT_TRUE(line->WaitBehind());
  EXPECT_EQ(Text(&dialog, "promptText"), ResourceString(9003));
  EXPECT_TRUE(Child<CBusyBar>(&dialog, "busyBar")->IsRunning());
  EXPECT_FALSE(Button(&dialog, "cancelButton")->isEnabled());
  ReleaseLine();
  ASSERT_TRUE(
      Until([&] { return Button(&dialog, "cancelButton")->isEnabled() && Button(&dialog, "okButton")->isHidden(); }));
  EXPECT_EQ(Text(&dialog, "promptText"), ResourceString(9002));
  EXPECT_TRUE(FromSim<bool>(1, [](CSimReader& r) { return r.bootloaderActivated; }));
  EXPECT_TRUE(messages.calls.empty());
  watchdog->Check();
  EXPECT_EQ(line->GuiPauses(), 0);
}

TEST_F(ReaderDialogsLineBusyTest, TheClearOfEveryReaderLooksTheDatabasesUpOnAWorker)
{
  // One user in each reader, with cards 101, 102 and 103: the empty lists at the end prove a clear
  // only because they were not empty before.
  for (BYTE a : {1, 2, 3})
    Sim(a, [a](CSimReader& r) {
      quarn::sim::SimUser user;
      user.cardID = 100 + a;
      user.name = "Guest";
      r.users.users = {user};
    });
  OpenLoggedOn();  // the clear uses sessions that serve the account's level only
  HoldLine();
  watchdog->Reset();
  std::unique_ptr<CDlgClearDatabase> dialog;
  watchdog->Call(QStringLiteral("open the clear dialog"), [&] {
    dialog = std::make_unique<CDlgClearDatabase>(context, true, false, false);
    dialog->show();
  });
  auto* all = Child<QCheckBox>(dialog.get(), "allReaders");
  all->setChecked(true);
  watchdog->Call(QStringLiteral("clear every reader's users"), [&] { Button(dialog.get(), "okButton")->click(); });
  EXPECT_EQ(Text(dialog.get(), "promptText"), ResourceString(9908));
  EXPECT_TRUE(Child<CBusyBar>(dialog.get(), "busyBar")->IsRunning());
  for (QWidget* control :
       std::vector<QWidget*>{all, Button(dialog.get(), "okButton"), Button(dialog.get(), "cancelButton")})
    EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
  // Comes before the check of IsCollecting, so that the look-up is known to be under way and held
  // up by the line.
  ASSERT_TRUE(line->WaitBehind());
  EXPECT_TRUE(dialog->IsCollecting());  // the look-up waits for the line
  EscapeIsRefused(*dialog);
  ReleaseLine();
  ASSERT_TRUE(Until([&] { return Button(dialog.get(), "cancelButton")->isEnabled(); }));
  EXPECT_EQ(Text(dialog.get(), "promptText"), ResourceString(9906));
  EXPECT_EQ(dialog->ReadersTried(), 3);
  EXPECT_EQ(dialog->ReadersFailed(), 0);
  for (BYTE a : {1, 2, 3})
    EXPECT_EQ(FromSim<std::size_t>(a, [](CSimReader& r) { return r.users.users.size(); }), 0u) << int(a);
  watchdog->Check();
  EXPECT_EQ(line->GuiPauses(), 0);
  // Closing after the work is done gives this dialog's own result, ClosedByUser, which tells the
  // caller how it ended.
  Button(dialog.get(), "cancelButton")->click();
  EXPECT_EQ(dialog->result(), CDlgClearDatabase::ClosedByUser);
}

// A reader that does not tell its configuration: the dialog, shown while it read, closes
// itself as Cancel does.
TEST_F(ReaderDialogsLineBusyTest, AConfigurationThatCannotBeReadClosesTheDialog)
{
  Open();
  quarn::sim::SimFault silence;
  silence.kind = quarn::sim::SimFault::Silence;
  silence.count = -1;
  // Injected after Open, so the readers open as usual and the silence meets only what follows, the
  // dialog's read of reader 3.
  bus->InjectFault(3, silence);
  CReaderConfigurationDlg dialog(context, Reader(kPort, 3));
  dialog.show();
  ASSERT_TRUE(Idle(dialog));
  EXPECT_FALSE(dialog.IsReady());
  EXPECT_FALSE(dialog.isVisible());
  // Rejected is 0, which is also the result of a dialog that has not finished, so it is the
  // visibility check above that shows it has closed.
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

}  // namespace
