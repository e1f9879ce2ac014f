/*
 * Looks up a named child of an XML node and hands back its value; the LONG reader builds on the
 * VARIANT reader and adds the conversion.
 */
#include "ElementRead.h"

#include "platform/base/Text.h"
#include "platform/com/Com.h"

#include <string>

namespace quarn::api {

HRESULT ReadChildElement(IXMLDOMNode* parent, LPCOLESTR name, VARIANT* value)
{
  if (!parent || !name || !value)
    return E_INVALIDARG;
  CComPtr<IXMLDOMNode> child;
  HRESULT hr = parent->selectSingleNode(CComBSTR(name), &child);
  // S_FALSE means no match; a real failure skips this second lookup.
  if (hr == S_FALSE) {
    std::u16string lower(name);
    CharLowerW(lower.data());
    hr = parent->selectSingleNode(CComBSTR(lower), &child);
  }
  if (hr != S_OK || !child)
    return FAILED(hr) ? hr : S_FALSE;
  CComVariant nodeValue;
  // An element has no node value and answers S_FALSE, so its text is read below.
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
  // The string's ownership passes to the caller's VARIANT.
  value->bstrVal = text;
  return S_OK;
}

HRESULT ReadChildLong(IXMLDOMNode* parent, LPCOLESTR name, LONG* value)
{
  if (!value)
    return E_POINTER;
  CComVariant v;
  HRESULT hr = ReadChildElement(parent, name, &v);
  if (hr != S_OK)
    return hr;
  hr = VariantChangeTypeEx(&v, &v, LOCALE_INVARIANT, 0, VT_I4);
  if (FAILED(hr))
    return hr;
  *value = v.lVal;
  return S_OK;
}

}  // namespace quarn::api
