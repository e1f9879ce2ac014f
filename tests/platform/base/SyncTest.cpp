/*
 * Exercises events, waits, critical sections, thread joins and interlocked arithmetic with real
 * threads and the real clock. Waits with a zero timeout probe an object's state, and because a
 * successful wait resets an auto-reset event, the order of the probes matters. The pump cases
 * install a TestPump on the test thread, have a second thread post work to it and then block, so
 * the blocking call itself has to run that work.
 */
#include "platform/base/Sync.h"
#include "platform/base/Thread.h"

#include "TestPump.h"

#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// Owns the handle, so it is closed even when a failed ASSERT leaves the test early.
struct Event {
  HANDLE h;
  Event(bool manual, bool initial) : h(CreateEventW(nullptr, manual, initial, nullptr)) {}
  ~Event() { CloseHandle(h); }
};

TEST(Sync, ManualAndAutoResetEvents)
{
  Event manual(true, false), autoReset(false, true);
  EXPECT_EQ(WaitForSingleObject(manual.h, 0), WAIT_TIMEOUT);
  SetEvent(manual.h);
  EXPECT_EQ(WaitForSingleObject(manual.h, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual.h, 0), WAIT_OBJECT_0);  // stays signalled
  ResetEvent(manual.h);
  EXPECT_EQ(WaitForSingleObject(manual.h, 0), WAIT_TIMEOUT);

  EXPECT_EQ(WaitForSingleObject(autoReset.h, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(autoReset.h, 0), WAIT_TIMEOUT);  // the wait consumed it
}

TEST(Sync, TimedWaitTimesOutOnTheRealClock)
{
  Event e(true, false);
  // Only the lower bound is checked, since a busy machine may wake the thread late.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForSingleObject(e.h, 50), WAIT_TIMEOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

TEST(Sync, WaitWakesWhenAnotherThreadSignals)
{
  // If the signal comes before the wait starts, the auto-reset event stays signalled and the wait
  // still succeeds.
  Event e(false, false);
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    SetEvent(e.h);
  });
  EXPECT_EQ(WaitForSingleObject(e.h, 5000), WAIT_OBJECT_0);
  setter.join();
}

TEST(Sync, WaitForMultipleObjects)
{
  Event a(false, false), b(false, false);
  HANDLE both[] = {a.h, b.h};
  SetEvent(b.h);
  // The result carries the index of the signalled handle: b is entry 1. The wait also resets b,
  // which the wait-all below relies on.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);

  // Wait-all takes every object at once or none: a signalled a stays signalled while b is not.
  SetEvent(a.h);
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 10), WAIT_TIMEOUT);
  // Besides proving that the failed wait left a alone, this consumes the signal, so a must be set
  // again.
  EXPECT_EQ(WaitForSingleObject(a.h, 0), WAIT_OBJECT_0);
  SetEvent(a.h);
  SetEvent(b.h);
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_TIMEOUT);
}

TEST(Sync, BadHandlesFailInsteadOfCrashing)
{
  // A raw handle instead of Event, whose destructor would close it once more.
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(CloseHandle(e));
  EXPECT_FALSE(CloseHandle(e));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_FAILED);
  EXPECT_FALSE(SetEvent(e));
  EXPECT_EQ(WaitForMultipleObjects(0, nullptr, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, u"Global\\named"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST(Sync, CriticalSectionIsRecursiveAndExclusive)
{
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EnterCriticalSection(&cs);
  std::atomic<BOOL> otherGot{TRUE};
  // The attempt needs its own thread: on the owning thread it would succeed by recursion.
  std::thread([&] { otherGot = TryEnterCriticalSection(&cs); }).join();
  EXPECT_FALSE(otherGot);
  LeaveCriticalSection(&cs);
  std::thread([&] { otherGot = TryEnterCriticalSection(&cs); }).join();
  EXPECT_FALSE(otherGot);  // still held once
  // A thread that enters meanwhile is counted as waiting until it gets in.
  const int waitersBefore = quarn::platform::CriticalSectionWaiters();
  std::atomic<bool> entered{false};
  std::thread waiter([&] {
    quarn::platform::CritSecLock lock(cs);
    entered = true;
  });
  // Waiting for the count, not for a fixed time, makes sure the waiter has reached the lock before
  // entered is checked.
  ASSERT_TRUE(quarn::test::WaitUntil([&] { return quarn::platform::CriticalSectionWaiters() == waitersBefore + 1; }));
  EXPECT_FALSE(entered);
  LeaveCriticalSection(&cs);
  waiter.join();
  EXPECT_TRUE(entered);
  EXPECT_EQ(quarn::platform::CriticalSectionWaiters(), waitersBefore);

  // Unprotected read-modify-write under contention: any lost update shows.
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        quarn::platform::CritSecLock lock(cs);
        long v = counter;
        counter = v + 1;
      }
    });
  for (auto& t : threads)
    t.join();
  // 4 threads times 20000 rounds. Two threads that read the same v would both store v + 1 and lose
  // one.
  EXPECT_EQ(counter, 80000);
  DeleteCriticalSection(&cs);
}

// The waiting thread serves its pump: work queued to it runs and can end the wait.
TEST(Sync, WaitOnAThreadWithAPumpRunsThePumpsWork)
{
  TestPump pump;
  // Declared after the pump, so the previous pump is restored before this one is destroyed.
  ScopedPump installed(pump);
  Event done(true, false);
  DWORD ranOn = 0;
  std::thread other([&] {
    pump.Post([&] {
      // Runs on the test thread inside its wait, so ranOn needs no lock.
      ranOn = GetCurrentThreadId();
      SetEvent(done.h);
    });
  });
  EXPECT_EQ(WaitForSingleObject(done.h, 5000), WAIT_OBJECT_0);
  other.join();
  EXPECT_EQ(ranOn, GetCurrentThreadId());
  EXPECT_EQ(pump.pumped, 1);
}

// A contended lock on a pumping thread: the owner needs work done on the waiting thread
// before it lets go. Without the pump this deadlocks.
TEST(Sync, ContendedCriticalSectionServesThePump)
{
  TestPump pump;
  ScopedPump installed(pump);
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  Event owned(true, false), workDone(true, false);
  std::thread owner([&] {
    EnterCriticalSection(&cs);
    SetEvent(owned.h);
    pump.Post([&] { SetEvent(workDone.h); });
    WaitForSingleObject(workDone.h, INFINITE);
    LeaveCriticalSection(&cs);
  });
  // Entering before the owner holds the section could succeed at once, with no contention to test.
  ASSERT_EQ(WaitForSingleObject(owned.h, 5000), WAIT_OBJECT_0);
  EnterCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  owner.join();
  EXPECT_EQ(pump.pumped, 1);
  DeleteCriticalSection(&cs);
}

TEST(Sync, ThreadJoinServesThePump)
{
  TestPump pump;
  ScopedPump installed(pump);
  // Passed by pointer because a thread procedure cannot capture; it must outlive the thread.
  struct Context {
    TestPump* pump;
    HANDLE done;
  } ctx{&pump, CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](void* p) -> DWORD {
        auto* c = static_cast<Context*>(p);
        c->pump->Post([c] { SetEvent(c->done); });
        // 7 reports that the inner wait succeeded, which takes the posted work to run during the
        // join.
        return WaitForSingleObject(c->done, INFINITE) == WAIT_OBJECT_0 ? 7 : 1;
      },
      &ctx, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 7u);
  CloseHandle(thread);
  CloseHandle(ctx.done);
}

TEST(Sync, Interlocked)
{
  // Increment and decrement return the new value, the exchange functions the old one.
  LONG v = 5;
  EXPECT_EQ(InterlockedIncrement(&v), 6);
  EXPECT_EQ(InterlockedDecrement(&v), 5);
  EXPECT_EQ(InterlockedExchange(&v, 9), 5);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 8), 9);  // no match: unchanged
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 9), 9);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(InterlockedExchangeAdd(&v, 4), 1);
  EXPECT_EQ(v, 5);
}

}  // namespace
