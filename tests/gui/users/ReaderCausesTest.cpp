// What the operator is told about a reader that was not used is its true cause, on every road
// that reads, writes, logs on or clears readers: a reader that answers but is not logged on
// at the account's level is never told to check its connection, "connection" is kept for a
// reader that did not answer, a refused code is named as refused, an answer with an error
// as an error and a reader busy with another command as busy. Readers "Door 1" to "Door 3",
// each logged on at installer level; "Door 2" meets the case's fault (and is the current
// reader of the one-reader panes).
#include "FakeFrame.h"
#include "UserWizardFixture.h"

#include "gui/panes/PageEvents.h"
#include "gui/panes/PageUsers.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/base/UserInfo.h"
#include "gui/wizards/ClearDatabaseDlg.h"
#include "gui/wizards/ReaderLogonDlg.h"
#include "gui/wizards/adduser/AddUserWizard.h"
#include "gui/wizards/removeuser/RemoveUserWizard.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QTreeView>

#include <gtest/gtest.h>

#include <memory>

namespace {

using quarn::shell::ResourceString;

enum class CauseFault { NotLoggedOn, Silent, RefusedCode, AnswersError, Busy, RefusesAsNotAuthorised };
enum class CauseRoad {
  UsersPane,
  EventsPane,
  UsersPaneOne,
  EventsPaneOne,
  AddUserWizard,
  RemoveUserWizard,
  LogonDialogForAll,
  LogonDialogOwn,
  ClearAllReaders
};

// A text of the language module: its id (0: none), with "Door 2" as its argument, or the line
// of a cause (its id) naming "Door 2".
struct CauseText {
  UINT id = 0;
  UINT line = 0;
  bool named = true;
  QString Text() const
  {
    if (id == 0)
      return {};
    if (line != 0)
      return ResourceString(id, ResourceString(line, u"Door 2").toStdU16String());
    return named ? ResourceString(id, u"Door 2") : ResourceString(id);
  }
};

struct CauseCase {
  CauseFault fault;
  CauseRoad road;
  UINT textId;      // the message box's (0: the road shows its text in its window)
  CauseText shown;  // the text the operator reads there
  CauseText list;   // the panes: the text on their empty list
};

std::string CauseCaseName(const testing::TestParamInfo<CauseCase>& info)
{
  static const char* const faults[] = {"NotLoggedOn",  "Silent", "RefusedCode",
                                       "AnswersError", "Busy",   "RefusesAsNotAuthorised"};
  static const char* const roads[] = {"UsersPane",         "EventsPane",     "UsersPaneOne",
                                      "EventsPaneOne",     "AddUserWizard",  "RemoveUserWizard",
                                      "LogonDialogForAll", "LogonDialogOwn", "ClearAllReaders"};
  return std::string(roads[static_cast<int>(info.param.road)]) + faults[static_cast<int>(info.param.fault)];
}

constexpr BYTE kEraseEventLog = 25;
constexpr BYTE kLogon = 0;

// The reader refuses every command but the logon while it is not logged on.
void NeedsLogonForAll(quarn::sim::CSimReader& r)
{
  for (BYTE code = 1; code < 64; ++code)
    r.SetNeedsLogon(code, true);
}

class ReaderCauses : public quarn::test::UserWizardTest, public testing::WithParamInterface<CauseCase> {
protected:
  void SetUp() override
  {
    UserWizardTest::SetUp();
    DeliverEvents();
    SetTimeSchemes(false);
    ThreeReaders();
    for (SHORT a : {1, 2, 3})
      LogOn(a);
    context.frame = &frame;
    context.options->CollectEventsOption = 5;  // every event
    context.options->ShowWarnings = false;
    // Every reader logon dialog is cancelled.
    launcher.handler = [](const quarn::shell::DialogRequest&) { return 2; };
    // The frame showed the one-reader events pane for its reader: the reader's event log is
    // known before the fault.
    if (GetParam().road == CauseRoad::EventsPaneOne) {
      CComPtr<IEventDatabase> known;
      ASSERT_EQ(S_OK, Reader(kPort, 2)->get_EventDatabase(&known));
    }
    quarn::sim::SimFault fault;
    fault.count = -1;
    switch (GetParam().fault) {
    case CauseFault::NotLoggedOn:
      ASSERT_EQ(S_OK, Reader(kPort, 2)->Logoff());  // and no code stored
      Sim(2, NeedsLogonForAll);
      break;
    case CauseFault::RefusedCode: {
      ASSERT_EQ(S_OK, Reader(kPort, 2)->Logoff());
      CReaderInfo record(Reader(kPort, 2), 0);
      record.SetPassword(llInstaller, 9999);  // stored, and wrong
      record.Save();
      Sim(2, [](quarn::sim::CSimReader& r) {
        NeedsLogonForAll(r);
        r.installerPin = 7777;  // the code of "Use this code for all readers" is not its own
      });
      break;
    }
    case CauseFault::Silent:
      fault.kind = quarn::sim::SimFault::Silence;
      bus->InjectFault(2, fault);
      break;
    case CauseFault::AnswersError:
      fault.kind = quarn::sim::SimFault::Result;
      fault.result = 0x02;  // a general error: no refusal of a code or a right
      bus->InjectFault(2, fault);
      break;
    case CauseFault::Busy: {
      // Its logon was answered busy: the API holds every command back until the reader
      // has told the end, which nothing asks for.
      fault.kind = quarn::sim::SimFault::Result;
      fault.result = 0xFF;
      fault.count = 1;
      fault.only = kLogon;
      bus->InjectFault(2, fault);
      VARIANT_BOOL ok = VARIANT_TRUE;
      ASSERT_EQ(S_INPROGRESS, Reader(kPort, 2)->Logon(llInstaller, kPin, VARIANT_TRUE, &ok));
      break;
    }
    case CauseFault::RefusesAsNotAuthorised:
      // Its session is gone from the reader (and the API's re-logon is refused too).
      fault.kind = quarn::sim::SimFault::Refuse;
      bus->InjectFault(2, fault);
      break;
    }
  }
  void TearDown() override
  {
    context.currentReader = nullptr;
    users.reset();
    events.reset();
    host.reset();
    UserWizardTest::TearDown();
  }

  // Runs the road; the text it showed in its own window (or the message box's).
  QString Run(QString& listText)
  {
    messages.answers = {{quarn::shell::MessageAnswer::No, GetParam().textId}};
    switch (GetParam().road) {
    case CauseRoad::UsersPane:
      users = std::make_unique<quarn::panes::CPageUsers>(context, true);
      host = std::make_unique<QWidget>();
      users->Create(host.get(), 0);
      EXPECT_TRUE(users->Activate());
      EXPECT_TRUE(PumpUntil([&] { return !users->IsReadPending(); }));
      listText = users->EmptyText();
      return Asked();
    case CauseRoad::EventsPane:
      events = std::make_unique<CPageEvents>(context, true, CPageEvents::kAllEvents);
      host = std::make_unique<QWidget>();
      EXPECT_TRUE(events->Create(host.get(), 0));
      events->Activate();
      EXPECT_TRUE(PumpUntil([&] { return !events->ReadPending(); }));
      listText = events->EmptyListText();
      return Asked();
    case CauseRoad::UsersPaneOne:
    case CauseRoad::EventsPaneOne: {
      // Door 2 is the current reader.
      record = std::make_unique<CReaderInfo>(Reader(kPort, 2), 0);
      record->SetSoftwareMode(smApplication);  // as the frame's record knows it
      context.currentReader = record.get();
      host = std::make_unique<QWidget>();
      if (GetParam().road == CauseRoad::UsersPaneOne) {
        users = std::make_unique<quarn::panes::CPageUsers>(context, false);
        users->Create(host.get(), 0);
        EXPECT_TRUE(users->Activate());
        EXPECT_TRUE(PumpUntil([&] { return !users->IsReadPending(); }));
        listText = users->EmptyText();
      } else {
        events = std::make_unique<CPageEvents>(context, false, CPageEvents::kAllEvents);
        EXPECT_TRUE(events->Create(host.get(), 0));
        events->Activate();
        EXPECT_TRUE(PumpUntil([&] { return !events->ReadPending(); }));
        listText = events->EmptyListText();
      }
      return messages.calls.empty() ? QString() : messages.calls[0].text;
    }
    case CauseRoad::AddUserWizard: {
      Show(new CAddUserWizard(context, static_cast<IUser*>(nullptr), false));
      EXPECT_TRUE(Next());
      Child<QComboBox>("cardType")->setCurrentIndex(Child<QComboBox>("cardType")->findData(1));
      Child<QLineEdit>("facilityCode")->setText(QStringLiteral("17"));
      Child<QLineEdit>("cardNumber")->setText(QStringLiteral("4711"));
      Child<QLineEdit>("name")->setText(QStringLiteral("Ann"));
      for (int steps = 0; Page() != 437 && steps < 4; ++steps)
        EXPECT_TRUE(Next());
      EXPECT_TRUE(Press("selectAllButton"));
      EXPECT_TRUE(Next());
      RunJob(422);
      return ResultOfDoor2(0);
    }
    case CauseRoad::RemoveUserWizard: {
      // A typed card, removed from every reader.
      Show(new CRemoveUserWizard(context, card, false));
      EXPECT_TRUE(Next());
      Child<QComboBox>("cardType")->setCurrentIndex(Child<QComboBox>("cardType")->findData(1));
      Child<QLineEdit>("facilityCode")->setText(QStringLiteral("17"));
      Child<QLineEdit>("cardNumber")->setText(QStringLiteral("4711"));
      EXPECT_TRUE(Next());
      EXPECT_EQ(Page(), 437);
      EXPECT_TRUE(Next());
      RunJob(433);
      return ResultOfDoor2(1);
    }
    case CauseRoad::LogonDialogForAll:
    case CauseRoad::LogonDialogOwn: {
      const bool own = GetParam().road == CauseRoad::LogonDialogOwn;
      record = std::make_unique<CReaderInfo>(Reader(kPort, own ? 2 : 1), 0);
      if (!own)
        Reader(kPort, 1)->Logoff();
      auto dialog = std::make_unique<CReaderLogonDlg>(context, *record);
      dialog->show();
      // The dialog is where a reader not logged on gets its code: its own text says so.
      if (own && GetParam().fault == CauseFault::NotLoggedOn)
        return Child<QLabel>(dialog.get(), "usageText")->text();
      Child<QCheckBox>(dialog.get(), "sameCodeForAll")->setChecked(!own);
      QTest::keyClicks(Child<QLineEdit>(dialog.get(), "codeEdit"), QString::number(kPin));
      QTest::mouseClick(Child<QPushButton>(dialog.get(), "okButton"), Qt::LeftButton);
      EXPECT_TRUE(Until([&] { return !messages.calls.empty() || !dialog->isVisible(); }));
      return messages.calls.empty() ? QString() : messages.calls[0].text;
    }
    case CauseRoad::ClearAllReaders: {
      auto dialog = std::make_unique<CDlgClearDatabase>(context, false, false, false);
      dialog->show();
      Child<QCheckBox>(dialog.get(), "allReaders")->setChecked(true);
      QTest::mouseClick(Child<QPushButton>(dialog.get(), "okButton"), Qt::LeftButton);
      EXPECT_TRUE(Until([&] { return Child<QPushButton>(dialog.get(), "cancelButton")->isEnabled(); }));
      return Child<QLabel>(dialog.get(), "promptText")->text();
    }
    }
    return {};
  }
  // The comment of Door 2's row on a user wizard's finish page whose reader column is given.
  QString ResultOfDoor2(int readerColumn) const
  {
    auto* rows = qobject_cast<QStandardItemModel*>(Child<QTreeView>("resultList")->model());
    for (int row = 0; row < rows->rowCount(); ++row)
      if (rows->item(row, readerColumn)->text() == QStringLiteral("Door 2"))
        return rows->item(row, readerColumn + 1)->text();
    return QStringLiteral("no row of Door 2");
  }
  QString Asked() const
  {
    EXPECT_EQ(messages.calls.size(), 1u);
    return messages.calls.empty() ? QString() : messages.calls[0].text;
  }

  quarn::test::FakeFrame frame;
  std::unique_ptr<quarn::panes::CPageUsers> users;
  std::unique_ptr<CPageEvents> events;
  std::unique_ptr<QWidget> host;
  std::unique_ptr<CReaderInfo> record;
  CUserInfo card;  // the remove-user wizard's typed card
};

TEST_P(ReaderCauses, TheOperatorIsToldTheTrueCause)
{
  QString listText;
  const QString shown = Run(listText);
  // A road that tells in its own window asks nothing.
  EXPECT_EQ(messages.TextIds(), GetParam().textId != 0 ? std::vector<UINT>{GetParam().textId} : std::vector<UINT>{});
  EXPECT_EQ(shown, GetParam().shown.Text());
  EXPECT_EQ(listText, GetParam().list.Text());
  // "Connection" is said of silent readers only (where a sentence has room for it).
  const CauseRoad road = GetParam().road;
  EXPECT_EQ(shown.contains(QStringLiteral("connection")) || listText.contains(QStringLiteral("connection")),
            GetParam().fault == CauseFault::Silent &&
                (road == CauseRoad::UsersPane || road == CauseRoad::EventsPane || road == CauseRoad::UsersPaneOne ||
                 road == CauseRoad::EventsPaneOne || road == CauseRoad::LogonDialogOwn));
}

INSTANTIATE_TEST_SUITE_P(
    EveryCauseOnEveryRoad, ReaderCauses,
    testing::Values(
        // The panes: a reader not logged on is offered the logon, never told to check its line.
        CauseCase{CauseFault::NotLoggedOn, CauseRoad::UsersPane, 13119, {13119, 13115}, {13120}},
        CauseCase{CauseFault::Silent, CauseRoad::UsersPane, 4025, {4025, 13117}, {13103}},
        CauseCase{CauseFault::RefusedCode, CauseRoad::UsersPane, 13119, {13119, 13116}, {13121}},
        CauseCase{CauseFault::AnswersError, CauseRoad::UsersPane, 4025, {4025, 13118}, {13133}},
        CauseCase{CauseFault::Busy, CauseRoad::UsersPane, 4025, {4025, 13130}, {13135}},
        CauseCase{CauseFault::RefusesAsNotAuthorised, CauseRoad::UsersPane, 13119, {13119, 13115}, {13120}},
        CauseCase{CauseFault::NotLoggedOn, CauseRoad::EventsPane, 13119, {13119, 13115}, {13122}},
        CauseCase{CauseFault::Silent, CauseRoad::EventsPane, 4025, {4025, 13117}, {13112}},
        CauseCase{CauseFault::RefusedCode, CauseRoad::EventsPane, 13119, {13119, 13116}, {13123}},
        CauseCase{CauseFault::AnswersError, CauseRoad::EventsPane, 4025, {4025, 13118}, {13134}},
        CauseCase{CauseFault::Busy, CauseRoad::EventsPane, 4025, {4025, 13130}, {13136}},
        CauseCase{CauseFault::RefusesAsNotAuthorised, CauseRoad::EventsPane, 13119, {13119, 13115}, {13122}},
        // The one-reader panes read the reader as the frame admitted it and log nobody on: a
        // refusal is "not logged on", whatever code is stored. The users pane asks as the
        // all-readers one does; the events pane asks nothing and tells in its list.
        CauseCase{CauseFault::NotLoggedOn, CauseRoad::UsersPaneOne, 13119, {13119, 13115}, {13120}},
        CauseCase{CauseFault::Silent, CauseRoad::UsersPaneOne, 4025, {4025, 13117}, {13103}},
        CauseCase{CauseFault::RefusedCode, CauseRoad::UsersPaneOne, 13119, {13119, 13115}, {13120}},
        CauseCase{CauseFault::AnswersError, CauseRoad::UsersPaneOne, 4025, {4025, 13118}, {13133}},
        CauseCase{CauseFault::Busy, CauseRoad::UsersPaneOne, 4025, {4025, 13130}, {13135}},
        CauseCase{CauseFault::RefusesAsNotAuthorised, CauseRoad::UsersPaneOne, 13119, {13119, 13115}, {13120}},
        CauseCase{CauseFault::NotLoggedOn, CauseRoad::EventsPaneOne, 0, {}, {13122}},
        CauseCase{CauseFault::Silent, CauseRoad::EventsPaneOne, 0, {}, {13112}},
        CauseCase{CauseFault::RefusedCode, CauseRoad::EventsPaneOne, 0, {}, {13122}},
        CauseCase{CauseFault::AnswersError, CauseRoad::EventsPaneOne, 0, {}, {13134}},
        CauseCase{CauseFault::Busy, CauseRoad::EventsPaneOne, 0, {}, {13136}},
        CauseCase{CauseFault::RefusesAsNotAuthorised, CauseRoad::EventsPaneOne, 0, {}, {13122}},
        // The add-user wizard's result row of the reader.
        CauseCase{CauseFault::NotLoggedOn, CauseRoad::AddUserWizard, 0, {8308, 0, false}, {}},
        CauseCase{CauseFault::Silent, CauseRoad::AddUserWizard, 0, {13124, 0, false}, {}},
        CauseCase{CauseFault::RefusedCode, CauseRoad::AddUserWizard, 0, {13125, 0, false}, {}},
        CauseCase{CauseFault::AnswersError, CauseRoad::AddUserWizard, 0, {13138, 0, false}, {}},
        // The logon's question of the mode ends the busy wait: the user is written.
        CauseCase{CauseFault::Busy, CauseRoad::AddUserWizard, 0, {8330, 0, false}, {}},
        CauseCase{CauseFault::RefusesAsNotAuthorised, CauseRoad::AddUserWizard, 0, {8308, 0, false}, {}},
        // The remove-user wizard's result row of the reader, in the same words.
        CauseCase{CauseFault::NotLoggedOn, CauseRoad::RemoveUserWizard, 0, {8368, 0, false}, {}},
        CauseCase{CauseFault::Silent, CauseRoad::RemoveUserWizard, 0, {13124, 0, false}, {}},
        CauseCase{CauseFault::RefusedCode, CauseRoad::RemoveUserWizard, 0, {13125, 0, false}, {}},
        CauseCase{CauseFault::AnswersError, CauseRoad::RemoveUserWizard, 0, {13138, 0, false}, {}},
        CauseCase{CauseFault::Busy, CauseRoad::RemoveUserWizard, 0, {8364, 0, false}, {}},
        CauseCase{CauseFault::RefusesAsNotAuthorised, CauseRoad::RemoveUserWizard, 0, {8368, 0, false}, {}},
        // The logon with "Use this code for all readers" from Door 1 names the others; a reader
        // that is only not logged on takes the code.
        CauseCase{CauseFault::NotLoggedOn, CauseRoad::LogonDialogForAll, 0, {}, {}},
        CauseCase{CauseFault::Silent, CauseRoad::LogonDialogForAll, 13127, {13127, 13117}, {}},
        CauseCase{CauseFault::RefusedCode, CauseRoad::LogonDialogForAll, 13127, {13127, 13116}, {}},
        CauseCase{CauseFault::AnswersError, CauseRoad::LogonDialogForAll, 13127, {13127, 13118}, {}},
        CauseCase{CauseFault::Busy, CauseRoad::LogonDialogForAll, 13127, {13127, 13130}, {}},
        CauseCase{CauseFault::RefusesAsNotAuthorised, CauseRoad::LogonDialogForAll, 13127, {13127, 13116}, {}},
        // The logon of Door 2 itself: the dialog is where a reader not logged on gets its code;
        // only a refusal counts as a wrong code.
        CauseCase{CauseFault::NotLoggedOn, CauseRoad::LogonDialogOwn, 0, {8901}, {}},
        CauseCase{CauseFault::Silent, CauseRoad::LogonDialogOwn, 13126, {13126}, {}},
        CauseCase{CauseFault::RefusedCode, CauseRoad::LogonDialogOwn, 8903, {8903}, {}},
        CauseCase{CauseFault::AnswersError, CauseRoad::LogonDialogOwn, 13131, {13131}, {}},
        CauseCase{CauseFault::Busy, CauseRoad::LogonDialogOwn, 13132, {13132}, {}},
        CauseCase{CauseFault::RefusesAsNotAuthorised, CauseRoad::LogonDialogOwn, 8903, {8903}, {}},
        // "Clear Event Log" on all readers; the clear logs nobody on: a refused stored code
        // leaves the reader not logged on.
        CauseCase{CauseFault::NotLoggedOn, CauseRoad::ClearAllReaders, 0, {13128, 13115}, {}},
        CauseCase{CauseFault::Silent, CauseRoad::ClearAllReaders, 0, {13128, 13117}, {}},
        CauseCase{CauseFault::RefusedCode, CauseRoad::ClearAllReaders, 0, {13128, 13115}, {}},
        CauseCase{CauseFault::AnswersError, CauseRoad::ClearAllReaders, 0, {13128, 13118}, {}},
        CauseCase{CauseFault::Busy, CauseRoad::ClearAllReaders, 0, {13128, 13130}, {}},
        CauseCase{CauseFault::RefusesAsNotAuthorised, CauseRoad::ClearAllReaders, 0, {13128, 13115}, {}}),
    CauseCaseName);

}  // namespace
