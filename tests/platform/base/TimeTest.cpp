/*
 * Checks Sleep, the tick count and the performance counter against the virtual clock that can
 * stand in for the real one. While a ScopedVirtualClock lives, a pause moves these clocks on by
 * its full length but blocks only briefly; when it is destroyed, the clock before it returns. Real
 * time is measured with std::chrono::steady_clock, which the swap does not touch.
 */
#include "platform/base/Time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using quarn::platform::Clock;
using quarn::platform::ScopedVirtualClock;

namespace {

TEST(Time, RetryPausesRunInVirtualTime)
{
  ScopedVirtualClock virtualTime;
  auto realStart = std::chrono::steady_clock::now();
  DWORD tickStart = GetTickCount();
  LARGE_INTEGER counterStart, counterEnd, frequency;
  ASSERT_TRUE(QueryPerformanceCounter(&counterStart));
  for (int attempt = 0; attempt < 2; ++attempt)
    Sleep(1100);
  ASSERT_TRUE(QueryPerformanceCounter(&counterEnd));
  ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
  auto real = std::chrono::steady_clock::now() - realStart;

  EXPECT_LT(real, std::chrono::milliseconds(500));
  EXPECT_GE(GetTickCount() - tickStart, 2200u);
  // Multiplying by 1000 before dividing by the frequency keeps the milliseconds that integer
  // division would drop.
  EXPECT_GE((counterEnd.QuadPart - counterStart.QuadPart) * 1000 / frequency.QuadPart, 2200);
  EXPECT_GE(virtualTime.clock().SkippedNs(), 2200000000ull);
}

TEST(Time, AVirtualPauseStillLetsTheProcessorGo)
{
  // A loop that polls for another thread's work turns once per real millisecond at most
  // (each pause sleeps a sixty-fourth of itself, up to a millisecond), not as often as the
  // processor allows.
  ScopedVirtualClock virtualTime;
  std::atomic<bool> done{false};
  const auto start = std::chrono::steady_clock::now();
  std::thread worker([&] {
    // Sleeps in real time, so the virtual pauses of the polling loop cannot shorten the wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    done = true;
  });
  long turns = 0;
  while (!done) {
    Sleep(250);
    ++turns;
  }
  worker.join();
  const auto realMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  // A sixty-fourth of 250 ms is about 3.9 ms, capped at 1 ms, so 30 real milliseconds allow about
  // 30 turns. The extra 1 covers the fraction that duration_cast cuts off.
  EXPECT_LE(turns, realMs.count() + 1);
  EXPECT_GE(virtualTime.clock().SkippedNs(), static_cast<std::uint64_t>(turns) * 250'000'000ull);

  // Shorter pauses sleep in proportion.
  struct Case {
    DWORD ms;
    std::chrono::microseconds least;
  };
  // 640 / 64 = 10 ms is capped at 1000 microseconds; 32 / 64 = 0.5 ms stays under the cap.
  for (const Case& c : {Case{640, std::chrono::microseconds(1000)}, Case{32, std::chrono::microseconds(500)}}) {
    const auto before = std::chrono::steady_clock::now();
    Sleep(c.ms);
    const auto slept = std::chrono::steady_clock::now() - before;
    EXPECT_GE(slept, c.least) << c.ms;
  }
}

TEST(Time, TickCountIsTheLow32BitsAndWraps)
{
  ScopedVirtualClock virtualTime;
  // Move to just before the next 2^32 ms boundary, then across it.
  ULONGLONG now = GetTickCount64();
  // Stops 5 ms short of the wrap: with low bits 0xFFFFFF00, 0x100 - 5 = 251 ms remain, which leads
  // to 0xFFFFFFFB.
  ULONGLONG toBoundary = (0x100000000ull - (now & 0xFFFFFFFFull)) - 5;
  virtualTime.clock().Advance(toBoundary * 1000000ull);
  DWORD before = GetTickCount();
  Sleep(10);
  DWORD after = GetTickCount();
  // From 0xFFFFFFFB the 10 ms pause leads to 5. The wide bounds leave room for real time that
  // passes between the calls.
  EXPECT_GT(before, 0xFFFFFF00u);
  EXPECT_LT(after, 0x100u);
  EXPECT_GE(static_cast<DWORD>(after - before), 10u);  // unsigned differences survive the wrap
  EXPECT_EQ(after, static_cast<DWORD>(GetTickCount64()));
}

TEST(Time, ScopedClockRestoresThePreviousClock)
{
  quarn::platform::IClock* real = &Clock();
  {
    ScopedVirtualClock outer;
    {
      ScopedVirtualClock inner;
      // Addresses are compared because the clock in force must be this very object, not one that
      // shows the same time.
      EXPECT_EQ(&Clock(), &inner.clock());
    }
    EXPECT_EQ(&Clock(), &outer.clock());
  }
  EXPECT_EQ(&Clock(), real);
  auto start = std::chrono::steady_clock::now();
  // With the real clock back, the pause blocks for its full length again.
  Sleep(20);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

}  // namespace
