// The clear-database dialog against simulated readers: the three modes on one reader and on
// all, failures at the start and later, the readers' contents afterwards, a user-level
// account beside sessions an installer left and the cards only an installer may remove, the
// close by itself in virtual time, and a run without any reader.
#include "ReaderOpTestSupport.h"

#include "api/objects/EventDatabase.h"
#include "api/objects/UserDatabase.h"
#include "gui/controls/BusyBar.h"
#include "gui/shell/base/DialogText.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/wizards/ClearDatabaseDlg.h"
#include "gui/wizards/ReaderOpSupport.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using quarn::shell::ResourceString;
using quarn::sim::CSimReader;
using quarn::sim::SimUser;

constexpr DWORD kNow = 700000000;  // the readers' clocks, 2022
constexpr BYTE kEraseEventLog = 25;
constexpr BYTE kEraseUserDatabase = 38;
constexpr BYTE kErase = 45;
constexpr BYTE kSoftwareConfiguration = 7;

enum class Mode { Users, Expired, Events };

class ClearDatabaseTest : public quarn::test::ReaderOpTest {
protected:
  // Waits until no reader's clear runs in the API any more: a clear's end event comes just
  // before its worker is gone, and a clear asked for meanwhile is refused as already running.
  void ClearsOver()
  {
    for (BYTE a : {1, 2, 3}) {
      CComPtr<IProximityReader> reader = Reader(kPort, a);
      CComPtr<IUserDatabase> users;
      CComPtr<IEventDatabase> events;
      if (reader->get_UserDatabase(&users) != S_OK)
        users.Release();
      if (reader->get_EventDatabase(&events) != S_OK)
        events.Release();
      auto* userObject = static_cast<CUserDatabase*>(users.p);
      auto* eventObject = static_cast<CEventDatabase*>(events.p);
      EXPECT_TRUE(Until([&] {
        return (!userObject || (!userObject->IsRunning(CUserDatabase::kSlotClear) &&
                                !userObject->IsRunning(CUserDatabase::kSlotRemoveExpired))) &&
               (!eventObject || !eventObject->IsRunning(CEventDatabase::kClearSlot));
      })) << int(a);
    }
  }
  // Each reader holds a user whose period has ended, one without a period, and five events.
  void Fill()
  {
    ClearsOver();
    for (BYTE a : {1, 2, 3})
      Sim(a, [a](CSimReader& r) {
        r.SetClockSeconds(kNow);
        SimUser expired;
        expired.cardID = 100 + a;
        expired.name = "Expired";
        expired.end = kNow - 86400;
        SimUser valid;
        valid.cardID = 200 + a;
        valid.name = "Valid";
        r.users.users = {expired, valid};
        r.events.records.clear();
        r.events.Fill(5, kNow - 3600, 60, 1);
      });
  }
  std::size_t Users(BYTE a)
  {
    return FromSim<std::size_t>(a, [](CSimReader& r) { return r.users.users.size(); });
  }
  std::size_t Events(BYTE a)
  {
    return FromSim<std::size_t>(a, [](CSimReader& r) { return r.events.records.size(); });
  }
  // Whether reader a holds what the mode leaves of its filling (cleared) or all of it.
  ::testing::AssertionResult Holds(BYTE a, Mode mode, bool cleared)
  {
    const std::size_t users = Users(a), events = Events(a);
    std::size_t wantUsers = 2, wantEvents = 5;
    if (cleared && mode == Mode::Users)
      wantUsers = 0;
    if (cleared && mode == Mode::Expired)
      wantUsers = 1;
    if (cleared && mode == Mode::Events)
      wantEvents = 0;
    if (users == wantUsers && events == wantEvents)
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "reader " << int(a) << " holds " << users << " users and " << events
                                         << " events, not " << wantUsers << " and " << wantEvents;
  }
  std::unique_ptr<CDlgClearDatabase> Dialog(Mode mode, bool all, bool closeByItself = false)
  {
    auto dialog = std::make_unique<CDlgClearDatabase>(context, mode != Mode::Events, closeByItself,
                                                      mode == Mode::Expired);
    dialog->show();
    Child<QCheckBox>(dialog.get(), "allReaders")->setChecked(all);
    return dialog;
  }
  static QString Prompt(QWidget* dialog) { return Child<QLabel>(dialog, "promptText")->text(); }
  static QPushButton* Button(QWidget* dialog, const char* name) { return Child<QPushButton>(dialog, name); }
  static void Start(QWidget* dialog) { QTest::mouseClick(Button(dialog, "okButton"), Qt::LeftButton); }
  static bool Usable(QWidget* dialog) { return Button(dialog, "cancelButton")->isEnabled(); }
};

TEST_F(ClearDatabaseTest, ClearsOneReaderOrAllInEachMode)
{
  OpenLoggedOn();
  struct Case {
    Mode mode;
    UINT caption, prompt;
  };
  for (const Case& c :
       {Case{Mode::Users, 9900, 9902}, Case{Mode::Expired, 9904, 9909}, Case{Mode::Events, 9901, 9903}}) {
    for (bool all : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "caption " << c.caption << (all ? ", all readers" : ", one reader"));
      Fill();
      auto dialog = Dialog(c.mode, all);
      EXPECT_EQ(dialog->windowTitle(), ResourceString(c.caption));
      EXPECT_EQ(Prompt(dialog.get()), ResourceString(c.prompt));
      EXPECT_EQ(Child<QLabel>(dialog.get(), "readerName")->text(),
                all ? ResourceString(9000) : QStringLiteral("Entrance"));
      Start(dialog.get());
      EXPECT_EQ(Prompt(dialog.get()), ResourceString(9908));
      EXPECT_FALSE(Usable(dialog.get()));
      EXPECT_TRUE(Child<CBusyBar>(dialog.get(), "busyBar")->IsRunning());
      ASSERT_TRUE(Until([&] { return Usable(dialog.get()); }));
      EXPECT_EQ(Prompt(dialog.get()), ResourceString(all ? 9906 : 9905));
      EXPECT_EQ(Button(dialog.get(), "cancelButton")->text(), ResourceString(7000));
      EXPECT_TRUE(Button(dialog.get(), "okButton")->isHidden());
      EXPECT_EQ(dialog->ReadersTried(), all ? 3 : 1);
      for (BYTE a : {1, 2, 3})
        EXPECT_TRUE(Holds(a, c.mode, all || a == 1));
      // Without the close-by-itself flag it waits for the user.
      Advance(3s);
      ASSERT_TRUE(TimerLooked(dialog.get()));
      EXPECT_TRUE(dialog->isVisible());
      QTest::mouseClick(Button(dialog.get(), "cancelButton"), Qt::LeftButton);
      EXPECT_EQ(dialog->result(), CDlgClearDatabase::ClosedByUser);
    }
  }
}

TEST_F(ClearDatabaseTest, FailuresAtTheStartAndLaterAreReportedAndTheOthersCleared)
{
  // Reader 3 keeps no databases: its clear cannot even start. Reader 2 refuses the erase
  // as not authorised when it comes, its logon taken again included.
  Sim(3, [](CSimReader& r) { r.parameters.SetValue(kSoftwareConfiguration, 1); });
  for (BYTE code : {kEraseEventLog, kEraseUserDatabase, kErase}) {
    quarn::sim::SimFault refuse;
    refuse.kind = quarn::sim::SimFault::Refuse;
    refuse.count = -1;
    refuse.only = code;
    bus->InjectFault(2, refuse);
  }
  OpenLoggedOn();
  for (Mode mode : {Mode::Users, Mode::Expired, Mode::Events}) {
    SCOPED_TRACE(static_cast<int>(mode));
    Fill();
    auto dialog = Dialog(mode, true, true);
    Start(dialog.get());
    ASSERT_TRUE(Until([&] { return Usable(dialog.get()); }));
    // Each reader not cleared is named under its cause.
    EXPECT_EQ(Prompt(dialog.get()), ResourceString(13128,
                                                   u"Not logged on at the level of your account: Office\n"
                                                   u"Keep no such database: Store"));
    EXPECT_EQ(Button(dialog.get(), "cancelButton")->text(), DialogText(450, IDCANCEL));
    EXPECT_EQ(dialog->ReadersTried(), 3);
    EXPECT_EQ(dialog->ReadersFailed(), 2);
    EXPECT_TRUE(Holds(1, mode, true));
    EXPECT_TRUE(Holds(2, mode, false));
    EXPECT_TRUE(Holds(3, mode, false));
    // A run with failures never closes by itself.
    Advance(3s);
    ASSERT_TRUE(TimerLooked(dialog.get()));
    EXPECT_TRUE(dialog->isVisible());
    QTest::mouseClick(Button(dialog.get(), "cancelButton"), Qt::LeftButton);
    EXPECT_EQ(dialog->result(), CDlgClearDatabase::ClosedByUser);
  }

  // On its own, the reader that cannot start ends the run as soon as its database was looked
  // up (on the worker).
  CReaderInfo store(Reader(kPort, 3), 0);
  context.currentReader = &store;
  auto dialog = Dialog(Mode::Users, false);
  Start(dialog.get());
  ASSERT_TRUE(Until([&] { return !dialog->IsCollecting(); }));
  EXPECT_TRUE(Usable(dialog.get()));
  EXPECT_EQ(dialog->ReadersRunning(), 0);
  EXPECT_EQ(Prompt(dialog.get()), ResourceString(13128, u"Keep no such database: Store"));
}

// A user-level account clears only on sessions at user level: a reader an installer left
// logged on is named and left as it is. At user level the keypad and installer programmers
// (levels 6 and 11) stay, expired or not; a reader holding none is cleared whole.
TEST_F(ClearDatabaseTest, AtUserLevelInstallerSessionsAreLeftAndInstallerCardsKept)
{
  OpenLoggedOn();  // at installer level, as an installer leaves them
  SetLevel(LOGON_LEVEL_USER);
  for (SHORT a : {1, 2}) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(S_OK, Reader(kPort, a)->Logon(llUser, 5678, VARIANT_TRUE, &ok));
  }
  // Cards: 201 valid and 101 expired (normal users), 306 a keypad programmer whose period
  // ended, 311 an installer programmer without a period. Reader 2 holds no programmer.
  const auto cards = [this](BYTE a) {
    std::vector<std::uint64_t> held;
    for (const SimUser& u : SimUsers(a))
      held.push_back(u.cardID);
    std::sort(held.begin(), held.end());
    return held;
  };
  using Cards = std::vector<std::uint64_t>;
  struct Case {
    Mode mode;
    Cards left1, left2;  // the cards readers 1 and 2 keep
    bool kept;           // the outcome names reader 1 for its kept cards
  };
  for (const Case& c : {Case{Mode::Users, {306, 311}, {}, true}, Case{Mode::Expired, {201, 306, 311}, {201}, true},
                        Case{Mode::Events, {101, 201, 306, 311}, {101, 201}, false}}) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    Fill();
    for (BYTE a : {1, 2, 3})
      Sim(a, [a](CSimReader& r) {
        for (SimUser& u : r.users.users)
          u.cardID = u.cardID < 200 ? 101 : 201;
        if (a == 2)
          return;
        SimUser keypad;
        keypad.cardID = 306;
        keypad.level = ulKeypadProgrammer;
        keypad.end = kNow - 86400;
        SimUser installer;
        installer.cardID = 311;
        installer.level = ulInstallerProgrammer;
        r.users.users.push_back(keypad);
        r.users.users.push_back(installer);
      });
    auto dialog = Dialog(c.mode, true);
    Start(dialog.get());
    ASSERT_TRUE(Until([&] { return Usable(dialog.get()); }));
    std::u16string lines = u"Not logged on at the level of your account: Store";
    if (c.kept)
      lines += u"\n" + ResourceString(13137, u"Entrance").toStdU16String();
    EXPECT_EQ(Prompt(dialog.get()), ResourceString(13128, lines));
    EXPECT_EQ(Button(dialog.get(), "cancelButton")->text(), DialogText(450, IDCANCEL));
    EXPECT_EQ(cards(1), c.left1);
    EXPECT_EQ(cards(2), c.left2);
    EXPECT_EQ(cards(3), (Cards{101, 201, 306, 311})) << "the installer's session is not used";
    EXPECT_EQ(Events(1), c.mode == Mode::Events ? 0u : 5u);
    EXPECT_EQ(Events(2), c.mode == Mode::Events ? 0u : 5u);
    EXPECT_EQ(Events(3), 5u);
    EXPECT_EQ(FromSim<quarn::sim::SimLogon>(3, [](CSimReader& r) { return r.logon; }), quarn::sim::SimLogon::Installer);
    QTest::mouseClick(Button(dialog.get(), "cancelButton"), Qt::LeftButton);
  }
}

TEST_F(ClearDatabaseTest, ClosesItselfTwoSecondsAfterASuccessUnlessClosedBefore)
{
  OpenLoggedOn();
  for (bool userCloses : {false, true}) {
    SCOPED_TRACE(userCloses);
    Fill();
    auto dialog = Dialog(Mode::Events, false, true);
    Start(dialog.get());
    ASSERT_TRUE(Until([&] { return Usable(dialog.get()); }));
    EXPECT_EQ(Prompt(dialog.get()), ResourceString(9905));
    Advance(1s);
    ASSERT_TRUE(TimerLooked(dialog.get()));
    ASSERT_TRUE(dialog->isVisible());
    if (userCloses) {
      QTest::mouseClick(Button(dialog.get(), "cancelButton"), Qt::LeftButton);
      EXPECT_EQ(dialog->result(), CDlgClearDatabase::ClosedByUser);
      // The timer does not end it again.
      Advance(2s);
      ASSERT_TRUE(TimerLooked(dialog.get()));
      EXPECT_EQ(dialog->result(), CDlgClearDatabase::ClosedByUser);
    } else {
      Advance(1100ms);
      EXPECT_TRUE(Until([&] { return !dialog->isVisible(); }));
      EXPECT_EQ(dialog->result(), CDlgClearDatabase::ClosedItself);
    }
  }
}

TEST_F(ClearDatabaseTest, NoReaderIsNoSuccess)
{
  OpenLoggedOn();
  Fill();
  context.currentReader = nullptr;
  auto dialog = Dialog(Mode::Users, false, true);
  EXPECT_TRUE(Child<QLabel>(dialog.get(), "readerName")->text().isEmpty());
  Start(dialog.get());
  EXPECT_TRUE(Usable(dialog.get()));
  EXPECT_EQ(dialog->ReadersTried(), 0);
  EXPECT_EQ(Prompt(dialog.get()), ResourceString(9907));
  for (BYTE a : {1, 2, 3})
    EXPECT_TRUE(Holds(a, Mode::Users, false));
}

}  // namespace
