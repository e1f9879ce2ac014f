// A thread that serves incoming calls (a single-threaded apartment) installs a pump.
// Every blocking wait of the base layer on that thread (events, critical sections,
// thread joins, timer deletion) then also waits on the pump's work event and calls
// Pump() whenever it is signalled, so calls queued to the waiting thread still run.
#pragma once

#include "Types.h"

namespace quarn::platform {

class IWaitPump {
public:
  virtual ~IWaitPump() = default;
  // An auto-reset event (a base-layer HANDLE) signalled when work is queued to the thread.
  virtual HANDLE WorkEvent() = 0;
  // Runs the queued work; returns at once when there is none.
  virtual void Pump() = 0;
};

// Installs the calling thread's pump (nullptr removes it). Returns the previous one.
IWaitPump* SetThreadWaitPump(IWaitPump* pump);
IWaitPump* GetThreadWaitPump();

}  // namespace quarn::platform
