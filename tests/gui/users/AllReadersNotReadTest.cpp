// The panes that read every reader follow one rule: a reader whose read cannot be started
// (not logged on, its database or its count not to be had) or that goes silent during the
// read is named in the question 4025, never left out without a word; the other readers'
// rows are shown.
#include "UsersFixture.h"

#include "gui/panes/AllReadersRead.h"
#include "gui/panes/PageEvents.h"

#include "api/link/QR9Message.h"

#include <gtest/gtest.h>

#include <ctime>
#include <set>

namespace {

using quarn::panes::CPageUsers;

enum class Pane { Users, Events };
enum class Fault { NotLoggedOn, NoDatabase, NoCount, Silent };

struct Case {
  Pane pane;
  Fault fault;
};

std::string Name(const testing::TestParamInfo<Case>& info)
{
  static const char* const faults[] = {"NotLoggedOn", "DatabaseNotObtainable", "CountNotReadable", "ReaderSilent"};
  return std::string(info.param.pane == Pane::Users ? "Users" : "Events") + faults[static_cast<int>(info.param.fault)];
}

class AllReadersNotRead : public quarn::test::UsersPaneTest, public testing::WithParamInterface<Case> {
protected:
  // Each reader holds one user and one event; reader 2 ("Door B") meets the case's fault.
  void SetUpReaders()
  {
    for (BYTE a : {1, 2, 3}) {
      AddSimUser(a, SimUser(10 + a, "User " + std::string(1, static_cast<char>('A' + a - 1))));
      Sim(a, [](quarn::sim::CSimReader& r) {
        r.events.Add(quarn::sim::SimEventLog::Plain(static_cast<DWORD>(std::time(nullptr) - 946684800 - 3600), 7));
      });
    }
    ConnectAndLogOn();
    quarn::sim::SimFault fault;
    fault.count = -1;
    switch (GetParam().fault) {
    case Fault::NotLoggedOn:
      ASSERT_EQ(S_OK, Reader(quarn::test::kUsersPort, 2)->Logoff());  // no code stored, no dialog answered
      return;
    case Fault::NoDatabase:
      fault.kind = quarn::sim::SimFault::Result;
      fault.result = 1;
      fault.only = qcGetNVP;  // its configuration and file system
      break;
    case Fault::NoCount:
      fault.kind = quarn::sim::SimFault::Result;
      fault.result = 1;
      fault.only = GetParam().pane == Pane::Users ? qcGetDatabaseInfo : qcGetEventLogInfo;
      break;
    case Fault::Silent:
      fault.kind = quarn::sim::SimFault::Silence;
      break;
    }
    bus->InjectFault(2, fault);
  }
  void OpenAllReaders(Pane pane, std::unique_ptr<CPageUsers>& users, std::unique_ptr<CPageEvents>& events)
  {
    if (pane == Pane::Users) {
      users = ActivePane(true);
      return;
    }
    events = std::make_unique<CPageEvents>(context, true, CPageEvents::kAllEvents);
    host = std::make_unique<QWidget>();
    ASSERT_TRUE(events->Create(host.get(), 0));
    events->Activate();
    ASSERT_TRUE(PumpUntil([&] { return !events->ReadPending(); }, 20000));
  }
  // The readers whose rows the pane shows.
  std::set<QString> ReadersShown(CPageUsers* users, CPageEvents* events) const
  {
    std::set<QString> names;
    if (users) {
      for (int row = 0; row < users->Model().RowCount(); ++row)
        names.insert(users->Model().Text(row, quarn::panes::colReaders));
    } else {
      for (const auto& record : events->Model().Records())
        names.insert(record.reader);
    }
    return names;
  }
};

TEST_P(AllReadersNotRead, TheReaderIsNamedAndTheOthersRowsShown)
{
  SetUpReaders();
  context.options->CollectEventsOption = 5;  // every event
  // A reader not logged on is offered a logon (13119), the others are asked about with 4025.
  const UINT asks = GetParam().fault == Fault::NotLoggedOn ? 13119 : 4025;
  messages.answers = {{quarn::shell::MessageAnswer::No, asks}};
  std::unique_ptr<CPageUsers> users;
  std::unique_ptr<CPageEvents> events;
  OpenAllReaders(GetParam().pane, users, events);
  ASSERT_EQ(messages.TextIds(), std::vector<UINT>{asks});
  const QString& asked = messages.calls[0].text;
  EXPECT_TRUE(asked.contains(QStringLiteral("Door B"))) << asked.toStdString();
  EXPECT_FALSE(asked.contains(QStringLiteral("Door A")) || asked.contains(QStringLiteral("Door C")))
      << asked.toStdString();
  EXPECT_EQ(ReadersShown(users.get(), events.get()), (std::set<QString>{"Door A", "Door C"}));
}

// No reader answers: the list is no empty list, and no count of "0" is told.
class NoReaderRead : public AllReadersNotRead {};

TEST_P(NoReaderRead, TheListNamesTheReadersAndCountsNothing)
{
  SetUpReaders();
  quarn::sim::SimFault silence;
  silence.kind = quarn::sim::SimFault::Silence;
  silence.count = -1;
  for (BYTE a : {1, 3})
    bus->InjectFault(a, silence);
  context.options->CollectEventsOption = 5;
  messages.answers = {{quarn::shell::MessageAnswer::No, 4025}};
  std::unique_ptr<CPageUsers> users;
  std::unique_ptr<CPageEvents> events;
  OpenAllReaders(GetParam().pane, users, events);
  EXPECT_EQ(messages.TextIds(), std::vector<UINT>{4025});
  EXPECT_TRUE(ReadersShown(users.get(), events.get()).empty());
  EXPECT_EQ(frame.status[quarn::shell::spCount], quarn::shell::ResourceString(13113));
  const QString text = users ? users->EmptyText() : events->EmptyListText();
  for (const char* name : {"Door A", "Door B", "Door C"})
    EXPECT_TRUE(text.contains(QLatin1String(name))) << text.toStdString();
}

// A pass that starts over while its first pass still reads a database: that database cannot
// tell its count meanwhile, and its running read counts for the new pass (its reader is not
// named). Any other count that cannot be had names the reader.
TEST(ReaderReadRule, ACountRefusedForTheDatabasesOwnRunningReadIsNoFailure)
{
  using quarn::panes::ReaderRead;
  using quarn::panes::ReaderReadOf;
  const struct {
    HRESULT count;
    ReaderRead read;
  } cases[] = {{S_OK, ReaderRead::Read}, {E_COMMANDINPROGRESS, ReaderRead::Read}, {E_TIMEOUT, ReaderRead::NotRead}};
  for (const auto& c : cases)
    EXPECT_EQ(ReaderReadOf({true, true, S_OK, true, c.count}), c.read) << std::hex << c.count;
}

// A read's start and end are handled one way in both panes. Only a run whose start returned
// S_OK is this read's, and only its end counts, once. A start refused with E_UNEXPECTED (another
// run of the database going) waits for that run to end and is made again; whatever that run
// reports meanwhile is stale. An own run that ends cancelled (S_FALSE) is read again. S_FALSE
// from the start has nothing to wait for; any other failure names the reader, once, whether
// or not the API reported the failed start as an end already.
class AllReadersReadStart : public quarn::test::UsersPaneTest {};

TEST_F(AllReadersReadStart, OnlyTheRunStartedIsWaitedForAndAFailedStartNamesItsReaderOnce)
{
  using quarn::panes::CAllReadersRead;
  ConnectAndLogOn();
  const struct {
    std::vector<HRESULT> starts;  // what each start returns, in turn
    bool endReportedByTheStart;
    std::vector<HRESULT> ends;  // the ends the API reports after the starts, in turn
    int launches;               // starts made in all
    bool named;
  } cases[] = {{{S_OK}, false, {S_OK}, 1, false},    {{E_UNEXPECTED, S_OK}, false, {S_OK}, 2, false},
               {{S_FALSE}, false, {}, 1, false},     {{E_TIMEOUT}, false, {}, 1, true},
               {{E_TIMEOUT}, true, {}, 1, true},     {{S_OK, S_OK}, false, {S_FALSE, S_OK}, 2, false},
               {{S_OK}, false, {E_TIMEOUT}, 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.starts[0] << (c.endReportedByTheStart ? " reported" : "")
                                    << " ends " << c.ends.size());
    for (const auto kind : {CAllReadersRead::Database::Users, CAllReadersRead::Database::Events}) {
      CAllReadersRead read(kind, false);
      int changes = 0;
      read.OnChange([&] { ++changes; });
      read.Begin();
      auto facts = CAllReadersRead::SurveyReaders(kind, context.api, llInstaller);
      ASSERT_EQ(facts.size(), 3u);
      facts.resize(1);  // one reader is enough
      const QString name = facts[0].name;
      IDispatch* database = facts[0].database;
      int launches = 0;
      const auto launch = [&](IDispatch* db) {
        EXPECT_TRUE(facts[0].database.IsEqualObject(db));
        const HRESULT started = c.starts[std::min<size_t>(launches++, c.starts.size() - 1)];
        // An end seen while the start is made is an older run's, or the failed start's own.
        if (c.endReportedByTheStart) {
          EXPECT_FALSE(read.Ended(db, started));
        }
        return started;
      };
      read.Pass(
          facts, [](CAllReadersRead::Facts&) { return S_OK; }, launch);
      if (c.starts[0] == E_UNEXPECTED) {
        // Waited for: what the other run reports is not this read's.
        EXPECT_EQ(read.Running(), 1);
        EXPECT_TRUE(read.IsStale(database));
        EXPECT_FALSE(read.Ended(database, S_FALSE));
        ASSERT_TRUE(PumpUntil([&] { return changes > 0; }));
        EXPECT_FALSE(read.IsStale(database));
      }
      for (const HRESULT end : c.ends) {
        EXPECT_TRUE(read.Ended(database, end));
        if (end == S_FALSE) {
          // Cancelled by someone else: read again once that run ended.
          EXPECT_EQ(read.Running(), 1);
          ASSERT_TRUE(PumpUntil([&] { return launches == 2; }));
        }
      }
      EXPECT_EQ(launches, c.launches);
      EXPECT_EQ(read.Running(), 0);
      // No later end counts.
      EXPECT_FALSE(read.Ended(database, S_OK));
      EXPECT_EQ(QString::fromStdU16String(read.Unread().Names()), c.named ? name : QString());
      EXPECT_EQ(read.AnyReadFailed(), c.named);
      EXPECT_EQ(read.ReadDatabases().size(), c.named ? 0u : 1u);
      messages.answers = {{quarn::shell::MessageAnswer::No, 4025}};
      EXPECT_EQ(read.AskToReadAgain(&messages, nullptr), CAllReadersRead::Again::No);
      EXPECT_EQ(messages.calls.size(), c.named ? 1u : 0u);
      if (c.named) {
        EXPECT_TRUE(messages.calls[0].text.contains(name)) << messages.calls[0].text.toStdString();
      }
      messages.calls.clear();
    }
  }
}

// A new read lets the runs of the last one go: each is cancelled, its events are stale, and
// the new read of its database starts only once it ended.
TEST_F(AllReadersReadStart, ANewReadStartsADatabaseOnlyOnceTheRunItLetGoEnded)
{
  using quarn::panes::CAllReadersRead;
  ConnectAndLogOn();
  CAllReadersRead read(CAllReadersRead::Database::Users, false);
  int changes = 0;
  read.OnChange([&] { ++changes; });
  auto facts = CAllReadersRead::SurveyReaders(CAllReadersRead::Database::Users, context.api, llInstaller);
  facts.resize(1);
  IDispatch* database = facts[0].database;
  int launches = 0;
  const auto launch = [&](IDispatch*) {
    ++launches;
    return S_OK;
  };
  const auto prepare = [](CAllReadersRead::Facts&) { return S_OK; };
  read.Begin();
  read.Pass(facts, prepare, launch);
  ASSERT_EQ(launches, 1);
  read.Begin();  // the first run is still going
  EXPECT_TRUE(read.IsStale(database));
  read.Pass(facts, prepare, launch);
  EXPECT_EQ(launches, 1) << "started while the run let go still goes";
  EXPECT_EQ(read.Running(), 1);
  EXPECT_FALSE(read.Ended(database, S_FALSE)) << "the end of the run let go";
  ASSERT_TRUE(PumpUntil([&] { return changes > 0; }));
  EXPECT_EQ(launches, 2);
  EXPECT_FALSE(read.IsStale(database));
  EXPECT_TRUE(read.Ended(database, S_OK));
  EXPECT_EQ(read.Running(), 0);
}

INSTANTIATE_TEST_SUITE_P(EveryFaultInBothPanes, AllReadersNotRead,
                         testing::Values(Case{Pane::Users, Fault::NotLoggedOn}, Case{Pane::Users, Fault::NoDatabase},
                                         Case{Pane::Users, Fault::NoCount}, Case{Pane::Users, Fault::Silent},
                                         Case{Pane::Events, Fault::NotLoggedOn}, Case{Pane::Events, Fault::NoDatabase},
                                         Case{Pane::Events, Fault::NoCount}, Case{Pane::Events, Fault::Silent}),
                         Name);

INSTANTIATE_TEST_SUITE_P(EveryReaderSilent, NoReaderRead,
                         testing::Values(Case{Pane::Users, Fault::Silent}, Case{Pane::Events, Fault::Silent}), Name);

}  // namespace
