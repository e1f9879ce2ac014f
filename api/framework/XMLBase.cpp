// Documents, element names and the check of a document's main element, shared by every
// object's XML exchange.
#include "XMLBase.h"

#include "ReportError.h"

#include "platform/base/Text.h"
#include "platform/com/Activation.h"
#include "platform/resources/ResourceModule.h"

#include <map>
#include <mutex>

namespace quarn::api {

HRESULT CreateXMLDocument(REFIID riid, REFCLSID rclsid, IXMLDOMDocument** document)
{
  HRESULT hr = quarn::xml::CreateDocument(document);
  if (FAILED(hr))
    return ReportError(riid, rclsid, hr, u"Error, cannot create the XML4 Document.");
  return hr;
}

// Takes the text between the first and second dots of the ProgID: for "QuarnAPI.User.1" the dots
// are at 8 and 13, so substr(9, 4) gives "User". Without a second dot, the rest of the text is
// used.
bool GetObjectElementName(REFCLSID rclsid, std::u16string* name)
{
  // A class's ProgID is fixed by its registration: a name found once is kept, so building
  // many elements of one class reads the class store once.
  static std::mutex cacheLock;
  static std::map<std::u16string, std::u16string> cache;
  OLECHAR key[64] = {};
  StringFromGUID2(rclsid, key, 64);
  {
    // The lock is released before the class store is read. Two threads may therefore look up the
    // same class at once; emplace keeps the first entry.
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
  // The string from ProgIDFromCLSID belongs to the caller, so it is freed once copied, ahead of
  // the early returns below.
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
  // Only successful lookups reach the cache; a class without a usable ProgID is looked up again on
  // the next call.
  cache.emplace(key, *name);
  return true;
}

HRESULT CheckMainElement(REFIID riid, REFCLSID rclsid, IXMLDOMNode* element)
{
  CComBSTR name;
  if (!element || FAILED(element->get_nodeName(&name)) || !name)
    return ReportError(riid, rclsid, XML_E_INVALID_FILE, u"Error, no valid XML file, can't find main node.");
  std::u16string_view n(name.m_str);
  // The older form is accepted by its name alone, with no version check.
  if (n == u"qr9")
    return S_OK;
  if (n != u"Quarn")
    return ReportError(riid, rclsid, XML_E_INVALID_FILE, u"Error, no valid XML file, can't find main node.");
  CComPtr<IXMLDOMNamedNodeMap> attributes;
  HRESULT hr = element->get_attributes(&attributes);
  CComPtr<IXMLDOMNode> version;
  if (hr == S_OK && attributes)
    hr = attributes->getNamedItem(CComBSTR(u"FileVersion"), &version);
  // getNamedItem answers S_FALSE for a missing attribute, which FAILED does not catch; it is
  // turned into XML_E_INVALID_FILE so that the caller never gets a success code here.
  if (hr != S_OK || !version)
    return ReportError(riid, rclsid, FAILED(hr) ? hr : XML_E_INVALID_FILE,
                       u"Error, failed to get the version of the XML file, incorrect xml file.");
  CComVariant value;
  hr = version->get_nodeValue(&value);
  if (SUCCEEDED(hr))
    hr = value.ChangeType(VT_BSTR);
  if (FAILED(hr))
    return ReportError(riid, rclsid, hr, u"Error, failed to get the version of the XML file, incorrect xml file.");
  // Compared as text, not as a number: "1" or "1.00" is refused.
  if (lstrcmpiW(value.bstrVal, u"1.0") != 0)
    return ReportError(riid, rclsid, XML_E_INVALID_FILE, u"Error, incorrect xml file version!");
  return S_OK;
}

HRESULT UntypedText(const VARIANT& value, BSTR* text)
{
  // A plain VARIANT has no destructor, so the converted string survives the return and the caller
  // must free it. On failure *text is left untouched.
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
  // Any result other than S_OK ends the walk, an error included; the items gathered so far are
  // still returned.
  for (HRESULT hr = collection->get_FirstItem(&item); hr == S_OK; hr = collection->get_NextItem(&item)) {
    if ((item.vt == VT_DISPATCH || item.vt == VT_UNKNOWN) && item.punkVal) {
      CComPtr<IDispatch> object;
      if (SUCCEEDED(item.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&object))) && object)
        items.push_back(object);
    }
    // Releases this item's reference before the variant is reused; the vector holds its own.
    item.Clear();
  }
  return items;
}

}  // namespace quarn::api
