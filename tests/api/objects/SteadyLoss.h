// Losses a line repeats for as long as a read runs, and the log shapes that make a record
// walk's place hard to prove: shared by the record walk's tests and the collect benchmarks.
#pragma once

#include "SimBus.h"
#include "SimReaderEvents.h"

#include "platform/base/Types.h"

#include <initializer_list>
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
// clock set back by setBack seconds halfway.
enum class EShape { Plain, SameSecond, Identical, SetBack };
inline constexpr EShape kShapes[] = {EShape::Plain, EShape::SameSecond, EShape::Identical, EShape::SetBack};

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
  }
  return "";
}

inline std::vector<quarn::sim::SimEventRecord> ShapedLog(EShape shape, int n, DWORD setBack)
{
  std::vector<quarn::sim::SimEventRecord> log;
  DWORD time = 8766u * 86400u;  // 2024-01-01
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
    }
    log.push_back(quarn::sim::SimEventLog::Plain(time, id));
  }
  return log;
}

}  // namespace quarn::test
