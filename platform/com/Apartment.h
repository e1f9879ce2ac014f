// Apartments: which thread may call an object directly.
//
// API objects are free-threaded: any thread calls them directly. A thread that owns windows
// (the GUI thread) enters a single-threaded apartment (STA) with CoInitializeEx(nullptr,
// COINIT_APARTMENTTHREADED); objects that live there (event sinks, script functions,
// apartment-threaded objects) are reached from other threads only through a proxy that
// queues the call to the apartment's thread and waits for its result. The apartment
// installs itself as the thread's wait pump, so every blocking wait of the base layer on
// that thread (a lock, an event, a thread join) keeps running the queued calls: a worker
// that calls into the apartment while its thread waits cannot deadlock. A call made on the
// apartment's own thread runs at once.
//
// The GUI's event loop plugs in through SetWorkQueuedCallback (told, on the queuing thread,
// when a call is queued) and RunQueuedCalls (runs them on the apartment's thread), e.g.
//
//   quarn::com::SetWorkQueuedCallback([](void* app) {
//     QMetaObject::invokeMethod(static_cast<QObject*>(app), [] { quarn::com::RunQueuedCalls(); },
//                               Qt::QueuedConnection);
//   }, qApp);
//
// Waits that do not go through the base layer (std::mutex, std::thread::join) do not serve
// calls: an apartment's thread must not block in them while others may call into it.
//
// An object counts as free-threaded when it answers IAgileObject (proxies and every object
// of CComMultiThreadModel do); any other object that an STA thread hands out is bound to
// that STA.
#pragma once

#include "platform/com/Com.h"
#include "platform/base/WaitPump.h"

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

enum COINIT : DWORD {
  COINIT_MULTITHREADED = 0x0,
  COINIT_APARTMENTTHREADED = 0x2,
  COINIT_DISABLE_OLE1DDE = 0x4,
  COINIT_SPEED_OVER_MEMORY = 0x8,
};

// S_OK when the thread entered the apartment, S_FALSE when it already was in one of that
// kind (each success needs one CoUninitialize), RPC_E_CHANGED_MODE when it is in the other
// kind. reserved must be null.
HRESULT CoInitializeEx(void* reserved, DWORD coinit);
HRESULT CoInitialize(void* reserved);  // single-threaded
// Leaves the apartment after the last CoUninitialize: queued calls fail with
// RPC_E_DISCONNECTED and the objects held for proxies are released.
void CoUninitialize();

namespace quarn::com {

enum class ApartmentType { None, SingleThreaded, MultiThreaded };

// The calling thread's apartment kind.
ApartmentType CurrentApartmentType();

// Told (on the thread that queues) that a call waits for the apartment's thread.
using WorkQueuedCallback = void (*)(void* context);

// One single-threaded apartment: its thread and the queue of calls for it.
class CApartment final : public quarn::platform::IWaitPump, public std::enable_shared_from_this<CApartment> {
public:
  // The calling thread's STA; null in the multithreaded apartment or outside COM.
  static std::shared_ptr<CApartment> Current();

  ~CApartment() override;
  CApartment(const CApartment&) = delete;
  CApartment& operator=(const CApartment&) = delete;

  DWORD ThreadId() const { return m_threadId; }
  bool IsCurrentThread() const;
  bool IsClosed() const;

  // Runs fn() (returning HRESULT) on the apartment's thread and returns its result; on that
  // thread it runs at once. RPC_E_DISCONNECTED when the apartment has ended.
  template <class F>
  HRESULT Call(F&& fn)
  {
    if (IsCurrentThread())
      return fn();
    using Fn = std::remove_reference_t<F>;
    CallItem item;
    item.run = [](void* f) -> HRESULT { return (*static_cast<Fn*>(f))(); };
    item.fn = const_cast<void*>(static_cast<const void*>(&fn));
    return CallAndWait(item);
  }
  // Queues fn to run on the apartment's thread and returns at once; false when ended.
  bool Post(std::function<void()> fn);

  // IWaitPump
  HANDLE WorkEvent() override { return m_workEvent; }
  void Pump() override;

  // The objects that proxies call, released when the apartment ends.
  struct Stub {
    IUnknown* target = nullptr;  // touched on the apartment's thread only
  };
  std::shared_ptr<Stub> AddStub(IUnknown* target);
  void RemoveStub(const std::shared_ptr<Stub>& stub);

  void SetWorkQueuedCallback(WorkQueuedCallback callback, void* context);

private:
  friend struct ApartmentControl;
  CApartment();
  void Close();

  struct CallItem {
    HRESULT (*run)(void*) = nullptr;
    void* fn = nullptr;
    std::function<void()> posted;  // fire-and-forget work instead of run/fn
    HRESULT result = S_OK;
    HANDLE done = nullptr;  // null for posted work
  };
  HRESULT CallAndWait(CallItem& item);
  bool Enqueue(CallItem* item);

  DWORD m_threadId;
  HANDLE m_workEvent;
  mutable std::mutex m_mutex;
  std::deque<CallItem*> m_queue;
  std::vector<std::shared_ptr<Stub>> m_stubs;
  bool m_closed = false;
  WorkQueuedCallback m_callback = nullptr;
  void* m_callbackContext = nullptr;
  quarn::platform::IWaitPump* m_previousPump = nullptr;
};

// The GUI hook: installs on the calling thread's STA a callback run whenever a call is
// queued for it (E_UNEXPECTED outside an STA; nullptr removes it).
HRESULT SetWorkQueuedCallback(WorkQueuedCallback callback, void* context);
// Runs the calls queued for the calling thread's STA (nothing outside an STA).
void RunQueuedCalls();

// A single-threaded apartment of the runtime's own, on a thread that only serves calls:
// the home of apartment-threaded objects created outside an STA. Started on first use.
std::shared_ptr<CApartment> HostApartment();
// Ends the host apartment (and its thread) if it runs. Tests call it before checking leaks.
void ShutdownHostApartment();

// Makes CoCreateInstance honour the threading model: an "Apartment" (or unspecified) class
// is created on the calling thread when it is an STA, else in the host apartment, whose
// object is handed back as a proxy. Other classes are created on the calling thread.
// CoInitializeEx installs it once; calling it again does nothing.
void InstallApartmentActivation();

}  // namespace quarn::com
