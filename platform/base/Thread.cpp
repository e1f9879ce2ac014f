/*
 * Runs each thread as a detached std::thread whose end is recorded in a reference-counted kernel
 * object. The handle and the running thread both keep that object alive, so either may go first.
 * Completion and exit code are written and read under WaitLock(), which is also held when waiters
 * are notified.
 */
#include "Thread.h"

#include "KernelObject.h"
#include "Sync.h"

#include <atomic>
#include <thread>
#include <unistd.h>

using namespace quarn::platform::detail;

namespace {

std::atomic<DWORD> g_nextThreadId{1};
thread_local DWORD t_threadId = 0;

class ThreadObject final : public KernelObject {
public:
  bool IsSignalled() const override { return m_done; }
  void Finish(DWORD exitCode)  // under WaitLock()
  {
    // The exit code is set before waiters are notified, so a woken waiter can read the final
    // result.
    m_exitCode = exitCode;
    m_done = true;
    NotifyWaiters();
  }
  DWORD ExitCode() const { return m_done ? m_exitCode : STILL_ACTIVE; }

private:
  bool m_done = false;
  DWORD m_exitCode = 0;
};

}  // namespace

HANDLE CreateThread(void*, std::size_t, LPTHREAD_START_ROUTINE start, void* parameter, DWORD creationFlags,
                    DWORD* threadId)
{
  if (!start) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (creationFlags & CREATE_SUSPENDED) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  auto* object = new ThreadObject;
  object->AddRef();  // the thread's own reference
  // Taken before the thread starts, so the new thread and the creator's threadId agree.
  DWORD id = g_nextThreadId.fetch_add(1, std::memory_order_relaxed);
  HANDLE handle = OpenHandle(object);
  try {
    std::thread([object, id, start, parameter] {
      t_threadId = id;
      DWORD exitCode = start(parameter);
      {
        std::lock_guard<std::mutex> lock(WaitLock());
        object->Finish(exitCode);
      }
      object->Release();
    }).detach();
  } catch (const std::system_error&) {
    // No thread started, so its reference must be dropped here as well as the handle.
    object->Release();
    CloseHandle(handle);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (threadId)
    *threadId = id;
  return handle;
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode)
{
  std::unique_lock<std::mutex> lock(WaitLock());
  KernelObject* object = ReferenceHandle(thread);
  // A handle to another kind of kernel object gives null here and is reported as
  // ERROR_INVALID_HANDLE.
  auto* threadObject = dynamic_cast<ThreadObject*>(object);
  if (threadObject && exitCode)
    *exitCode = threadObject->ExitCode();
  lock.unlock();
  if (object)
    object->Release();
  if (!threadObject || !exitCode) {
    SetLastError(threadObject ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

DWORD GetCurrentThreadId()
{
  // Threads not started by CreateThread get their number from the same counter on their first
  // call.
  if (t_threadId == 0)
    t_threadId = g_nextThreadId.fetch_add(1, std::memory_order_relaxed);
  return t_threadId;
}

DWORD GetCurrentProcessId()
{
  return static_cast<DWORD>(getpid());
}
