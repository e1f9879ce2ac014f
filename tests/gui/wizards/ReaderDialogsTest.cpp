// The reader logon and name dialogs against simulated readers: the code field, the wrong-code
// sequence, stored codes, one code for all readers, the clock, and renaming.
#include "EnglishTexts.h"
#include "FakeServices.h"
#include "GuiReaderFixture.h"

#include "gui/shell/startup/AppContext.h"
#include "gui/shell/base/LogonAccount.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/wizards/ChangeReaderNameDlg.h"
#include "gui/wizards/ReaderLogonDlg.h"
#include "platform/registry/Registry.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <vector>

namespace {

using quarn::shell::MessageAnswer;
using quarn::shell::ResourceString;
using quarn::sim::CSimReader;
using quarn::sim::SimLogon;

// The fixture connects only this port, and each reader lookup in these tests names it together
// with address 1 or 2.
constexpr SHORT kDialogPort = 3;
// Both readers take this as installer code, while 5678 is their user code and 1111 is typed as the
// wrong one. The three must stay different, or a refusal expected by a test would turn into a
// logon.
constexpr LONG kGoodCode = 1234;

// Puts two simulated readers on one bus, Entrance at address 1 and Office at address 2, and works
// the real dialogs through their child widgets. A test scripts the message answers first, submits
// a code, and then compares three sides: the dialog's result, the messages recorded, and the logon
// the simulated reader itself holds.
class ReaderDialogTest : public quarn::test::GuiReaderTest {
protected:
  void SetUp() override
  {
    GuiReaderTest::SetUp();
    bus = &AddBus(kDialogPort, {1, 2});
    // Names, codes and serial numbers are in place before Connect runs, so the API meets finished
    // readers. Reader 1 gets serial number 1001 and reader 2 gets 1002; the test with the hidden
    // serial number relies on 1001.
    for (BYTE a : {1, 2})
      SetReader(a, [a](CSimReader& r) {
        r.serialNumber = 1000 + a;
        r.name = a == 1 ? "Entrance" : "Office";
        r.installerPin = kGoodCode;
        r.userPin = 5678;
      });
    context.api = Connect({kDialogPort});
    // Not the option the clock test switches, which is SynchronizeClock. This one stays on
    // throughout, so that test also shows that a logon leaves the clock alone while only the
    // option for resets is set.
    context.options->SynchronizeClockAfterReset = true;
    context.launcher = nullptr;
    context.fileDialog = nullptr;
    context.locale = nullptr;
  }
  void SetReader(BYTE address, const std::function<void(CSimReader&)>& change)
  {
    // A failed ASSERT returns from this helper alone: the failure is recorded, but the calling
    // test runs on.
    ASSERT_TRUE(bus->Update(address, change));
  }
  // Asks the simulated reader, not the dialog or its record, so it shows what really arrived on
  // the bus. None is also the result when no reader is at the address, because the callback then
  // does not run.
  SimLogon LogonOf(BYTE address)
  {
    SimLogon logon = SimLogon::None;
    bus->Update(address, [&](CSimReader& r) { logon = r.logon; });
    return logon;
  }

  // The logon dialog for the reader at the address, shown.
  std::unique_ptr<CReaderLogonDlg> Dialog(SHORT address = 1)
  {
    // The record is a member so that a test can read it after the logon. Each call replaces the
    // one before, so an earlier dialog has to be gone by then; the tests keep each dialog in a
    // scope or loop round of its own.
    record = std::make_unique<CReaderInfo>(Reader(kDialogPort, address), 0);
    auto dialog = std::make_unique<CReaderLogonDlg>(context, *record);
    dialog->show();
    return dialog;
  }
  template <class T>
  static T* Child(QWidget* dialog, const char* name)
  {
    // Both the object name and the widget type must match, otherwise the result is null. Renaming
    // a widget in a dialog therefore breaks these tests at run time, not when they are compiled.
    return dialog->findChild<T*>(QString::fromLatin1(name));
  }
  static void Submit(QWidget* dialog, const QString& code)
  {
    auto* edit = Child<QLineEdit>(dialog, "codeEdit");
    // The same dialog may be given several codes. If 1111 were still in the field, typing 1234
    // would make 11111234. The code is typed key by key so that the field's own input limits
    // apply.
    edit->clear();
    QTest::keyClicks(edit, code);
    QTest::mouseClick(Child<QPushButton>(dialog, "okButton"), Qt::LeftButton);
    // The logons run on a worker: until the dialog ended or takes another code.
    EXPECT_TRUE(QTest::qWaitFor(
        [dialog] { return !dialog->isVisible() || Child<QPushButton>(dialog, "okButton")->isEnabled(); }, 30000));
  }

  // Set by Dialog, or by a test itself when the record has to start out knowing nothing about its
  // reader.
  std::unique_ptr<CReaderInfo> record;
};

TEST_F(ReaderDialogTest, CodeFieldIsMaskedAndTakesNineDigits)
{
  auto dialog = Dialog();
  auto* edit = Child<QLineEdit>(dialog.get(), "codeEdit");
  EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
  // The letter and the dash are dropped, which leaves the 13 digits 1234567890123; the field stops
  // after the ninth.
  QTest::keyClicks(edit, QStringLiteral("12a3-4567890123"));
  EXPECT_EQ(edit->text(), QStringLiteral("123456789"));
}

TEST_F(ReaderDialogTest, EmptyCodeFieldLogsOnWithCodeZero)
{
  // A reader whose installer code is 0 takes the empty field; one with another code refuses it
  // as a wrong code.
  SetReader(1, [](CSimReader& r) { r.installerPin = 0; });
  {
    auto dialog = Dialog();
    Submit(dialog.get(), QString());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(LogonOf(1), SimLogon::Installer);
  }

  // The first half left the reader logged on as installer. Without resetting the logon here, the
  // last check would see that old logon and not the outcome of the refused code.
  SetReader(1, [](CSimReader& r) {
    r.installerPin = kGoodCode;
    r.logon = SimLogon::None;
  });
  // Answers the question whether to try again, so the dialog ends after a single refusal.
  messages.answers = {MessageAnswer::No};
  auto refused = Dialog();
  Submit(refused.get(), QString());
  EXPECT_EQ(refused->FailedAttempts(), 1);
  EXPECT_EQ(messages.TextIds(), (std::vector<UINT>{8903}));
  EXPECT_EQ(LogonOf(1), SimLogon::None);
}

// The usage text names the reader at both levels, while the label of the code field changes
// between 8900 for the installer and 8902 for the user. The level is set before the dialog is
// made, so its construction already sees it.
TEST_F(ReaderDialogTest, TextsFollowTheAccountLevel)
{
  for (DWORD level : {LOGON_LEVEL_INSTALLER, LOGON_LEVEL_USER}) {
    SCOPED_TRACE(level);
    SetLevel(level);
    auto dialog = Dialog();
    EXPECT_EQ(Child<QLabel>(dialog.get(), "usageText")->text(), ResourceString(8901, std::u16string(u"Entrance")));
    EXPECT_EQ(Child<QLabel>(dialog.get(), "codeLabel")->text(),
              ResourceString(level == LOGON_LEVEL_INSTALLER ? 8900 : 8902));
    EXPECT_FALSE(dialog->windowTitle().isEmpty());
    EXPECT_FALSE(Child<QCheckBox>(dialog.get(), "saveCode")->text().isEmpty());
  }
}

// Each wrong code uses up one scripted answer: Yes keeps the dialog open, No rejects it. In the
// second row the first 1111 brings 8903 and Yes, the next brings 8904 and No, and the dialog
// closes. The third wrong code brings 8905, which ends the dialog with nothing left to choose.
TEST_F(ReaderDialogTest, WrongCodesAskTwiceThenStop)
{
  struct Case {
    const char* name;
    std::vector<MessageAnswer> answers;
    int wrongCodes;  // before a good one (if the dialog is still open)
    std::vector<UINT> asked;
    QDialog::DialogCode result;
  };
  const std::vector<Case> cases = {
      {"no after the first", {MessageAnswer::No}, 1, {8903}, QDialog::Rejected},
      {"yes, then no", {MessageAnswer::Yes, MessageAnswer::No}, 2, {8903, 8904}, QDialog::Rejected},
      {"third wrong code ends it",
       {MessageAnswer::Yes, MessageAnswer::Yes, MessageAnswer::Ok},
       3,
       {8903, 8904, 8905},
       QDialog::Rejected},
      {"good code after one wrong", {MessageAnswer::Yes}, 1, {8903}, QDialog::Accepted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    messages.calls.clear();
    messages.answers.assign(c.answers.begin(), c.answers.end());
    auto dialog = Dialog();
    for (int i = 0; i < c.wrongCodes && dialog->isVisible(); ++i)
      Submit(dialog.get(), QStringLiteral("1111"));
    // Reached with an open dialog only in the last row, where one wrong code was answered with
    // Yes. In the other rows the dialog has closed by now.
    if (dialog->isVisible())
      Submit(dialog.get(), QString::number(kGoodCode));
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), c.result);
    EXPECT_EQ(messages.TextIds(), c.asked);
    for (const auto& call : messages.calls)
      EXPECT_EQ(call.text, ResourceString(call.textId, std::u16string(u"Entrance")));
    EXPECT_EQ(dialog->IsLoggedOn(), c.result == QDialog::Accepted);
    // Keeps the rows independent: an accepted code would otherwise leave the reader logged on for
    // whatever runs next.
    Reader(kDialogPort, 1)->Logoff();
  }
}

// Only a refusal judges the code. A logon answered busy has logged the reader on (the API
// takes the session as open); one answered with an error is told as such: neither counts as
// a wrong try.
TEST_F(ReaderDialogTest, OnlyARefusalCountsAsAWrongCode)
{
  const auto logonAnswered = [this](BYTE address, BYTE result) {
    quarn::sim::SimFault fault;
    fault.kind = quarn::sim::SimFault::Result;
    fault.result = result;
    fault.only = 0;  // the logon
    bus->InjectFault(address, fault);
  };
  {
    logonAnswered(1, 0xFF);
    auto dialog = Dialog();
    // With the box ticked, the stored code shows that the busy answer is followed through like a
    // normal logon, down to saving the code.
    Child<QCheckBox>(dialog.get(), "saveCode")->setChecked(true);
    Submit(dialog.get(), QString::number(kGoodCode));
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_TRUE(dialog->IsLoggedOn());
    EXPECT_EQ(dialog->FailedAttempts(), 0);
    EXPECT_TRUE(messages.calls.empty());
    EXPECT_EQ(LogonOf(1), SimLogon::Installer);
    LONG stored = 0;
    EXPECT_TRUE(record->GetPassword(llInstaller, stored));
    EXPECT_EQ(stored, kGoodCode);
  }
  // Office answers its logon with an error once.
  logonAnswered(2, 0x02);
  // The first answer goes to the error message 13131, after which the dialog stays open. The
  // second goes to the wrong-code question 8903, where No ends it.
  messages.answers = {MessageAnswer::Yes, MessageAnswer::No};
  auto dialog = Dialog(2);
  Submit(dialog.get(), QString::number(kGoodCode));
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->FailedAttempts(), 0);
  Submit(dialog.get(), QStringLiteral("1111"));
  EXPECT_EQ(dialog->result(), QDialog::Rejected);
  EXPECT_EQ(dialog->FailedAttempts(), 1);
  // The wrong code is the first: 8903, not the last try's 8904.
  EXPECT_EQ(messages.TextIds(), (std::vector<UINT>{13131, 8903}));
  EXPECT_EQ(messages.calls[0].text, ResourceString(13131, std::u16string(u"Office")));
  EXPECT_EQ(LogonOf(2), SimLogon::None);
}

TEST_F(ReaderDialogTest, AcceptedCodeIsStoredForTheAccountLevelOnlyWhenAsked)
{
  struct Case {
    DWORD level;
    QString code;
    bool save;
  };
  for (const Case& c :
       {Case{LOGON_LEVEL_INSTALLER, QStringLiteral("1234"), true}, Case{LOGON_LEVEL_USER, QStringLiteral("5678"), true},
        Case{LOGON_LEVEL_USER, QStringLiteral("5678"), false}}) {
    SCOPED_TRACE(c.level * 10 + c.save);
    // Stored codes outlive a dialog, so every round starts by emptying both levels. Without this,
    // the user code saved in the second round would still be found in the third, which expects
    // none.
    CReaderInfo clean(Reader(kDialogPort, 1), 0);
    clean.ClearPassword(1);
    clean.ClearPassword(2);
    clean.Save();
    SetLevel(c.level);
    auto dialog = Dialog();
    Child<QCheckBox>(dialog.get(), "saveCode")->setChecked(c.save);
    Submit(dialog.get(), c.code);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(LogonOf(1), c.level == LOGON_LEVEL_INSTALLER ? SimLogon::Installer : SimLogon::User);

    // What the next logon finds in the store.
    CReaderInfo stored(Reader(kDialogPort, 1), 0);
    LONG code = 0;
    EXPECT_EQ(stored.GetPassword(static_cast<LONG>(c.level), code), c.save);
    if (c.save) {
      EXPECT_EQ(code, c.code.toInt());
    }
    // The slot of the other level must stay empty: 1 is looked up after an installer logon, 2
    // after a user logon.
    EXPECT_FALSE(stored.GetPassword(c.level == LOGON_LEVEL_INSTALLER ? 1 : 2, code));
    Reader(kDialogPort, 1)->Logoff();
  }
}

TEST_F(ReaderDialogTest, ACodeIsStoredForTheReaderThatTellsItsSerialNumberOnlyWhenLoggedOn)
{
  // The dialog's record cannot know the reader before the logon; the code must still go to
  // the reader's own record, and nothing to a record another unknown reader would share.
  SetReader(1, [](CSimReader& r) {
    // Both commands that could tell the serial number are locked until the logon, so neither
    // offers a way around the other.
    r.SetNeedsLogon(qcGetQR9SerialNumber, true);
    r.SetNeedsLogon(qcReadSerialEEPROM, true);
  });
  CComPtr<IReaderNetwork> network;
  ASSERT_EQ(Reader(kDialogPort, 1)->get_Network(&network), S_OK);
  // The reader object connected in SetUp dates from before the serial number was locked. A new
  // object for the same address starts without that knowledge, which the -1 below confirms.
  record = std::make_unique<CReaderInfo>(NewReader(network, 1), 0);  // knows nothing yet
  ASSERT_EQ(record->GetSerialNumber(), -1);
  auto dialog = std::make_unique<CReaderLogonDlg>(context, *record);
  dialog->show();
  Child<QCheckBox>(dialog.get(), "saveCode")->setChecked(true);
  Submit(dialog.get(), QString::number(kGoodCode));
  ASSERT_EQ(dialog->result(), QDialog::Accepted);
  // The dialog filled in the very record it was given: 1001 is the 1000 + 1 from SetUp.
  EXPECT_EQ(record->GetSerialNumber(), 1001);
  EXPECT_EQ(record->GetName(), u"Entrance");

  CReaderInfo stored(record->GetReader(), 0);
  LONG code = 0;
  EXPECT_TRUE(stored.GetPassword(llInstaller, code));
  EXPECT_EQ(code, kGoodCode);
  record->GetReader()->Logoff();

  CRegistry shared;
  // The key is named after the serial number, and -1 stands for one not known. Finding no such key
  // shows that the code was not saved before the reader had told its number.
  EXPECT_NE(shared.Open(HKEY_LOCAL_MACHINE, u"Software\\Tarvelo\\Quarn\\Readers\\-1"), ERROR_SUCCESS);
}

// The dialog's result follows its own reader only. In the last row reader 1 holds 4321 and refuses
// 1234, so the dialog is rejected after the No to 8903, yet reader 2 has taken the code, stays
// logged on and has it stored.
TEST_F(ReaderDialogTest, OneCodeForAllReaders)
{
  struct Case {
    const char* name;
    LONG pin1, pin2;  // the dialog is for reader 1
    std::vector<UINT> asked;
    QDialog::DialogCode result;
    SimLogon logon1, logon2;
  };
  const std::vector<Case> cases = {
      {"every reader accepts", kGoodCode, kGoodCode, {}, QDialog::Accepted, SimLogon::Installer, SimLogon::Installer},
      {"another reader refuses", kGoodCode, 4321, {13127}, QDialog::Accepted, SimLogon::Installer, SimLogon::None},
      {"the dialog's reader refuses", 4321, kGoodCode, {8903}, QDialog::Rejected, SimLogon::None, SimLogon::Installer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetReader(1, [&](CSimReader& r) {
      r.installerPin = c.pin1;
      r.logon = SimLogon::None;
    });
    SetReader(2, [&](CSimReader& r) {
      r.installerPin = c.pin2;
      r.logon = SimLogon::None;
    });
    messages.calls.clear();
    messages.answers = {MessageAnswer::No};
    auto dialog = Dialog();
    Child<QCheckBox>(dialog.get(), "sameCodeForAll")->setChecked(true);
    Child<QCheckBox>(dialog.get(), "saveCode")->setChecked(true);
    Submit(dialog.get(), QString::number(kGoodCode));
    EXPECT_EQ(dialog->result(), c.result);
    EXPECT_EQ(messages.TextIds(), c.asked);
    EXPECT_EQ(LogonOf(1), c.logon1);
    EXPECT_EQ(LogonOf(2), c.logon2);
    // The code is stored for exactly the readers that took it.
    for (BYTE a : {1, 2}) {
      CReaderInfo stored(Reader(kDialogPort, a), 0);
      LONG code = 0;
      bool accepted = (a == 1 ? c.logon1 : c.logon2) != SimLogon::None;
      EXPECT_EQ(stored.GetPassword(2, code), accepted) << int(a);
      // Clears the store for the next row: the first row stores the code for both readers, and the
      // second expects none for reader 2.
      stored.ClearPassword(2);
      stored.Save();
    }
    for (BYTE a : {1, 2})
      Reader(kDialogPort, a)->Logoff();
  }
}

TEST_F(ReaderDialogTest, ClockIsSetAfterALogonWhenTheOptionIsOn)
{
  for (bool synchronize : {false, true}) {
    SCOPED_TRACE(synchronize);
    context.options->SynchronizeClock = synchronize;
    // Zero is the start of 2000. With the option off, the clock has counted only the moments
    // since, far below the 2020 mark; a clock that was set lies above it.
    SetReader(1, [](CSimReader& r) { r.SetClockSeconds(0); });
    auto dialog = Dialog();
    Submit(dialog.get(), QString::number(kGoodCode));
    ASSERT_EQ(dialog->result(), QDialog::Accepted);
    DWORD seconds = 0;
    bus->Update(1, [&](CSimReader& r) { seconds = r.ClockSeconds(); });
    // 2020-01-01 is 631152000 seconds after 2000-01-01.
    EXPECT_EQ(seconds > 631152000u, synchronize);
    Reader(kDialogPort, 1)->Logoff();
  }
}

TEST_F(ReaderDialogTest, NameDialogRenamesTheReaderWithinTwentyFiveCharacters)
{
  // The dialog gets a pointer to this record, so the new name can be checked here as well as in
  // the simulated reader.
  CReaderInfo office(Reader(kDialogPort, 2), 0);
  VARIANT_BOOL loggedOn = VARIANT_FALSE;
  // The logon is made directly through the API, because this fixture's context has no launcher
  // that could offer a logon dialog.
  ASSERT_EQ(Reader(kDialogPort, 2)->Logon(llInstaller, kGoodCode, VARIANT_TRUE, &loggedOn), S_OK);
  CChangeReaderNameDlg dialog(context, &office);
  dialog.show();
  auto* edit = Child<QLineEdit>(&dialog, "nameEdit");
  EXPECT_EQ(edit->text(), QStringLiteral("Office"));
  EXPECT_EQ(Child<QLabel>(&dialog, "usageText")->text(), ResourceString(9206, std::u16string(u"Office")));
  edit->clear();
  // One key more than the limit: the 26th is dropped.
  QTest::keyClicks(edit, QString(26, QLatin1Char('n')));
  EXPECT_EQ(edit->text().size(), 25);

  edit->setText(QStringLiteral("Back door"));
  QTest::mouseClick(Child<QPushButton>(&dialog, "okButton"), Qt::LeftButton);
  // The name goes to the reader on a worker; the dialog waits for it.
  EXPECT_TRUE(dialog.IsRenaming());
  EXPECT_FALSE(edit->isEnabled());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.isVisible(); }, 30000));
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(office.GetName(), u"Back door");
  std::string name;
  bus->Update(2, [&](CSimReader& r) { name = r.name; });
  EXPECT_EQ(name, "Back door");

  // Without a record (and no current reader) OK does nothing.
  CChangeReaderNameDlg none(context);
  none.show();
  QTest::mouseClick(Child<QPushButton>(&none, "okButton"), Qt::LeftButton);
  EXPECT_TRUE(none.isVisible());
}

}  // namespace
