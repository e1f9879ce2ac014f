// The search results page of many card holders (the argument: rows) shown by the HTML view,
// from the request until the whole page is in the view and laid out, against a minimal
// program in the same run: a text browser given the same markup in one step, which Qt then
// lays out from the event loop to the end. The view reads the page on a worker (its scripts
// have nothing to do here: the markup is what they would write) and shows it a few tables
// at a time.
//
// Counters: baseline_ms (the minimal program's whole page), ratio (the view's time over the
// baseline's, paired per iteration), gui_cpu_ratio (the processor time of the GUI thread in
// the view's run over that in the baseline's: what a loaded machine blurs less),
// longest_step_ms and baseline_longest_step_ms (the longest delivery of the GUI thread's
// event loop in each; the view keeps each under 200 ms).
#include "HtmlBench.h"

#include "gui/shell/html/PageResources.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextBrowser>
#include <QTextDocument>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

namespace {

using quarn::bench::CTimedApplication;
using quarn::bench::ThreadCpuSeconds;
using Clock = std::chrono::steady_clock;

// The minimal program's browser: the program's own stylesheet and images.
class CPlainBrowser : public QTextBrowser {
public:
  QVariant loadResource(int type, const QUrl& url) override { return quarn::shell::LoadProgramResource(type, url); }
};

// Marks the stretch that a preloaded gap probe judges (QUARN_PRELOAD_GAPS_WHILE names the
// file that exists while it lasts; see bench/probe); nothing without it.
class CProbeWindow {
public:
  CProbeWindow()
  {
    if (m_path)
      std::fclose(std::fopen(m_path, "w"));
  }
  ~CProbeWindow()
  {
    if (m_path)
      std::remove(m_path);
  }
  CProbeWindow(const CProbeWindow&) = delete;
  CProbeWindow& operator=(const CProbeWindow&) = delete;

private:
  const char* m_path = std::getenv("QUARN_PRELOAD_GAPS_WHILE");
};

// Lets a preloaded probe's timer (20 ms) tick after the last step, inside the window.
void ProbeTicks()
{
  if (!std::getenv("QUARN_PRELOAD_GAPS_WHILE"))
    return;
  QElapsedTimer waited;
  waited.start();
  CTimedApplication::RunUntil([&] { return waited.elapsed() > 50; });
}

struct SearchPage {
  explicit SearchPage(int rows) : results(rows), markup(results.markup)
  {
    plain.resize(800, 600);
    plain.show();
    // The page's height, laid out whole once.
    QCoreApplication::processEvents();
    plain.setHtml(markup);
    fullHeight = plain.document()->documentLayout()->documentSize().height();
    plain.clear();
    QObject::connect(plain.document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged,
                     [this](const QSizeF& size) { plainHeight = size.height(); });
  }

  // The minimal program: the markup set in one step, then laid out by Qt to the end.
  Clock::duration Baseline(CTimedApplication& app, double* longestMs, double* cpu)
  {
    plain.clear();
    QCoreApplication::processEvents();
    plainHeight = 0;
    app.Reset();
    const double cpuStart = ThreadCpuSeconds();
    const auto start = Clock::now();
    std::optional<CProbeWindow> window(std::in_place);
    app.Call([&] { plain.setHtml(markup); });
    CTimedApplication::RunUntil([&] { return plainHeight >= fullHeight; });
    app.Call([&] { plain.document()->documentLayout()->documentSize(); });
    const auto took = Clock::now() - start;
    ProbeTicks();
    window.reset();
    *cpu = ThreadCpuSeconds() - cpuStart;
    *longestMs = app.LongestMs();
    return took;
  }

  // The view: from the request until the whole page is in it and laid out.
  Clock::duration View(CTimedApplication& app, double* longestMs, double* cpu, bool* whole)
  {
    view->Navigate(QStringLiteral("StartPage.htm"), true);  // a short page in between
    CTimedApplication::RunUntil([&] { return results.Shown(); });
    app.Reset();
    const double cpuStart = ThreadCpuSeconds();
    const auto start = Clock::now();
    bool asked = false;
    std::optional<CProbeWindow> window(std::in_place);
    app.Call([&] { asked = results.Show(); });
    CTimedApplication::RunUntil([&] { return results.Shown(); });
    // Laid out to its end (nothing left for Qt's own layout steps; counted as a step).
    QTextDocument* shown = view->Browser()->document();
    app.Call([&] { shown->documentLayout()->documentSize(); });
    const auto took = Clock::now() - start;
    ProbeTicks();
    window.reset();
    *cpu = ThreadCpuSeconds() - cpuStart;
    *longestMs = app.LongestMs();
    // Every row arrived, each with its height.
    *whole = asked && shown->toPlainText().count(QStringLiteral("Holder ")) == rowsExpected &&
             qAbs(shown->documentLayout()->documentSize().height() - fullHeight) < 2;
    return took;
  }

  quarn::bench::ResultsView results;
  const QString& markup;
  std::unique_ptr<quarn::shell::CHTMLView>& view = results.view;
  CPlainBrowser plain;
  double plainHeight = 0;
  double fullHeight = 0;
  int rowsExpected = 0;
};

// Runs the baseline, the view or both each iteration (one alone: for a probe of the whole
// process, such as the preloaded gap probe of bench/probe, to see one program's steps).
void RunSearchPage(benchmark::State& state, bool baseline, bool shown)
{
  const int rows = static_cast<int>(state.range(0));
  CTimedApplication& app = quarn::bench::HtmlBenchApp();
  SearchPage page(rows);
  page.rowsExpected = rows;
  if (!page.results.file.ok) {
    state.SkipWithError("the page file could not be written");
    return;
  }
  double viewTotal = 0;
  double baselineTotal = 0;
  double longest = 0;
  double baselineLongest = 0;
  double viewCpu = 0;
  double baselineCpu = 0;
  for (auto _ : state) {
    double stepMs = 0;
    double cpu = 0;
    if (baseline) {
      const double seconds = std::chrono::duration<double>(page.Baseline(app, &stepMs, &cpu)).count();
      baselineTotal += seconds;
      baselineLongest = std::max(baselineLongest, stepMs);
      baselineCpu += cpu;
      if (!shown) {
        state.SetIterationTime(seconds);
        continue;
      }
    }
    bool whole = false;
    const double seconds = std::chrono::duration<double>(page.View(app, &stepMs, &cpu, &whole)).count();
    viewCpu += cpu;
    longest = std::max(longest, stepMs);
    viewTotal += seconds;
    state.SetIterationTime(seconds);
    if (!whole) {
      state.SkipWithError("the view did not show the whole page");
      break;
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["baseline_ms"] = baselineTotal / n * 1e3;
  state.counters["ratio"] = baselineTotal > 0 ? viewTotal / baselineTotal : 0;
  state.counters["gui_cpu_ratio"] = baselineCpu > 0 ? viewCpu / baselineCpu : 0;
  state.counters["longest_step_ms"] = longest;
  state.counters["baseline_longest_step_ms"] = baselineLongest;
}

void BM_SearchPageWhole(benchmark::State& state)
{
  RunSearchPage(state, true, true);
}
void BM_SearchPageViewOnly(benchmark::State& state)
{
  RunSearchPage(state, false, true);
}
void BM_SearchPageBaselineOnly(benchmark::State& state)
{
  RunSearchPage(state, true, false);
}

}  // namespace

// 1,500 card holders as in the field; 150 for a brief run.
BENCHMARK(BM_SearchPageWhole)->Arg(150)->Arg(1500)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchPageViewOnly)->Arg(1500)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchPageBaselineOnly)->Arg(1500)->UseManualTime()->Unit(benchmark::kMillisecond);
