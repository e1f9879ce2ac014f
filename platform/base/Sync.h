// Synchronisation objects with Win32 names and semantics: recursive critical sections,
// manual- and auto-reset events, waits with time-outs on one or several handles,
// handle closing, the calling thread's last error and interlocked operations.
//
// A HANDLE of this layer is a reference-counted kernel object (event, thread, timer).
// Every blocking wait (including a contended EnterCriticalSection) on a thread that has
// installed an IWaitPump (WaitPump.h) also serves the pump while it waits. Time-outs of
// waits run on the real monotonic clock.
#pragma once

#include "Types.h"

struct CRITICAL_SECTION {
  void* impl = nullptr;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

void InitializeCriticalSection(CRITICAL_SECTION* cs);
BOOL InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION* cs, DWORD spinCount);
void EnterCriticalSection(CRITICAL_SECTION* cs);
BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs);
void LeaveCriticalSection(CRITICAL_SECTION* cs);
void DeleteCriticalSection(CRITICAL_SECTION* cs);

// Only unnamed events exist (name must be null; a name fails with ERROR_NOT_SUPPORTED).
// Security attributes are ignored.
HANDLE CreateEventW(void* securityAttributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// WAIT_OBJECT_0 (+ index), WAIT_TIMEOUT, or WAIT_FAILED (GetLastError: ERROR_INVALID_HANDLE,
// ERROR_INVALID_PARAMETER). A signalled auto-reset event is reset by the wait that it ends;
// with waitAll, all objects are taken at once or none.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// Releases one reference to a kernel object; FALSE + ERROR_INVALID_HANDLE for an unknown handle.
BOOL CloseHandle(HANDLE handle);

DWORD GetLastError();
void SetLastError(DWORD error);

LONG InterlockedIncrement(LONG volatile* value);
LONG InterlockedDecrement(LONG volatile* value);
LONG InterlockedExchange(LONG volatile* target, LONG value);
LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand);
LONG InterlockedExchangeAdd(LONG volatile* target, LONG value);

namespace quarn::platform {

// How many threads of the process wait now to enter a critical section that another thread
// holds: a test sees that a worker is blocked behind a lock (a held serial line) without
// waiting to see whether it gets through.
int CriticalSectionWaiters();

// Holds a critical section for the lifetime of the object.
class CritSecLock {
public:
  explicit CritSecLock(CRITICAL_SECTION& cs) : m_cs(cs) { EnterCriticalSection(&m_cs); }
  ~CritSecLock() { LeaveCriticalSection(&m_cs); }
  CritSecLock(const CritSecLock&) = delete;
  CritSecLock& operator=(const CritSecLock&) = delete;

private:
  CRITICAL_SECTION& m_cs;
};

}  // namespace quarn::platform
