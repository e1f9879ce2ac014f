// A read the operator leaves is finished or told, never shown short as complete: the users and
// the events pane, of one reader and of all readers, each interrupted while its read of
// "Office" is held mid-way. Afterwards the pane shows the whole list of every reader of the
// view it shows, or names the reader not read under its cause; the status line says the same
// (the rows counted, "Ready" or the readers not read). An Export after such a switch writes
// the whole list, and is refused while the read still runs.
#include "EventLoopWaits.h"
#include "OperatorMoves.h"
#include "ReadRunsFixture.h"

#include "api/link/QR9Message.h"
#include "gui/panes/PageEvents.h"
#include "gui/panes/PageUsers.h"
#include "gui/panes/PaneTextIds.h"
#include "gui/shell/base/PaneBase.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/wizards/ClearDatabaseDlg.h"

#include <QFile>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace {

using quarn::panes::CPageUsers;
using quarn::test::OperatorMove;

enum class ReadPane { UsersOne, UsersAll, EventsOne, EventsAll };

struct RunCase {
  ReadPane pane;
  OperatorMove move;
};

std::string RunCaseName(const testing::TestParamInfo<RunCase>& info)
{
  static const char* const panes[] = {"UsersOneReader", "UsersAllReaders", "EventsOneReader", "EventsAllReaders"};
  static const char* const moves[] = {"ViewSwitched", "ReaderSwitched", "YesInTheRetryBox", "PaneLeft", "LogOff"};
  return std::string(panes[static_cast<int>(info.param.pane)]) + moves[static_cast<int>(info.param.move)];
}

class ReadRuns : public quarn::test::ReadRunsTest, public testing::WithParamInterface<RunCase> {
protected:
  void TearDown() override
  {
    users.reset();
    events.reset();
    leftUsers.reset();
    leftEvents.reset();
    host.reset();
    ReadRunsTest::TearDown();
  }

  bool IsUsers() const { return GetParam().pane == ReadPane::UsersOne || GetParam().pane == ReadPane::UsersAll; }
  bool AllReaders() const { return GetParam().pane == ReadPane::UsersAll || GetParam().pane == ReadPane::EventsAll; }

  // A new pane of the case's kind (or of one reader), created in a shown window. The events
  // panes search the day's events of one reader and collect all events of every reader.
  void Make(bool allReaders)
  {
    if (!host) {
      host = std::make_unique<QWidget>();
      host->resize(900, 500);
      host->show();
    }
    if (IsUsers()) {
      users = std::make_unique<CPageUsers>(context, allReaders, -1);
      users->Create(host.get(), 0);
      return;
    }
    context.options->CollectEventsOption = allReaders ? 5 : 2;
    events = std::make_unique<CPageEvents>(context, allReaders, CPageEvents::kAllEvents);
    events->SetClock(ReadUntil);
    events->Create(host.get(), 0);
  }
  // The narrow view shows special users only, or security events only.
  void SetView(bool narrow)
  {
    if (users)
      users->SetUserGroup(narrow ? 1 : -1);
    else
      events->SetEventClass(narrow ? CPageEvents::kSecurityEvents : CPageEvents::kAllEvents);
  }
  bool Activate() { return users ? users->Activate() : events->Activate(); }
  void Deactivate(int flag = 0)
  {
    if (users)
      users->Deactivate(flag);
    else
      events->Deactivate(flag);
  }
  bool Pending() const { return users ? users->IsReadPending() : events->ReadPending(); }
  bool WaitForRead()
  {
    return PumpUntil([this] { return !Pending(); }, 60000);
  }
  int Rows() const { return users ? users->Model().RowCount() : events->Model().RowCount(); }
  BYTE RecordCommand() const
  {
    if (IsUsers())
      return qcSearchNextUserByLevel;
    return AllReaders() ? qcReadNextEvent : qcSearchEventAdvanced;
  }
  // The command that asks a database for its count.
  BYTE CountCommand() const { return IsUsers() ? qcGetDatabaseInfo : qcGetEventLogInfo; }
  // Whether the run of the database is over (it was let go and cancelled).
  bool RunOver(SHORT address)
  {
    CComPtr<IProximityReader> reader = Reader(kPort, address);
    if (IsUsers()) {
      CComPtr<IUserDatabase> database;
      ECollectingStatus status = csUnknown;
      return SUCCEEDED(reader->get_UserDatabase(&database)) && SUCCEEDED(database->get_IsCollectingUsers(&status)) &&
             status != csBusy;
    }
    CComPtr<IEventDatabase> database;
    ECollectingStatus collecting = csUnknown;
    ESearchStatus searching = ssNoSearchResults;
    return SUCCEEDED(reader->get_EventDatabase(&database)) &&
           SUCCEEDED(database->get_IsCollectingEvents(&collecting)) && collecting != csBusy &&
           SUCCEEDED(database->get_SearchStatus(&searching)) && searching != ssSearchingEvents;
  }

  // The pane shows every record of the readers read and names the others under their causes;
  // its status line says the same.
  void ExpectShown(const std::vector<BYTE>& read, const QString& unread)
  {
    const int whole = static_cast<int>(read.size()) * kRecords;
    EXPECT_EQ(Rows(), whole);
    if (users) {
      std::set<QString> names, expected;
      for (int row = 0; row < users->Model().RowCount(); ++row)
        names.insert(users->Model().Text(row, quarn::panes::colName));
      for (BYTE a : read)
        for (int i = 0; i < kRecords; ++i)
          expected.insert(QString::fromStdString(UserName(a, i)));
      EXPECT_EQ(names, expected);
      EXPECT_TRUE(users->EmptyText().isEmpty()) << users->EmptyText().toStdString();
      EXPECT_EQ(Status(quarn::shell::spCount), quarn::shell::CountText(7054, 13104, whole));
    } else {
      // Each reader's events are in its own hour of the morning; the all-readers list names it.
      std::map<QString, int> perReader;
      for (const auto& record : events->Model().Records()) {
        const int hour = static_cast<int>((record.date - static_cast<long long>(record.date)) * 24 + 1e-6);
        const QString name = QString::fromStdString(ReaderName(static_cast<BYTE>(hour - 6)));
        EXPECT_TRUE(!events->AllReaders() || record.reader == name) << record.reader.toStdString();
        ++perReader[name];
      }
      std::map<QString, int> expected;
      for (BYTE a : read)
        expected[QString::fromStdString(ReaderName(a))] = kRecords;
      EXPECT_EQ(perReader, expected);
      EXPECT_TRUE(events->EmptyListText().isEmpty()) << events->EmptyListText().toStdString();
      EXPECT_EQ(Status(quarn::shell::spCount), quarn::shell::CountText(7052, 13105, whole));
    }
    EXPECT_EQ(Status(quarn::shell::spMain), unread.isEmpty() ? quarn::shell::ResourceString(57345) : unread);
  }

  // Export writes every listed card holder.
  void ExpectExportWhole(const std::vector<BYTE>& read)
  {
    const QString path = QString::fromStdString((m_root / "users.csv").string());
    ASSERT_FALSE(QFile::exists(path));
    files.results = {quarn::shell::FileDialogResult{path, 1}};
    ASSERT_TRUE(users->QueryCommand(quarn::shell::pcSaveAs, 0, 0));
    users->DoCommand(quarn::shell::pcSaveAs, {}, 0);
    ASSERT_TRUE(Until([&] { return QFile::exists(path); }));
    QFile file(path);
    ASSERT_TRUE(Until([&] {
      file.close();
      return file.open(QIODevice::ReadOnly) &&
             QString::fromUtf8(file.readAll()).contains(QString::fromStdString(UserName(read.back(), kRecords - 1)));
    }));
    file.seek(0);
    const QString text = QString::fromUtf8(file.readAll());
    for (BYTE a : read)
      for (int i = 0; i < kRecords; ++i)
        EXPECT_TRUE(text.contains(QString::fromStdString(UserName(a, i)))) << UserName(a, i);
  }

  std::unique_ptr<CPageUsers> users;
  std::unique_ptr<CPageEvents> events;
  // A pane the reader view keeps while another is shown.
  std::unique_ptr<CPageUsers> leftUsers;
  std::unique_ptr<CPageEvents> leftEvents;
  std::unique_ptr<QWidget> host;
};

TEST_P(ReadRuns, TheListShownIsWholeOrItsReaderIsNamed)
{
  const OperatorMove move = GetParam().move;
  std::vector<BYTE> read = AllReaders() ? std::vector<BYTE>{1, 2, 3} : std::vector<BYTE>{1};
  QString unread;
  Make(AllReaders());
  if (!AllReaders())
    MakeCurrent(1);

  if (move == OperatorMove::YesInTheRetryBox) {
    if (AllReaders()) {
      // "Store" cannot be counted: named; Yes reads again while the others are still read,
      // Office's read held mid-way while the box is up.
      AnswerWithError(3, CountCommand());
      messages.answers = {{quarn::shell::MessageAnswer::Yes, 4025}, {quarn::shell::MessageAnswer::No, 4025}};
      HoldRun(1, RecordCommand());
      boxes.While(4025, [this] { EXPECT_TRUE(Held()); });
      ASSERT_TRUE(Activate());
      ASSERT_TRUE(Until([&] { return !messages.calls.empty(); }));
      LetGo();
      ASSERT_TRUE(WaitForRead());
      // The second question gives the cause the first gave.
      ASSERT_EQ(messages.TextIds(), (std::vector<UINT>{4025, 4025}));
      const QString cause = quarn::shell::ResourceString(13118, u"Store");
      EXPECT_TRUE(messages.calls[0].text.contains(cause)) << messages.calls[0].text.toStdString();
      EXPECT_TRUE(messages.calls[1].text.contains(cause)) << messages.calls[1].text.toStdString();
      read = {1, 2};
      unread = quarn::shell::ResourceString(IsUsers() ? 13133 : 13134, u"Store");  // answered with an error
    } else {
      // The reader goes silent mid-list: named with its cause; Yes reads it again, whole.
      quarn::sim::SimFault silence;
      silence.kind = quarn::sim::SimFault::Silence;
      silence.only = RecordCommand();
      silence.after = kHeldAfter;
      silence.count = -1;
      silence.thenAny = true;
      bus->InjectFault(1, silence);
      messages.answers = {{quarn::shell::MessageAnswer::Yes, 4025}};
      ASSERT_TRUE(Activate());
      ASSERT_TRUE(Until([&] { return !frame.commands.empty(); })) << "Yes asks the main window to refresh";
      ASSERT_EQ(messages.TextIds(), std::vector<UINT>{4025});
      EXPECT_TRUE(messages.calls[0].text.contains(quarn::shell::ResourceString(13117, u"Office")))
          << messages.calls[0].text.toStdString();
      EXPECT_EQ(frame.commands, std::vector<int>{quarn::panes::idViewRefresh});
      bus->ClearFaults();
      // The main window refreshes the active pane.
      ASSERT_TRUE(users->QueryCommand(quarn::shell::pcRefresh, 0, 0));
      users->DoCommand(quarn::shell::pcRefresh, {}, 0);
      ASSERT_TRUE(WaitForRead());
    }
    ExpectShown(read, unread);
    return;
  }

  // The moves made while Office's read is held mid-way, each as one delivery of the event loop.
  const quarn::test::OperatorMoves moves{[this] {
                                           Deactivate();
                                           SetView(false);
                                           ASSERT_TRUE(Activate());
                                         },
                                         [this, &read] {
                                           Deactivate();
                                           if (AllReaders()) {
                                             // The reader's own view of the same kind, while the all-readers pane is kept.
                                             leftUsers = std::move(users);
                                             leftEvents = std::move(events);
                                             Make(false);
                                             MakeCurrent(1);
                                             read = {1};
                                           } else {
                                             MakeCurrent(2);
                                             read = {2};
                                           }
                                           ASSERT_TRUE(Activate());
                                         },
                                         [this] {
                                           Deactivate(1);
                                           users.reset();
                                           events.reset();
                                           Make(AllReaders());
                                           ASSERT_TRUE(Activate());
                                         }};
  HoldRun(1, RecordCommand());
  SetView(move == OperatorMove::ViewSwitched);
  ASSERT_TRUE(Activate());
  ASSERT_TRUE(Held()) << "the read of Office waits mid-way";
  if (move == OperatorMove::PaneLeft) {
    Deactivate();
    LetGo();
    ASSERT_TRUE(Until([&] { return RunOver(1); }));
    ASSERT_TRUE(Until([&] { return !Pending(); }));
    // Nothing of the run left reaches the pane.
    EXPECT_EQ(Rows(), 0);
    ASSERT_TRUE(Activate());
  } else {
    moves.Make(move, *watchdog);
  }
  // Nothing to export while the read runs.
  if (users) {
    EXPECT_FALSE(users->QueryCommand(quarn::shell::pcSaveAs, 0, 0));
  }
  LetGo();
  ASSERT_TRUE(WaitForRead());
  EXPECT_TRUE(messages.calls.empty()) << messages.calls[0].text.toStdString();
  ExpectShown(read, unread);
  if (users && move == OperatorMove::ViewSwitched)
    ExpectExportWhole(read);
}

std::vector<RunCase> AllRunCases()
{
  std::vector<RunCase> cases;
  for (ReadPane pane : {ReadPane::UsersOne, ReadPane::UsersAll, ReadPane::EventsOne, ReadPane::EventsAll})
    for (OperatorMove move : {OperatorMove::ViewSwitched, OperatorMove::ReaderSwitched, OperatorMove::YesInTheRetryBox,
                              OperatorMove::PaneLeft, OperatorMove::LogOff}) {
      // The one-reader events pane asks nothing: a failed read is named in its list alone.
      if (pane == ReadPane::EventsOne && move == OperatorMove::YesInTheRetryBox)
        continue;
      cases.push_back({pane, move});
    }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryReadPane, ReadRuns, testing::ValuesIn(AllRunCases()), RunCaseName);

// The users panes, of one reader and of all readers.
class UsersPaneRuns : public ReadRuns {
protected:
  QString SavePath() const { return QString::fromStdString((m_root / "users.csv").string()); }
};

// Another client of the same database (a page script, the transfer wizard's source read, the
// clear dialog) collects its users on a thread of its own while the pane's read of Office is
// held mid-way: the reader refuses it as busy. That end is not the pane's: nothing is asked,
// Office is not named, and the pane's own read lists every card holder.
TEST_P(UsersPaneRuns, AnotherClientsRunEndingBusyIsNotThePanesEnd)
{
  const std::vector<BYTE> read = AllReaders() ? std::vector<BYTE>{1, 2, 3} : std::vector<BYTE>{1};
  Make(AllReaders());
  if (!AllReaders())
    MakeCurrent(1);
  HoldRun(1, RecordCommand());
  ASSERT_TRUE(Activate());
  ASSERT_TRUE(Held()) << "the read of Office waits mid-way";

  CComPtr<IUserDatabase> database;
  ASSERT_EQ(S_OK, Reader(kPort, 1)->get_UserDatabase(&database));
  std::atomic<HRESULT> foreign{S_OK};
  std::atomic<bool> done{false};
  std::thread other([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    LONG count = 0;
    foreign = database->CollectUsers(VARIANT_FALSE, static_cast<EUserLevel>(0), static_cast<EUserLevel>(12),
                                     VARIANT_TRUE, &count);
    CoUninitialize();
    done = true;
  });
  const bool ended = PumpUntil([&] { return done.load(); });
  if (!ended)
    LetGo();
  other.join();
  ASSERT_TRUE(ended) << "the other client's collection ends while the pane's read waits";
  EXPECT_EQ(foreign.load(), E_COMMANDINPROGRESS);
  quarn::test::RunPostedEvents();
  EXPECT_TRUE(Pending()) << "the pane's own read still runs";
  EXPECT_TRUE(messages.calls.empty());

  LetGo();
  ASSERT_TRUE(WaitForRead());
  EXPECT_TRUE(messages.calls.empty()) << messages.calls[0].text.toStdString();
  ExpectShown(read, {});
}

// Save As writes the list shown when the operator chose it: the view switched while the file
// dialog is up (a read of the special users begins) leaves the file with every card holder.
TEST_P(UsersPaneRuns, SaveAsWritesTheListShownWhenChosen)
{
  const std::vector<BYTE> read = AllReaders() ? std::vector<BYTE>{1, 2, 3} : std::vector<BYTE>{1};
  Make(AllReaders());
  if (!AllReaders())
    MakeCurrent(1);
  SetView(false);
  ASSERT_TRUE(Activate());
  ASSERT_TRUE(WaitForRead());
  ASSERT_EQ(Rows(), static_cast<int>(read.size()) * kRecords);
  files.whileUp = [this] {
    Deactivate();
    SetView(true);
    ASSERT_TRUE(Activate());
    EXPECT_TRUE(Pending());
  };
  ExpectExportWhole(read);
  ASSERT_TRUE(WaitForRead());
  EXPECT_TRUE(messages.calls.empty()) << messages.calls[0].text.toStdString();
}

// Save As asked for while the list is still being read (a command that reaches the pane past
// its disabled menu item) says so and writes nothing.
TEST_P(UsersPaneRuns, SaveAsOfAListStillReadIsRefused)
{
  Make(AllReaders());
  if (!AllReaders())
    MakeCurrent(1);
  HoldRun(1, RecordCommand());
  ASSERT_TRUE(Activate());
  ASSERT_TRUE(Held());
  files.results = {quarn::shell::FileDialogResult{SavePath(), 1}};
  messages.answers = {{quarn::shell::MessageAnswer::Ok, 13140}};
  users->DoCommand(quarn::shell::pcSaveAs, {}, 0);
  EXPECT_EQ(messages.TextIds(), std::vector<UINT>{13140});
  EXPECT_TRUE(files.requests.empty()) << "no file is asked for";
  LetGo();
  ASSERT_TRUE(WaitForRead());
  EXPECT_FALSE(QFile::exists(SavePath()));
}

// Clear User Database of a user-level account, with the pane showing Office's card holders: the
// cards it removes leave the list, and only the cards the reader keeps stay listed. With an
// installer programmer on the reader the dialog removes the other cards one by one; without
// one the reader's own clear takes them all.
TEST_P(UsersPaneRuns, ClearAtUserLevelTakesTheRemovedCardsOffTheList)
{
  SetLevel(LOGON_LEVEL_USER);
  for (SHORT a : {1, 2, 3}) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(S_OK, Reader(kPort, a)->Logon(llUser, 1111, VARIANT_TRUE, &ok));
  }
  for (const bool installerCard : {true, false}) {
    SCOPED_TRACE(installerCard ? "an installer's card kept" : "the reader's own clear");
    Sim(1, [installerCard](quarn::sim::CSimReader& r) {
      r.users.users.clear();
      for (int i = 0; i < kRecords; ++i) {
        quarn::sim::SimUser user;
        user.cardID = 1000u + static_cast<unsigned>(i);
        user.level = i % 3 == 0 ? 1 : 0;
        user.name = UserName(1, i);
        r.users.users.push_back(user);
      }
      if (installerCard) {
        quarn::sim::SimUser installer;
        installer.cardID = 1999;
        installer.level = ulInstallerProgrammer;
        installer.name = "Installer";
        r.users.users.push_back(installer);
      }
    });
    users.reset();
    Make(AllReaders());
    MakeCurrent(1);
    ASSERT_TRUE(Activate());
    ASSERT_TRUE(WaitForRead());
    // The reader's users were set anew behind the API: read from the reader.
    users->DoCommand(quarn::shell::pcRefresh, {}, 0);
    ASSERT_TRUE(WaitForRead());
    const int others = AllReaders() ? 2 * kRecords : 0;
    ASSERT_EQ(Rows(), others + kRecords + (installerCard ? 1 : 0));

    CDlgClearDatabase dialog(context, true, false, false);
    dialog.show();
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("okButton")), Qt::LeftButton);
    ASSERT_TRUE(PumpUntil([&] { return dialog.findChild<QPushButton*>(QStringLiteral("cancelButton"))->isEnabled(); }));
    quarn::test::RunPostedEvents();
    EXPECT_EQ(FromSim<size_t>(1, [](quarn::sim::CSimReader& r) { return r.users.users.size(); }),
              installerCard ? 1u : 0u);
    EXPECT_FALSE(Pending());
    EXPECT_EQ(Rows(), others + (installerCard ? 1 : 0)) << "the removed cards leave the list";
    for (int row = 0; row < Rows(); ++row)
      EXPECT_FALSE(users->Model().Text(row, quarn::panes::colName).startsWith(QStringLiteral("Office")))
          << users->Model().Text(row, quarn::panes::colName).toStdString();
    EXPECT_EQ(Status(quarn::shell::spCount), quarn::shell::CountText(7054, 13104, others + (installerCard ? 1 : 0)));
    dialog.close();
  }
}

INSTANTIATE_TEST_SUITE_P(UsersPanes, UsersPaneRuns,
                         testing::Values(RunCase{ReadPane::UsersOne, OperatorMove::ViewSwitched},
                                         RunCase{ReadPane::UsersAll, OperatorMove::ViewSwitched}),
                         [](const testing::TestParamInfo<RunCase>& info) {
                           return std::string(info.param.pane == ReadPane::UsersOne ? "OneReader" : "AllReaders");
                         });

// No in the 4025 box of a view left while the box was up (Store cannot be counted), in the
// all-readers users and events panes: the view shown since says that it reads (its "Retrieving"
// text, no count, no empty list's text) until its own read ends, then shows every record and
// names Store.
class RetryBoxRuns : public ReadRuns {};

TEST_P(RetryBoxRuns, NoInTheLeftViewsBoxLeavesTheNewViewReading)
{
  Make(true);
  AnswerWithError(3, CountCommand());
  messages.answers = {{quarn::shell::MessageAnswer::No, 4025}, {quarn::shell::MessageAnswer::No, 4025}};
  bool switched = false;
  boxes.While(4025, [&] {
    if (std::exchange(switched, true))
      return;
    HoldRun(1, RecordCommand());
    Deactivate();
    SetView(false);
    ASSERT_TRUE(Activate());
  });
  SetView(true);
  ASSERT_TRUE(Activate());
  ASSERT_TRUE(PumpUntil([&] { return switched && messages.calls.size() == 2 && gate->Held() >= 1; }));
  quarn::test::RunPostedEvents();
  // The new view's own question (Store again) is asked; Office's read still waits.
  EXPECT_TRUE(Pending());
  const UINT retrieving = IsUsers() ? quarn::panes::text::kRetrievingUsers : quarn::panes::text::kRetrievingEvents;
  EXPECT_EQ(Status(quarn::shell::spMain), quarn::shell::ResourceString(retrieving));
  EXPECT_TRUE(Status(quarn::shell::spCount).isEmpty()) << Status(quarn::shell::spCount).toStdString();
  if (users) {
    EXPECT_EQ(users->EmptyText(), quarn::shell::ResourceString(retrieving));
  }
  LetGo();
  ASSERT_TRUE(WaitForRead());
  ExpectShown({1, 2}, quarn::shell::ResourceString(IsUsers() ? 13133 : 13134, u"Store"));
}

INSTANTIATE_TEST_SUITE_P(AllReadersPanes, RetryBoxRuns,
                         testing::Values(RunCase{ReadPane::UsersAll, OperatorMove::ViewSwitched},
                                         RunCase{ReadPane::EventsAll, OperatorMove::ViewSwitched}),
                         [](const testing::TestParamInfo<RunCase>& info) {
                           return std::string(info.param.pane == ReadPane::UsersAll ? "Users" : "Events");
                         });

}  // namespace
