// Export of an interchange document with many user records: as XML, and as CSV and HTML
// through the English language module's stylesheets.
#include "XMLBase.h"

#include "platform/base/Text.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

namespace {

// Owns a temporary folder holding a minimal language module, strings.txt and two stylesheets,
// together with the handle loaded from it. Export also writes its output into this folder, so the
// destructor removes that too.
struct Fixture {
  Fixture()
  {
    // mkdtemp overwrites the X's in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/quarn-xml-bench-XXXXXX";
    dir = mkdtemp(pattern);
    const std::filesystem::path source(QUARN_LANG_0409_SOURCE);
    // copy_file creates no folders, so the whole tree has to exist first.
    std::filesystem::create_directories(dir / "lang" / "XSL");
    std::filesystem::copy_file(source / "strings.txt", dir / "lang" / "strings.txt");
    for (const char* f : {"998.xsl", "999.xsl"})
      std::filesystem::copy_file(source / "resources" / "XSL" / f, dir / "lang" / "XSL" / f);
    module = LoadResourceModuleW(quarn::platform::Utf8ToUtf16((dir / "lang").string()).c_str());
  }
  ~Fixture()
  {
    // The module is released before the folder it was loaded from is deleted.
    FreeResourceModule(module);
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir;
  HMODULE module = nullptr;
};

// Builds the records as text and parses them once. Card numbers start at 100000, so they keep six
// digits up to 900,000 records; each name contains double quotes, as in User "7" for i = 7.
CComPtr<IXMLDOMDocument> UserDocument(int count)
{
  std::string xml = "<Quarn FileVersion=\"1.0\"><UserDatabase Count=\"" + std::to_string(count) + "\">";
  for (int i = 0; i < count; ++i)
    xml += "<User><FacilityCode>12</FacilityCode><CardNumber>" + std::to_string(100000 + i) +
           "</CardNumber><Name>User \"" + std::to_string(i) +
           "\"</Name><Level>2</Level><CardType>1</CardType><UserGroup>3</UserGroup><StartDate>1/1/2024</StartDate>"
           "<EndDate>12/31/2030</EndDate><ReaderT>Main "
           "door</ReaderT><LevelT>User</LevelT><CardTypeT>Card</CardTypeT></User>";
  xml += "</UserDatabase></Quarn>";
  CComPtr<IXMLDOMDocument> doc;
  quarn::xml::CreateDocument(&doc);
  VARIANT_BOOL ok = VARIANT_FALSE;
  doc->loadXML(CComBSTR(quarn::platform::Utf8ToUtf16(xml)), &ok);
  return doc;
}

void Export(benchmark::State& state, EFileType type)
{
  // Set up outside the loop, so loading the module and parsing stay untimed. Every iteration
  // exports the same document to the same path.
  Fixture fixture;
  CComPtr<IXMLDOMDocument> doc = UserDocument(static_cast<int>(state.range(0)));
  CComBSTR file(quarn::platform::Utf8ToUtf16((fixture.dir / "out").string()));
  for (auto _ : state) {
    HRESULT hr = quarn::api::ExportXMLDocument(fixture.module, doc, file, type, 0xFF);
    if (FAILED(hr))
      state.SkipWithError("export failed");
  }
  // Counts records, not exports: 3 iterations of 10,000 users give 30,000 items.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ExportXml(benchmark::State& state)
{
  Export(state, ftXML);
}
void BM_ExportCsv(benchmark::State& state)
{
  Export(state, ftCSV);
}
void BM_ExportHtml(benchmark::State& state)
{
  Export(state, ftHTML);
}

// Arg reaches Export as state.range(0). Two sizes a hundredfold apart let fixed cost be told from
// cost per record.
BENCHMARK(BM_ExportXml)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportCsv)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportHtml)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
