/*
 * Checks timer-queue timers: periodic and one-shot firing, deletion in its different forms, and
 * due times under a virtual clock. Most tests pass a Counter to Count, which records the call and
 * sets an event; the test waits for that event and then deletes the timer. The last argument of
 * DeleteTimerQueueTimer picks the form: INVALID_HANDLE_VALUE waits for a running callback, nullptr
 * returns at once, and an event handle is signalled when the callback has ended. The callback
 * holds a bare pointer, so its Counter must outlive the last call.
 */
#include "platform/base/Sync.h"
#include "platform/base/Time.h"
#include "platform/base/TimerQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

struct Counter {
  std::atomic<int> calls{0};
  std::atomic<bool> inside{false};
  std::atomic<bool> overlapped{false};
  int pauseMs = 0;
  // Auto-reset: a successful wait consumes the signal, so the next wait needs a further call of
  // the callback.
  HANDLE reached = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ~Counter() { CloseHandle(reached); }
};

void Count(void* p, BOOLEAN)
{
  auto* c = static_cast<Counter*>(p);
  // exchange sets the flag and returns its old value in one step, so of two calls entering
  // together one is sure to see true.
  if (c->inside.exchange(true))
    c->overlapped = true;
  ++c->calls;
  // Set before the pause, so the waiting test wakes while the callback is still inside; the
  // deletion tests depend on this.
  SetEvent(c->reached);
  if (c->pauseMs)
    std::this_thread::sleep_for(std::chrono::milliseconds(c->pauseMs));
  c->inside = false;
}

TEST(TimerQueue, PeriodicTimerFiresUntilDeleted)
{
  Counter c;
  HANDLE timer = nullptr;
  // The count is compared with this starting value, so timers that already exist do not matter.
  const std::size_t timers = quarn::platform::TimerQueueTimerCount();
  ASSERT_TRUE(CreateTimerQueueTimer(&timer, nullptr, Count, &c, 0, 5, WT_EXECUTEDEFAULT));
  EXPECT_EQ(quarn::platform::TimerQueueTimerCount(), timers + 1);
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(WaitForSingleObject(c.reached, 5000), WAIT_OBJECT_0);
  ASSERT_TRUE(DeleteTimerQueueTimer(nullptr, timer, INVALID_HANDLE_VALUE));
  // Gone, and its thread has ended: no call can follow.
  EXPECT_EQ(quarn::platform::TimerQueueTimerCount(), timers);
  EXPECT_FALSE(c.inside);
  EXPECT_FALSE(c.overlapped);
}

TEST(TimerQueue, DeletionWaitsForARunningCallback)
{
  Counter c;
  c.pauseMs = 100;
  HANDLE timer = nullptr;
  // Due time 0 and period 0: the timer fires at once and only once, which is why calls must be
  // exactly 1 below.
  ASSERT_TRUE(CreateTimerQueueTimer(&timer, nullptr, Count, &c, 0, 0, 0));
  ASSERT_EQ(WaitForSingleObject(c.reached, 5000), WAIT_OBJECT_0);
  ASSERT_TRUE(DeleteTimerQueueTimer(nullptr, timer, INVALID_HANDLE_VALUE));
  EXPECT_FALSE(c.inside);  // the callback had finished before the deletion returned
  EXPECT_EQ(c.calls, 1);
}

TEST(TimerQueue, DeletionWithoutWaitingReportsARunningCallback)
{
  Counter c;
  c.pauseMs = 100;
  HANDLE timer = nullptr, done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(CreateTimerQueueTimer(&timer, nullptr, Count, &c, 0, 0, 0));
  ASSERT_EQ(WaitForSingleObject(c.reached, 5000), WAIT_OBJECT_0);
  // FALSE with ERROR_IO_PENDING says that the callback is still running, not that the timer was
  // kept.
  EXPECT_FALSE(DeleteTimerQueueTimer(nullptr, timer, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  // This form of deletion offers nothing to wait for, so the test polls until the callback is done
  // with c.
  while (c.inside)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));

  Counter d;
  d.pauseMs = 50;
  ASSERT_TRUE(CreateTimerQueueTimer(&timer, nullptr, Count, &d, 0, 0, 0));
  ASSERT_EQ(WaitForSingleObject(d.reached, 5000), WAIT_OBJECT_0);
  EXPECT_TRUE(DeleteTimerQueueTimer(nullptr, timer, done));
  EXPECT_EQ(WaitForSingleObject(done, 5000), WAIT_OBJECT_0);  // signalled once the callback ended
  EXPECT_FALSE(d.inside);
  CloseHandle(done);
}

struct SelfDeleting {
  HANDLE timer = nullptr;
  BOOL result = FALSE;
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ~SelfDeleting() { CloseHandle(done); }
};

TEST(TimerQueue, DeletingFromTheOwnCallbackDoesNotDeadlock)
{
  SelfDeleting s;
  ASSERT_TRUE(CreateTimerQueueTimer(
      &s.timer, nullptr,
      [](void* p, BOOLEAN) {
        auto* self = static_cast<SelfDeleting*>(p);
        // Runs inside the timer's own callback, where waiting for that callback to end would be
        // waiting for itself. The result is stored before the event is set, so the test reads it
        // only after the wait.
        self->result = DeleteTimerQueueTimer(nullptr, self->timer, INVALID_HANDLE_VALUE);
        SetEvent(self->done);
      },
      &s, 0, 10, 0));
  ASSERT_EQ(WaitForSingleObject(s.done, 5000), WAIT_OBJECT_0);
  EXPECT_TRUE(s.result);
  EXPECT_FALSE(DeleteTimerQueueTimer(nullptr, s.timer, INVALID_HANDLE_VALUE));  // already gone
}

TEST(TimerQueue, SkippedVirtualTimeMakesATimerDue)
{
  quarn::platform::ScopedVirtualClock virtualTime;
  Counter c;
  HANDLE timer = nullptr;
  ASSERT_TRUE(CreateTimerQueueTimer(&timer, nullptr, Count, &c, 60000, 0, 0));
  // One minute is still to go, so a short wait must time out; the virtual Sleep below then skips
  // that minute.
  EXPECT_EQ(WaitForSingleObject(c.reached, 30), WAIT_TIMEOUT);
  Sleep(60000);
  EXPECT_EQ(WaitForSingleObject(c.reached, 5000), WAIT_OBJECT_0);
  // A one-shot timer that has fired still exists until it is deleted, so this succeeds.
  EXPECT_TRUE(DeleteTimerQueueTimer(nullptr, timer, INVALID_HANDLE_VALUE));
}

}  // namespace
