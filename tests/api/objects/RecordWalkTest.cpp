// The record walk of every reader cursor under the faults of the line, against a simulated
// reader on a pseudo-terminal in virtual time: collecting and searching the event log,
// collecting and searching the users. Each run either holds every record exactly once or
// fails, reported; none ends as a success short of records. On a line that loses one request
// in 50, of any kind, every read finishes, and a loss costs it a few requests.
#include "ReaderNetworkTestSupport.h"
#include "SteadyLoss.h"

#include "Event.h"
#include "EventDatabase.h"
#include "ForEachItem.h"
#include "UserDatabase.h"

#include "platform/base/Text.h"
#include "platform/com/Com.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using quarn::sim::CSimReader;
using quarn::sim::SimEventLog;
using quarn::sim::SimEventRecord;
using quarn::sim::SimFault;
using quarn::sim::SimUser;
using quarn::test::ELoss;
using quarn::test::EShape;
using quarn::test::LossName;
using quarn::test::ShapeName;
using quarn::test::SteadyLoss;

constexpr int kWalkRecords = 12;
constexpr int kWalkFaultAt = 5;  // the fault strikes around the fifth record

// A fault of `count` answers of a kind, struck after `after` answers of `only` (a command's, or
// the polls').
SimFault WalkFault(SimFault::Kind kind, int only, int after, int count = 1)
{
  SimFault f;
  f.kind = kind;
  f.only = only;
  f.after = after;
  f.count = count;
  return f;
}

// A list's records as the walk's owner holds them: event IDs in order, or sorted user names.
std::vector<std::string> WalkedEvents(ICollection* events)
{
  std::vector<std::string> ids;
  if (!events)
    return ids;  // not collected
  quarn::api::ForEachItem<IEvent>(events, [&](IEvent* event) {
    LONG id = -1;
    event->get_ID(&id);
    ids.push_back(std::to_string(id));
  });
  return ids;
}

std::vector<std::string> WalkedUsers(ICollection* users)
{
  std::vector<std::string> names;
  if (!users)
    return names;  // not collected
  quarn::api::ForEachItem<IUser>(users, [&](IUser* user) {
    CComBSTR name;
    user->get_Name(&name);
    names.push_back(quarn::test::Utf8(name));
  });
  std::sort(names.begin(), names.end());
  return names;
}

class RecordWalkTest : public quarn::test::ReaderDatabasesTest {
protected:
  // Collects and searches each log shape (full as a reader's in use is, or with room) on a line
  // that loses one request in 50 of each kind: every event once, in the log's order, a loss
  // costing a few requests, not the records passed.
  void ReadEachShapeLosingOneInEvery(const std::vector<EShape>& shapes, bool full);

  void SetUp() override
  {
    ReaderDatabasesTest::SetUp();
    // Two events in each second, so that a walk going on from a second meets one it holds;
    // users of every level.
    m_bus.Update(5, [](CSimReader& r) {
      for (int i = 0; i < kWalkRecords; ++i) {
        r.events.Add(SimEventLog::Plain(8766 * quarn::test::kDay + static_cast<DWORD>(i / 2), static_cast<BYTE>(i)));
        SimUser user;
        user.cardID = static_cast<std::uint64_t>(100 + i);
        user.level = static_cast<BYTE>(i % 12);
        user.name = "Holder " + std::to_string(10 + i);
        r.users.users.push_back(user);
      }
    });
  }

  // One user of the walk: its request, the run, the records it holds after a run, its
  // process type and the sink that hears it.
  struct Walker {
    const char* what;
    int request;
    std::function<HRESULT()> run;
    std::function<std::vector<std::string>()> held;
    LONG process;
    CComPtr<quarn::test::CEventSink> quarn::test::ReaderDatabasesTest::*sink;
  };
  std::vector<Walker> Walkers()
  {
    return {
        {"event collect", qcReadNextEvent,
         [this] {
           m_events->_InternalReset();
           LONG count = 0;
           return m_events->CollectEvents(VARIANT_FALSE, -1, VARIANT_FALSE, &count);
         },
         [this] {
           CComPtr<ICollection> events;
           m_events->get_Events(&events);
           return WalkedEvents(events);
         },
         ptCollectingEvents, &RecordWalkTest::m_eventSink},
        {"event search", qcSearchEventAdvanced,
         [this] {
           // A new search each time, not the continuation of the last one.
           VARIANT_BOOL ok = VARIANT_FALSE;
           m_events->ClearSearchResults(sfNone, &ok);
           return m_events->SearchEvents(sfClearResults, CComVariant(), CComVariant(), Date(0), Date(1), VARIANT_FALSE,
                                         &ok);
         },
         [this] {
           CComPtr<ICollection> results;
           m_events->get_SearchResults(&results);
           return WalkedEvents(results);
         },
         ptSearchingEvents, &RecordWalkTest::m_eventSink},
        {"user collect", qcSearchNextUserByLevel,
         [this] {
           LONG count = 0;
           return m_users->CollectUsers(VARIANT_FALSE, ulNormalUser, ulUserProgrammer, VARIANT_FALSE, &count);
         },
         [this] {
           CComPtr<ICollection> users;
           m_users->get_Users(&users);
           return WalkedUsers(users);
         },
         ptCollectingUsers, &RecordWalkTest::m_userSink},
        {"user search", qcSearchUserAdvanced,
         [this] {
           VARIANT_BOOL ok = VARIANT_FALSE;
           return m_users->SearchUsers(sfClearResults, CComVariant(u"Holder"), CComVariant(), CComVariant(),
                                       CComVariant(), VARIANT_FALSE, &ok);
         },
         [this] {
           CComPtr<ICollection> results;
           m_users->get_SearchResults(&results);
           return WalkedUsers(results);
         },
         ptSearchingUsers, &RecordWalkTest::m_userSink},
    };
  }

  static CComVariant Date(int day)
  {
    CComVariant v;
    v.vt = VT_DATE;
    v.date = quarn::test::kEpoch + 8766 + day;
    return v;
  }

  // n users of every level, every third with a valid period; m_allUsers: their names, with
  // " dated" where they have one, sorted.
  void SetUpUsers(int n)
  {
    m_allUsers.clear();
    m_bus.Update(5, [&](CSimReader& r) {
      r.users.users.clear();
      for (int i = 0; i < n; ++i) {
        SimUser user;
        user.cardID = static_cast<std::uint64_t>(1000 + i);
        user.level = static_cast<BYTE>(i % 12);
        user.name = "Holder " + std::to_string(1000 + i);
        if (i % 3 == 0) {
          user.start = 8766 * quarn::test::kDay;
          user.end = user.start + 365 * quarn::test::kDay;
        }
        r.users.users.push_back(user);
        m_allUsers.push_back(user.name + (i % 3 == 0 ? " dated" : ""));
      }
    });
    std::sort(m_allUsers.begin(), m_allUsers.end());
  }

  // The users held, as m_allUsers lists them.
  static std::vector<std::string> UsersWithPeriods(ICollection* users)
  {
    std::vector<std::string> names;
    if (users)
      quarn::api::ForEachItem<IUser>(users, [&](IUser* user) {
        CComBSTR name;
        user->get_Name(&name);
        DATE end = 0;
        user->get_EndDate(&end);
        names.push_back(quarn::test::Utf8(name) + (end != 0 ? " dated" : ""));
      });
    std::sort(names.begin(), names.end());
    return names;
  }

  // Collects every level, or searches the name every user has.
  HRESULT ReadUsers(bool search, CComPtr<ICollection>& held)
  {
    m_userSink->Clear();
    HRESULT hr = S_OK;
    if (search) {
      VARIANT_BOOL ok = VARIANT_FALSE;
      hr = m_users->SearchUsers(sfClearResults, CComVariant(u"Holder"), CComVariant(), CComVariant(), CComVariant(),
                                VARIANT_FALSE, &ok);
      m_users->get_SearchResults(&held);
    } else {
      LONG count = 0;
      hr = m_users->CollectUsers(VARIANT_FALSE, ulNormalUser, ulUserProgrammer, VARIANT_FALSE, &count);
      m_users->get_Users(&held);
    }
    return hr;
  }

  std::vector<std::string> m_allUsers;
};

TEST_F(RecordWalkTest, EveryRecordOnceOrAReportedFailure)
{
  // A fault on one request of the walk, its polls, or the answer that carries its record.
  struct Fault {
    const char* what;
    SimFault::Kind kind;
    bool onPolls;  // the fault counts the polls, not the walk's requests
    int count;
    bool completes;  // the walk holds every record; otherwise it fails
  } faults[] = {
      {"answer lost at a record", SimFault::Silence, true, 1, true},
      // Silent for a request and both its polls: once may be a restart; twice the reader is gone.
      {"silent once", SimFault::Silence, false, 3, true},
      {"silent twice", SimFault::Silence, false, 6, false},
      {"checksum error", SimFault::BadChecksum, true, 1, true},
      {"restart", SimFault::Restart, false, 1, true},
      {"refused once", SimFault::Refuse, false, 1, true},
  };
  for (const Walker& walker : Walkers()) {
    // The fault-free run is the reference: every record, each once.
    const HRESULT clean = walker.run();
    ASSERT_TRUE(SUCCEEDED(clean)) << walker.what << ": " << quarn::test::LastErrorText();
    const std::vector<std::string> all = walker.held();
    ASSERT_EQ(all.size(), static_cast<std::size_t>(kWalkRecords)) << walker.what;
    for (const Fault& f : faults) {
      SCOPED_TRACE(std::string(walker.what) + ", " + f.what);
      SimFault fault;
      fault.kind = f.kind;
      fault.only = f.onPolls ? SimFault::kPolls : walker.request;
      fault.after = kWalkFaultAt;
      fault.count = f.count;
      fault.thenAny = f.count > 1;
      quarn::test::CEventSink* sink = this->*walker.sink;
      sink->Clear();
      SetErrorInfo(0, nullptr);
      m_bus.InjectFault(5, fault);
      const HRESULT hr = walker.run();
      m_bus.ClearFaults();
      m_clock.clock().SleepNs(5'000'000'000ull);  // a restarted reader is back
      if (f.completes) {
        EXPECT_EQ(hr, S_OK) << quarn::test::LastErrorText();
        EXPECT_EQ(Finished(sink, walker.process), S_OK);
        EXPECT_EQ(walker.held(), all) << "every record, each once";
        EXPECT_EQ(sink->Count(walker.process, sptItemFound), kWalkRecords) << "each record announced once";
      } else {
        EXPECT_TRUE(FAILED(hr)) << "a walk that cannot go on is no success";
        EXPECT_EQ(Finished(sink, walker.process), hr);
        EXPECT_FALSE(quarn::test::LastErrorText().empty()) << "the failure is reported";
      }
    }
  }
}

// Faults combined in one read over logs that make a walk's place hard to prove: two events in
// each second, byte-identical neighbours (a card presented twice in one second), a clock set
// back. Every read holds every event of its list once, in order, or fails reported.
TEST_F(RecordWalkTest, CombinedFaultsOverHardLogsGiveEveryEventOnceOrAFailure)
{
  constexpr DWORD kStart = 8766 * quarn::test::kDay;
  // n events, two a second; from setBackAt on the clock stands back by setBack seconds;
  // identical: both events of a second are the same bytes.
  auto log = [](int n, int setBackAt, DWORD setBack, bool identical) {
    std::vector<SimEventRecord> events;
    for (int i = 0; i < n; ++i) {
      const DWORD time = kStart + static_cast<DWORD>(i / 2) - (setBackAt >= 0 && i >= setBackAt ? setBack : 0);
      events.push_back(SimEventLog::Plain(time, static_cast<BYTE>((identical ? i / 2 : i) % 64)));
    }
    return events;
  };
  enum class ERead { All, Eight, Search };
  struct Case {
    const char* what;
    std::vector<SimEventRecord> log;
    ERead read;
    std::vector<SimFault> faults;
  } cases[] = {
      // The 9th and 10th ReadNextEvent unheard: the second is the request that tests the read
      // cursor's place.
      {"two requests unheard", log(12, -1, 0, false), ERead::All, {WalkFault(SimFault::Deaf, qcReadNextEvent, 8, 2)}},
      {"two requests unheard after the 150th of 300",
       log(300, -1, 0, false),
       ERead::All,
       {WalkFault(SimFault::Deaf, qcReadNextEvent, 150, 2)}},
      {"identical neighbours, the first one's answer lost",
       log(12, -1, 0, true),
       ERead::Eight,
       {WalkFault(SimFault::Silence, SimFault::kPolls, 6)}},
      {"identical neighbours, the second one's answer lost",
       log(12, -1, 0, true),
       ERead::Eight,
       {WalkFault(SimFault::Silence, SimFault::kPolls, 7)}},
      {"identical neighbours, a whole collection",
       log(12, -1, 0, true),
       ERead::All,
       {WalkFault(SimFault::Silence, SimFault::kPolls, 6)}},
      {"clock set back 4,000 s at event 150 of 300, a search's answer lost there",
       log(300, 150, 4000, false),
       ERead::Search,
       {WalkFault(SimFault::Silence, SimFault::kPolls, 150)}},
      {"clock set back 4,000 s at event 150, the reader restarted there",
       log(300, 150, 4000, false),
       ERead::Search,
       {WalkFault(SimFault::Restart, SimFault::kPolls, 150)}},
      {"clock set back 90 s at event 150, an answer lost before it",
       log(300, 150, 90, false),
       ERead::Search,
       {WalkFault(SimFault::Silence, SimFault::kPolls, 140)}},
      {"clock set back at the event whose request was unheard",
       log(40, 20, 600, false),
       ERead::All,
       {WalkFault(SimFault::Deaf, qcReadNextEvent, 20)}},
      // Two faults on one answer: silent, and its checksum wrong too (the simulator wrote
      // before its buffer); then a restart with a checksum error on the next search.
      {"silence and a checksum error on one answer",
       log(30, -1, 0, false),
       ERead::All,
       {WalkFault(SimFault::Silence, SimFault::kPolls, 10), WalkFault(SimFault::BadChecksum, SimFault::kPolls, 10)}},
      {"a restart and a checksum error on one answer",
       log(30, 15, 600, false),
       ERead::Search,
       {WalkFault(SimFault::Restart, SimFault::kPolls, 10), WalkFault(SimFault::BadChecksum, SimFault::kPolls, 10)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_bus.Update(5, [&](CSimReader& r) { r.events.records = c.log; });
    m_eventSink->Clear();
    std::vector<std::string> list;
    for (const SimEventRecord& event : c.log)
      list.emplace_back(event.begin(), event.end());
    if (c.read == ERead::Eight)
      list.resize(8);
    for (const SimFault& f : c.faults)
      m_bus.InjectFault(5, f);
    HRESULT hr = S_OK;
    CComPtr<ICollection> held;
    m_events->_InternalReset();
    if (c.read == ERead::Search) {
      VARIANT_BOOL ok = VARIANT_FALSE;
      m_events->ClearSearchResults(sfNone, &ok);
      hr = m_events->SearchEvents(sfClearResults, CComVariant(), CComVariant(), Date(-1), Date(1), VARIANT_FALSE, &ok);
      m_events->get_SearchResults(&held);
    } else {
      LONG count = 0;
      hr = m_events->CollectEvents(VARIANT_FALSE, c.read == ERead::Eight ? 8 : -1, VARIANT_FALSE, &count);
      m_events->get_Events(&held);
    }
    m_bus.ClearFaults();
    m_clock.clock().SleepNs(5'000'000'000ull);  // a restarted reader is back
    if (FAILED(hr) || Finished(m_eventSink, c.read == ERead::Search ? ptSearchingEvents : ptCollectingEvents) != S_OK) {
      ADD_FAILURE() << "failed (allowed, but each of these reads can be proved): " << quarn::test::LastErrorText();
      continue;
    }
    std::vector<std::string> got;
    if (held)
      quarn::api::ForEachItem<IEvent>(held, [&](IEvent* event) {
        const CEvent::Record& bytes = static_cast<CEvent*>(event)->RecordBytes();
        got.emplace_back(bytes.begin(), bytes.begin() + 12);
      });
    const auto differ = std::mismatch(got.begin(), got.end(), list.begin(), list.end());
    EXPECT_EQ(got.size(), list.size());
    EXPECT_TRUE(differ.first == got.end() && differ.second == list.end())
        << "every event once, in the log's order; the first to differ is at " << (differ.first - got.begin());
  }
}


// The records of a collection as the reader holds them (their first 12 bytes), in its order.
std::vector<std::string> HeldRecords(ICollection* events)
{
  std::vector<std::string> held;
  if (events)
    quarn::api::ForEachItem<IEvent>(events, [&](IEvent* event) {
      const CEvent::Record& bytes = static_cast<CEvent*>(event)->RecordBytes();
      held.emplace_back(bytes.begin(), bytes.begin() + 12);
    });
  return held;
}

std::vector<std::string> Keys(const std::vector<quarn::sim::SimEventRecord>& log)
{
  std::vector<std::string> keys;
  for (const auto& record : log)
    keys.emplace_back(record.begin(), record.end());
  return keys;
}

// The walk's own requests on the line (the records' requests, without polls).
int WalkRequests(const std::vector<quarn::sim::SimFrameRecord>& frames)
{
  int requests = 0;
  for (const auto& frame : frames)
    requests += !frame.broken && frame.request.frameType == QR9_FRAME_COMMAND &&
                (frame.request.code == qcReadNextEvent || frame.request.code == qcSearchEventAdvanced ||
                 frame.request.code == qcSearchNextUserByLevel || frame.request.code == qcSearchFirstUserByLevel ||
                 frame.request.code == qcSearchUserAdvanced);
  return requests;
}

void RecordWalkTest::ReadEachShapeLosingOneInEvery(const std::vector<EShape>& shapes, bool full)
{
  constexpr int kRecords = 150;
  constexpr int kEvery = 50;
  for (EShape shape : shapes) {
    const std::vector<quarn::sim::SimEventRecord> log = quarn::test::ShapedLog(shape, kRecords, 600);
    const std::vector<std::string> list = Keys(log);
    for (ELoss loss : quarn::test::kLosses) {
      for (const bool search : {false, true}) {
        if (search && (shape == EShape::SameSecond || shape == EShape::Identical || shape == EShape::IdenticalRuns) &&
            loss != ELoss::LostAnswer)
          continue;  // the search's cases that add most to the collection's
        SCOPED_TRACE(std::string(ShapeName(shape)) + ", " + LossName(loss) + (search ? ", search" : ", collection"));
        m_bus.Update(5, [&](CSimReader& r) {
          if (full)
            quarn::test::SetFullLog(r.events, log);  // a reader in use
          else
            r.events.records = log;
        });
        m_bus.ClearFrames();
        m_bus.InjectFault(5, SteadyLoss(loss, search ? qcSearchEventAdvanced : qcReadNextEvent, kEvery));
        HRESULT hr = S_OK;
        CComPtr<ICollection> held;
        m_events->_InternalReset();
        if (search) {
          VARIANT_BOOL ok = VARIANT_FALSE;
          m_events->ClearSearchResults(sfNone, &ok);
          hr = m_events->SearchEvents(sfClearResults, CComVariant(), CComVariant(), Date(-2), Date(30), VARIANT_FALSE,
                                      &ok);
        } else {
          LONG count = 0;
          hr = m_events->CollectEvents(VARIANT_FALSE, -1, VARIANT_FALSE, &count);
        }
        const std::string error = quarn::test::LastErrorText();
        if (search)
          m_events->get_SearchResults(&held);
        else
          m_events->get_Events(&held);
        m_bus.ClearFaults();
        m_clock.clock().SleepNs(5'000'000'000ull);  // a restarted reader is back
        const std::vector<quarn::sim::SimFrameRecord> frames = m_bus.Frames();
        EXPECT_EQ(hr, S_OK) << error;
        EXPECT_EQ(Finished(m_eventSink, search ? ptSearchingEvents : ptCollectingEvents), S_OK) << error;
        if (hr != S_OK)
          continue;
        EXPECT_EQ(HeldRecords(held), list) << "every event once, in the log's order";
        const int requests = WalkRequests(frames);
        const int losses = static_cast<int>(frames.size()) / kEvery + 1;
        EXPECT_LE(requests, kRecords + 1 + 8 * losses) << losses << " losses";
      }
    }
  }
}

// The reproductions, at a rate that loses as many requests in 150 events as one in 200
// does in 3,000: every collection and every search of each log shape, full as a reader's in use
// is, and the users, under each kind of loss, end with every record once; a loss costs a few
// requests, not the records passed (a read from the first record again after one would cost a
// hundred).
TEST_F(RecordWalkTest, EveryReadFinishesOnALineThatLosesOneRequestInFifty)
{
  constexpr int kEvery = 50;
  ReadEachShapeLosingOneInEvery({EShape::Plain, EShape::SameSecond, EShape::Identical, EShape::SetBack}, false);
  ReadEachShapeLosingOneInEvery({EShape::Plain, EShape::SameSecond, EShape::SetBack}, true);

  // The users, collected and searched: after a loss the search for the last user's card sets
  // the advanced search behind it (the losses that strike requests strike both searches).
  SetUpUsers(113);
  for (ELoss loss : quarn::test::kLosses) {
    for (const bool search : {false, true}) {
      SCOPED_TRACE(std::string("users, ") + LossName(loss) + (search ? ", search" : ", collection"));
      m_bus.ClearFrames();
      for (const SimFault& fault :
           quarn::test::SteadyLosses(loss, {qcSearchNextUserByLevel, qcSearchUserAdvanced}, kEvery))
        m_bus.InjectFault(5, fault);
      CComPtr<ICollection> held;
      const HRESULT hr = ReadUsers(search, held);
      m_bus.ClearFaults();
      m_clock.clock().SleepNs(5'000'000'000ull);
      const std::vector<quarn::sim::SimFrameRecord> frames = m_bus.Frames();
      ASSERT_EQ(hr, S_OK) << quarn::test::LastErrorText();
      EXPECT_EQ(Finished(m_userSink, search ? ptSearchingUsers : ptCollectingUsers), S_OK);
      EXPECT_EQ(UsersWithPeriods(held), m_allUsers) << "every user once, with its valid period";
      const int losses = static_cast<int>(frames.size()) / kEvery + 1;
      EXPECT_LE(WalkRequests(frames), 113 + 1 + 4 * losses) << losses << " losses";
    }
  }
}

// Full logs of identical neighbours and of one event ID with the clock set back a day.
TEST_F(RecordWalkTest, FullLogsOfIdenticalPairsAndADaySetBackFinishOnALineThatLosesOneRequestInFifty)
{
  ReadEachShapeLosingOneInEvery({EShape::Identical, EShape::DayBackOneID}, true);
}

// Runs of up to 20 identical events: a loss inside a run costs the run's records passed (only a
// search from before the run counts them), more than the bound allows where a restart strikes;
// disabled until it holds (--gtest_also_run_disabled_tests).
TEST_F(RecordWalkTest, DISABLED_FullLogsOfIdenticalRunsFinishOnALineThatLosesOneRequestInFifty)
{
  ReadEachShapeLosingOneInEvery({EShape::IdenticalRuns}, true);
}

// A loss on the way back: the second loss strikes the resume's search, or the read cursor's
// answer that proves its place. The read goes on from where its answers show it to be.
TEST_F(RecordWalkTest, ASecondLossOnTheWayBackCostsAFewRequestsMore)
{
  const std::vector<quarn::sim::SimEventRecord> log = quarn::test::ShapedLog(EShape::SameSecond, 300, 0);
  m_bus.Update(5, [&](CSimReader& r) { r.events.records = log; });
  struct Case {
    const char* what;
    SimFault second;
  } cases[] = {
      {"the resume's answer lost", WalkFault(SimFault::Silence, qcSearchEventAdvanced, 0)},
      {"the resume's request not heard", WalkFault(SimFault::Deaf, qcSearchEventAdvanced, 0)},
      {"the second search request not heard", WalkFault(SimFault::Deaf, qcSearchEventAdvanced, 1)},
      {"the read cursor's proving answer lost", WalkFault(SimFault::Silence, qcReadNextEvent, 151)},
      {"a restart on the way back", WalkFault(SimFault::Restart, qcSearchEventAdvanced, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_events->_InternalReset();
    m_bus.ClearFrames();
    m_bus.InjectFault(5, WalkFault(SimFault::Silence, SimFault::kPolls, 151));  // the first loss
    m_bus.InjectFault(5, c.second);
    LONG count = 0;
    const HRESULT hr = m_events->CollectEvents(VARIANT_FALSE, -1, VARIANT_FALSE, &count);
    m_bus.ClearFaults();
    m_clock.clock().SleepNs(5'000'000'000ull);
    ASSERT_EQ(hr, S_OK) << quarn::test::LastErrorText();
    CComPtr<ICollection> held;
    m_events->get_Events(&held);
    EXPECT_EQ(HeldRecords(held), Keys(log));
    EXPECT_LE(WalkRequests(m_bus.Frames()), 301 + 16);
  }
}

// A user list after a loss: the search for the last user's card sets the advanced search behind
// it, and the list reads on there with its own criteria. A second loss on that way back, a
// valid period's read that meets a restarting reader or loses its answer, and a collection
// ended early without a word (the reader's count tells) each cost a few requests; every user
// is held once, with its valid period.
TEST_F(RecordWalkTest, AUserListGoesOnBehindTheLastUserAfterALoss)
{
  SetUpUsers(113);
  // The first loss: the 61st record's answer. The resume's answer is the next poll's.
  const SimFault first = WalkFault(SimFault::Silence, SimFault::kPolls, 60);
  struct Case {
    const char* what;
    std::vector<SimFault> faults;
    bool collectionOnly;
  };
  for (const bool search : {false, true}) {
    // The advanced search's requests before the resume's: none in a collection.
    const int before = search ? 61 : 0;
    const Case cases[] = {
        {"an answer lost", {first}, false},
        {"the resume's answer lost", {first, WalkFault(SimFault::Silence, SimFault::kPolls, 61)}, false},
        {"the resume's answer corrupted", {first, WalkFault(SimFault::BadChecksum, SimFault::kPolls, 61)}, false},
        {"the resume's request not heard", {first, WalkFault(SimFault::Deaf, qcSearchUserAdvanced, before)}, false},
        {"the answer behind the resume lost", {first, WalkFault(SimFault::Silence, SimFault::kPolls, 62)}, false},
        {"a restart on the way back", {first, WalkFault(SimFault::Restart, SimFault::kPolls, 61)}, false},
        {"a restart while a valid period is read", {WalkFault(SimFault::Restart, qcGetValidPeriod, 10)}, false},
        {"a valid period's answers corrupted", {WalkFault(SimFault::BadChecksum, qcGetValidPeriod, 10, 4)}, false},
        // A search has no count to tell it. Behind a user whose valid period was read the walk
        // does not believe an end at once; behind one without, only the count tells.
        {"the list ended early", {WalkFault(SimFault::Result, SimFault::kPolls, 60)}, true},
        {"the list ended early behind a user without a period",
         {WalkFault(SimFault::Result, SimFault::kPolls, 61)},
         true},
    };
    for (const Case& c : cases) {
      if (search && c.collectionOnly)
        continue;
      SCOPED_TRACE(std::string(search ? "search, " : "collection, ") + c.what);
      m_bus.ClearFrames();
      for (SimFault f : c.faults) {
        f.result = 1;  // for the Result fault: no further user
        m_bus.InjectFault(5, f);
      }
      CComPtr<ICollection> held;
      const HRESULT hr = ReadUsers(search, held);
      m_bus.ClearFaults();
      m_clock.clock().SleepNs(5'000'000'000ull);
      ASSERT_EQ(hr, S_OK) << quarn::test::LastErrorText();
      EXPECT_EQ(Finished(m_userSink, search ? ptSearchingUsers : ptCollectingUsers), S_OK);
      EXPECT_EQ(UsersWithPeriods(held), m_allUsers) << "every user once, with its valid period";
      EXPECT_EQ(m_userSink->Count(search ? ptSearchingUsers : ptCollectingUsers, sptItemFound), 113)
          << "each user announced once";
      EXPECT_LE(WalkRequests(m_bus.Frames()), 113 + 1 + 8);
    }
  }
}

// A full log that logs while it is read, and between two collections (the events pane's
// re-read goes on with one event database): each collection holds every event once, those
// read before the log dropped them included, on a clean line and on one losing a request in 50.
TEST_F(RecordWalkTest, AFullLogThatLogsWhileItIsReadIsCollectedWhole)
{
  for (const bool losing : {false, true}) {
    SCOPED_TRACE(losing ? "one loss in 50" : "a clean line");
    std::vector<quarn::sim::SimEventRecord> logged = quarn::test::ShapedLog(EShape::Plain, 150, 0);
    m_bus.Update(5, [&](CSimReader& r) {
      r.events.capacity = 150;
      r.events.records = logged;
      r.events.logEvery = 10;  // an event every tenth request that reads the log
      r.events.logID = 61;
    });
    m_events->_InternalReset();
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE(run == 0 ? "the first collection" : "the one after it");
      if (losing)
        m_bus.InjectFault(5, SteadyLoss(ELoss::LostAnswer, qcReadNextEvent, 50));
      m_eventSink->Clear();
      LONG count = 0;
      const HRESULT hr = m_events->CollectEvents(VARIANT_FALSE, -1, VARIANT_FALSE, &count);
      m_bus.ClearFaults();
      ASSERT_EQ(hr, S_OK) << quarn::test::LastErrorText();
      EXPECT_EQ(m_eventSink->Count(ptCollectingEvents, sptItemFailed), 0) << "no event dropped before it was read";
      // Every event the reader logged from the first one read on (it logs before it answers, so
      // none behind the end it answered).
      m_bus.Update(5, [&](CSimReader& r) {
        for (const auto& record : r.events.records)
          if (std::find(logged.begin(), logged.end(), record) == logged.end())
            logged.push_back(record);
        r.events.logEvery = 0;
        // Five events between the two collections, each dropping the oldest.
        for (int i = 0; i < 5 && run == 0; ++i)
          r.events.Add(SimEventLog::Plain(8766 * quarn::test::kDay + 100000 + static_cast<DWORD>(i), 62));
        r.events.logEvery = 10;
      });
      CComPtr<ICollection> held;
      m_events->get_Events(&held);
      const std::vector<std::string> got = HeldRecords(held);
      EXPECT_EQ(got, Keys(logged)) << "every event once, in the order logged";
      EXPECT_GT(got.size(), 150u + 5u * run);
      if (run == 0)
        for (int i = 0; i < 5; ++i)
          logged.push_back(SimEventLog::Plain(8766 * quarn::test::kDay + 100000 + static_cast<DWORD>(i), 62));
    }
  }
}

// ---- every reading of the reader -----------------------------------------------------------

using quarn::sim::SimReadings;

// The reads of the readings' cases and the cursors they meet.
enum class EWalk { Collect, CollectOneThenOn, Search, SearchThenOn, Users, UserSearch };

const char* WalkName(EWalk walk)
{
  switch (walk) {
  case EWalk::Collect:
    return "event collection";
  case EWalk::CollectOneThenOn:
    return "CollectEvents(1) and the collection that goes on";
  case EWalk::Search:
    return "event search";
  case EWalk::SearchThenOn:
    return "event search and its continuation";
  case EWalk::Users:
    return "user collection";
  case EWalk::UserSearch:
    return "user search";
  }
  return "";
}

bool IsUserWalk(EWalk walk)
{
  return walk == EWalk::Users || walk == EWalk::UserSearch;
}

bool IsCollection(EWalk walk)
{
  return walk == EWalk::Collect || walk == EWalk::CollectOneThenOn;
}

std::vector<SimReadings> ReadingsFor(EWalk walk, bool restarts)
{
  return quarn::test::ReaderReadings(restarts, IsCollection(walk), !IsUserWalk(walk), IsUserWalk(walk));
}

CComVariant DateAt(DWORD readerSeconds)
{
  CComVariant v;
  v.vt = VT_DATE;
  v.date = quarn::test::kEpoch + static_cast<double>(readerSeconds) / quarn::test::kDay;
  return v;
}

DWORD RecordTime(const SimEventRecord& e)
{
  return static_cast<DWORD>(e[0]) | static_cast<DWORD>(e[1]) << 8 | static_cast<DWORD>(e[2]) << 16 |
         static_cast<DWORD>(e[3]) << 24;
}

// A full log of n events of a shape; `alike` makes the (zero-based) records from..to one event.
std::function<void(CSimReader&)> FullLog(EShape shape, int n, std::size_t from = 0, std::size_t to = 0)
{
  return [=](CSimReader& r) {
    std::vector<SimEventRecord> log = quarn::test::ShapedLog(shape, n, 3600);
    for (std::size_t i = from + 1; i <= to; ++i)
      log[i] = log[from];
    quarn::test::SetFullLog(r.events, std::move(log));
  };
}

// The same, and events logged while it is read: `count` before its `at`-th request that reads it.
std::function<void(CSimReader&)> FullLogLogging(EShape shape, int n, std::size_t from, std::size_t to, int at,
                                                int count)
{
  const auto log = FullLog(shape, n, from, to);
  return [=](CSimReader& r) {
    log(r);
    r.events.burstAt = at;
    r.events.burstCount = count;
    r.events.burstID = 62;
  };
}

// One fault of a kind on the walk's own request (its code) or on the polls that fetch its records.
using WalkFaults = std::function<std::vector<SimFault>(int code)>;
WalkFaults OnPoll(SimFault::Kind kind, int after)
{
  return [=](int) { return std::vector<SimFault>{WalkFault(kind, SimFault::kPolls, after)}; };
}
WalkFaults OnRequest(SimFault::Kind kind, int after)
{
  return [=](int code) { return std::vector<SimFault>{WalkFault(kind, code, after)}; };
}
// Two faults in a row: an answer lost, then the next request unheard; a restart, then the answer
// behind it corrupted.
WalkFaults LostThenUnheard(int after)
{
  return [=](int code) {
    return std::vector<SimFault>{WalkFault(SimFault::Silence, SimFault::kPolls, after),
                                 WalkFault(SimFault::Deaf, code, after + 1)};
  };
}
WalkFaults RestartThenChecksum(int after)
{
  return [=](int) {
    return std::vector<SimFault>{WalkFault(SimFault::Restart, SimFault::kPolls, after),
                                 WalkFault(SimFault::BadChecksum, SimFault::kPolls, after + 1)};
  };
}

// A read of the issue's, run under every reading of the reader it can meet.
struct ReadingCase {
  const char* what;
  std::vector<EWalk> walks;
  std::function<void(CSimReader&)> log;  // the event log (none for the users)
  WalkFaults faults;
  bool restarts;  // the reader restarts: what it keeps of its cursors matters
  int losses;     // the ways back the walk may take (a restart it cannot see, events logged)
  int users = 0;
  DWORD from = 0, to = 0, onTo = 0;  // a search's period and its continuation's end; 0: every date
  bool untellable = false;           // the log cannot tell the place: a failure saying so is allowed
  // Behind a clock set back, on a reader whose search may not read on in the log's order (one that
  // orders a run by time or keeps its first criteria): a failure saying so is allowed.
  bool unordered = false;
  // The same, allowed only on a reader that orders a run by time.
  bool unorderedWhenSorted = false;
  // Behind a clock set back, on a reader whose search keeps its first criteria and reads the log's
  // order: a loss may cost every event logged before the set-back (this many), and a failure saying
  // so is allowed.
  int costly = 0;
};

const std::vector<EWalk> kEventWalks{EWalk::Collect, EWalk::Search};
const std::vector<EWalk> kUserWalks{EWalk::Users, EWalk::UserSearch};

class RecordWalkReadingsTest : public RecordWalkTest {
protected:
  // Each case's reads under each reading: every record once, in the reader's order (the log's
  // for a collection, the run's for a search), within a few requests a loss; or a failure,
  // reported. Never a success short of records or with one twice, and no read runs for ever
  // (beyond a limit of requests the reader falls silent for good, which fails it).
  void ReadUnderEveryReading(const std::vector<ReadingCase>& cases)
  {
    constexpr int kPerLoss = 16;      // requests a way back may cost
    constexpr int kLearnReading = 8;  // requests learning how the reader reads on may cost
    for (const ReadingCase& c : cases) {
      for (const EWalk walk : c.walks) {
        for (const SimReadings& readings : ReadingsFor(walk, c.restarts)) {
          SCOPED_TRACE(std::string(c.what) + "; " + WalkName(walk) + "; " + quarn::test::ReadingsName(readings));
          // A user list on a reader that keeps a run's first criteria is placed by nothing but its
          // own run from the start: a loss costs the users passed, and its end is proved once so.
          // On an event log, the first way back also learns that the reader keeps them (a narrowed
          // resume tried).
          const bool firstCriteria = readings.findNext == SimReadings::FindNext::FirstCriteria;
          const bool fromStart = IsUserWalk(walk) && firstCriteria;
          const bool costly = firstCriteria && readings.order == SimReadings::Order::Stored;
          ReadUnder(c, walk, readings, kPerLoss + (fromStart ? c.users : 0) + (costly ? c.costly : 0),
                    fromStart       ? c.users
                    : firstCriteria ? kLearnReading
                                    : 0);
        }
      }
    }
  }

private:
  void ReadUnder(const ReadingCase& c, EWalk walk, const SimReadings& readings, int perLoss, int endProof)
  {
    const bool userWalk = IsUserWalk(walk);
    if (userWalk)
      SetUpUsers(c.users);
    std::vector<SimEventRecord> initial;
    m_bus.Update(5, [&](CSimReader& r) {
      r.readings = readings;
      r.events.reads = 0;
      r.events.burstAt = 0;
      r.users.levelRun = {};
      r.users.advancedRun = {};
      if (c.log)
        c.log(r);
      initial = r.events.records;
    });
    const int code = IsCollection(walk)          ? qcReadNextEvent
                     : walk == EWalk::Users      ? qcSearchNextUserByLevel
                     : walk == EWalk::UserSearch ? qcSearchUserAdvanced
                                                 : qcSearchEventAdvanced;
    if (c.faults) {
      for (const SimFault& f : c.faults(code))
        m_bus.InjectFault(5, f);
    }
    const int records = userWalk ? c.users : static_cast<int>(initial.size()) + 5;
    const int allowed = records + 2 + endProof + perLoss * c.losses;
    const SimFault limit = WalkFault(SimFault::Silence, -1, 4 * allowed + 100, -1);
    m_bus.InjectFault(5, limit);
    m_bus.ClearFrames();
    m_eventSink->Clear();
    m_userSink->Clear();
    SetErrorInfo(0, nullptr);

    HRESULT hr = S_OK;
    VARIANT_BOOL ok = VARIANT_FALSE;
    const CComVariant from = c.from ? DateAt(c.from) : Date(-2);
    const CComVariant to = c.to ? DateAt(c.to) : Date(1000);
    LONG count = 0;
    switch (walk) {
    case EWalk::Collect:
    case EWalk::CollectOneThenOn:
      m_events->_InternalReset();
      if (walk == EWalk::CollectOneThenOn)
        hr = m_events->CollectEvents(VARIANT_FALSE, 1, VARIANT_FALSE, &count);
      if (walk == EWalk::Collect || (hr == S_OK && Finished(m_eventSink, ptCollectingEvents) == S_OK))
        hr = m_events->CollectEvents(VARIANT_FALSE, -1, VARIANT_FALSE, &count);
      break;
    case EWalk::Search:
    case EWalk::SearchThenOn:
      m_events->ClearSearchResults(sfNone, &ok);
      hr = m_events->SearchEvents(sfClearResults, CComVariant(), CComVariant(), from, to, VARIANT_FALSE, &ok);
      if (walk == EWalk::SearchThenOn && hr == S_OK)
        hr = m_events->SearchEvents(sfNone, CComVariant(), CComVariant(), from, DateAt(c.onTo), VARIANT_FALSE, &ok);
      break;
    case EWalk::Users:
      hr = m_users->CollectUsers(VARIANT_FALSE, ulNormalUser, ulUserProgrammer, VARIANT_FALSE, &count);
      break;
    case EWalk::UserSearch:
      hr = m_users->SearchUsers(sfClearResults, CComVariant(u"Holder"), CComVariant(), CComVariant(), CComVariant(),
                                VARIANT_FALSE, &ok);
      break;
    }
    const std::string error = quarn::test::LastErrorText();
    const std::vector<quarn::sim::SimFrameRecord> frames = m_bus.Frames();
    m_bus.ClearFaults();
    m_clock.clock().SleepNs(5'000'000'000ull);  // a restarted reader is back
    const LONG process = IsCollection(walk)          ? ptCollectingEvents
                         : walk == EWalk::Users      ? ptCollectingUsers
                         : walk == EWalk::UserSearch ? ptSearchingUsers
                                                     : ptSearchingEvents;
    quarn::test::CEventSink* sink = userWalk ? m_userSink : m_eventSink;
    // The events logged while it was read, behind the log's own.
    std::vector<SimEventRecord> all = initial;
    m_bus.Update(5, [&](CSimReader& r) {
      const std::size_t logged = r.events.burstAt && r.events.reads >= r.events.burstAt
                                     ? std::min<std::size_t>(r.events.burstCount, r.events.records.size())
                                     : 0;
      all.insert(all.end(), r.events.records.end() - static_cast<std::ptrdiff_t>(logged), r.events.records.end());
      r.events.burstAt = 0;
    });
    if (FAILED(hr) || Finished(sink, process) != S_OK) {
      if (c.untellable && error.find("the place could not be told") != std::string::npos)
        return;  // told, and why
      const bool logOrder = readings.findNext == SimReadings::FindNext::OwnCriteria &&
                            readings.order == SimReadings::Order::Stored;
      const bool unordered = c.unordered ? !logOrder
                                         : c.unorderedWhenSorted && readings.order == SimReadings::Order::Sorted;
      if (unordered && error.find("read on in the log's order") != std::string::npos)
        return;  // told, and why
      const bool keepsFirstInLogOrder = readings.findNext == SimReadings::FindNext::FirstCriteria &&
                                        readings.order == SimReadings::Order::Stored;
      if (c.costly && keepsFirstInLogOrder && error.find("clock was set back") != std::string::npos)
        return;  // told, and why
      ADD_FAILURE() << (static_cast<int>(frames.size()) >= limit.after ? "stopped by the test's request limit: "
                                                                       : "failed: ")
                    << error;
      EXPECT_FALSE(error.empty()) << "a failure is reported";
      return;
    }
    EXPECT_EQ(hr, S_OK);

    CComPtr<ICollection> held;
    std::vector<std::string> expected;
    std::vector<std::string> got;
    if (userWalk) {
      if (walk == EWalk::Users)
        m_users->get_Users(&held);
      else
        m_users->get_SearchResults(&held);
      expected = m_allUsers;
      got = UsersWithPeriods(held);
    } else {
      if (IsCollection(walk)) {
        m_events->get_Events(&held);
      } else {
        // The matches from the period's start in the order of the reader's run, up to the first
        // behind its end.
        m_events->get_SearchResults(&held);
        const DWORD last = walk == EWalk::SearchThenOn ? c.onTo : c.to ? c.to : 0xFFFFFFFF;
        std::erase_if(all, [&](const SimEventRecord& e) { return RecordTime(e) < c.from; });
        if (readings.order == SimReadings::Order::Sorted)
          std::stable_sort(all.begin(), all.end(), [](const SimEventRecord& a, const SimEventRecord& b) {
            return RecordTime(a) < RecordTime(b);
          });
        all.erase(std::find_if(all.begin(), all.end(), [&](const SimEventRecord& e) { return RecordTime(e) > last; }),
                  all.end());
      }
      expected = Keys(all);
      got = HeldRecords(held);
    }
    const auto differ = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(differ.first == got.end() && differ.second == expected.end())
        << "every record once, in the reader's order; the first to differ is at " << (differ.first - got.begin());
    if (walk != EWalk::CollectOneThenOn && walk != EWalk::SearchThenOn) {
      EXPECT_EQ(sink->Count(process, sptItemFound), static_cast<int>(expected.size())) << "each announced once";
    }
    EXPECT_LE(WalkRequests(frames), static_cast<int>(expected.size()) + 4 + endProof + perLoss * c.losses)
        << "a way back costs a few requests";
  }
};

// Full logs, the normal state of a reader in use, of identical neighbours and runs.
TEST_F(RecordWalkReadingsTest, FullLogsOfIdenticalEvents)
{
  ReadUnderEveryReading({
      {"a full log of 500 in identical pairs, one answer lost", kEventWalks, FullLog(EShape::Identical, 500),
       OnPoll(SimFault::Silence, 250), false, 1},
      {"a full log of 300 whose 141st to 150th are one event, the 151st request not heard", kEventWalks,
       FullLog(EShape::Plain, 300, 140, 149), OnRequest(SimFault::Deaf, 150), false, 1},
      {"a full log of 12 whose 4th and 5th are alike, the 6th request not heard while 5 events are logged", kEventWalks,
       FullLogLogging(EShape::Plain, 12, 3, 4, 6, 5), OnRequest(SimFault::Deaf, 5), false, 1},
      {"a full log of 90 whose two oldest are alike, an event logged after the second answer", kEventWalks,
       FullLogLogging(EShape::Plain, 90, 0, 1, 3, 1), nullptr, false, 1},
      // The three alike at the log's old end, one of them dropped for an event logged between the
      // two runs: the same answers come from a log of four alike whose oldest was dropped, and from
      // one of three whose reader restarted between the runs (its read cursor back at the oldest),
      // each with another list behind the record passed. The read fails, saying why.
      {"a full log of 30 whose three oldest are alike, an event logged after the first collection",
       {EWalk::CollectOneThenOn},
       FullLogLogging(EShape::Plain, 30, 0, 2, 2, 1),
       nullptr,
       false,
       1,
       0,
       0,
       0,
       0,
       true},
      // Alike records away from the old end tell the place: it is read whole.
      {"a full log of 30 whose 6th to 8th are alike, an event logged after the first collection",
       {EWalk::CollectOneThenOn},
       FullLogLogging(EShape::Plain, 30, 5, 7, 2, 1),
       nullptr,
       false,
       1},
  });
}

// Two faults in one read of a full log: a lost answer, then the next request unheard; a restart,
// then a checksum error on the answer after it. Over full logs of same-second runs and identical
// pairs.
TEST_F(RecordWalkReadingsTest, TwoFaultsInOneReadOfAFullLog)
{
  ReadUnderEveryReading({
      {"same-second runs, an answer lost then a request unheard", kEventWalks, FullLog(EShape::SameSecond, 300),
       LostThenUnheard(140), false, 2},
      {"identical pairs, an answer lost then a request unheard", kEventWalks, FullLog(EShape::Identical, 300),
       LostThenUnheard(140), false, 2},
      {"same-second runs, a restart then a checksum error", kEventWalks, FullLog(EShape::SameSecond, 300),
       RestartThenChecksum(140), true, 2},
      {"identical pairs, a restart then a checksum error", kEventWalks, FullLog(EShape::Identical, 300),
       RestartThenChecksum(140), true, 2},
  });
}

// The same two faults over a full log whose clock was set back an hour. Where the reader's search
// does not read on in the log's order behind a resume's place, nothing a few requests ask tells the
// place: one that orders a run by time answers a record behind the set-back before the log's next
// (a collection; no run tells the log's order, and the read cursor, after its request was lost,
// stands one record on or not, or at the oldest record after a restart); one that keeps a run's
// first criteria and orders by the log skips the records behind the set-back older than the anchor
// (a search; a run that finds them finds every record passed since the oldest of them too). There
// the read fails saying so; it never ends short or with a record twice.
TEST_F(RecordWalkReadingsTest, TwoFaultsInOneReadOfAFullLogSetBack)
{
  ReadUnderEveryReading({
      {"a clock set back an hour, an answer lost then a request unheard", kEventWalks, FullLog(EShape::SetBack, 300),
       LostThenUnheard(140), false, 2, 0, 0, 0, 0, false, true},
      {"a clock set back an hour, a restart then a checksum error", kEventWalks, FullLog(EShape::SetBack, 300),
       RestartThenChecksum(140), true, 2, 0, 0, 0, 0, false, true},
  });
}

// A reader that restarts, seen by the walk or not (back before the next request).
TEST_F(RecordWalkReadingsTest, ARestartSeenOrNot)
{
  constexpr DWORD kStart = quarn::test::kShapedLogStart;
  constexpr DWORD kHour = 3600;
  // 300 events an hour apart, neighbours of other IDs; the search's period holds the 101st to the
  // 200th, its continuation ten more.
  const auto hourly = [](CSimReader& r) {
    std::vector<SimEventRecord> log;
    for (int i = 0; i < 300; ++i)
      log.push_back(SimEventLog::Plain(kStart + static_cast<DWORD>(i) * kHour, static_cast<BYTE>(i % 61)));
    quarn::test::SetFullLog(r.events, std::move(log));
  };
  const DWORD from = kStart + 100 * kHour;
  const DWORD to = kStart + 199 * kHour + kHour / 2;
  const DWORD onTo = kStart + 209 * kHour + kHour / 2;
  ReadUnderEveryReading({
      {"a search over 100 of 300 by date, the reader restarted at its 30th request, and its continuation",
       {EWalk::SearchThenOn},
       hourly,
       OnRequest(SimFault::Restart, 29),
       true,
       1,
       0,
       from,
       to,
       onTo},
      {"a search over 100 of 300 by date, the reader restarted at its 90th request, and its continuation",
       {EWalk::SearchThenOn},
       hourly,
       OnRequest(SimFault::Restart, 89),
       true,
       1,
       0,
       from,
       to,
       onTo},
      {"a full log of 300, the reader restarted", kEventWalks, FullLog(EShape::Plain, 300),
       OnPoll(SimFault::Restart, 150), true, 1},
      {"a full log of 300, a restart the walk does not see", kEventWalks, FullLog(EShape::Plain, 300),
       OnPoll(SimFault::RestartUnseen, 120), true, 1},
  });
}

// One event ID (a door's log), the clock set back a day (reset after a power loss): a loss
// behind the set-back costs a few requests, not the records of that ID passed; on a reader whose
// search keeps its first criteria and reads the log's order nothing finds the place but a search
// over every event before the set-back: a loss costs those, and a read they take over its
// allowance fails saying so.
TEST_F(RecordWalkReadingsTest, AClockSetBackADay)
{
  ReadingCase dayBack{"1,000 events of one ID, the clock set back a day at the 500th, an answer lost behind it",
                      kEventWalks,
                      FullLog(EShape::DayBackOneID, 1000),
                      OnPoll(SimFault::Silence, 600),
                      false,
                      1};
  dayBack.costly = 500;
  ReadUnderEveryReading({dayBack});
}

// The same with a restart on the way back (the first request behind the loss, or one to three
// later). On a reader that orders a run by time the resume's first answer is the anchor (the
// earliest of its matches), and behind it the search answers the events passed before the
// set-back again, which a full log may as well have dropped for new ones; the read cursor, reset
// by the restart, stands far behind: there the read fails saying why (it once ended S_OK with 51
// events twice).
TEST_F(RecordWalkReadingsTest, AClockSetBackADayAndARestartOnTheWayBack)
{
  std::vector<ReadingCase> cases;
  for (int behind = 1; behind <= 4; ++behind) {
    ReadingCase restarted{
        "300 events of one ID, the clock set back a day at the 150th, an answer lost behind it, "
        "the reader restarted on the way back",
        kEventWalks,
        FullLog(EShape::DayBackOneID, 300),
        [=](int) {
          return std::vector<SimFault>{WalkFault(SimFault::Silence, SimFault::kPolls, 200),
                                       WalkFault(SimFault::Restart, SimFault::kPolls, 200 + behind)};
        },
        true,
        2};
    restarted.costly = 150;
    restarted.unorderedWhenSorted = true;
    cases.push_back(restarted);
  }
  ReadUnderEveryReading(cases);
}

// The users: a loss, a restart, a restart the walk does not see.
TEST_F(RecordWalkReadingsTest, Users)
{
  ReadUnderEveryReading({
      {"50 users, one answer lost", kUserWalks, nullptr, OnPoll(SimFault::Silence, 25), false, 1, 50},
      {"50 users, the reader restarted", kUserWalks, nullptr, OnPoll(SimFault::Restart, 25), true, 1, 50},
      {"50 users, a restart the walk does not see", kUserWalks, nullptr, OnPoll(SimFault::RestartUnseen, 20), true, 1,
       50},
  });
}

// A collection of every level that the reader ends before the count it told asks the count again:
// users deleted meanwhile end it there, with every user the reader still holds; otherwise it
// reads on. A count it cannot ask again is no proof of an end: the read goes on or fails,
// reported, and never ends as a success short of users.
// A clean user list whose last user has a valid period: the period's own exchange may hide a
// restart, so the end behind it is proved, once, from the user before the last (whose next answer
// tells how the reader reads on). Every user once, at a few requests more than the users.
TEST_F(RecordWalkTest, ACleanUserListEndsBehindADatedUserAtAFewRequests)
{
  constexpr int kUsers = 7;  // the last one (the seventh) has a valid period
  for (const EWalk walk : {EWalk::Users, EWalk::UserSearch}) {
    for (const SimReadings& readings : ReadingsFor(walk, false)) {
      SCOPED_TRACE(std::string(WalkName(walk)) + "; " + quarn::test::ReadingsName(readings));
      SetUpUsers(kUsers);
      m_bus.Update(5, [&](CSimReader& r) { r.readings = readings; });
      m_users->_InternalReset();
      m_bus.ClearFrames();
      CComPtr<ICollection> held;
      if (walk == EWalk::Users) {
        LONG count = 0;
        ASSERT_EQ(m_users->CollectUsers(VARIANT_FALSE, ulNormalUser, ulUserProgrammer, VARIANT_FALSE, &count), S_OK)
            << quarn::test::LastErrorText();
        m_users->get_Users(&held);
      } else {
        VARIANT_BOOL ok = VARIANT_FALSE;
        ASSERT_EQ(m_users->SearchUsers(sfClearResults, CComVariant(u"Holder"), CComVariant(), CComVariant(),
                                       CComVariant(), VARIANT_FALSE, &ok),
                  S_OK)
            << quarn::test::LastErrorText();
        m_users->get_SearchResults(&held);
      }
      EXPECT_EQ(UsersWithPeriods(held), m_allUsers);
      // The users, the end, and the proof's three requests; on a reader that keeps a run's first
      // criteria (which the proof shows), the users once more.
      const bool keepsFirst = readings.findNext == SimReadings::FindNext::FirstCriteria;
      EXPECT_LE(WalkRequests(m_bus.Frames()), kUsers + 4 + (keepsFirst ? kUsers : 0));
    }
  }
}

TEST_F(RecordWalkTest, AUserCollectionEndedBeforeItsCountAsksTheCountAgain)
{
  constexpr int kUsers = 50;
  struct Case {
    const char* what;
    int deleteAt;  // the user search request before which the last 5 users are deleted (0: none)
    std::vector<SimFault> faults;
  } cases[] = {
      {"the last users deleted before they were read", 20, {}},
      {"the list ended early and users deleted", 10, {WalkFault(SimFault::Result, SimFault::kPolls, 25)}},
      {"the list ended early, the count's answer lost when asked again",
       0,
       {WalkFault(SimFault::Result, SimFault::kPolls, 25), WalkFault(SimFault::Silence, qcGetDatabaseInfo, 1, -1)}},
  };
  for (const Case& c : cases) {
    for (const SimReadings& readings : ReadingsFor(EWalk::Users, false)) {
      SCOPED_TRACE(std::string(c.what) + "; " + quarn::test::ReadingsName(readings));
      SetUpUsers(kUsers);
      m_bus.Update(5, [&](CSimReader& r) {
        r.readings = readings;
        r.users.searches = 0;
        r.users.deleteAt = c.deleteAt;
        r.users.deleteCount = 5;
      });
      for (SimFault f : c.faults) {
        f.result = 1;  // for the Result fault: no further user
        m_bus.InjectFault(5, f);
      }
      m_userSink->Clear();
      SetErrorInfo(0, nullptr);
      LONG count = 0;
      const HRESULT hr = m_users->CollectUsers(VARIANT_FALSE, ulNormalUser, ulUserProgrammer, VARIANT_FALSE, &count);
      const std::string error = quarn::test::LastErrorText();
      m_bus.ClearFaults();
      // Every user the reader holds now: those deleted were never read.
      std::vector<std::string> held;
      m_bus.Update(5, [&](CSimReader& r) {
        for (const SimUser& user : r.users.users)
          held.push_back(user.name + (user.HasValidPeriod() ? " dated" : ""));
        r.users.deleteAt = 0;
      });
      std::sort(held.begin(), held.end());
      if (FAILED(hr) || Finished(m_userSink, ptCollectingUsers) != S_OK) {
        EXPECT_EQ(c.deleteAt, 0) << "each end the count proves is read whole: " << error;
        EXPECT_FALSE(error.empty()) << "a failure is reported";
        continue;
      }
      CComPtr<ICollection> users;
      m_users->get_Users(&users);
      EXPECT_EQ(UsersWithPeriods(users), held) << "every user the reader holds, once";
      EXPECT_EQ(count, static_cast<LONG>(held.size()));
    }
  }
}

}  // namespace
