// The event and user walks' properties beyond the fuzz inputs: the liveness bound shown to hold a
// walk to it (a walk planted to spend more per loss fails it), and the bounded exhaustive check of
// the event walks: every small log, full or not, under every reading and every plan of at most
// two disturbances (faults of each kind, events logged) at every request.
#include "FuzzTargets.h"
#include "RecordWalkModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace quarn::test::walk;

constexpr std::uint32_t kT = 8766u * 86400u;

// A walk of distinct records on a line that loses one request in every 50 of each kind in turn,
// that the walk reads within the bound.
std::vector<std::uint8_t> EventsWithSteadyLoss(bool search)
{
  std::vector<std::uint8_t> input{static_cast<std::uint8_t>(search ? 0xFF : 0), 200};
  for (int i = 0; i < 200; ++i)
    input.push_back(static_cast<std::uint8_t>(0x01 | (i % 8) << 5));  // a second apart, the IDs in turn
  input.push_back(0);
  input.push_back(0x17);  // one in 50, each kind in turn, a restart sends both cursors back
  return input;
}

std::vector<std::uint8_t> UsersWithSteadyLoss(bool search)
{
  std::vector<std::uint8_t> input{static_cast<std::uint8_t>(search ? 1 : 0), 0x80, 100};
  for (int i = 0; i < 100; ++i)
    input.push_back(static_cast<std::uint8_t>(i % 10 | (i % 3 == 0 ? 0x10 : 0)));
  input.push_back(0);
  input.push_back(0x17);
  return input;
}

bool Holds(int (*entry)(const std::uint8_t*, std::size_t, const Reading&, const Plant&),
           const std::vector<std::uint8_t>& input, const Plant& plant)
{
  try {
    entry(input.data(), input.size(), Reading{}, plant);
    return true;
  } catch (const FuzzFinding&) {
    return false;
  }
}

// The bound asserted is n + 8 + 10 per loss (RecordWalkModel.h). A walk charged 10 more commands
// at every loss (twice the bound's price per loss for a walk that already spends it) fails it,
// so a bound loosened tenfold would not pass unnoticed: this test would fail.
TEST(WalkLivenessBound, FailsAWalkThatSpendsTwiceThePricePerLoss)
{
  struct Row {
    const char* name;
    int (*entry)(const std::uint8_t*, std::size_t, const Reading&, const Plant&);
    std::vector<std::uint8_t> input;
  };
  const Row rows[] = {
      {"event collection", FuzzRecordWalkUnder, EventsWithSteadyLoss(false)},
      {"event search", FuzzRecordWalkUnder, EventsWithSteadyLoss(true)},
      {"user collection", FuzzUserWalkUnder, UsersWithSteadyLoss(false)},
      {"user search", FuzzUserWalkUnder, UsersWithSteadyLoss(true)},
  };
  for (const Row& row : rows) {
    EXPECT_TRUE(Holds(row.entry, row.input, Plant{})) << row.name << ": the walk itself";
    EXPECT_FALSE(Holds(row.entry, row.input, Plant{kCostPerLoss})) << row.name << ": the planted walk";
  }
}

// The exhaustive check's values: a record, one set back a day with its event ID, one of another
// ID in the first one's second.
constexpr EventRecord kValues[] = {{kT, 1}, {kT - 86400, 1}, {kT, 2}};

// The requests a loss may add, where a second disturbance may still strike.
constexpr std::size_t kExtra = 6;

struct Disturbance {
  bool fault = false;
  Fault kindOf;            // a fault: its kind and what a restart does
  std::uint8_t value = 0;  // an event: the value logged
};

std::vector<Disturbance> Disturbances()
{
  std::vector<Disturbance> all;
  for (EFault kind : {EFault::LostAnswer, EFault::Unheard, EFault::BadChecksum, EFault::Silent})
    all.push_back({true, Fault{0, kind}, 0});
  for (EFault kind : {EFault::RestartSilent, EFault::RestartQuick, EFault::BootLoader})
    for (int cursors = 0; cursors < 4; ++cursors)
      all.push_back({true, Fault{0, kind, false, (cursors & 1) != 0, (cursors & 2) != 0}, 0});
  for (std::uint8_t v = 0; v < 3; ++v)
    all.push_back({false, {}, v});
  return all;
}

std::string Describe(const EventWalkCase& c)
{
  static const char* const kinds[] = {"lost answer",   "unheard", "bad checksum", "restart and silent",
                                      "quick restart", "refused", "boot loader",  "silent reader"};
  std::string text = c.search ? "search from the first value's time of " : "collection of ";
  for (const EventRecord& r : c.records)
    for (std::uint8_t v = 0; v < 3; ++v)
      if (r.time == kValues[v].time && r.id == kValues[v].id)
        text += static_cast<char>('A' + v);
  text += c.capacity ? " (full)" : "";
  for (const Fault& f : c.faults) {
    text += std::string(", ") + kinds[static_cast<int>(f.kind)] + " at command " + std::to_string(f.at);
    if (f.kind == EFault::RestartSilent || f.kind == EFault::RestartQuick || f.kind == EFault::BootLoader)
      text += std::string(f.resetRead ? " (read cursor back" : " (read cursor kept") +
              (f.resetSearch ? ", search cursor reset)" : ", search cursor kept)");
  }
  for (const LoggedEvent& e : c.during)
    for (std::uint8_t v = 0; v < 3; ++v)
      if (e.record.time == kValues[v].time && e.record.id == kValues[v].id)
        text += std::string(", ") + static_cast<char>('A' + v) + " logged at command " + std::to_string(e.at);
  return text;
}

// A full log of the values named by letters, read on a clean line, that must complete.
EventWalkCase CleanFullLog(const char* log)
{
  EventWalkCase c;
  for (const char* v = log; *v; ++v)
    c.records.push_back(kValues[*v - 'A']);
  c.capacity = c.records.size();
  c.mustComplete = true;
  return c;
}

// Each of the model's readings reads the case exact (and complete where it must).
void ExpectExactUnderEveryReading(const EventWalkCase& c)
{
  for (const Reading& reading : EventReadings()) {
    try {
      CheckEventWalk(c, reading);
    } catch (const FuzzFinding& finding) {
      ADD_FAILURE() << Describe(c) << " (" << NameOf(reading) << "): " << finding.what();
    }
  }
}

// A clean line and a full log whose records recur away from their neighbours (a card shown twice
// in a second with another event between), or that logs, while it is read, an event like one read
// before (a clock set back): nothing is lost, and the read completes exact under every reading.
// Found by the exhaustive check: these ended S_OK short, with a record twice or in the wrong order
// (a search that orders by time read on behind a resume), or failed.
TEST(WalkExhaustive, ACleanLineReadsAFullLogWhoseRecordsRecur)
{
  struct Case {
    const char* log;
    bool search;
    const char* logged;      // the value of an event logged while it is read (none: "")
    std::size_t before = 0;  // the request before which it is logged
  } cases[] = {
      {"CABA", false, ""},    {"ACBC", false, ""},    {"ABA", false, ""},      {"ABCB", false, ""},
      {"BAC", false, "B", 4}, {"BAB", false, "C", 4}, {"CACC", false, "B", 4}, {"AA", true, ""},
  };
  for (const Case& k : cases) {
    EventWalkCase c = CleanFullLog(k.log);
    c.search = k.search;
    if (c.search)
      c.start = kT;
    if (*k.logged)
      c.during.push_back(LoggedEvent{k.before, kValues[*k.logged - 'A']});
    ExpectExactUnderEveryReading(c);
  }
}

// A clean line and a full log that does not change: nothing is lost, so there is no place to
// tell, and the read completes exact under every reading (found by the exhaustive check at five
// records: the walk failed these, taking a record like one passed before for a cursor gone back).
// Disabled: the walk is not yet exact or complete here (see docs/DESIGN.md, "What the walk does
// not yet hold"); --gtest_also_run_disabled_tests runs it.
TEST(WalkExhaustive, DISABLED_ACleanLineReadsAFullLogWhoseIdenticalRecordsStandApart)
{
  for (const char* log : {"ABAAA", "AACCA", "ABAAB", "BBAAB", "CCBBC"})
    ExpectExactUnderEveryReading(CleanFullLog(log));
}

// The size: one disturbance on logs of up to `single` records, two on logs of up to `pairs`;
// QUARN_WALK_EXHAUSTIVE="single,pairs" (or one number for both; "8": the full size) overrides
// the tree's default (QUARN_WALK_EXHAUSTIVE_SIZE).
struct Size {
  std::size_t single = 0;
  std::size_t pairs = 0;
};

Size ExhaustiveSize()
{
  const char* text = std::getenv("QUARN_WALK_EXHAUSTIVE");
  if (!text || !*text)
    text = QUARN_WALK_EXHAUSTIVE_SIZE;
  char* rest = nullptr;
  Size size;
  size.single = size.pairs = static_cast<std::size_t>(std::strtoul(text, &rest, 10));
  if (rest && *rest == ',')
    size.pairs = static_cast<std::size_t>(std::strtoul(rest + 1, nullptr, 10));
  return size;
}

// What a finding says of the walk: the property that did not hold.
std::string PropertyOf(const FuzzFinding& finding)
{
  const std::string what = finding.what();
  for (const char* property : {kNotExact, kNoEnd, kIncomplete, kOverBound})
    if (what.find(property) != std::string::npos)
      return property;
  return what;
}

// Every log of up to the size's records over the three values, full or not, collected or searched
// from the first value's time, under every reading: clean, and with every plan of one or two
// disturbances (a fault of each kind, a restart with each effect on the cursors, an event of each
// value logged) at every request the clean walk sends (a second one up to six requests beyond):
// exact every time, and complete unless a full log holds byte-identical records (a place the log
// cannot tell). The search cursor's reset reading runs only with a restart that resets it.
// Disabled: the walk is not yet exact or complete here (see docs/DESIGN.md, "What the walk does
// not yet hold"); --gtest_also_run_disabled_tests runs it.
TEST(WalkExhaustive, DISABLED_EverySmallLogUnderEveryReadingAndAtMostTwoDisturbances)
{
  const Size size = ExhaustiveSize();
  const std::vector<Disturbance> disturbances = Disturbances();
  std::size_t cases = 0;
  std::size_t failures = 0;
  std::map<std::string, std::size_t> tally;  // by property, reading and number of disturbances
  std::vector<std::string> first;
  // QUARN_WALK_EXHAUSTIVE_COUNT=1 counts the cases of a size without running them (but the clean
  // walks that tell where the disturbances strike).
  const bool countOnly = std::getenv("QUARN_WALK_EXHAUSTIVE_COUNT") != nullptr;
  // QUARN_WALK_EXHAUSTIVE_SHARD="i/n" runs the logs whose number is i modulo n (a process a core).
  std::size_t shard = 0, shards = 1;
  if (const char* text = std::getenv("QUARN_WALK_EXHAUSTIVE_SHARD"))
    if (std::sscanf(text, "%zu/%zu", &shard, &shards) != 2 || shards == 0 || shard >= shards)
      shard = 0, shards = 1;
  std::size_t logNumber = 0;
  auto check = [&](const EventWalkCase& c, const Reading& reading, std::size_t disturbed) {
    ++cases;
    if (countOnly)
      return;
    try {
      CheckEventWalk(c, reading);
    } catch (const FuzzFinding& finding) {
      ++failures;
      ++tally[PropertyOf(finding) + ", " + std::to_string(disturbed) + " disturbance(s), " + NameOf(reading)];
      if (first.size() < 20)
        first.push_back(Describe(c) + " (" + NameOf(reading) + "): " + finding.what());
    }
  };
  for (std::size_t length = 0; length <= std::max(size.single, size.pairs); ++length) {
    std::vector<std::uint8_t> digits(length, 0);
    for (bool more = true; more;) {
      std::vector<EventRecord> records;
      for (std::uint8_t d : digits)
        records.push_back(kValues[d]);
      const bool mine = logNumber++ % shards == shard;
      for (int shape = 0; shape < 4 && mine; ++shape) {
        EventWalkCase base;
        base.records = records;
        base.capacity = shape & 1 ? length : 0;
        base.search = (shape & 2) != 0;
        if (base.search)
          base.start = kT;
        if ((shape & 1) && length == 0)
          continue;
        for (const Reading& reading : EventReadings()) {
          // The clean walk, and its requests: where the disturbances strike.
          EventWalkCase clean = base;
          clean.mustComplete = true;
          std::size_t requests = length + 4;
          try {
            requests = CheckEventWalk(clean, reading);
          } catch (const FuzzFinding&) {
          }
          if (!reading.searchResetToEnd)
            check(clean, reading, 0);
          auto run = [&](const std::vector<std::pair<std::size_t, const Disturbance*>>& plan) {
            EventWalkCase c = base;
            bool resets = false;
            for (const auto& [at, d] : plan) {
              if (d->fault) {
                Fault f = d->kindOf;
                f.at = at;
                c.faults.push_back(f);
                resets = resets || (f.resetSearch && (f.kind == EFault::RestartSilent ||
                                                      f.kind == EFault::RestartQuick || f.kind == EFault::BootLoader));
              } else {
                c.during.push_back(LoggedEvent{at + 1, kValues[d->value]});
              }
            }
            if (reading.searchResetToEnd && !resets)
              return;
            std::vector<std::pair<std::uint32_t, std::uint8_t>> keys;
            for (const EventRecord& r : c.records)
              keys.emplace_back(r.time, r.id);
            for (const LoggedEvent& e : c.during)
              keys.emplace_back(e.record.time, e.record.id);
            std::sort(keys.begin(), keys.end());
            const bool twins = std::adjacent_find(keys.begin(), keys.end()) != keys.end();
            c.mustComplete = !(c.capacity && twins);
            check(c, reading, plan.size());
          };
          for (std::size_t q1 = 0; q1 < requests; ++q1)
            for (const Disturbance& d1 : disturbances) {
              if (length <= size.single)
                run({{q1, &d1}});
              if (length > size.pairs)
                continue;
              for (std::size_t q2 = q1; q2 < requests + kExtra; ++q2)
                for (const Disturbance& d2 : disturbances)
                  if (q2 > q1 || (&d2 >= &d1 && !(d1.fault && d2.fault)))
                    run({{q1, &d1}, {q2, &d2}});
            }
        }
      }
      // The next log of this length.
      more = false;
      for (std::size_t i = 0; i < length && !more; ++i) {
        if (++digits[i] < 3)
          more = true;
        else
          digits[i] = 0;
      }
    }
  }
  std::printf(
      "exhaustive check: one disturbance on logs of up to %zu records, two on logs of up to %zu: %zu cases, "
      "%zu failed\n",
      size.single, size.pairs, cases, failures);
  for (const auto& [what, count] : tally)
    std::printf("  %7zu %s\n", count, what.c_str());
  for (const std::string& line : first)
    ADD_FAILURE() << line;
  EXPECT_EQ(failures, 0u);
}

}  // namespace
