// The record walks' property checks against a model reader (tests/fuzz/FuzzRecordWalk.cpp): the
// readings of the reader's commands that their descriptions leave open, an event walk's case as
// the checks take it (built from a fuzz input or directly, as the bounded exhaustive check does),
// and the cost a planted walk adds to show that the liveness bound holds a walk to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quarn::test::walk {

// One reading of what the commands' descriptions leave open. Every property runs under each.
struct Reading {
  // A "find next" (0x80 clear) continues its run with the criteria of the run's first request
  // (else it applies its own request's criteria from where the run stopped).
  bool runCriteria = false;
  // An event search run answers its matches in time order, ties in log order (else in log order).
  bool timeOrder = false;
  // A restart that resets a search cursor leaves it at the end of the list (else at its start),
  // and the run's criteria are forgotten either way.
  bool searchResetToEnd = false;
};

// The readings of the event commands (all eight) and of the user commands (the four in log order).
std::vector<Reading> EventReadings();
std::vector<Reading> UserReadings();
// The readings the stored inputs and the random runs are held to: every reading once
// HoldToEveryReading(true), else the reader as the simulator answers by default (a "find next"
// with its own criteria, matches in log order, a reset search cursor at its start). The walk is
// not yet exact under the others; the tests that hold it to every reading are disabled until it is.
void HoldToEveryReading(bool every);
std::vector<Reading> EventReadingsHeld();
std::vector<Reading> UserReadingsHeld();
std::string NameOf(const Reading& reading);

// Kinds of fault: the answer that carries the result lost (the reader took the request); the
// request not heard; that answer corrupted (bad checksum); the reader restarts instead of
// answering and is silent, then in its boot loader, for seconds; it restarts having taken the
// request and is back within 40 ms; the request refused (not authorised); it answers from its
// boot loader (it restarted); it is silent for 3 s and hears nothing, keeping its state.
enum class EFault : std::uint8_t {
  LostAnswer,
  Unheard,
  BadChecksum,
  RestartSilent,
  RestartQuick,
  Refused,
  BootLoader,
  Silent,
  Count
};

struct Fault {
  std::size_t at = 0;  // the command it strikes (counted from 0), or the record request with recordsOnly
  EFault kind = EFault::LostAnswer;
  bool recordsOnly = false;
  // What a restart does to the cursors: the read cursor (the event log's, the users' search by
  // level) back to the oldest record, else kept; the search cursor reset (as the reading says),
  // else kept.
  bool resetRead = true;
  bool resetSearch = true;
};

struct EventRecord {
  std::uint32_t time = 0;  // seconds since 2000-01-01
  std::uint8_t id = 0;
};

struct LoggedEvent {
  std::size_t at = 0;  // logged as its run's command `at` goes out (counted from 1)
  EventRecord record;
};

// An event walk: collecting the log (run again behind the events logged between, when there are
// any) or a search from a start time to the end.
struct EventWalkCase {
  bool search = false;
  std::optional<std::uint32_t> start;
  std::vector<EventRecord> records;
  std::size_t capacity = 0;  // the log drops its oldest record beyond it; 0: never
  std::vector<Fault> faults;
  std::optional<Fault> periodic;  // one loss in every `every` commands; kind Count: each kind in turn
  std::size_t every = 0;
  std::vector<LoggedEvent> during;   // logged while the (first) read runs
  std::vector<LoggedEvent> between;  // logged after it; a collection then runs once more
  bool mustComplete = false;         // the read must succeed
  bool bounded = false;              // its requests are held to the liveness bound
};

// The liveness bound: a read of n records whose line lost `losses` requests succeeds within
//   commands <= n + kBoundConstant + kCostPerLoss * losses
// commands on the line (the log or database information and the users' valid periods counted in
// n as the user walk states).
constexpr std::size_t kBoundConstant = 8;
constexpr std::size_t kCostPerLoss = 10;

// The properties a finding names (besides the checks of the model's own plumbing).
constexpr const char* kNotExact = "not exact";
constexpr const char* kNoEnd = "never ends (cut at 40 commands a record)";
constexpr const char* kIncomplete = "failed where it must complete";
constexpr const char* kOverBound = "over the liveness bound";

// A walk planted to cost more: every loss is charged this many commands more than the walk sent.
struct Plant {
  std::size_t costPerLoss = 0;
};

// Runs the event database's walk on the case under the reading, then checks its properties;
// one that does not hold throws FuzzFinding. Returns the commands the walk sent.
std::size_t CheckEventWalk(const EventWalkCase& walkCase, const Reading& reading, const Plant& plant = {});

// The fuzz inputs of both walks (the input formats of FuzzRecordWalk and FuzzUserWalk) under one
// reading; the fuzz entries run each input under every reading.
int FuzzRecordWalkUnder(const std::uint8_t* data, std::size_t size, const Reading& reading, const Plant& plant = {});
int FuzzUserWalkUnder(const std::uint8_t* data, std::size_t size, const Reading& reading, const Plant& plant = {});

}  // namespace quarn::test::walk
