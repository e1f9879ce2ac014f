// CAsyncMethodHelper<T, &CLSID_T>: runs a method of an API object on a worker thread.
//
// A method called with its asynchronous switch packs its arguments (switch off) and calls
// StartAsyncMethod(slot, -1, L"Method", args, count, processType, notify); a worker in the
// multithreaded apartment calls the same method again by name through IDispatch, which
// then runs synchronously and reports its progress as process events. A failure of that
// call reaches the client through _OnAsyncMethodFailed as a process that started and
// finished with the error. Eight slots per object, at most one worker per slot: a start on a
// slot whose worker runs is refused with E_UNEXPECTED and fires nothing.
//
// T lists IEventBaseImpl before this template among its bases. Destroying the object
// cancels and waits for every running worker, slot after slot; a worker that drops the last
// reference to its own object never waits for itself.
#pragma once

#include "ConnectionPointHelper.h"
#include "ReportError.h"

#include "platform/base/Sync.h"
#include "platform/base/Thread.h"

// What a start hands to its worker thread (owned by the worker).
struct AsyncMethodContext {
  DWORD dwObjectCookie = 0;       // the object's IUnknown in the Global Interface Table
  BSTR bstrMethodName = nullptr;  // owned; null when a DISPID was given
  DISPID dispid = -1;             // -1: the name is looked up first
  VARIANT* pArguments = nullptr;  // owned copies, last argument first
  LONG lArgumentCount = 0;
  EProcessType eProcessType = ptNone;  // ptNone: a failure of the call is not reported
  DWORD dwNotifyCookie = 0;            // the notify target's IUnknown, 0 when none
};

namespace quarn::api {

inline constexpr int kAsyncMethodSlots = 8;

// Registers an object in the Global Interface Table; 0 when that fails.
DWORD RegisterInGlobal(IUnknown* object);
// Gets the object of a cookie as riid and revokes the cookie.
HRESULT TakeFromGlobal(DWORD cookie, REFIID riid, void** ppv);
// Makes the context of a start (copies of name and arguments); null when out of memory.
AsyncMethodContext* NewAsyncMethodContext(DWORD objectCookie, DISPID dispid, LPCOLESTR name, const VARIANT* args,
                                          LONG count, EProcessType type, DWORD notifyCookie);
// Revokes what the context still holds in the Global Interface Table and frees it.
void FreeAsyncMethodContext(AsyncMethodContext* context);
// The worker's thread procedure.
DWORD AsyncMethodThread(void* context);
// The workers started and not yet ended, in the whole module: a worker may still run after its
// last event, and a test waits for none before it takes down what they use. A start counts
// its worker before the thread exists; the worker stops counting itself as its last step.
int RunningAsyncWorkers();
void CountAsyncWorker(int change);

}  // namespace quarn::api

template <class T, const CLSID* pclsid>
class CAsyncMethodHelper : public CConnectionPointHelper<T, pclsid> {
public:
  CAsyncMethodHelper()
  {
    for (int i = 0; i < quarn::api::kAsyncMethodSlots; ++i) {
      m_hThreads[i] = nullptr;
      m_hCancelEvents[i] = nullptr;
      m_dwThreadIds[i] = 0;
      m_fStarting[i] = false;
    }
  }

  ~CAsyncMethodHelper() override
  {
    for (int slot = 0; slot < quarn::api::kAsyncMethodSlots; ++slot) {
      HANDLE thread;
      DWORD threadId;
      {
        quarn::platform::CritSecLock lock(m_slotLock.m_sec);
        thread = m_hThreads[slot];
        threadId = m_dwThreadIds[slot];
      }
      if (!thread)
        continue;
      // The worker that releases the last reference runs this destructor itself: it has
      // finished its call and touches nothing of the object afterwards.
      if (threadId != GetCurrentThreadId() && WaitForSingleObject(thread, 0) != WAIT_OBJECT_0) {
        Cancel(slot, 2000);
        WaitForSingleObject(thread, INFINITE);  // serves the thread's apartment meanwhile
      }
      quarn::platform::CritSecLock lock(m_slotLock.m_sec);
      CloseSlot(slot);
    }
  }

  HRESULT StartAsyncMethod(int slot, DISPID dispid, LPCOLESTR name, const VARIANT* args, LONG count, EProcessType type,
                           IUnknown* notify)
  {
    HRESULT hr = Start(slot, dispid, name, args, count, type, notify);
    if (hr == E_UNEXPECTED) {
      // The slot's run goes on: no started or finished event that its client could take for
      // the end of that run; the refusal is this call's error only.
      return ReportError(IID_NULL, *pclsid, hr, u"Error, this method is already running.");
    }
    if (FAILED(hr) && type != ptNone)
      ReportFailedStart(type, hr, notify);
    return hr;
  }
  HRESULT StartAsyncMethod(int slot, LPCOLESTR name, const VARIANT* args, LONG count, EProcessType type,
                           IUnknown* notify)
  {
    return StartAsyncMethod(slot, -1, name, args, count, type, notify);
  }

  // Starts like StartAsyncMethod. When the slot's last run has already reported its end
  // (lastRunEnded, the method's own state) and only its worker is still finishing, waits for
  // that worker (up to 2 s) instead of refusing: a client that starts the next run on the
  // end of the last one gets it.
  HRESULT StartAsyncMethodAfterEnd(bool lastRunEnded, int slot, LPCOLESTR name, const VARIANT* args, LONG count,
                                   EProcessType type, IUnknown* notify)
  {
    HRESULT hr = StartAsyncMethod(slot, name, args, count, type, notify);
    if (hr == E_UNEXPECTED && lastRunEnded) {
      Cancel(slot, kEndedWorkerWaitMs);
      hr = StartAsyncMethod(slot, name, args, count, type, notify);
    }
    return hr;
  }

  bool IsRunning(int slot)
  {
    if (!ValidSlot(slot))
      return false;
    HANDLE thread;
    {
      quarn::platform::CritSecLock lock(m_slotLock.m_sec);
      thread = m_hThreads[slot];
    }
    return thread && WaitForSingleObject(thread, 0) != WAIT_OBJECT_0;
  }

  // True when a cancel request was made for the run of this slot that calls it: a
  // synchronous run of the same method is never stopped by a request for an earlier worker.
  bool IsCancelRequested(int slot)
  {
    if (!ValidSlot(slot))
      return false;
    quarn::platform::CritSecLock lock(m_slotLock.m_sec);
    return m_hCancelEvents[slot] && m_dwThreadIds[slot] == GetCurrentThreadId() &&
           WaitForSingleObject(m_hCancelEvents[slot], 0) == WAIT_OBJECT_0;
  }

  // True on the worker that runs the slot's call (its method then runs synchronously).
  bool IsAsyncWorker(int slot)
  {
    if (!ValidSlot(slot))
      return false;
    quarn::platform::CritSecLock lock(m_slotLock.m_sec);
    return m_hThreads[slot] && m_dwThreadIds[slot] == GetCurrentThreadId();
  }

  // S_OK when the worker ended within the time-out; S_FALSE when it was not running or did
  // not end in time (it is never stopped by force; the request stays set).
  HRESULT Cancel(int slot, DWORD timeout)
  {
    if (!IsRunning(slot))
      return S_FALSE;
    HANDLE thread;
    DWORD threadId;
    {
      quarn::platform::CritSecLock lock(m_slotLock.m_sec);
      if (m_hCancelEvents[slot])
        SetEvent(m_hCancelEvents[slot]);
      thread = m_hThreads[slot];
      threadId = m_dwThreadIds[slot];
    }
    if (!thread || threadId == GetCurrentThreadId())  // a worker never waits for itself
      return S_FALSE;
    return WaitForSingleObject(thread, timeout) == WAIT_OBJECT_0 ? S_OK : S_FALSE;
  }

private:
  static constexpr DWORD kEndedWorkerWaitMs = 2000;
  static bool ValidSlot(int slot) { return slot >= 0 && slot < quarn::api::kAsyncMethodSlots; }

  HRESULT Start(int slot, DISPID dispid, LPCOLESTR name, const VARIANT* args, LONG count, EProcessType type,
                IUnknown* notify)
  {
    if (!ValidSlot(slot) || count < 0 || (count > 0 && !args) || (dispid == -1 && !name))
      return E_INVALIDARG;
    // Test and claim the slot in one step.
    {
      quarn::platform::CritSecLock lock(m_slotLock.m_sec);
      if (m_fStarting[slot])
        return E_UNEXPECTED;
      if (m_hThreads[slot]) {
        if (WaitForSingleObject(m_hThreads[slot], 0) != WAIT_OBJECT_0)
          return E_UNEXPECTED;
      }
      CloseSlot(slot);
      m_fStarting[slot] = true;
    }
    HRESULT hr = Launch(slot, dispid, name, args, count, type, notify);
    quarn::platform::CritSecLock lock(m_slotLock.m_sec);
    m_fStarting[slot] = false;
    return hr;
  }

  HRESULT Launch(int slot, DISPID dispid, LPCOLESTR name, const VARIANT* args, LONG count, EProcessType type,
                 IUnknown* notify)
  {
    CComPtr<IUnknown> self;
    this->Object()->_InternalQueryInterface(IID_IUnknown, reinterpret_cast<void**>(&self));
    DWORD objectCookie = quarn::api::RegisterInGlobal(self);
    if (!objectCookie)
      return E_FAIL;
    {
      quarn::platform::CritSecLock lock(m_slotLock.m_sec);
      m_hCancelEvents[slot] = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    DWORD notifyCookie = notify ? quarn::api::RegisterInGlobal(notify) : 0;
    AsyncMethodContext* context = quarn::api::NewAsyncMethodContext(objectCookie, dispid, name, args, count, type,
                                                                    notifyCookie);
    if (!context) {
      quarn::api::TakeFromGlobal(objectCookie, IID_IUnknown, nullptr);
      if (notifyCookie)
        quarn::api::TakeFromGlobal(notifyCookie, IID_IUnknown, nullptr);
      return E_FAIL;
    }
    // The thread id and handle are stored before the worker can be asked to cancel.
    quarn::platform::CritSecLock lock(m_slotLock.m_sec);
    DWORD threadId = 0;
    quarn::api::CountAsyncWorker(+1);
    HANDLE thread = CreateThread(nullptr, 0, &quarn::api::AsyncMethodThread, context, 0, &threadId);
    if (!thread) {
      quarn::api::CountAsyncWorker(-1);
      quarn::api::FreeAsyncMethodContext(context);
      return E_FAIL;
    }
    m_hThreads[slot] = thread;
    m_dwThreadIds[slot] = threadId;
    return S_OK;
  }

  // A start that failed still reaches the client: the process started and finished with
  // the error, to the sinks, the notify target and the script functions.
  void ReportFailedStart(EProcessType type, HRESULT hr, IUnknown* notify)
  {
    CComPtr<_INotifyParent> parent;
    if (notify)
      notify->QueryInterface(IID__INotifyParent, reinterpret_cast<void**>(&parent));
    CComPtr<IDispatch> self = this->Self();
    CComVariant empty;
    quarn::api::FireProcessEvent(this->GetSinks(), DISPID_OnProcessStarted, type, self, S_OK, sptInfo, empty, parent);
    quarn::api::FireProcessEvent(this->GetSinks(), DISPID_OnProcessFinished, type, self, hr, sptInfo, empty, parent);
  }

  // Under m_slotLock.
  void CloseSlot(int slot)
  {
    if (m_hThreads[slot])
      CloseHandle(m_hThreads[slot]);
    if (m_hCancelEvents[slot])
      CloseHandle(m_hCancelEvents[slot]);
    m_hThreads[slot] = nullptr;
    m_hCancelEvents[slot] = nullptr;
    m_dwThreadIds[slot] = 0;
  }

  // Guards the slot arrays only; never held across a call into COM.
  CComCriticalSection m_slotLock;
  HANDLE m_hThreads[quarn::api::kAsyncMethodSlots];
  HANDLE m_hCancelEvents[quarn::api::kAsyncMethodSlots];
  DWORD m_dwThreadIds[quarn::api::kAsyncMethodSlots];
  bool m_fStarting[quarn::api::kAsyncMethodSlots];
};
