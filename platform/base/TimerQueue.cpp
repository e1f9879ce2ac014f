/*
 * Gives each timer a thread that sleeps until the due time, runs the callback and then either
 * rearms or goes idle. A table maps handles to shared timers; the thread holds its own share, so a
 * timer outlives its removal from the table until the thread ends. Changes and deletion go through
 * the timer's lock and wake the thread by its condition variable. Creation takes the table lock
 * while holding the timer lock, so the timer lock must never be taken while holding the table
 * lock.
 */
#include "TimerQueue.h"

#include "Sync.h"
#include "Thread.h"
#include "Time.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace {

using quarn::platform::Clock;

struct Timer {
  WAITORTIMERCALLBACK callback = nullptr;
  void* parameter = nullptr;
  std::mutex lock;
  std::condition_variable changed;
  std::uint64_t dueNs = 0;
  std::uint64_t periodNs = 0;
  // False once a one-shot timer has fired; ChangeTimerQueueTimer sets it again.
  bool armed = true;
  bool deleted = false;
  bool running = false;
  HANDLE completion = nullptr;  // signalled once the thread has left the last callback
  HANDLE thread = nullptr;
  DWORD threadId = 0;
};

struct TimerTable {
  std::mutex lock;
  std::unordered_map<HANDLE, std::shared_ptr<Timer>> timers;
};

TimerTable& Table()
{
  // Never freed, so calls made during static destruction still find a valid table.
  static auto* table = new TimerTable;
  return *table;
}

bool VirtualClockInstalled()
{
  return dynamic_cast<quarn::platform::VirtualClock*>(&Clock()) != nullptr;
}

// Carries a shared reference through CreateThread's void pointer. The new thread takes it over and
// frees the box; if no thread starts, the creator frees it.
struct ThreadStart {
  std::shared_ptr<Timer> timer;
};

DWORD TimerThread(void* arg)
{
  std::shared_ptr<Timer> timer = std::move(static_cast<ThreadStart*>(arg)->timer);
  delete static_cast<ThreadStart*>(arg);
  std::unique_lock<std::mutex> lock(timer->lock);
  while (!timer->deleted) {
    if (!timer->armed) {
      timer->changed.wait(lock);
      continue;
    }
    std::uint64_t now = Clock().NowNs();
    if (now >= timer->dueNs) {
      // The next state is settled before the callback runs, so a ChangeTimerQueueTimer call made
      // during the callback is not overwritten.
      if (timer->periodNs == 0)
        timer->armed = false;
      else
        timer->dueNs = std::max(timer->dueNs + timer->periodNs, now);
      timer->running = true;
      // The callback runs without the lock, so it can change or delete its own timer without
      // deadlocking.
      lock.unlock();
      timer->callback(timer->parameter, TRUE);
      lock.lock();
      timer->running = false;
      timer->changed.notify_all();
      continue;
    }
    auto wait = std::chrono::nanoseconds(timer->dueNs - now);
    // Time skipped by a virtual clock does not wake this wait; look again soon.
    if (VirtualClockInstalled())
      wait = std::min<std::chrono::nanoseconds>(wait, std::chrono::milliseconds(5));
    timer->changed.wait_for(lock, wait);
  }
  HANDLE completion = timer->completion;
  lock.unlock();
  if (completion)
    SetEvent(completion);
  return 0;
}

std::shared_ptr<Timer> Find(HANDLE handle, bool remove)
{
  TimerTable& table = Table();
  std::lock_guard<std::mutex> lock(table.lock);
  auto it = table.timers.find(handle);
  if (it == table.timers.end())
    return nullptr;
  auto timer = it->second;
  if (remove)
    table.timers.erase(it);
  return timer;
}

}  // namespace

BOOL CreateTimerQueueTimer(HANDLE* timerOut, HANDLE queue, WAITORTIMERCALLBACK callback, void* parameter, DWORD dueTime,
                           DWORD period, ULONG)
{
  if (!timerOut || !callback || queue) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto timer = std::make_shared<Timer>();
  timer->callback = callback;
  timer->parameter = parameter;
  timer->dueNs = Clock().NowNs() + static_cast<std::uint64_t>(dueTime) * 1000000ull;
  timer->periodNs = static_cast<std::uint64_t>(period) * 1000000ull;
  std::unique_lock<std::mutex> lock(timer->lock);  // the thread starts once the timer is complete
  auto* start = new ThreadStart{timer};
  timer->thread = CreateThread(nullptr, 0, TimerThread, start, 0, &timer->threadId);
  if (!timer->thread) {
    delete start;
    return FALSE;
  }
  // The address serves only as a table key; later calls look it up rather than dereference it.
  HANDLE handle = timer.get();
  {
    TimerTable& table = Table();
    std::lock_guard<std::mutex> tableLock(table.lock);
    table.timers.emplace(handle, timer);
  }
  *timerOut = handle;
  return TRUE;
}

BOOL ChangeTimerQueueTimer(HANDLE queue, HANDLE handle, ULONG dueTime, ULONG period)
{
  std::shared_ptr<Timer> timer = queue ? nullptr : Find(handle, false);
  if (!timer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(timer->lock);
  timer->dueNs = Clock().NowNs() + static_cast<std::uint64_t>(dueTime) * 1000000ull;
  timer->periodNs = static_cast<std::uint64_t>(period) * 1000000ull;
  timer->armed = true;
  timer->changed.notify_all();
  return TRUE;
}

BOOL DeleteTimerQueueTimer(HANDLE queue, HANDLE handle, HANDLE completionEvent)
{
  std::shared_ptr<Timer> timer = queue ? nullptr : Find(handle, true);
  if (!timer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  bool running;
  {
    std::lock_guard<std::mutex> lock(timer->lock);
    // An idle or waiting thread leaves its loop on this flag; a running callback is allowed to
    // finish first.
    timer->deleted = true;
    // INVALID_HANDLE_VALUE is a request to wait, not an event, so it must not be stored for
    // SetEvent.
    if (completionEvent != INVALID_HANDLE_VALUE)
      timer->completion = completionEvent;
    running = timer->running;
    timer->changed.notify_all();
  }
  HANDLE thread = timer->thread;
  BOOL result = TRUE;
  if (completionEvent == INVALID_HANDLE_VALUE) {
    // From the timer's own callback the thread ends once the callback returns.
    if (GetCurrentThreadId() != timer->threadId)
      WaitForSingleObject(thread, INFINITE);
  } else if (!completionEvent && running) {
    // The timer is deleted even though FALSE is returned; the error only says that its callback is
    // still running.
    SetLastError(ERROR_IO_PENDING);
    result = FALSE;
  }
  // Closing the handle does not stop the thread, which holds its own reference to its kernel
  // object.
  CloseHandle(thread);
  return result;
}

std::size_t quarn::platform::TimerQueueTimerCount()
{
  TimerTable& table = Table();
  std::lock_guard<std::mutex> lock(table.lock);
  return table.timers.size();
}
