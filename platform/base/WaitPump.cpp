/*
 * Keeps one wait pump pointer per thread, borrowed rather than owned; null means none.
 */
#include "WaitPump.h"

namespace quarn::platform {
namespace {
thread_local IWaitPump* t_pump = nullptr;
}

IWaitPump* SetThreadWaitPump(IWaitPump* pump)
{
  IWaitPump* previous = t_pump;
  t_pump = pump;
  return previous;
}

IWaitPump* GetThreadWaitPump()
{
  return t_pump;
}

}  // namespace quarn::platform
