// Print Preview and Print of the search results page of many card holders (the argument:
// rows), from the command until the preview holds every page (or the printed file is
// complete), against doing the same work in one step on the GUI thread in the same run: the
// page's document made, laid out and painted into the preview's pages (onto the printer).
//
// Counters: baseline_ms (the one step), ratio (the command's time over the baseline's,
// paired per iteration), longest_step_ms (the longest delivery of the GUI thread's event loop
// from the command to its end: the one step is the baseline's), pages.
#include "HtmlBench.h"

#include "gui/shell/html/PagePrintJobs.h"
#include "gui/shell/html/PagePrinter.h"
#include "gui/shell/html/PageResources.h"
#include "gui/shell/html/PrintPreview.h"

#include <QFile>
#include <QPrinter>

#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>

namespace {

using quarn::bench::CTimedApplication;
using Clock = std::chrono::steady_clock;

// Jobs go to a PDF file; the print dialog is never asked (print without a dialog).
class CPdfDevice : public quarn::shell::IPrintDevice {
public:
  explicit CPdfDevice(const QString& path) : m_path(path) {}
  void Prepare(QPrinter& printer) override
  {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(m_path);
  }
  bool Setup(QWidget*, QPrinter&) override { return true; }

private:
  QString m_path;
};

struct PrintSetup {
  explicit PrintSetup(int rows)
    : pdf(folder.filePath(QStringLiteral("print.pdf"))),
      results(rows, quarn::shell::HtmlViewServices{nullptr, &device, {}})
  {
    results.Show();
    CTimedApplication::RunUntil([this] { return results.Shown(); });
    page = quarn::shell::PrintPage{results.view->PageHtml(), quarn::shell::LoadProgramResource,
                                   QStringLiteral("&w&b&p - &P"), QStringLiteral(" ")};
  }
  QTemporaryDir folder;
  QString pdf;
  CPdfDevice device{pdf};
  quarn::bench::ResultsView results;
  quarn::shell::PrintPage page;
};

double Seconds(Clock::duration d)
{
  return std::chrono::duration<double>(d).count();
}

void BM_PrintPreview(benchmark::State& state)
{
  CTimedApplication& app = quarn::bench::HtmlBenchApp();
  PrintSetup setup(static_cast<int>(state.range(0)));
  quarn::shell::CHTMLView& view = *setup.results.view;
  quarn::bench::AgainstOneStep times;
  int pages = 0;
  for (auto _ : state) {
    // The one step: the same pages made on the GUI thread.
    QPrinter printer(QPrinter::HighResolution);
    setup.device.Prepare(printer);
    auto start = Clock::now();
    pages = quarn::shell::RecordPreviewPages(setup.page, printer.pageLayout(), printer.resolution()).Count();
    const double baseline = Seconds(Clock::now() - start);

    app.Reset();
    start = Clock::now();
    app.Call([&] { view.DoCommand(quarn::shell::pcPrintPreview, {}, 0); });
    quarn::shell::CPrintPreviewDlg* preview = view.PrintJobs().Preview();
    CTimedApplication::RunUntil([&] { return preview && !preview->IsRecording(); });
    times.Add(state, Seconds(Clock::now() - start), baseline, app.LongestMs());
    const bool whole = preview && preview->Pages().Count() == pages;
    if (preview)
      preview->close();
    if (!whole) {
      state.SkipWithError("the preview did not hold every page");
      break;
    }
    QCoreApplication::processEvents();
  }
  times.Report(state);
  state.counters["pages"] = pages;
}

void BM_Print(benchmark::State& state)
{
  CTimedApplication& app = quarn::bench::HtmlBenchApp();
  PrintSetup setup(static_cast<int>(state.range(0)));
  quarn::shell::CHTMLView& view = *setup.results.view;
  quarn::bench::AgainstOneStep times;
  for (auto _ : state) {
    QFile::remove(setup.pdf);
    auto start = Clock::now();
    {
      QPrinter printer(QPrinter::HighResolution);
      setup.device.Prepare(printer);
      quarn::shell::PrintPageOn(setup.page, printer);
    }
    const double baseline = Seconds(Clock::now() - start);
    const qint64 size = QFileInfo(setup.pdf).size();
    QFile::remove(setup.pdf);

    app.Reset();
    start = Clock::now();
    app.Call([&] { view.DoCommand(quarn::shell::pcPrint, {}, 0); });
    CTimedApplication::RunUntil([&] { return view.PrintJobs().Printing() == 0; });
    times.Add(state, Seconds(Clock::now() - start), baseline, app.LongestMs());
    if (size <= 0 || QFileInfo(setup.pdf).size() < size / 2) {
      state.SkipWithError("the print is not complete");
      break;
    }
  }
  times.Report(state);
}

}  // namespace

// 1,500 card holders as in the field; 150 for a brief run.
BENCHMARK(BM_PrintPreview)->Arg(150)->Arg(1500)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Print)->Arg(150)->Arg(1500)->UseManualTime()->Unit(benchmark::kMillisecond);
