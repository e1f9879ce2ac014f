// Internal: the kernel objects behind this layer's HANDLEs and the one wait mechanism
// that events, threads and contended critical sections share.
#pragma once

#include "Types.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace quarn::platform::detail {

// One blocked thread; objects it waits on notify its condition variable.
struct Waiter {
  std::condition_variable cv;
};

// The lock that guards every object's signal state and waiter list.
std::mutex& WaitLock();

class KernelObject {
public:
  virtual ~KernelObject() = default;

  // Under WaitLock().
  virtual bool IsSignalled() const { return false; }
  // Takes a signalled object for the waiter that it wakes (resets an auto-reset event).
  virtual void Acquire() {}
  void NotifyWaiters();
  void AddWaiter(Waiter* w) { m_waiters.push_back(w); }
  void RemoveWaiter(Waiter* w);

  void AddRef() { m_refs.fetch_add(1, std::memory_order_relaxed); }
  void Release();

private:
  std::atomic<int> m_refs{1};
  std::vector<Waiter*> m_waiters;
};

class EventObject final : public KernelObject {
public:
  EventObject(bool manualReset, bool signalled) : m_manual(manualReset), m_signalled(signalled) {}
  bool IsSignalled() const override { return m_signalled; }
  void Acquire() override
  {
    if (!m_manual)
      m_signalled = false;
  }
  void Set();    // under WaitLock()
  void Reset();  // under WaitLock()

private:
  bool m_manual;
  bool m_signalled;
};

// Makes a new object (holding one reference) known as an open handle.
HANDLE OpenHandle(KernelObject* object);
// The object of an open handle with one more reference, or null. Under WaitLock().
KernelObject* ReferenceHandle(HANDLE handle);
// Forgets an open handle and releases its reference; false when it was not open.
bool CloseOpenHandle(HANDLE handle);

// Waits, serving the calling thread's wait pump, until one (or, with waitAll, every)
// object is signalled, then acquires it (them). Returns its index, or WAIT_TIMEOUT.
// The caller holds `lock` (on WaitLock()) and references to the objects.
DWORD WaitOn(std::unique_lock<std::mutex>& lock, KernelObject* const* objects, DWORD count, bool waitAll,
             DWORD milliseconds);

}  // namespace quarn::platform::detail
