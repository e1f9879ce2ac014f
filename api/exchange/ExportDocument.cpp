// The export of an interchange document to a file as XML, CSV or HTML.
#include "ExportDocument.h"

#include "api/link/ApiTextIds.h"
#include "platform/base/Text.h"

#include <array>
#include <map>
#include <mutex>
#include <string>

namespace quarn::api {

namespace {

struct Heading {
  const char16_t* parameter;
  UINT textId;
  DWORD bit;  // 0: always present
};

constexpr std::array<Heading, 12> kHeadings = {{
    {u"eventHeaderDate", text::kColumnDate, 0},
    {u"eventHeaderReader", text::kColumnReader, ecReader},
    {u"eventHeaderUserName", text::kColumnName, ecEventUserName},
    {u"eventHeaderDescription", text::kColumnDescription, 0},
    {u"userHeaderName", text::kColumnName, 0},
    {u"userHeaderReader", text::kColumnReader, ecReader},
    {u"userHeaderTimeScheme", text::kColumnTimeScheme, ecTimeScheme},
    {u"userHeaderValidPeriod", text::kColumnValidPeriod, ecValidPeriod},
    {u"userHeaderFacilityCode", text::kColumnFacilityCode, ecFacilityCode},
    {u"userHeaderCardNumber", text::kColumnCardNumber, 0},
    {u"userHeaderLevel", text::kColumnLevel, 0},
    {u"userHeaderCardType", text::kColumnCardType, 0},
}};

std::u16string HeadingText(HMODULE module, UINT id)
{
  if (!module)
    return {};
  OLECHAR buffer[260] = {};
  int n = LoadStringW(module, id, buffer, 260);
  return std::u16string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

// The language module's stylesheet id, compiled once: a module's resource does not change
// while it is loaded, and the compiled form is checked against the resource's bytes, so a
// module loaded again at the same address never meets a stale one. Templates are
// free-threaded; each export makes its own processor.
HRESULT CompiledStylesheet(HMODULE module, UINT id, IXSLTemplate** compiled)
{
  HRSRC resource = module ? FindResourceW(module, MAKEINTRESOURCEW(id), u"XSL") : nullptr;
  HGLOBAL loaded = resource ? LoadResource(module, resource) : nullptr;
  const char* bytes = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
  if (!bytes)
    return E_FAIL;
  const std::string_view source(bytes, SizeofResource(module, resource));

  struct Entry {
    std::string source;
    CComPtr<IXSLTemplate> compiled;
  };
  static std::mutex lock;
  // Never destroyed: the templates' documents must not outlive the XML layer at exit.
  static auto* cache = new std::map<std::pair<HMODULE, UINT>, Entry>();
  {
    std::lock_guard<std::mutex> guard(lock);
    auto found = cache->find({module, id});
    if (found != cache->end() && found->second.source == source) {
      *compiled = found->second.compiled;
      (*compiled)->AddRef();
      return S_OK;
    }
  }

  std::u16string text = quarn::platform::AnsiToUtf16(source);
  CComPtr<IXMLDOMDocument> sheet;
  HRESULT hr = quarn::xml::CreateDocument(&sheet);
  if (FAILED(hr))
    return hr;
  sheet->put_async(VARIANT_FALSE);
  VARIANT_BOOL parsed = VARIANT_FALSE;
  hr = sheet->loadXML(CComBSTR(text), &parsed);
  if (FAILED(hr))
    return hr;
  if (parsed != VARIANT_TRUE)
    return E_FAIL;  // a broken stylesheet writes nothing and is a failure
  CComPtr<IXSLTemplate> xslTemplate;
  hr = quarn::xml::CreateXSLTemplate(&xslTemplate);
  if (FAILED(hr))
    return hr;
  hr = xslTemplate->putref_stylesheet(sheet);
  if (FAILED(hr))
    return hr;
  std::lock_guard<std::mutex> guard(lock);
  (*cache)[{module, id}] = Entry{std::string(source), xslTemplate};
  *compiled = xslTemplate.Detach();
  return S_OK;
}

}  // namespace

HRESULT ExportXMLDocument(HMODULE languageModule, IXMLDOMDocument* doc, LPCOLESTR fileName, EFileType fileType,
                          DWORD mask)
{
  if (!doc || !fileName)
    return E_INVALIDARG;
  if (fileType & ftXML)
    return doc->save(CComVariant(fileName));
  if (!(fileType & (ftCSV | ftHTML)))
    return S_OK;

  const UINT id = (fileType & ftHTML) ? 999 : 998;
  CComPtr<IXSLTemplate> xslTemplate;
  HRESULT hr = CompiledStylesheet(languageModule, id, &xslTemplate);
  if (FAILED(hr))
    return hr;
  CComPtr<IXSLProcessor> processor;
  hr = xslTemplate->createProcessor(&processor);
  if (FAILED(hr))
    return hr;
  hr = processor->put_input(CComVariant(static_cast<IDispatch*>(static_cast<IXMLDOMNode*>(doc))));
  if (FAILED(hr))
    return hr;
  for (const Heading& h : kHeadings) {
    std::u16string value = (h.bit == 0 || (mask & h.bit)) ? HeadingText(languageModule, h.textId) : std::u16string();
    processor->addParameter(CComBSTR(h.parameter), CComVariant(value), nullptr);  // a refused one is passed over
  }
  // Streamed to the file as serialised: no copy of the whole output is held.
  return quarn::xml::TransformToFile(processor, fileName);
}

}  // namespace quarn::api
