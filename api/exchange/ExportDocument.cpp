// The export of an interchange document to a file as XML, CSV or HTML.
#include "ExportDocument.h"

#include "platform/base/Text.h"

#include <array>
#include <string>

namespace quarn::api {

namespace {

struct Heading {
  const char16_t* parameter;
  UINT textId;
  DWORD bit;  // 0: always present
};

constexpr std::array<Heading, 12> kHeadings = {{
    {u"eventHeaderDate", 7050, 0},
    {u"eventHeaderReader", 7010, ecReader},
    {u"eventHeaderUserName", 7030, ecEventUserName},
    {u"eventHeaderDescription", 7051, 0},
    {u"userHeaderName", 7030, 0},
    {u"userHeaderReader", 7010, ecReader},
    {u"userHeaderTimeScheme", 7042, ecTimeScheme},
    {u"userHeaderValidPeriod", 7038, ecValidPeriod},
    {u"userHeaderFacilityCode", 7033, ecFacilityCode},
    {u"userHeaderCardNumber", 7032, 0},
    {u"userHeaderLevel", 7035, 0},
    {u"userHeaderCardType", 7034, 0},
}};

std::u16string HeadingText(HMODULE module, UINT id)
{
  if (!module)
    return {};
  OLECHAR buffer[260] = {};
  int n = LoadStringW(module, id, buffer, 260);
  return std::u16string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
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
  HRSRC resource = languageModule ? FindResourceW(languageModule, MAKEINTRESOURCEW(id), u"XSL") : nullptr;
  HGLOBAL loaded = resource ? LoadResource(languageModule, resource) : nullptr;
  const char* bytes = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
  if (!bytes)
    return E_FAIL;
  std::u16string text = quarn::platform::AnsiToUtf16(std::string_view(bytes, SizeofResource(languageModule, resource)));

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
  VARIANT_BOOL done = VARIANT_FALSE;
  hr = processor->transform(&done);
  if (FAILED(hr))
    return hr;
  if (done != VARIANT_TRUE)
    return E_FAIL;
  CComVariant output;
  hr = processor->get_output(&output);
  if (FAILED(hr))
    return hr;
  std::u16string_view result =
      output.vt == VT_BSTR && output.bstrVal ? std::u16string_view(output.bstrVal, SysStringLen(output.bstrVal)) : u"";
  return quarn::xml::WriteFileReplacing(fileName, quarn::platform::Utf16ToAnsi(result));
}

}  // namespace quarn::api
