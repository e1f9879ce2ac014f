// Timer-queue timers with Win32 names. Only the default queue exists (queue = null).
// Each timer runs its callback on a thread of its own; callbacks of one timer never
// overlap. Due times and periods are measured on the injectable clock (Time.h).
#pragma once

#include "Types.h"

#include <cstddef>

using WAITORTIMERCALLBACK = void (*)(void* parameter, BOOLEAN timerOrWaitFired);

constexpr ULONG WT_EXECUTEDEFAULT = 0x00;
constexpr ULONG WT_EXECUTEINTIMERTHREAD = 0x20;
constexpr ULONG WT_EXECUTEINIOTHREAD = 0x01;
constexpr ULONG WT_EXECUTEONLYONCE = 0x08;
constexpr ULONG WT_EXECUTELONGFUNCTION = 0x10;

// period 0 = a one-shot timer. The flags are accepted and need no special handling.
BOOL CreateTimerQueueTimer(HANDLE* timer, HANDLE queue, WAITORTIMERCALLBACK callback, void* parameter, DWORD dueTime,
                           DWORD period, ULONG flags);
BOOL ChangeTimerQueueTimer(HANDLE queue, HANDLE timer, ULONG dueTime, ULONG period);
// completionEvent: null = return at once (FALSE + ERROR_IO_PENDING when a callback is still
// running; the timer is cleaned up when it ends); INVALID_HANDLE_VALUE = wait for a running
// callback to end (except when called from that callback itself, which returns at once
// instead of deadlocking); an event = return at once and signal the event when no callback
// runs any more.
BOOL DeleteTimerQueueTimer(HANDLE queue, HANDLE timer, HANDLE completionEvent);

namespace quarn::platform {

// How many timers exist (created and not yet deleted): a deleted timer's callback never runs
// again, so a test checks that an object stopped its timers without waiting to see one fire.
std::size_t TimerQueueTimerCount();

}  // namespace quarn::platform
