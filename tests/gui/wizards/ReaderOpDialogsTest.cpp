// The reset, boot-loader, level, address and clock dialogs against simulated readers: their
// end texts, what the readers hold afterwards, the failures they report, and their timings
// in virtual time.
#include "BusyLine.h"
#include "DialogWaits.h"
#include "EventLoopWaits.h"
#include "ReaderOpTestSupport.h"

#include "gui/controls/BusyBar.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/wizards/ReaderTimeDlg.h"
#include "gui/wizards/ResetReaderDlg.h"
#include "gui/wizards/SetAddressDlg.h"
#include "gui/wizards/SwitchLevelDlg.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QLabel>
#include <QProgressBar>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimeEdit>

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace std::chrono_literals;
using quarn::shell::ResourceString;
using quarn::sim::CSimReader;
using quarn::sim::SimFault;
using quarn::sim::SimParameter;

constexpr DWORD kSecondsTo2020 = 631152000;  // 2000-01-01 to 2020-01-01
// The level tests read 1 here for the installer level and 0 for the user level.
constexpr BYTE kLevelParameter = 11;

// Shared steps for the dialogs that work on readers 1 to 3. A test opens the readers, prepares
// faults or parameters in the simulation, presses a button and waits with Until for the end
// display. It then checks the text shown against what the simulated readers really hold, since a
// dialog could report success without it.
class ReaderOpDialogTest : public quarn::test::ReaderOpTest {
protected:
  static QString Text(QWidget* dialog, const char* name) { return Child<QLabel>(dialog, name)->text(); }
  static QPushButton* Button(QWidget* dialog, const char* name) { return Child<QPushButton>(dialog, name); }
  static void Click(QWidget* dialog, const char* name) { QTest::mouseClick(Button(dialog, name), Qt::LeftButton); }
  // The end display: only the Close button, enabled.
  static bool Ended(QWidget* dialog)
  {
    // Both halves are needed. Before the start the OK button is still shown, and during the work
    // the cancel button is disabled; only the end display has OK hidden and the other button
    // enabled.
    return Button(dialog, "cancelButton")->isEnabled() && Button(dialog, "okButton")->isHidden();
  }
  void SilenceReader(BYTE address)
  {
    SimFault silence;
    silence.kind = SimFault::Silence;
    // With -1 the silence does not wear off, however often the reader is asked. This is why a
    // table puts the row with a silent reader last.
    silence.count = -1;
    bus->InjectFault(address, silence);
  }
  void RefuseLogon(BYTE address)
  {
    // Only the code changes, so the next logon with the usual code fails while a session already
    // open is left alone. Tests that need an open reader to refuse log it off as well.
    Sim(address, [](CSimReader& r) { r.installerPin = 9999; });
  }
};

// ---- reset ----------------------------------------------------------------------------------

TEST_F(ReaderOpDialogTest, ResetEndsWithOneAllOrSomeFailed)
{
  Open();
  struct Case {
    const char* name;
    bool all;
    UINT text;
    std::vector<int> restarted;  // per reader 1 to 3: 1 reset, 0 not, -1 not looked at
  };
  // The failing case comes last: its reader stays silent.
  const std::vector<Case> cases = {
      {"one reader", false, 9002, {1, 0, 0}},
      {"all readers", true, 9001, {1, 1, 1}},
      {"all readers, one silent", true, 9004, {1, 1, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.text == 9004)
      SilenceReader(3);
    // The restart counters run on through the rows, so each row compares with its own starting
    // values. Reader 1, for example, enters the second row with the restart from the first already
    // counted.
    const std::vector<int> before = {Restarts(1), Restarts(2), Restarts(3)};
    CResetReaderDlg dialog(context, false, false);
    dialog.show();
    EXPECT_EQ(Text(&dialog, "readerName"), QStringLiteral("Entrance"));
    Child<QCheckBox>(&dialog, "resetAll")->setChecked(c.all);
    EXPECT_EQ(Text(&dialog, "readerName"), c.all ? ResourceString(9000) : QStringLiteral("Entrance"));
    Click(&dialog, "okButton");
    // Looked at straight after the click, before any wait: the resets are under way, the text has
    // changed, and the dialog cannot be cancelled until they end.
    EXPECT_EQ(Text(&dialog, "promptText"), ResourceString(9003));
    EXPECT_FALSE(Button(&dialog, "cancelButton")->isEnabled());
    ASSERT_TRUE(Until([&] { return Ended(&dialog); }));
    EXPECT_EQ(Text(&dialog, "promptText"), ResourceString(c.text));
    EXPECT_EQ(Button(&dialog, "cancelButton")->text(), ResourceString(7000));
    EXPECT_FALSE(Child<CBusyBar>(&dialog, "busyBar")->IsRunning());
    for (BYTE a : {1, 2, 3}) {
      // A value of 1 demands more restarts than before, 0 demands no new one, and -1 skips the
      // silent reader, whose counter says nothing about the dialog.
      if (c.restarted[a - 1] >= 0) {
        EXPECT_EQ(Restarts(a) > before[a - 1], c.restarted[a - 1] == 1) << int(a);
      }
    }
    // Opened from the menu it stays open until closed.
    Advance(3s);
    // Three seconds are more than the two after which a dialog started at once closes itself. The
    // dialog's timer must have seen the new time first, or the visibility check would prove
    // nothing.
    ASSERT_TRUE(TimerLooked(&dialog));
    EXPECT_TRUE(dialog.isVisible());
    Click(&dialog, "cancelButton");
    // Closing from the end display gives Rejected even after a successful reset, so the result
    // does not tell whether the reset worked.
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    // The next row reads its starting counters right away; a restart still running would then be
    // counted there.
    ResetsOver();
  }
}

TEST_F(ReaderOpDialogTest, ResetWithoutAReaderReportsFailure)
{
  Open();
  context.currentReader = nullptr;
  CResetReaderDlg dialog(context, false, false);
  dialog.show();
  // With no reader there is nothing to wait for: the end display is expected as soon as the click
  // returns.
  Click(&dialog, "okButton");
  EXPECT_TRUE(Ended(&dialog));
  EXPECT_EQ(Text(&dialog, "promptText"), ResourceString(9004));
}

TEST_F(ReaderOpDialogTest, StartAtOnceSetsTheClockAndClosesTwoSecondsAfterTheEnd)
{
  Open();
  context.options->SynchronizeClockAfterReset = true;
  Sim(1, [](CSimReader& r) { r.SetClockSeconds(0); });
  // The second argument starts the reset without a click on OK, and the third would choose
  // boot-loader mode.
  CResetReaderDlg dialog(context, true, false);
  dialog.show();
  ASSERT_TRUE(Until([&] { return Ended(&dialog); }));
  EXPECT_EQ(Text(&dialog, "promptText"), ResourceString(9002));
  EXPECT_GE(Restarts(1), 1);
  EXPECT_GT(FromSim<DWORD>(1, [](CSimReader& r) { return r.ClockSeconds(); }), kSecondsTo2020);

  // One second after the end the dialog is still open. A further 1100 ms makes 2.1 seconds, just
  // past the two-second limit, and it closes by itself, this time as Accepted.
  Advance(1s);
  ASSERT_TRUE(TimerLooked(&dialog));
  EXPECT_TRUE(dialog.isVisible());
  Advance(1100ms);
  EXPECT_TRUE(Until([&] { return !dialog.isVisible(); }));
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(ReaderOpDialogTest, TheClockAfterAResetIsSetOnAWorkerWhileTheLineIsBusy)
{
  Open();
  context.options->SynchronizeClockAfterReset = true;
  Sim(1, [](CSimReader& r) { r.SetClockSeconds(0); });
  CResetReaderDlg dialog(context, false, false);
  dialog.show();
  Click(&dialog, "okButton");
  // The reader is back; its clock waits for the pause of the first reader.
  ASSERT_TRUE(Until([&] { return Restarts(1) >= 1; }));
  ResetsOver();
  ASSERT_TRUE(quarn::test::RunPostedEvents());  // the resets' ends reach the dialog
  quarn::test::BusyLine line;
  // The line is taken through reader 2 before the virtual time moves on. Were the time advanced
  // first, the clock of reader 1 could be set on a free line and the test would show nothing about
  // waiting.
  ASSERT_TRUE(line.Hold(*bus, 2, Reader(kPort, 2)));
  // Starts the measurement here, so that Check below judges only the stretch in which the clock
  // setting waits for the busy line.
  watchdog->Reset();
  Advance(600ms);
  ASSERT_TRUE(line.WaitBehind());
  EXPECT_FALSE(Ended(&dialog));  // the clock waits for the line
  line.Release();
  ASSERT_TRUE(Until([&] { return Ended(&dialog); }));
  EXPECT_EQ(Text(&dialog, "promptText"), ResourceString(9002));
  EXPECT_GT(FromSim<DWORD>(1, [](CSimReader& r) { return r.ClockSeconds(); }), kSecondsTo2020);
  watchdog->Check();
  // The line was held the whole time, yet the GUI thread never paused for it: the waiting took
  // place on the worker.
  EXPECT_EQ(line.GuiPauses(), 0);
}

TEST_F(ReaderOpDialogTest, BootloaderModeWaitsForTheReaderWithoutBlocking)
{
  Open();
  CResetReaderDlg dialog(context, false, true);
  dialog.show();
  // Boot-loader mode works on the current reader alone, so the choice of all readers is not
  // offered.
  EXPECT_TRUE(Child<QCheckBox>(&dialog, "resetAll")->isHidden());
  Click(&dialog, "okButton");
  // The click returns while the presence check runs.
  EXPECT_EQ(Text(&dialog, "promptText"), ResourceString(9003));
  EXPECT_TRUE(Child<CBusyBar>(&dialog, "busyBar")->IsRunning());
  ASSERT_TRUE(Until([&] { return Ended(&dialog); }));
  EXPECT_EQ(Text(&dialog, "promptText"), ResourceString(9002));
  EXPECT_TRUE(messages.calls.empty());
  // The end text alone would not prove the mode; the simulated reader has to report it too.
  EXPECT_EQ(FromSim<BYTE>(1, [](CSimReader& r) { return r.softwareMode; }), quarn::sim::kSoftwareModeBootloader);
  EXPECT_TRUE(FromSim<bool>(1, [](CSimReader& r) { return r.bootloaderActivated; }));
}

TEST_F(ReaderOpDialogTest, BootloaderModeReportsAReaderThatNeverCameBack)
{
  Open();
  SilenceReader(1);
  CResetReaderDlg dialog(context, false, true);
  dialog.show();
  messages.ExpectOk({0});  // a fixed text
  Click(&dialog, "okButton");
  // Each look moves the virtual time on by one second, so the dialog's wait for the silent reader
  // runs out without the test spending that time.
  ASSERT_TRUE(Until([&] {
    Advance(1s);
    return Ended(&dialog);
  }));
  ASSERT_EQ(messages.calls.size(), 1u);
  EXPECT_EQ(messages.calls[0].text, QStringLiteral("Failed to reset the reader to bootloader mode."));
  EXPECT_EQ(messages.calls[0].icon, quarn::shell::MessageIcon::Warning);
}

// ---- level ----------------------------------------------------------------------------------

TEST_F(ReaderOpDialogTest, LevelDialogOffersOnlyTheOtherLevel)
{
  // Reader 1 gets the installer level and reader 2 the user level before the readers are opened,
  // so each round of the loop meets the opposite case.
  Sim(1, [](CSimReader& r) { r.parameters.SetValue(kLevelParameter, 1); });
  Sim(2, [](CSimReader& r) { r.parameters.SetValue(kLevelParameter, 0); });
  Open();
  CReaderInfo office(Reader(kPort, 2), 0);
  for (CReaderInfo* record : {current.get(), &office}) {
    const bool installer = record == current.get();
    SCOPED_TRACE(installer ? "installer level" : "user level");
    context.currentReader = record;
    CSwitchLevelDlg dialog(context);
    // The buttons depend on the level the reader holds, so the dialog's waits have to be over
    // before their state is checked.
    quarn::test::CompleteDialogWaits(dialog);
    auto* toUser = Child<QRadioButton>(&dialog, "toUser");
    auto* toInstaller = Child<QRadioButton>(&dialog, "toInstaller");
    EXPECT_EQ(toUser->isChecked(), installer);
    EXPECT_EQ(toUser->isEnabled(), installer);
    EXPECT_EQ(toInstaller->isChecked(), !installer);
    EXPECT_EQ(toInstaller->isEnabled(), !installer);
    // For all readers both are offered.
    Child<QCheckBox>(&dialog, "allReaders")->setChecked(true);
    EXPECT_TRUE(toUser->isEnabled());
    EXPECT_TRUE(toInstaller->isEnabled());
    EXPECT_EQ(Text(&dialog, "readerName"), ResourceString(8103));
  }
}

TEST_F(ReaderOpDialogTest, LevelIsWrittenAndResetAndEveryFailureIsReported)
{
  // Readers 1 and 2 take the level; reader 3 keeps it read-only.
  for (BYTE a : {1, 2})
    Sim(a, [](CSimReader& r) { r.parameters.table[kLevelParameter].attributes = SimParameter::kInstaller; });
  Open();

  {
    SCOPED_TRACE("one reader");
    CSwitchLevelDlg dialog(context);
    quarn::test::CompleteDialogWaits(dialog);
    dialog.show();
    Child<QRadioButton>(&dialog, "toInstaller")->setChecked(true);
    Click(&dialog, "okButton");
    ASSERT_TRUE(Until([&] { return Ended(&dialog); }));
    EXPECT_EQ(Text(&dialog, "promptText"), ResourceString(9301, ResourceString(7006).toStdU16String()));
    EXPECT_EQ(FromSim<DWORD>(1, [](CSimReader& r) { return r.parameters.Value(kLevelParameter); }), 1u);
    EXPECT_GE(Restarts(1), 1);
    EXPECT_EQ(Restarts(2), 0);
  }
  // Reader 1 is used again in the next part, and its restart from this one must be finished and
  // counted first.
  ResetsOver();
  {
    SCOPED_TRACE("all readers: one refuses the logon, one the write");
    // An open session would let reader 2 take the new level despite the changed code. It is
    // therefore closed on the API's side here and in the simulated reader below.
    Reader(kPort, 2)->Logoff();
    RefuseLogon(2);
    Sim(2, [](CSimReader& r) { r.logon = quarn::sim::SimLogon::None; });
    // Reader 1 was already reset in the first part, so its count is compared with this value.
    // Readers 2 and 3 have not restarted yet and can be compared with 0.
    const int restarts = Restarts(1);
    CSwitchLevelDlg dialog(context);
    quarn::test::CompleteDialogWaits(dialog);
    dialog.show();
    Child<QCheckBox>(&dialog, "allReaders")->setChecked(true);
    Child<QRadioButton>(&dialog, "toUser")->setChecked(true);
    Click(&dialog, "okButton");
    ASSERT_TRUE(Until([&] { return Ended(&dialog); }));
    EXPECT_EQ(Text(&dialog, "promptText"), ResourceString(9302, ResourceString(7014).toStdU16String()));
    // The two failures are counted apart: reader 2 refuses the logon and is skipped, reader 3
    // accepts it but refuses the write. Reader 1 is still switched to 0 and reset.
    EXPECT_EQ(dialog.SkippedReaders(), 1);
    EXPECT_EQ(dialog.FailedWrites(), 1);
    EXPECT_EQ(FromSim<DWORD>(1, [](CSimReader& r) { return r.parameters.Value(kLevelParameter); }), 0u);
    // Only the reader switched is reset.
    EXPECT_GT(Restarts(1), restarts);
    EXPECT_EQ(Restarts(2), 0);
    EXPECT_EQ(Restarts(3), 0);
  }
}

// ---- address --------------------------------------------------------------------------------

class AddressDialogTest : public ReaderOpDialogTest {
protected:
  void Type(CSetAddressDlg& dialog, const QString& address)
  {
    auto* edit = Child<QSpinBox>(&dialog, "addressEdit")->findChild<QLineEdit*>();
    // Selecting the old address makes the keys replace it; otherwise a 9 typed next to the 1 would
    // give 19 or 91. Typing into the inner line edit also lets addresses out of range reach the
    // dialog.
    edit->selectAll();
    QTest::keyClicks(edit, address);
    Click(&dialog, "okButton");
    // The change starts on a worker: until it was refused, started or ended.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          return Button(&dialog, "okButton")->isEnabled() || Child<QProgressBar>(&dialog, "progressBar")->isVisible() ||
                 Ended(&dialog);
        },
        30000));
  }
};

// 256 and 0 are out of range: message 9205 appears and the field returns to 1. Address 2 belongs
// to another reader, so 9202 appears and the 2 stays in the field. The reader's own address 1 is
// no error, and nothing is sent.
TEST_F(AddressDialogTest, RefusesAddressesOutOfRangeOrInUse)
{
  Open();
  struct Case {
    QString typed;
    std::vector<UINT> shown;
    int fieldAfter;
  };
  for (const Case& c : {Case{QStringLiteral("256"), {9205}, 1}, Case{QStringLiteral("0"), {9205}, 1},
                        Case{QStringLiteral("2"), {9202}, 2}, Case{QStringLiteral("1"), {}, 1}}) {
    SCOPED_TRACE(c.typed.toStdString());
    messages.calls.clear();
    messages.ExpectOk(c.shown);
    CSetAddressDlg dialog(context);
    dialog.show();
    EXPECT_EQ(Text(&dialog, "usageText"), ResourceString(9200, std::u16string(u"Entrance")));
    EXPECT_EQ(Child<QSpinBox>(&dialog, "addressEdit")->value(), 1);
    Type(dialog, c.typed);
    EXPECT_EQ(messages.TextIds(), c.shown);
    EXPECT_EQ(Child<QSpinBox>(&dialog, "addressEdit")->value(), c.fieldAfter);
    // The dialog stays ready for another address; the reader stays where it is.
    EXPECT_TRUE(Button(&dialog, "okButton")->isVisible());
    EXPECT_TRUE(Button(&dialog, "cancelButton")->isEnabled());
    EXPECT_EQ(current->GetNetworkAddress(), 1);
    EXPECT_EQ(Restarts(1), 0);
  }
}

TEST_F(AddressDialogTest, MovesTheReaderToItsNewAddress)
{
  OpenLoggedOn();
  for (SHORT address : {9}) {
    SCOPED_TRACE(address);
    const SHORT from = current->GetNetworkAddress();
    CSetAddressDlg dialog(context);
    dialog.show();
    Type(dialog, QString::number(address));
    // The change has been started but not finished, so the dialog cannot be left now.
    EXPECT_FALSE(Button(&dialog, "cancelButton")->isEnabled());
    ASSERT_TRUE(Until([&] { return Ended(&dialog); }));
    EXPECT_EQ(Text(&dialog, "usageText"), ResourceString(9204, std::u16string(u"Entrance"), LONG{address}));
    EXPECT_TRUE(messages.calls.empty());
    EXPECT_EQ(current->GetNetworkAddress(), address);
    // The empty callback only probes whether a reader answers to the address: one does at 9, and
    // none is left at 1.
    EXPECT_TRUE(bus->Update(static_cast<BYTE>(address), [](CSimReader&) {}));
    EXPECT_FALSE(bus->Update(static_cast<BYTE>(from), [](CSimReader&) {}));
  }
}

// A reader that is not seen back after its restart within the wait holds the new address
// all the same (it was written to the reader before the restart): the dialog says so.
TEST_F(AddressDialogTest, AReaderNotSeenBackInTimeIsReportedAtItsNewAddress)
{
  OpenLoggedOn();
  // That is 1000 seconds. It is set after the readers were opened, so it affects only the restart
  // that follows the address change.
  bus->Update(1, [](CSimReader& r) { r.bootMs = 1000000; });  // longer than every wait
  CSetAddressDlg dialog(context);
  dialog.show();
  Type(dialog, QStringLiteral("9"));
  ASSERT_TRUE(Until([&] { return Ended(&dialog); }, 120000));
  EXPECT_EQ(Text(&dialog, "usageText"), ResourceString(9204, std::u16string(u"Entrance"), LONG{9}));
  EXPECT_EQ(current->GetNetworkAddress(), 9);
}

// ---- clock ----------------------------------------------------------------------------------

class ClockDialogTest : public ReaderOpDialogTest {
protected:
  // From 2000-01-01 to 2030-06-03 are 11111 days, or 959990400 seconds; 12:34:56 adds 45296.
  static constexpr DWORD kChosen = 960035696;  // 2030-06-03 12:34:56, seconds after 2000-01-01

  // Sets the chosen date and time in the dialog and presses Set.
  void SetChosenTime(CReaderTimeDlg& dialog, bool all)
  {
    // The date and time fields are disabled until this choice is made, so it has to come first.
    Child<QRadioButton>(&dialog, "otherTime")->setChecked(true);
    EXPECT_TRUE(Child<QDateEdit>(&dialog, "datePicker")->isEnabled());
    Child<QDateEdit>(&dialog, "datePicker")->setDate(QDate(2030, 6, 3));
    Child<QTimeEdit>(&dialog, "timePicker")->setTime(QTime(12, 34, 56));
    Child<QCheckBox>(&dialog, "allReaders")->setChecked(all);
    Click(&dialog, "okButton");
  }
  bool HoldsChosenTime(BYTE address)
  {
    const DWORD clock = FromSim<DWORD>(address, [](CSimReader& r) { return r.ClockSeconds(); });
    // The simulated clock goes on after it was set, so up to 59 seconds more are accepted:
    // 960035696 to 960035755.
    return clock >= kChosen && clock < kChosen + 60;
  }
};

TEST_F(ClockDialogTest, SetsTheCurrentReaderOrReportsItNotLoggedOn)
{
  Open();
  {
    CReaderTimeDlg dialog(context);
    quarn::test::CompleteDialogWaits(dialog);
    dialog.show();
    EXPECT_FALSE(Child<QDateEdit>(&dialog, "datePicker")->isEnabled());
    SetChosenTime(dialog, false);
    EXPECT_TRUE(Ended(&dialog));
    EXPECT_EQ(Text(&dialog, "usageText"), ResourceString(9104));
    EXPECT_TRUE(HoldsChosenTime(1));
    EXPECT_FALSE(HoldsChosenTime(2));
    EXPECT_TRUE(Text(&dialog, "readerClock").contains(QStringLiteral("2030")));
  }
  {
    Reader(kPort, 1)->Logoff();
    RefuseLogon(1);
    // The first part left the chosen time in this reader. Unless its clock is put back, the check
    // below would find that time although nothing was set.
    Sim(1, [](CSimReader& r) { r.SetClockSeconds(0); });
    CReaderTimeDlg dialog(context);
    quarn::test::CompleteDialogWaits(dialog);
    dialog.show();
    SetChosenTime(dialog, false);
    EXPECT_EQ(Text(&dialog, "usageText"), ResourceString(9102));
    EXPECT_FALSE(HoldsChosenTime(1));
    ASSERT_EQ(launcher.requests.size(), 1u);  // the logon dialog was offered, and cancelled
  }
}

TEST_F(ClockDialogTest, SetsEveryReaderAndReportsTheOneThatRefused)
{
  Open();
  // The refusing reader sits in the middle on purpose of the check: reader 3 must still be set
  // after reader 2 has failed.
  RefuseLogon(2);
  CReaderTimeDlg dialog(context);
  quarn::test::CompleteDialogWaits(dialog);
  dialog.show();
  SetChosenTime(dialog, true);
  EXPECT_EQ(Text(&dialog, "usageText"), ResourceString(9101));
  EXPECT_EQ(dialog.ReadersNotSet(), 1);
  EXPECT_TRUE(HoldsChosenTime(1));
  EXPECT_FALSE(HoldsChosenTime(2));
  EXPECT_TRUE(HoldsChosenTime(3));

  // Without the refusing reader every clock is set.
  Sim(2, [](CSimReader& r) { r.installerPin = kCode; });
  // The simulated reader has its usual code again, but the logon also needs a code to use, so it
  // is saved in the reader's stored record before the second dialog is made.
  CReaderInfo office(Reader(kPort, 2), 0);
  office.SetPassword(llInstaller, kCode);
  office.Save();
  CReaderTimeDlg again(context);
  quarn::test::CompleteDialogWaits(again);
  again.show();
  SetChosenTime(again, true);
  EXPECT_EQ(Text(&again, "usageText"), ResourceString(9103));
  // Readers 1 and 3 hold the chosen time from the first run already, so reader 2 is the one that
  // shows the second run worked.
  EXPECT_TRUE(HoldsChosenTime(2));
}

}  // namespace
