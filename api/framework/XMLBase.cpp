// Documents, element names, the export of a document to a file and the reading of child
// values, shared by every object's XML exchange.
#include "XMLBase.h"

#include "ReportError.h"

#include "platform/base/Text.h"
#include "platform/com/Activation.h"
#include "platform/resources/ResourceModule.h"

#include <array>
#include <map>
#include <mutex>

namespace quarn::api {

HRESULT CreateXMLDocument(REFIID riid, REFCLSID rclsid, IXMLDOMDocument** document)
{
  HRESULT hr = quarn::xml::CreateDocument(document);
  if (FAILED(hr))
    return ReportError(riid, rclsid, __FILE__, __LINE__, hr, u"Error, cannot create the XML4 Document.");
  return hr;
}

bool GetObjectElementName(REFCLSID rclsid, std::u16string* name)
{
  // A class's ProgID is fixed by its registration: a name found once is kept, so building
  // many elements of one class reads the class store once.
  static std::mutex cacheLock;
  static std::map<std::u16string, std::u16string> cache;
  OLECHAR key[64] = {};
  StringFromGUID2(rclsid, key, 64);
  {
    std::lock_guard<std::mutex> lock(cacheLock);
    auto found = cache.find(key);
    if (found != cache.end()) {
      *name = found->second;
      return true;
    }
  }
  LPOLESTR progId = nullptr;
  if (FAILED(ProgIDFromCLSID(rclsid, &progId)) || !progId)
    return false;
  std::u16string text(progId);
  CoTaskMemFree(progId);
  if (text.empty())
    return false;
  size_t first = text.find(u'.');
  if (first == std::u16string::npos)
    return false;
  size_t second = text.find(u'.', first + 1);
  *name = text.substr(first + 1, second == std::u16string::npos ? std::u16string::npos : second - first - 1);
  if (name->empty())
    return false;
  std::lock_guard<std::mutex> lock(cacheLock);
  cache.emplace(key, *name);
  return true;
}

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

HRESULT ReadChildElement(IXMLDOMNode* parent, LPCOLESTR name, VARIANT* value)
{
  if (!parent || !name || !value)
    return E_INVALIDARG;
  CComPtr<IXMLDOMNode> child;
  HRESULT hr = parent->selectSingleNode(CComBSTR(name), &child);
  if (hr == S_FALSE) {
    std::u16string lower(name);
    CharLowerW(lower.data());
    hr = parent->selectSingleNode(CComBSTR(lower), &child);
  }
  if (hr != S_OK || !child)
    return FAILED(hr) ? hr : S_FALSE;
  CComVariant nodeValue;
  if (child->get_nodeValue(&nodeValue) == S_OK) {
    VariantClear(value);
    return VariantCopy(value, &nodeValue);
  }
  BSTR text = nullptr;
  hr = child->get_text(&text);
  if (FAILED(hr))
    return hr;
  VariantClear(value);
  value->vt = VT_BSTR;
  value->bstrVal = text;
  return S_OK;
}

HRESULT CheckMainElement(REFIID riid, REFCLSID rclsid, IXMLDOMNode* element)
{
  CComBSTR name;
  if (!element || FAILED(element->get_nodeName(&name)) || !name)
    return ReportError(riid, rclsid, __FILE__, __LINE__, XML_E_INVALID_FILE,
                       u"Error, no valid XML file, can't find main node.");
  std::u16string_view n(name.m_str);
  if (n == u"qr9")
    return S_OK;
  if (n != u"Quarn")
    return ReportError(riid, rclsid, __FILE__, __LINE__, XML_E_INVALID_FILE,
                       u"Error, no valid XML file, can't find main node.");
  CComPtr<IXMLDOMNamedNodeMap> attributes;
  HRESULT hr = element->get_attributes(&attributes);
  CComPtr<IXMLDOMNode> version;
  if (hr == S_OK && attributes)
    hr = attributes->getNamedItem(CComBSTR(u"FileVersion"), &version);
  if (hr != S_OK || !version)
    return ReportError(riid, rclsid, __FILE__, __LINE__, FAILED(hr) ? hr : XML_E_INVALID_FILE,
                       u"Error, failed to get the version of the XML file, incorrect xml file.");
  CComVariant value;
  hr = version->get_nodeValue(&value);
  if (SUCCEEDED(hr))
    hr = value.ChangeType(VT_BSTR);
  if (FAILED(hr))
    return ReportError(riid, rclsid, __FILE__, __LINE__, hr,
                       u"Error, failed to get the version of the XML file, incorrect xml file.");
  if (lstrcmpiW(value.bstrVal, u"1.0") != 0)
    return ReportError(riid, rclsid, __FILE__, __LINE__, XML_E_INVALID_FILE, u"Error, incorrect xml file version!");
  return S_OK;
}

HRESULT UntypedText(const VARIANT& value, BSTR* text)
{
  VARIANT converted;
  VariantInit(&converted);
  HRESULT hr = VariantChangeTypeEx(&converted, &value, LOCALE_INVARIANT, 0, VT_BSTR);
  if (FAILED(hr))
    return hr;
  *text = converted.bstrVal;
  return S_OK;
}

std::vector<CComPtr<IDispatch>> CollectionItems(ICollection* collection)
{
  std::vector<CComPtr<IDispatch>> items;
  if (!collection)
    return items;
  LONG count = 0;
  if (SUCCEEDED(collection->get_Count(&count)) && count > 0)
    items.reserve(static_cast<std::size_t>(count));
  CComVariant item;
  for (HRESULT hr = collection->get_FirstItem(&item); hr == S_OK; hr = collection->get_NextItem(&item)) {
    if ((item.vt == VT_DISPATCH || item.vt == VT_UNKNOWN) && item.punkVal) {
      CComPtr<IDispatch> object;
      if (SUCCEEDED(item.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&object))) && object)
        items.push_back(object);
    }
    item.Clear();
  }
  return items;
}

}  // namespace quarn::api
