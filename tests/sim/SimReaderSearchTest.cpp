// A simulated reader's event log and user searches, driven directly (no line) in virtual time:
// each reading of what a reader may do with a "find next", with the order of a run's matches and
// with its cursors at a restart, and a full log that goes on logging.
#include "SimReaderTestSupport.h"

#include "platform/base/Time.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using quarn::sim::CSimReader;
using quarn::sim::SimEventLog;
using quarn::sim::SimReadings;
using quarn::sim::SimUser;
using quarn::test::Ask;

constexpr BYTE kNoMore = 0x01;

// SearchEventAdvanced by event range (flag 0x01), the run's first request or a "find next".
std::vector<BYTE> ByRange(BYTE low, BYTE high, bool first)
{
  return {static_cast<BYTE>(0x41 | (first ? 0x80 : 0)), low, high, 0, 0, 0, 0, 0, 0, 0, 0, 0, 15};
}

// The event IDs a reader answers to the requests, one each; 0 marks an answer of no more.
std::vector<int> Answers(CSimReader& reader, BYTE code, const std::vector<std::vector<BYTE>>& requests)
{
  std::vector<int> ids;
  for (const std::vector<BYTE>& request : requests) {
    const auto [result, data] = Ask(reader, code, request);
    ids.push_back(result == kNoMore ? 0 : result == 0 && data.size() > 4 ? data[4] : -1);
  }
  return ids;
}

// A log of plain events: (time, ID) each.
void Log(CSimReader& reader, const std::vector<std::pair<DWORD, BYTE>>& events)
{
  for (const auto& [time, id] : events)
    reader.events.Add(SimEventLog::Plain(time, id));
}

TEST(SimReaderSearch, FindNextAppliesItsOwnCriteriaOrThoseOfTheRunsFirstRequest)
{
  // Events of IDs 1, 2, 1, 3; users of cards 1 to 4 of levels 1, 2, 1, 3. The run's first
  // request asks for 1, each "find next" for 2 to 3.
  struct Case {
    SimReadings::FindNext reading;
    std::vector<int> events;
    std::vector<int> cards;
  } cases[] = {
      // From behind the first match, 2 to 3.
      {SimReadings::FindNext::OwnCriteria, {1, 2, 3, 0}, {1, 2, 4, 0}},
      // The run goes on with 1 whatever the "find next" asks.
      {SimReadings::FindNext::FirstCriteria, {1, 1, 0, 0}, {1, 3, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.reading));
    CSimReader reader(3);
    reader.readings.findNext = c.reading;
    Log(reader, {{10, 1}, {11, 2}, {12, 1}, {13, 3}});
    EXPECT_EQ(Answers(reader, qcSearchEventAdvanced,
                      {ByRange(1, 1, true), ByRange(2, 3, false), ByRange(2, 3, false), ByRange(2, 3, false)}),
              c.events);
    // The user searches alike: by level and advanced.
    for (int card = 1; card <= 4; ++card) {
      SimUser user;
      user.cardID = static_cast<std::uint64_t>(card);
      user.level = static_cast<BYTE>(card == 3 ? 1 : card == 4 ? 3 : card);
      user.name = "U" + std::to_string(card);
      reader.users.users.push_back(user);
    }
    const auto cards = [&](BYTE first, BYTE next, std::vector<std::vector<BYTE>> requests) {
      std::vector<int> got;
      for (std::size_t i = 0; i < requests.size(); ++i) {
        const auto [result, data] = Ask(reader, i == 0 ? first : next, requests[i]);
        got.push_back(result == kNoMore ? 0 : data.size() > 1 ? data[1] : -1);
      }
      return got;
    };
    EXPECT_EQ(cards(qcSearchFirstUserByLevel, qcSearchNextUserByLevel, {{0, 1, 1}, {0, 2, 3}, {0, 2, 3}, {0, 2, 3}}),
              c.cards);
    EXPECT_EQ(
        cards(qcSearchUserAdvanced, qcSearchUserAdvanced, {{0xC4, 1, 1}, {0x04, 2, 3}, {0x04, 2, 3}, {0x04, 2, 3}}),
        c.cards);
  }
  // A "find next" with no run started: its own criteria from the oldest record, or nothing.
  for (const auto reading : {SimReadings::FindNext::OwnCriteria, SimReadings::FindNext::FirstCriteria}) {
    CSimReader reader(3);
    reader.readings.findNext = reading;
    Log(reader, {{10, 1}, {11, 2}});
    EXPECT_EQ(Answers(reader, qcSearchEventAdvanced, {ByRange(2, 2, false)}),
              std::vector<int>{reading == SimReadings::FindNext::OwnCriteria ? 2 : 0});
  }
}

TEST(SimReaderSearch, ARunAnswersInTheLogsOrderOrByTime)
{
  // The clock set back after the second event; the fourth event in the same second as the second.
  const std::vector<std::pair<DWORD, BYTE>> log{{20, 1}, {10, 2}, {30, 3}, {10, 4}};
  const std::vector<std::vector<BYTE>> all{ByRange(0, 255, true), ByRange(0, 255, false), ByRange(0, 255, false),
                                           ByRange(0, 255, false), ByRange(0, 255, false)};
  struct Case {
    SimReadings::Order order;
    std::vector<int> answered;
    std::vector<int> cards;  // users of cards 30, 10, 20
  } cases[] = {
      {SimReadings::Order::Stored, {1, 2, 3, 4, 0}, {30, 10, 20, 0}},
      {SimReadings::Order::Sorted, {2, 4, 1, 3, 0}, {10, 20, 30, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.order));
    CSimReader reader(3);
    reader.readings.order = c.order;
    Log(reader, log);
    EXPECT_EQ(Answers(reader, qcSearchEventAdvanced, all), c.answered);
    // An event logged behind the run's end is found by the next "find next" in either order.
    Log(reader, {{40, 5}});
    EXPECT_EQ(Answers(reader, qcSearchEventAdvanced, {ByRange(0, 255, false)}), std::vector<int>{5});
    // ReadNextEvent reads the log's order whatever the search's.
    EXPECT_EQ(Answers(reader, qcReadNextEvent, {{1, 1}, {0, 1}}), (std::vector<int>{1, 2}));

    for (const std::uint64_t card : {30, 10, 20}) {
      SimUser user;
      user.cardID = card;
      reader.users.users.push_back(user);
    }
    std::vector<int> cards;
    for (int i = 0; i < 4; ++i) {
      const auto [result, data] = Ask(reader, qcSearchUserAdvanced, {static_cast<BYTE>(i == 0 ? 0xC4 : 0x04), 0, 15});
      cards.push_back(result == kNoMore ? 0 : data[1]);
    }
    EXPECT_EQ(cards, c.cards);
  }
}

TEST(SimReaderSearch, ARestartKeepsOrResetsEachCursorOnItsOwn)
{
  quarn::platform::ScopedVirtualClock clock;
  using AtRestart = SimReadings::AtRestart;
  for (const AtRestart read : {AtRestart::Reset, AtRestart::Kept}) {
    for (const AtRestart search : {AtRestart::Reset, AtRestart::Kept}) {
      for (const AtRestart users : {AtRestart::Reset, AtRestart::Kept}) {
        SCOPED_TRACE(std::to_string(static_cast<int>(read)) + std::to_string(static_cast<int>(search)) +
                     std::to_string(static_cast<int>(users)));
        CSimReader reader(3);
        reader.readings.readCursor = read;
        reader.readings.searchCursor = search;
        reader.readings.userCursors = users;
        Log(reader, {{10, 1}, {11, 2}, {12, 3}, {13, 4}});
        for (int card = 1; card <= 4; ++card) {
          SimUser user;
          user.cardID = static_cast<std::uint64_t>(card);
          reader.users.users.push_back(user);
        }
        ASSERT_EQ(Answers(reader, qcReadNextEvent, {{1, 1}, {0, 1}}), (std::vector<int>{1, 2}));
        ASSERT_EQ(Answers(reader, qcSearchEventAdvanced, {ByRange(0, 255, true)}), std::vector<int>{1});
        ASSERT_EQ(Ask(reader, qcSearchFirstUserByLevel, {0, 0, 15}).second.at(1), 1);
        ASSERT_EQ(Ask(reader, qcSearchUserAdvanced, {0xC4, 0, 15}).second.at(1), 1);

        EXPECT_TRUE(reader.Answer(quarn::test::Command(qcReset)).empty());
        Sleep(reader.bootMs + reader.bootloaderWindowMs);
        EXPECT_EQ(Answers(reader, qcReadNextEvent, {{0, 1}}), std::vector<int>{read == AtRestart::Kept ? 3 : 1});
        EXPECT_EQ(Answers(reader, qcSearchEventAdvanced, {ByRange(0, 255, false)}),
                  std::vector<int>{search == AtRestart::Kept ? 2 : 0});
        const int user = users == AtRestart::Kept ? 2 : 0;
        const auto [levelResult, levelData] = Ask(reader, qcSearchNextUserByLevel, {0, 0, 15});
        EXPECT_EQ(levelResult == kNoMore ? 0 : levelData.at(1), user);
        const auto [advancedResult, advancedData] = Ask(reader, qcSearchUserAdvanced, {0x04, 0, 15});
        EXPECT_EQ(advancedResult == kNoMore ? 0 : advancedData.at(1), user);
        // A run's first request starts it again whatever the restart left.
        EXPECT_EQ(Answers(reader, qcSearchEventAdvanced, {ByRange(0, 255, true)}), std::vector<int>{1});
      }
    }
  }
}

// A full log, a reader's state in use: it goes on logging and drops its oldest record, its count
// stays its capacity, and its cursors stay on the records they stood at.
TEST(SimReaderSearch, AFullLogDropsItsOldestForEachEventItLogs)
{
  for (const auto order : {SimReadings::Order::Stored, SimReadings::Order::Sorted}) {
    SCOPED_TRACE(static_cast<int>(order));
    CSimReader reader(3);
    reader.readings.order = order;
    reader.events.capacity = 4;
    Log(reader, {{10, 1}, {11, 2}, {12, 3}, {13, 4}});
    ASSERT_EQ(Answers(reader, qcReadNextEvent, {{1, 1}, {0, 1}}), (std::vector<int>{1, 2}));
    ASSERT_EQ(Answers(reader, qcSearchEventAdvanced, {ByRange(0, 255, true), ByRange(0, 255, false)}),
              (std::vector<int>{1, 2}));
    Log(reader, {{14, 5}, {15, 6}, {16, 7}});  // 1, 2 and 3 leave
    EXPECT_EQ(Ask(reader, qcGetEventLogInfo, {}).second, (std::vector<BYTE>{0, 4, 0, 4, 0}));
    // The read cursor stood at 3, which left: it reads on at the oldest record.
    EXPECT_EQ(Answers(reader, qcReadNextEvent, {{0, 1}, {0, 1}}), (std::vector<int>{4, 5}));
    EXPECT_EQ(Answers(reader, qcSearchEventAdvanced, {ByRange(0, 255, false), ByRange(0, 255, false)}),
              (std::vector<int>{4, 5}));

    // Logging while it is read: the log stays full, its newest the event logged.
    reader.events.logEvery = 2;
    reader.events.logID = 9;
    for (int i = 0; i < 10; ++i)
      Ask(reader, qcReadNextEvent, {0, 1});
    EXPECT_EQ(reader.events.records.size(), 4u);
    EXPECT_EQ(reader.events.records.back()[4], 9);
  }
  // Events logged at one moment of a read: before its third request that reads the log.
  {
    CSimReader reader(3);
    reader.events.capacity = 4;
    Log(reader, {{10, 1}, {11, 2}, {12, 3}, {13, 4}});
    reader.events.burstAt = 3;
    reader.events.burstCount = 2;
    reader.events.burstID = 9;
    EXPECT_EQ(Answers(reader, qcReadNextEvent, {{1, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}}),
              (std::vector<int>{1, 2, 3, 4, 9, 9}));
    EXPECT_EQ(reader.events.records.front()[4], 3);
    EXPECT_EQ(reader.events.records.back()[0], 15) << "a second apart behind the newest";
  }
  // Many at once (a test fills a log fast) drop as many, a log erased starts empty.
  CSimReader reader(3);
  reader.events.capacity = 100;
  reader.events.Fill(250, 0, 1, 8);
  ASSERT_EQ(reader.events.records.size(), 100u);
  EXPECT_EQ(reader.events.records.front()[0], 150);
  reader.events.AddAll({SimEventLog::Plain(300, 1), SimEventLog::Plain(300, 1)});
  EXPECT_EQ(reader.events.records.front()[0], 152);
  EXPECT_EQ(reader.events.records.back(), SimEventLog::Plain(300, 1));
  EXPECT_EQ(Ask(reader, qcEraseEventLog, {}).first, 0);
  EXPECT_EQ(Answers(reader, qcReadNextEvent, {{1, 1}}), std::vector<int>{0});
}

}  // namespace
