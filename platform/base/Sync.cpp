/*
 * Implements critical sections, events, waits and interlocked operations over the handle table and
 * wait lock of KernelObject. Entering a free critical section needs only its atomic owner; a
 * thread that finds it held spins briefly, then sleeps until the leaving thread wakes it. Event
 * calls and waits turn handles into referenced objects under the wait lock and release them after
 * unlocking. Errors go to a value kept for each thread.
 */
#include "Sync.h"

#include "KernelObject.h"
#include "Thread.h"
#include "WaitPump.h"

#include <atomic>

using namespace quarn::platform::detail;

namespace {

thread_local DWORD t_lastError = 0;
std::atomic<int> g_criticalSectionWaiters{0};

// A recursive lock: an uncontended enter or leave is one atomic operation; a contended
// enter blocks through the shared wait mechanism so it can serve the thread's wait pump.
class CriticalSection final : public KernelObject {
public:
  // Thread id of the holder; 0 means free, so no thread may have the id 0.
  std::atomic<DWORD> owner{0};
  LONG recursion = 0;
  // Threads past the spin; LeaveCriticalSection skips the wait lock while it is 0.
  std::atomic<int> contended{0};

  bool TryTake(DWORD me)
  {
    DWORD expected = 0;
    return owner.compare_exchange_strong(expected, me, std::memory_order_seq_cst);
  }
};

CriticalSection* Impl(CRITICAL_SECTION* cs)
{
  return static_cast<CriticalSection*>(cs->impl);
}

void EnterContended(CriticalSection* impl, DWORD me)
{
  for (int spin = 0; spin < 64; ++spin) {
    if (impl->TryTake(me))
      return;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  // Raised before the next TryTake, while LeaveCriticalSection clears owner before reading it. So
  // either this thread finds the section free or the leaver sees the count and notifies; a weaker
  // memory order could lose the wake-up.
  impl->contended.fetch_add(1, std::memory_order_seq_cst);
  ++g_criticalSectionWaiters;
  quarn::platform::IWaitPump* pump = quarn::platform::GetThreadWaitPump();
  // Asked for before locking, as the pump may create the event here and OpenHandle takes the same
  // lock.
  HANDLE workEvent = pump ? pump->WorkEvent() : nullptr;
  std::unique_lock<std::mutex> lock(WaitLock());
  KernelObject* pumpEvent = workEvent ? ReferenceHandle(workEvent) : nullptr;
  Waiter waiter;
  // A wake is only a hint: a thread that never slept may take the section first, and this one then
  // waits again.
  while (!impl->TryTake(me)) {
    if (pumpEvent && pumpEvent->IsSignalled()) {
      pumpEvent->Acquire();
      lock.unlock();
      pump->Pump();
      lock.lock();
      continue;
    }
    impl->AddWaiter(&waiter);
    if (pumpEvent)
      pumpEvent->AddWaiter(&waiter);
    waiter.cv.wait(lock);
    impl->RemoveWaiter(&waiter);
    if (pumpEvent)
      pumpEvent->RemoveWaiter(&waiter);
  }
  impl->contended.fetch_sub(1, std::memory_order_seq_cst);
  --g_criticalSectionWaiters;
  lock.unlock();
  if (pumpEvent)
    pumpEvent->Release();
}

// Call under the wait lock. A handle to another kind of object gives null and its new reference is
// given back; that is never the last one, as the open handle keeps its own.
EventObject* ReferenceEvent(HANDLE handle)
{
  KernelObject* object = ReferenceHandle(handle);
  auto* event = dynamic_cast<EventObject*>(object);
  if (!event && object)
    object->Release();
  return event;
}

BOOL ChangeEvent(HANDLE handle, bool set)
{
  std::unique_lock<std::mutex> lock(WaitLock());
  EventObject* event = ReferenceEvent(handle);
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (set)
    event->Set();
  else
    event->Reset();
  lock.unlock();
  event->Release();
  return TRUE;
}

}  // namespace

void InitializeCriticalSection(CRITICAL_SECTION* cs)
{
  cs->impl = new CriticalSection;
}

BOOL InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION* cs, DWORD)
{
  InitializeCriticalSection(cs);
  return TRUE;
}

void EnterCriticalSection(CRITICAL_SECTION* cs)
{
  CriticalSection* impl = Impl(cs);
  DWORD me = GetCurrentThreadId();
  // Relaxed is enough: only this thread stores its own id, so a match cannot be stale.
  if (impl->owner.load(std::memory_order_relaxed) == me) {
    ++impl->recursion;
    return;
  }
  if (!impl->TryTake(me))
    EnterContended(impl, me);
  impl->recursion = 1;
}

BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs)
{
  CriticalSection* impl = Impl(cs);
  DWORD me = GetCurrentThreadId();
  if (impl->owner.load(std::memory_order_relaxed) == me) {
    ++impl->recursion;
    return TRUE;
  }
  if (!impl->TryTake(me))
    return FALSE;
  impl->recursion = 1;
  return TRUE;
}

void LeaveCriticalSection(CRITICAL_SECTION* cs)
{
  CriticalSection* impl = Impl(cs);
  // Each enter needs its own leave by the holder: after two enters the first leave takes recursion
  // from 2 to 1 and the section stays held.
  if (--impl->recursion > 0)
    return;
  impl->owner.store(0, std::memory_order_seq_cst);
  if (impl->contended.load(std::memory_order_seq_cst) > 0) {
    std::lock_guard<std::mutex> lock(WaitLock());
    impl->NotifyWaiters();
  }
}

void DeleteCriticalSection(CRITICAL_SECTION* cs)
{
  if (cs->impl)
    Impl(cs)->Release();
  cs->impl = nullptr;
}

HANDLE CreateEventW(void*, BOOL manualReset, BOOL initialState, LPCWSTR name)
{
  if (name) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  return OpenHandle(new EventObject(manualReset != FALSE, initialState != FALSE));
}

BOOL SetEvent(HANDLE event)
{
  return ChangeEvent(event, true);
}

BOOL ResetEvent(HANDLE event)
{
  return ChangeEvent(event, false);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds)
{
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  KernelObject* objects[MAXIMUM_WAIT_OBJECTS];
  std::unique_lock<std::mutex> lock(WaitLock());
  DWORD referenced = 0;
  // Stops at the first handle that is not open: with a bad third of four, referenced is 2, no wait
  // takes place and just those two are released below.
  for (; referenced < count; ++referenced) {
    objects[referenced] = ReferenceHandle(handles[referenced]);
    if (!objects[referenced])
      break;
  }
  DWORD result = WAIT_FAILED;
  if (referenced == count)
    result = WaitOn(lock, objects, count, waitAll != FALSE, milliseconds);
  lock.unlock();
  for (DWORD i = 0; i < referenced; ++i)
    objects[i]->Release();
  if (result == WAIT_FAILED)
    SetLastError(ERROR_INVALID_HANDLE);
  return result;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
  return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

BOOL CloseHandle(HANDLE handle)
{
  if (!CloseOpenHandle(handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

DWORD GetLastError()
{
  return t_lastError;
}

void SetLastError(DWORD error)
{
  t_lastError = error;
}

LONG InterlockedIncrement(LONG volatile* value)
{
  return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST);
}

LONG InterlockedDecrement(LONG volatile* value)
{
  return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST);
}

LONG InterlockedExchange(LONG volatile* target, LONG value)
{
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand)
{
  // On failure the builtin writes the value found into comparand, so either way it ends as the old
  // value: a target of 7 with comparand 5 stays 7 and 7 is returned.
  __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}

LONG InterlockedExchangeAdd(LONG volatile* target, LONG value)
{
  // Returns the value before the addition, whereas InterlockedIncrement returns the one after.
  return __atomic_fetch_add(target, value, __ATOMIC_SEQ_CST);
}

int quarn::platform::CriticalSectionWaiters()
{
  return g_criticalSectionWaiters.load();
}
