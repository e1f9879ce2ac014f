// Threads with Win32 names: a thread handle is a kernel object (Sync.h) that is
// signalled when the thread ends; it can be waited on and closed independently of the
// thread's life.
#pragma once

#include "Types.h"

#include <cstddef>

using LPTHREAD_START_ROUTINE = DWORD (*)(void*);

constexpr DWORD STILL_ACTIVE = 259;
constexpr DWORD CREATE_SUSPENDED = 0x4;

// Security attributes are ignored; stackSize 0 = the default. CREATE_SUSPENDED is not
// supported (null + ERROR_NOT_SUPPORTED). threadId may be null.
HANDLE CreateThread(void* securityAttributes, std::size_t stackSize, LPTHREAD_START_ROUTINE start, void* parameter,
                    DWORD creationFlags, DWORD* threadId);
// STILL_ACTIVE while the thread runs, then the start routine's result.
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);
// The kernel thread id of the calling thread (never 0).
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();
