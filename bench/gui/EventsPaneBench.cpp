// The events pane filling and sorting a collection of 100,000 events handed over in
// memory, against the time the API takes to hand out the same collection. The events come
// from a simulated reader's log collected once before the timing (no serial line).
// Counters: ns_per_row and bytes_per_row (heap held) of the pane's fill, sort and
// grouping; api_ms the API's hand-out of the collection (get_Events and a walk over its
// items), measured in the same run; ratio the pane's time over the API's.
#include "EventLogInMemory.h"

#include "PageEvents.h"

#include "AppContext.h"

#include <QApplication>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>

namespace {

using quarn::bench::PeakRssMB;

QApplication& App()
{
  static int argc = 1;
  static char name[] = "bench_gui_events_pane";
  static char* argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication app(argc, argv);
  return app;
}

// Heap bytes in use now: what the pane's rows, groups and view layout hold is the growth.
double HeapBytes() { return static_cast<double>(mallinfo2().uordblks); }

void FillAndSort(benchmark::State& state, bool grouped)
{
  App();
  const int count = static_cast<int>(state.range(0));
  quarn::bench::EventLogInMemory log(count);
  if (!log.ok) {
    state.SkipWithError("collecting the events failed");
    return;
  }
  quarn::shell::AppContext context;
  QWidget parent;
  parent.resize(1000, 700);
  // All readers and every event: the reader column is filled, the list grouped by day.
  CPageEvents pane(context, true, CPageEvents::kAllEvents);
  pane.Create(&parent, 0);
  if (!grouped)
    pane.DoCommand(quarn::shell::pcMenuCommand, CPageEvents::kMenuGroups, 0);
  double apiSeconds = 0;
  double paneSeconds = 0;
  double bytes = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    CComPtr<ICollection> events;
    log.database->get_Events(&events);
    // Handed out: the collection and each of its items once.
    CComVariant item;
    for (HRESULT hr = events->get_FirstItem(&item); hr == S_OK; hr = events->get_NextItem(&item))
      item.Clear();
    auto t1 = std::chrono::steady_clock::now();
    pane.Model().Clear();
    const double before = HeapBytes();
    auto t2 = std::chrono::steady_clock::now();
    pane.FillFromCollection(events);
    auto t3 = std::chrono::steady_clock::now();
    bytes = HeapBytes() - before;
    apiSeconds += std::chrono::duration<double>(t1 - t0).count();
    paneSeconds += std::chrono::duration<double>(t3 - t2).count();
    state.SetIterationTime(std::chrono::duration<double>(t3 - t2).count());
    if (pane.Model().RowCount() != count)
      state.SkipWithError("rows missing");
  }
  const double n = static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * count);
  state.counters["ns_per_row"] = paneSeconds / n / count * 1e9;
  state.counters["bytes_per_row"] = bytes / count;
  state.counters["api_ms"] = apiSeconds / n * 1e3;
  state.counters["ratio"] = apiSeconds > 0 ? paneSeconds / apiSeconds : 0;
  state.counters["peak_rss_MB"] = PeakRssMB();
}

void BM_EventsPaneFillSortGroupByDay(benchmark::State& state) { FillAndSort(state, true); }
void BM_EventsPaneFillSortFlat(benchmark::State& state) { FillAndSort(state, false); }

BENCHMARK(BM_EventsPaneFillSortFlat)->Arg(100000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_EventsPaneFillSortGroupByDay)->Arg(100000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
