#include "platform/base/Time.h"

#include <gtest/gtest.h>

#include <chrono>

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
  for (int attempt = 0; attempt < 2; ++attempt) Sleep(1100);
  ASSERT_TRUE(QueryPerformanceCounter(&counterEnd));
  ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
  auto real = std::chrono::steady_clock::now() - realStart;

  EXPECT_LT(real, std::chrono::milliseconds(500));
  EXPECT_GE(GetTickCount() - tickStart, 2200u);
  EXPECT_GE((counterEnd.QuadPart - counterStart.QuadPart) * 1000 / frequency.QuadPart, 2200);
  EXPECT_GE(virtualTime.clock().SkippedNs(), 2200000000ull);
}

TEST(Time, TickCountIsTheLow32BitsAndWraps)
{
  ScopedVirtualClock virtualTime;
  // Move to just before the next 2^32 ms boundary, then across it.
  ULONGLONG now = GetTickCount64();
  ULONGLONG toBoundary = (0x100000000ull - (now & 0xFFFFFFFFull)) - 5;
  virtualTime.clock().Advance(toBoundary * 1000000ull);
  DWORD before = GetTickCount();
  Sleep(10);
  DWORD after = GetTickCount();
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
      EXPECT_EQ(&Clock(), &inner.clock());
    }
    EXPECT_EQ(&Clock(), &outer.clock());
  }
  EXPECT_EQ(&Clock(), real);
  auto start = std::chrono::steady_clock::now();
  Sleep(20);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

}  // namespace
