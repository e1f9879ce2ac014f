// Losses a line repeats for as long as a read runs, the log shapes that make a record walk's
// place hard to prove, and the readings a reader may make of its searches and cursors: shared by
// the record walk's tests and the collect benchmarks.
#pragma once

#include "SimBus.h"
#include "SimReaderEvents.h"
#include "SimSearchRun.h"

#include "platform/base/Types.h"

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace quarn::test {

// The kinds of a loss: the record's answer to a poll lost; the request not heard; the reader
// silent to a request and both its polls; the record's answer corrupted; the reader restarted
// instead of answering a poll.
enum class ELoss { LostAnswer, Unheard, Silent, BadChecksum, Restart };
inline constexpr ELoss kLosses[] = {ELoss::LostAnswer, ELoss::Unheard, ELoss::Silent, ELoss::BadChecksum,
                                    ELoss::Restart};

inline const char* LossName(ELoss loss)
{
  switch (loss) {
  case ELoss::LostAnswer:
    return "the record's answer lost";
  case ELoss::Unheard:
    return "the request not heard";
  case ELoss::Silent:
    return "the reader silent to a request and its polls";
  case ELoss::BadChecksum:
    return "the record's answer corrupted";
  case ELoss::Restart:
    return "the reader restarted";
  }
  return "";
}

// One loss in `every` of a kind; request: the code of the read's own request (the losses that
// strike requests count those, the others count polls).
inline quarn::sim::SimFault SteadyLoss(ELoss loss, int request, int every)
{
  using quarn::sim::SimFault;
  SimFault f;
  f.count = -1;
  f.every = every;
  f.only = SimFault::kPolls;
  switch (loss) {
  case ELoss::LostAnswer:
    f.kind = SimFault::Silence;
    break;
  case ELoss::Unheard:
    f.kind = SimFault::Deaf;
    f.only = request;
    break;
  case ELoss::Silent:
    f.kind = SimFault::Silence;
    f.only = request;
    f.run = 3;
    break;
  case ELoss::BadChecksum:
    f.kind = SimFault::BadChecksum;
    break;
  case ELoss::Restart:
    f.kind = SimFault::Restart;
    break;
  }
  return f;
}

// One loss in `every` of a kind on a read whose requests are of several commands (a user list
// read on by the advanced search after a loss): the losses that strike requests strike each of
// the commands one in `every`, the others the polls.
inline std::vector<quarn::sim::SimFault> SteadyLosses(ELoss loss, std::initializer_list<int> requests, int every)
{
  std::vector<quarn::sim::SimFault> faults;
  for (int request : requests) {
    faults.push_back(SteadyLoss(loss, request, every));
    if (faults.back().only == quarn::sim::SimFault::kPolls)
      break;
  }
  return faults;
}

// Logs 37 s apart on average, event IDs cycling through 61: one event a time (plain); three in
// each second (same-second runs); byte-identical pairs (a card shown twice in one second); the
// clock set back by setBack seconds halfway; runs of 1 to 20 identical events, each in one
// second (an input alarm logged again and again); one event ID only, the clock set back by a day
// halfway (a door's log after a clock reset).
enum class EShape { Plain, SameSecond, Identical, SetBack, IdenticalRuns, DayBackOneID };
inline constexpr EShape kShapes[] = {EShape::Plain,   EShape::SameSecond,    EShape::Identical,
                                     EShape::SetBack, EShape::IdenticalRuns, EShape::DayBackOneID};

inline const char* ShapeName(EShape shape)
{
  switch (shape) {
  case EShape::Plain:
    return "plain";
  case EShape::SameSecond:
    return "same-second runs";
  case EShape::Identical:
    return "identical neighbours";
  case EShape::SetBack:
    return "clock set back";
  case EShape::IdenticalRuns:
    return "runs of up to 20 identical events";
  case EShape::DayBackOneID:
    return "one event ID, the clock set back a day";
  }
  return "";
}

inline constexpr DWORD kShapedLogStart = 8766u * 86400u;  // 2024-01-01

inline std::vector<quarn::sim::SimEventRecord> ShapedLog(EShape shape, int n, DWORD setBack)
{
  std::vector<quarn::sim::SimEventRecord> log;
  DWORD time = kShapedLogStart;
  int run = 0, left = 0;  // IdenticalRuns: the run's number and the events it has still to log
  for (int i = 0; i < n; ++i) {
    BYTE id = static_cast<BYTE>(i % 61);
    switch (shape) {
    case EShape::Plain:
      time += 37;
      break;
    case EShape::SameSecond:
      time += i % 3 == 0 ? 111 : 0;
      break;
    case EShape::Identical:
      time += i % 2 == 0 ? 74 : 0;
      id = static_cast<BYTE>((i / 2) % 61);
      break;
    case EShape::SetBack:
      time = i == n / 2 ? time - setBack : time + 37;
      break;
    case EShape::IdenticalRuns:
      if (left == 0) {
        ++run;
        left = run % 20 + 1;
        time += 37 * static_cast<DWORD>(left);
      }
      --left;
      id = static_cast<BYTE>(run % 61);
      break;
    case EShape::DayBackOneID:
      time = i == n / 2 ? time - 86400 : time + 37;
      id = 8;
      break;
    }
    log.push_back(quarn::sim::SimEventLog::Plain(time, id));
  }
  return log;
}

// Makes log the reader's whole log, full: its capacity is its count (a reader in use), so each
// event it logs drops its oldest. The cursors start again.
inline void SetFullLog(quarn::sim::SimEventLog& events, std::vector<quarn::sim::SimEventRecord> log)
{
  events.capacity = log.size();
  events.records = std::move(log);
  events.dropped = 0;
  events.readCursor = 0;
  events.search = quarn::sim::SimSearchRun{};
}

// Every combination of the readers' readings (SimSearchRun.h) a read can meet: what a "find
// next" applies and the order of a run's matches always; what a restart keeps of each cursor the
// read uses (the read cursor, the event search's, the user searches') where the reader restarts.
// The sanitizer trees, which check threads and memory rather than the walk's logic, take the
// simulator's default reading alone.
inline std::vector<quarn::sim::SimReadings> ReaderReadings(bool restarts, bool readCursor, bool searchCursor,
                                                           bool userCursors)
{
  using quarn::sim::SimReadings;
  using AtRestart = SimReadings::AtRestart;
  std::vector<SimReadings> all;
  for (const auto findNext : {SimReadings::FindNext::OwnCriteria, SimReadings::FindNext::FirstCriteria})
    for (const auto order : {SimReadings::Order::Stored, SimReadings::Order::Sorted})
      for (const auto read : {AtRestart::Reset, AtRestart::Kept})
        for (const auto search : {AtRestart::Reset, AtRestart::Kept})
          for (const auto users : {AtRestart::Reset, AtRestart::Kept}) {
            if ((read == AtRestart::Kept && !(restarts && readCursor)) ||
                (search == AtRestart::Kept && !(restarts && searchCursor)) ||
                (users == AtRestart::Kept && !(restarts && userCursors)))
              continue;
            all.push_back({findNext, order, read, search, users});
          }
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  all.resize(1);
#endif
  return all;
}

inline std::string ReadingsName(const quarn::sim::SimReadings& r)
{
  using quarn::sim::SimReadings;
  const auto kept = [](SimReadings::AtRestart at) { return at == SimReadings::AtRestart::Kept ? "kept" : "reset"; };
  return std::string("find next: ") +
         (r.findNext == SimReadings::FindNext::OwnCriteria ? "own criteria" : "the first request's criteria") +
         ", order: " + (r.order == SimReadings::Order::Stored ? "stored" : "sorted") +
         ", at a restart the read cursor " + kept(r.readCursor) + ", the event search " + kept(r.searchCursor) +
         ", the user searches " + kept(r.userCursors);
}

}  // namespace quarn::test
