// Export of a collected event database as XML, and as CSV and HTML through the English
// language module's stylesheets. The events come from a simulated reader's log answered in
// memory (no serial line), collected once before the timing; each iteration is one Download.
// Counters: peak_rss_MB is the process's peak resident size after the run, rss_growth_MB how
// much the export raised it above the collected database.
//
// BM_EventExportVsXslt sets the CSV and HTML exports against the baseline of the command-line
// XSLT processor, done in this process with libxslt as that tool does it: the XML export's
// file parsed, the stylesheet file parsed and compiled, the transformation applied and the
// result written with xsltSaveResultToFile. Both run in turn in each of five rounds; the
// counters give each round's time ratio (export / baseline) in elapsed time and in the
// thread's processor time, the export's peak memory above its start as a multiple of the
// parsed tree (the heap taken by the XML export's file parsed as the baseline parses it) and
// the load of the machine. Memory is counted in heap bytes (HeapCounter.h), not in resident
// pages, which the freed heap of earlier work would hide. The two outputs are compared byte
// for byte; a difference fails the benchmark. The one difference allowed is the HTML page's
// Content-Type: the export keeps the charset its stylesheet writes, where the tool puts
// xsl:output's encoding there.
// BM_EventExportStages splits one HTML export into the document's build and the
// transformation, with the heap of each.
#include "EventLogInMemory.h"
#include "HeapCounter.h"
#include "exchange/ExportDocument.h"

#include <benchmark/benchmark.h>

#include <libxml/parser.h>
#include <libxslt/transform.h>
#include <libxslt/variables.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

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

void BM_EventExportXml(benchmark::State& state)
{
  Export(state, ftXML);
}
void BM_EventExportCsv(benchmark::State& state)
{
  Export(state, ftCSV);
}
void BM_EventExportHtml(benchmark::State& state)
{
  Export(state, ftHTML);
}

BENCHMARK(BM_EventExportXml)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_EventExportCsv)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_EventExportHtml)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

// ---- against the baseline -----------------------------------------------------------------

double HeapMB(std::size_t bytes)
{
  return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

double LoadAverage()
{
  double load = 0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1)
      load = 0;
    std::fclose(f);
  }
  return load;
}

std::string ReadBytes(const std::filesystem::path& path)
{
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

double Seconds(std::chrono::steady_clock::time_point since)
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The processor time of this thread (both the export and the baseline run on it): less moved
// by the other work of a shared machine than the elapsed time.
double ThreadSeconds()
{
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The stylesheet parameters the export passes: the column headings of the language module.
std::vector<std::string> HeadingParameters()
{
  static constexpr std::array<std::pair<const char*, UINT>, 12> kHeadings = {{
      {"eventHeaderDate", 7050},
      {"eventHeaderReader", 7010},
      {"eventHeaderUserName", 7030},
      {"eventHeaderDescription", 7051},
      {"userHeaderName", 7030},
      {"userHeaderReader", 7010},
      {"userHeaderTimeScheme", 7042},
      {"userHeaderValidPeriod", 7038},
      {"userHeaderFacilityCode", 7033},
      {"userHeaderCardNumber", 7032},
      {"userHeaderLevel", 7035},
      {"userHeaderCardType", 7034},
  }};
  std::vector<std::string> parameters;
  for (auto [name, id] : kHeadings) {
    OLECHAR text[260] = {};
    const int n = LoadStringW(GetLanguageModule(), id, text, 260);
    parameters.emplace_back(name);
    parameters.push_back(quarn::platform::Utf16ToUtf8(std::u16string_view(text, n > 0 ? static_cast<size_t>(n) : 0)));
  }
  return parameters;
}

// xmlReadFile, through a descriptor: the process's entity loader refuses every file by name.
xmlDocPtr ReadFile(const std::filesystem::path& path, int options)
{
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return nullptr;
  xmlDocPtr doc = xmlReadFd(fd, path.c_str(), nullptr, options);
  ::close(fd);
  return doc;
}

// The baseline: the tool's steps on the XML export's file. The document is read without the
// indentation's blank text nodes, so it holds what the export transforms.
bool Baseline(const std::filesystem::path& xml, const std::filesystem::path& xsl, const std::filesystem::path& out)
{
  static const std::vector<std::string> parameters = HeadingParameters();
  std::vector<const char*> list;
  for (const std::string& p : parameters)
    list.push_back(p.c_str());
  list.push_back(nullptr);
  xmlDocPtr doc = ReadFile(xml, XML_PARSE_NOBLANKS | XML_PARSE_NONET);
  // xsltParseStylesheetFile would go through the process's refusing document loader: the
  // same steps, with the file read directly.
  xmlDocPtr sheetDoc = doc ? ReadFile(xsl, XSLT_PARSE_OPTIONS) : nullptr;
  xsltStylesheetPtr sheet = sheetDoc ? xsltParseStylesheetDoc(sheetDoc) : nullptr;
  if (!sheet) {
    xmlFreeDoc(sheetDoc);
    xmlFreeDoc(doc);
    return false;
  }
  xsltTransformContextPtr ctxt = xsltNewTransformContext(sheet, doc);
  bool ok = ctxt && xsltQuoteUserParams(ctxt, list.data()) == 0;
  xmlDocPtr result = ok ? xsltApplyStylesheetUser(sheet, doc, nullptr, nullptr, nullptr, ctxt) : nullptr;
  xsltFreeTransformContext(ctxt);
  xmlFreeDoc(doc);
  if (FILE* f = result ? std::fopen(out.c_str(), "wb") : nullptr) {
    ok = xsltSaveResultToFile(f, result, sheet) >= 0;
    ok = std::fclose(f) == 0 && ok;
  } else {
    ok = false;
  }
  xmlFreeDoc(result);
  xsltFreeStylesheet(sheet);
  return ok;
}

// The export's output equals the baseline's; for HTML after the Content-Type each writes.
bool SameOutput(std::string exported, std::string baseline, EFileType type)
{
  if (type == ftHTML) {
    const std::string ours = "charset=windows-1252", theirs = "charset=ISO-8859-1";
    const size_t a = exported.find(ours), b = baseline.find(theirs);
    if (a == std::string::npos || b == std::string::npos || a != b)
      return false;
    exported.erase(a, ours.size());
    baseline.erase(b, theirs.size());
  }
  return exported == baseline;
}

void AgainstBaseline(benchmark::State& state, EFileType type)
{
  Fixture fixture(static_cast<int>(state.range(0)));
  if (!fixture.ok) {
    state.SkipWithError("collecting the events failed");
    return;
  }
  xsltInit();
  const std::filesystem::path xml = fixture.dir / "events.xml", ours = fixture.dir / "export.out",
                              theirs = fixture.dir / "baseline.out",
                              xsl = fixture.dir / "lang" / "Quarn_0409" / "XSL" /
                                    (type == ftHTML ? "999.xsl" : "998.xsl");
  if (FAILED(fixture.database->Download(CComBSTR(quarn::platform::Utf8ToUtf16(xml.string())), ftXML))) {
    state.SkipWithError("the XML export failed");
    return;
  }
  std::size_t before = quarn::bench::HeapInUse();
  xmlDocPtr parsed = ReadFile(xml, XML_PARSE_NOBLANKS | XML_PARSE_NONET);
  const double tree = HeapMB(quarn::bench::HeapInUse() - before);
  xmlFreeDoc(parsed);

  CComBSTR file(quarn::platform::Utf8ToUtf16(ours.string()));
  const double load = LoadAverage();
  double worstRatio = 0, worstCpuRatio = 0, worstMemory = 0;
  for (auto _ : state) {
    for (int round = 1; round <= 5; ++round) {
      double cpu = ThreadSeconds();
      auto start = std::chrono::steady_clock::now();
      const bool baselineOk = Baseline(xml, xsl, theirs);
      const double baseline = Seconds(start);
      const double baselineCpu = ThreadSeconds() - cpu;

      before = quarn::bench::StartHeapPeak();
      cpu = ThreadSeconds();
      start = std::chrono::steady_clock::now();
      const HRESULT hr = fixture.database->Download(file, type);
      const double exported = Seconds(start);
      const double exportedCpu = ThreadSeconds() - cpu;
      const double memory = HeapMB(quarn::bench::HeapPeak() - before) / tree;

      if (!baselineOk || FAILED(hr)) {
        state.SkipWithError(!baselineOk ? "the baseline failed" : "the export failed");
        return;
      }
      if (!SameOutput(ReadBytes(ours), ReadBytes(theirs), type)) {
        state.SkipWithError("the export's output differs from the baseline's");
        return;
      }
      const std::string r = std::to_string(round);
      state.counters["ratio_" + r] = exported / baseline;
      state.counters["cpu_ratio_" + r] = exportedCpu / baselineCpu;
      state.counters["mem_" + r] = memory;
      worstRatio = std::max(worstRatio, exported / baseline);
      worstCpuRatio = std::max(worstCpuRatio, exportedCpu / baselineCpu);
      worstMemory = std::max(worstMemory, memory);
      std::fprintf(stderr,
                   "%s round %d: export %.3f s (cpu %.3f s), baseline %.3f s (cpu %.3f s), ratio %.3f (cpu %.3f), "
                   "peak %.2fx tree, load %.2f\n",
                   type == ftHTML ? "HTML" : "CSV", round, exported, exportedCpu, baseline, baselineCpu,
                   exported / baseline, exportedCpu / baselineCpu, memory, LoadAverage());
    }
  }
  state.counters["ratio_max"] = worstRatio;
  state.counters["cpu_ratio_max"] = worstCpuRatio;
  state.counters["mem_max"] = worstMemory;
  state.counters["tree_MB"] = tree;
  state.counters["load"] = load;
  state.counters["identical"] = 1;
}

void BM_EventExportVsXsltCsv(benchmark::State& state)
{
  AgainstBaseline(state, ftCSV);
}
void BM_EventExportVsXsltHtml(benchmark::State& state)
{
  AgainstBaseline(state, ftHTML);
}

// The stages of one export, for finding where its time and heap go: the document built by
// the database (build_s, tree_MB: its heap) and its transformation written to the file.
void BM_EventExportStages(benchmark::State& state)
{
  Fixture fixture(static_cast<int>(state.range(0)));
  if (!fixture.ok) {
    state.SkipWithError("collecting the events failed");
    return;
  }
  const std::filesystem::path out = fixture.dir / "export.out";
  for (auto _ : state) {
    std::size_t before = quarn::bench::HeapInUse();
    auto start = std::chrono::steady_clock::now();
    CComPtr<IDispatch> element;
    CComPtr<IXMLBase> xml;
    fixture.database->QueryInterface(IID_IXMLBase, reinterpret_cast<void**>(&xml));
    if (!xml || FAILED(xml->get_XMLDomElement(&element)) || !element) {
      state.SkipWithError("building the document failed");
      return;
    }
    state.counters["build_s"] = Seconds(start);
    state.counters["tree_MB"] = HeapMB(quarn::bench::HeapInUse() - before);
    CComPtr<IXMLDOMNode> node;
    CComPtr<IXMLDOMDocument> doc;
    CComPtr<IXMLDOMElement> root;
    element->QueryInterface(IID_IXMLDOMNode, reinterpret_cast<void**>(&node));
    quarn::xml::CreateDocument(&doc);
    doc->createElement(CComBSTR(u"Quarn"), &root);
    doc->appendChild(root, nullptr);
    root->appendChild(node, nullptr);
    before = quarn::bench::StartHeapPeak();
    start = std::chrono::steady_clock::now();
    if (FAILED(quarn::api::ExportXMLDocument(GetLanguageModule(), doc,
                                             CComBSTR(quarn::platform::Utf8ToUtf16(out.string())), ftHTML, 0xFF)))
      state.SkipWithError("the transformation failed");
    state.counters["html_s"] = Seconds(start);
    state.counters["html_peak_MB"] = HeapMB(quarn::bench::HeapPeak() - before);
  }
}
BENCHMARK(BM_EventExportStages)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK(BM_EventExportVsXsltCsv)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_EventExportVsXsltHtml)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
