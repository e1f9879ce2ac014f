// Export of a collected event database as XML, and as CSV and HTML through the English
// language module's stylesheets. The events come from a simulated reader's log answered in
// memory (no serial line), collected once before the timing; each iteration is one Download.
// Counters: peak_rss_MB is the process's peak resident size after the run, rss_growth_MB how
// much the export raised it above the collected database.
#include "EventLogInMemory.h"

#include <benchmark/benchmark.h>

namespace {

using quarn::bench::PeakRssMB;
using Fixture = quarn::bench::EventLogInMemory;

void Export(benchmark::State& state, EFileType type)
{
  Fixture fixture(static_cast<int>(state.range(0)));
  if (!fixture.ok) {
    state.SkipWithError("collecting the events failed");
    return;
  }
  const double before = PeakRssMB();
  CComBSTR file(quarn::platform::Utf8ToUtf16((fixture.dir / "out").string()));
  for (auto _ : state) {
    if (FAILED(fixture.database->Download(file, type)))
      state.SkipWithError("export failed");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["peak_rss_MB"] = PeakRssMB();
  state.counters["rss_growth_MB"] = PeakRssMB() - before;
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(fixture.dir / "out")) / (1024.0 * 1024.0);
}

void BM_EventExportXml(benchmark::State& state) { Export(state, ftXML); }
void BM_EventExportCsv(benchmark::State& state) { Export(state, ftCSV); }
void BM_EventExportHtml(benchmark::State& state) { Export(state, ftHTML); }

BENCHMARK(BM_EventExportXml)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_EventExportCsv)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_EventExportHtml)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
