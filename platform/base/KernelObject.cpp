/*
 * Keeps the table of open handles and puts threads to sleep until objects are signalled. One
 * process-wide lock guards the table, the signal states and the waiter lists. A wait looks at its
 * objects and, if they do not end it, lists its Waiter with each and sleeps; Set wakes the listed
 * waiters, which look again for themselves. OpenHandle and CloseOpenHandle take the lock, so they
 * must not be called with it held.
 */
#include "KernelObject.h"

#include "WaitPump.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <unordered_set>

namespace quarn::platform::detail {
namespace {

std::unordered_set<HANDLE>& OpenHandles()
{
  static auto* handles = new std::unordered_set<HANDLE>;
  return *handles;
}

}  // namespace

std::mutex& WaitLock()
{
  static auto* lock = new std::mutex;
  return *lock;
}

// Wakes every waiter, though an auto-reset event suits only one: the first to get the lock
// acquires it, and the others find it reset and sleep on.
void KernelObject::NotifyWaiters()
{
  for (Waiter* w : m_waiters)
    w->cv.notify_one();
}

void KernelObject::RemoveWaiter(Waiter* w)
{
  auto it = std::find(m_waiters.begin(), m_waiters.end(), w);
  if (it != m_waiters.end())
    m_waiters.erase(it);
}

void KernelObject::Release()
{
  if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
    delete this;
}

void EventObject::Set()
{
  m_signalled = true;
  NotifyWaiters();
}

void EventObject::Reset()
{
  m_signalled = false;
}

HANDLE OpenHandle(KernelObject* object)
{
  std::lock_guard<std::mutex> lk(WaitLock());
  OpenHandles().insert(static_cast<HANDLE>(object));
  return static_cast<HANDLE>(object);
}

KernelObject* ReferenceHandle(HANDLE handle)
{
  if (!handle || handle == INVALID_HANDLE_VALUE || !OpenHandles().count(handle))
    return nullptr;
  auto* object = static_cast<KernelObject*>(handle);
  object->AddRef();
  return object;
}

bool CloseOpenHandle(HANDLE handle)
{
  {
    std::lock_guard<std::mutex> lk(WaitLock());
    if (!handle || !OpenHandles().erase(handle))
      return false;
  }
  // Outside the lock, since this may delete the object; a thread still waiting holds its own
  // reference.
  static_cast<KernelObject*>(handle)->Release();
  return true;
}

DWORD WaitOn(std::unique_lock<std::mutex>& lock, KernelObject* const* objects, DWORD count, bool waitAll,
             DWORD milliseconds)
{
  using clock = std::chrono::steady_clock;
  // Fixed once, so that early wakes and time spent in the pump do not lengthen the wait.
  std::optional<clock::time_point> deadline;
  if (milliseconds != INFINITE)
    deadline = clock::now() + std::chrono::milliseconds(milliseconds);

  IWaitPump* pump = GetThreadWaitPump();
  KernelObject* pumpEvent = nullptr;
  if (pump) {
    // The pump may create its event on first use, which takes the wait lock.
    lock.unlock();
    HANDLE workEvent = pump->WorkEvent();
    lock.lock();
    pumpEvent = ReferenceHandle(workEvent);
  }
  Waiter waiter;
  DWORD result = WAIT_TIMEOUT;
  for (;;) {
    if (waitAll) {
      bool all = count > 0 && std::all_of(objects, objects + count, [](KernelObject* o) { return o->IsSignalled(); });
      if (all) {
        for (DWORD i = 0; i < count; ++i)
          objects[i]->Acquire();
        result = WAIT_OBJECT_0;
        break;
      }
    } else {
      DWORD i = 0;
      while (i < count && !objects[i]->IsSignalled())
        ++i;
      if (i < count) {
        objects[i]->Acquire();
        result = WAIT_OBJECT_0 + i;
        break;
      }
    }
    if (pumpEvent && pumpEvent->IsSignalled()) {
      // Acquired before pumping, so that an auto-reset event set while Pump runs stays signalled
      // for another round.
      pumpEvent->Acquire();
      lock.unlock();
      pump->Pump();
      lock.lock();
      continue;
    }
    if (deadline && clock::now() >= *deadline)
      break;

    // The lock is held from the look at the objects until the wait gives it up, so no Set can slip
    // between.
    for (DWORD i = 0; i < count; ++i)
      objects[i]->AddWaiter(&waiter);
    if (pumpEvent)
      pumpEvent->AddWaiter(&waiter);
    if (deadline)
      waiter.cv.wait_until(lock, *deadline);
    else
      waiter.cv.wait(lock);
    for (DWORD i = 0; i < count; ++i)
      objects[i]->RemoveWaiter(&waiter);
    if (pumpEvent)
      pumpEvent->RemoveWaiter(&waiter);
  }
  // Locks again because the caller expects to hold the lock on return.
  if (pumpEvent) {
    lock.unlock();
    pumpEvent->Release();
    lock.lock();
  }
  return result;
}

}  // namespace quarn::platform::detail
