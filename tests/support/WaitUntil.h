// Waiting in a test for a state that another thread reaches (a worker's end, a thread blocked
// on a lock, the bus at rest): the test looks again every millisecond, and real time bounds
// only a hang, so no verdict depends on how quickly the machine runs.
#pragma once

#include <chrono>
#include <thread>

namespace quarn::test {

// Waits until `done` answers true; false only after a minute (a hang).
template <class Pred>
bool WaitUntil(Pred done)
{
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace quarn::test
