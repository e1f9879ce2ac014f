// Cost of the checked formatter on a typical message line.
#include "platform/base/Format.h"

#include <benchmark/benchmark.h>

namespace {

void BM_FormatMessageLine(benchmark::State& state)
{
  std::u16string out;
  std::u16string name = u"Front door";
  for (auto _ : state) {
    FormatW(out, u"Reader %d (%s): error 0x%08lX after %lu ms", 12, name, DWORD(0x80070005u), DWORD(1100));
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_FormatMessageLine);

}  // namespace
