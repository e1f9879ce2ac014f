// How a simulated reader reads what the readers' documentation leaves open about its searches and
// cursors, one switch per behaviour (the tests set them; the default is the simulator's first
// choice), and the state of a search run that both the event log and the user table keep.
#pragma once

#include "platform/base/Types.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace quarn::sim {

struct SimReadings {
  // What a "find next" (a search request without its first-request flag) looks for: the
  // criteria it carries, from where the run stands; or the criteria of the run's first request,
  // whatever it carries (and nothing when no first request started a run).
  enum class FindNext { OwnCriteria, FirstCriteria };
  // The order in which a run answers its matches: as stored (the log's order; the user table's)
  // or sorted (events by their time, users by card ID and type; ties in the stored order).
  enum class Order { Stored, Sorted };
  // What a restart does to a cursor: starts it again (the read cursor at the oldest record; a
  // search run is gone and a "find next" finds nothing it had passed), or keeps it.
  enum class AtRestart { Reset, Kept };

  FindNext findNext = FindNext::OwnCriteria;
  Order order = Order::Stored;
  AtRestart readCursor = AtRestart::Reset;    // ReadNextEvent's
  AtRestart searchCursor = AtRestart::Reset;  // SearchEventAdvanced's run
  AtRestart userCursors = AtRestart::Reset;   // the user searches' runs (by level and advanced)
};

// A search run: the payload of the request that started it and the place of the last record it
// looked at, by the key of the run's order (none: before the first record).
struct SimSearchRun {
  using Key = std::pair<std::uint64_t, std::uint64_t>;
  bool started = false;
  std::vector<BYTE> first;
  std::optional<Key> after;

  void Start(const std::vector<BYTE>& payload)
  {
    started = true;
    first = payload;
    after.reset();
  }

  // The index of the next of n records that matches, in the order of keyOf(index) behind the
  // place, looking from index `from` on; when keysRise the keys grow with the index and the
  // first match found is the next. The run's place moves to the match; without one, behind
  // every record (those logged later are still found) and nullopt.
  template <class KeyOf, class Matches>
  std::optional<std::size_t> Next(std::size_t n, std::size_t from, bool keysRise, KeyOf keyOf, Matches matches)
  {
    std::optional<std::size_t> found;
    Key foundKey{};
    for (std::size_t i = from; i < n; ++i) {
      const Key key = keyOf(i);
      if ((after && key <= *after) || (found && key >= foundKey) || !matches(i))
        continue;
      found = i;
      foundKey = key;
      if (keysRise)
        break;
    }
    if (found)
      after = foundKey;
    else
      StandBehind(n, keyOf);
    return found;
  }

  // Moves the place behind every one of n records.
  template <class KeyOf>
  void StandBehind(std::size_t n, KeyOf keyOf)
  {
    for (std::size_t i = 0; i < n; ++i)
      if (!after || keyOf(i) > *after)
        after = keyOf(i);
  }

  // A restart that resets the run: it is gone, and a "find next" of its own criteria looks only
  // at records stored since.
  template <class KeyOf>
  void Lose(std::size_t n, KeyOf keyOf)
  {
    started = false;
    first.clear();
    StandBehind(n, keyOf);
  }
};

}  // namespace quarn::sim
