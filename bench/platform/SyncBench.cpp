// Costs of the base layer's locks and waits.
#include "platform/base/Sync.h"

#include <benchmark/benchmark.h>

namespace {

void BM_CriticalSectionUncontended(benchmark::State& state)
{
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  for (auto _ : state) {
    EnterCriticalSection(&cs);
    LeaveCriticalSection(&cs);
  }
  DeleteCriticalSection(&cs);
}
BENCHMARK(BM_CriticalSectionUncontended);

void BM_CriticalSectionContended(benchmark::State& state)
{
  // Static, so that the threads running this function share one lock. Thread 0 alone creates and
  // deletes it; the benchmark loop starts and ends with a barrier, which keeps the others inside
  // that span.
  static CRITICAL_SECTION cs;
  if (state.thread_index() == 0)
    InitializeCriticalSection(&cs);
  for (auto _ : state) {
    EnterCriticalSection(&cs);
    benchmark::DoNotOptimize(&cs);
    LeaveCriticalSection(&cs);
  }
  if (state.thread_index() == 0)
    DeleteCriticalSection(&cs);
}
BENCHMARK(BM_CriticalSectionContended)->Threads(2)->Threads(4)->UseRealTime();

void BM_EventSetAndWait(benchmark::State& state)
{
  // Auto-reset: each wait consumes the signal set just before it, so it returns at once and no
  // thread switch is measured.
  HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  for (auto _ : state) {
    SetEvent(e);
    WaitForSingleObject(e, INFINITE);
  }
  CloseHandle(e);
}
BENCHMARK(BM_EventSetAndWait);

}  // namespace
