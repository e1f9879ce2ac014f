/*
 * Keeps each thread's apartment state and carries calls from other threads to a single-threaded
 * apartment's own thread. A caller queues a CallItem, signals the work event and waits on a pooled
 * completion event; Pump, run by base-layer waits or RunQueuedCalls, takes items one by one,
 * stores each result and signals back. CoInitializeEx creates the apartment and installs it as the
 * thread's pump; the last CoUninitialize closes it. One mutex guards the queue, stubs, callback
 * and closed flag.
 */
#include "Apartment.h"
#include "GlobalInterfaceTable.h"

#include "platform/base/Sync.h"
#include "platform/base/Thread.h"

#include <thread>

namespace quarn::com {

namespace {

struct ThreadState {
  ApartmentType type = ApartmentType::None;
  ULONG initCount = 0;
  std::shared_ptr<CApartment> sta;
  ~ThreadState();
};

thread_local ThreadState t_state;

// Completion events of the calls this thread waits for; nested calls (a call served while
// waiting makes a call of its own) each take another.
struct EventPool {
  // Events in the pool are unsignalled: they are auto-reset and come back either after a wait
  // consumed the signal or after Enqueue refused the item. A leftover signal would end a later
  // wait too early.
  std::vector<HANDLE> free;
  ~EventPool()
  {
    for (HANDLE h : free)
      CloseHandle(h);
  }
  HANDLE Take()
  {
    if (free.empty())
      return CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE h = free.back();
    free.pop_back();
    return h;
  }
  void Give(HANDLE h) { free.push_back(h); }
};

thread_local EventPool t_events;

}  // namespace

// Creates and ends apartments for CoInitializeEx / CoUninitialize.
struct ApartmentControl {
  static std::shared_ptr<CApartment> Create() { return std::shared_ptr<CApartment>(new CApartment()); }
  static void Close(CApartment& apt) { apt.Close(); }
  static void Install(CApartment& apt) { apt.m_previousPump = quarn::platform::SetThreadWaitPump(&apt); }
  static void Uninstall(CApartment& apt) { quarn::platform::SetThreadWaitPump(apt.m_previousPump); }
};

// A thread that ends without its last CoUninitialize still ends its apartment: the calls
// queued for it fail instead of waiting forever.
ThreadState::~ThreadState()
{
  if (sta)
    ApartmentControl::Close(*sta);
}

CApartment::CApartment() : m_threadId(GetCurrentThreadId()), m_workEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr))
{
}

CApartment::~CApartment()
{
  if (m_workEvent)
    CloseHandle(m_workEvent);
}

std::shared_ptr<CApartment> CApartment::Current()
{
  return t_state.sta;
}

bool CApartment::IsCurrentThread() const
{
  return GetCurrentThreadId() == m_threadId;
}

bool CApartment::IsClosed() const
{
  std::lock_guard lock(m_mutex);
  return m_closed;
}

// The closed test and the push share one lock with Close, so an item is either refused or seen by
// Close. After unlocking, item must not be touched: Pump may already have deleted it.
bool CApartment::Enqueue(CallItem* item)
{
  WorkQueuedCallback callback;
  void* context;
  {
    std::lock_guard lock(m_mutex);
    if (m_closed)
      return false;
    m_queue.push_back(item);
    callback = m_callback;
    context = m_callbackContext;
  }
  SetEvent(m_workEvent);
  if (callback)
    callback(context);
  return true;
}

// The queue holds a raw pointer to an item on the caller's stack, so the wait has no timeout:
// returning early would leave that pointer dangling.
HRESULT CApartment::CallAndWait(CallItem& item)
{
  item.done = t_events.Take();
  if (!item.done)
    return E_OUTOFMEMORY;
  if (!Enqueue(&item)) {
    t_events.Give(item.done);
    return RPC_E_DISCONNECTED;
  }
  // On an STA thread this wait serves the thread's own queue meanwhile.
  WaitForSingleObject(item.done, INFINITE);
  t_events.Give(item.done);
  return item.result;
}

// A null done marks posted work, which the queue owns once accepted: Pump or Close deletes it.
bool CApartment::Post(std::function<void()> fn)
{
  auto* item = new CallItem;
  item->posted = std::move(fn);
  if (!Enqueue(item)) {
    delete item;
    return false;
  }
  return true;
}

void CApartment::Pump()
{
  if (!IsCurrentThread())
    return;
  while (true) {
    CallItem* item;
    {
      std::lock_guard lock(m_mutex);
      if (m_queue.empty())
        return;
      // Popped before it runs, and run unlocked, because a call that blocks re-enters Pump: while
      // A waits, the nested Pump can take B but not A again.
      item = m_queue.front();
      m_queue.pop_front();
    }
    if (!item->done) {
      try {
        item->posted();
      } catch (...) {
      }
      delete item;
      continue;
    }
    HRESULT hr;
    try {
      hr = item->run(item->fn);
    } catch (...) {
      hr = RPC_E_SERVERFAULT;  // nothing may throw across a call; never into the caller
    }
    item->result = hr;
    // The result must be stored before this; once signalled, the caller may return and its item is
    // gone.
    SetEvent(item->done);
  }
}

void CApartment::Close()
{
  std::deque<CallItem*> pending;
  std::vector<std::shared_ptr<Stub>> stubs;
  {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    pending.swap(m_queue);
    stubs.swap(m_stubs);
    m_callback = nullptr;
  }
  for (CallItem* item : pending) {
    if (!item->done) {
      delete item;
      continue;
    }
    item->result = RPC_E_DISCONNECTED;
    SetEvent(item->done);
  }
  // Runs unlocked, since a Release may lead back to RemoveStub. Clearing target first means that a
  // stub still held elsewhere shows null and is not released twice.
  for (const std::shared_ptr<Stub>& stub : stubs)
    if (IUnknown* target = std::exchange(stub->target, nullptr))
      target->Release();
}

// There is no AddRef: the stub takes over one reference, which Close releases. On a closed
// apartment the stub has a null target and the reference stays with the caller.
std::shared_ptr<CApartment::Stub> CApartment::AddStub(IUnknown* target)
{
  auto stub = std::make_shared<Stub>();
  stub->target = target;
  std::lock_guard lock(m_mutex);
  if (m_closed) {
    stub->target = nullptr;
    return stub;
  }
  m_stubs.push_back(stub);
  return stub;
}

void CApartment::RemoveStub(const std::shared_ptr<Stub>& stub)
{
  std::lock_guard lock(m_mutex);
  for (auto it = m_stubs.begin(); it != m_stubs.end(); ++it)
    if (*it == stub) {
      *it = std::move(m_stubs.back());
      m_stubs.pop_back();
      return;
    }
}

void CApartment::SetWorkQueuedCallback(WorkQueuedCallback callback, void* context)
{
  bool queued;
  {
    std::lock_guard lock(m_mutex);
    m_callback = callback;
    m_callbackContext = context;
    // Calls queued before the callback was set would otherwise go unannounced. Three of them give
    // one callback, as one Pump drains the queue.
    queued = !m_queue.empty();
  }
  if (callback && queued)
    callback(context);
}

ApartmentType CurrentApartmentType()
{
  return t_state.type;
}

HRESULT SetWorkQueuedCallback(WorkQueuedCallback callback, void* context)
{
  if (!t_state.sta)
    return E_UNEXPECTED;
  t_state.sta->SetWorkQueuedCallback(callback, context);
  return S_OK;
}

void RunQueuedCalls()
{
  if (t_state.sta)
    t_state.sta->Pump();
}

}  // namespace quarn::com

using quarn::com::ApartmentControl;
using quarn::com::ApartmentType;
using quarn::com::t_state;

HRESULT CoInitializeEx(void* reserved, DWORD coinit)
{
  if (reserved)
    return E_INVALIDARG;
  ApartmentType wanted = (coinit & COINIT_APARTMENTTHREADED) ? ApartmentType::SingleThreaded
                                                             : ApartmentType::MultiThreaded;
  if (t_state.type != ApartmentType::None) {
    if (t_state.type != wanted)
      return RPC_E_CHANGED_MODE;
    ++t_state.initCount;
    return S_FALSE;
  }
  quarn::com::InstallApartmentActivation();
  quarn::com::RegisterGlobalInterfaceTableClass();
  if (wanted == ApartmentType::SingleThreaded) {
    auto apt = ApartmentControl::Create();
    if (!apt->WorkEvent())
      return E_OUTOFMEMORY;
    ApartmentControl::Install(*apt);
    t_state.sta = std::move(apt);
  }
  t_state.type = wanted;
  t_state.initCount = 1;
  return S_OK;
}

HRESULT CoInitialize(void* reserved)
{
  return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED);
}

void CoUninitialize()
{
  // With no open initialisation the count stays 0 instead of wrapping. After two initialisations
  // the first call takes it from 2 to 1 and returns.
  if (t_state.initCount == 0 || --t_state.initCount > 0)
    return;
  // Moved out first, so Current() is null while Close releases objects; apt keeps the apartment
  // alive until the previous pump is back.
  if (std::shared_ptr<quarn::com::CApartment> apt = std::move(t_state.sta)) {
    ApartmentControl::Close(*apt);
    ApartmentControl::Uninstall(*apt);
  }
  t_state.type = ApartmentType::None;
}
