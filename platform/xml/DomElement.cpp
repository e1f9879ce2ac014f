// Elements and processing instructions: attributes by qualified name, the instruction's data.
#include "DomNode.h"

#include "platform/base/Text.h"

namespace quarn::xml::detail {

namespace {

// These element methods read and write attributes by their name as written, prefix included, and
// one more returns the data of a processing instruction. FindAttribute is the shared lookup: it
// walks the element's property list, joins prefix and local name with a colon, and returns null if
// nothing matches. Reads and writes of the tree run under DomLock, and strings cross between
// UTF-16 and the UTF-8 of libxml2 on the way.
xmlAttrPtr FindAttribute(xmlNodePtr element, const std::string& name)
{
  for (xmlAttrPtr a = element->properties; a; a = a->next) {
    std::string n = reinterpret_cast<const char*>(a->name);
    if (a->ns && a->ns->prefix)
      n = std::string(reinterpret_cast<const char*>(a->ns->prefix)) + ":" + n;
    if (n == name)
      return a;
  }
  return nullptr;
}

}  // namespace

HRESULT CDomElement::get_tagName(BSTR* name)
{
  return NodeName(name);
}

HRESULT CDomElement::getAttribute(BSTR name, VARIANT* value)
{
  if (!value)
    return E_POINTER;
  VariantInit(value);
  std::lock_guard<std::recursive_mutex> guard(DomLock());
  xmlAttrPtr a = FindAttribute(Node(), ToUtf8(name));
  // A missing attribute is not an error: the caller gets VT_NULL with S_FALSE, which sets it apart
  // from an empty one, a VT_BSTR of length zero.
  if (!a) {
    value->vt = VT_NULL;
    return S_FALSE;
  }
  xmlChar* text = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(a));
  value->vt = VT_BSTR;
  value->bstrVal = AllocBstr(text);
  xmlFree(text);
  return value->bstrVal ? S_OK : E_OUTOFMEMORY;
}

HRESULT CDomElement::setAttribute(BSTR name, VARIANT value)
{
  std::string n = ToUtf8(name);
  // Names with a colon are refused, so an attribute such as "dt:dt" can be read by getAttribute
  // but not set here.
  if (n.empty() || xmlValidateName(reinterpret_cast<const xmlChar*>(n.c_str()), 0) != 0 ||
      n.find(':') != std::string::npos)
    return E_INVALIDARG;
  std::string text;
  if (value.vt == VT_BSTR) {
    text = ToUtf8(value.bstrVal);
  } else {
    VARIANT s;
    VariantInit(&s);
    // The invariant locale keeps the stored text the same on every machine.
    HRESULT hr = VariantChangeTypeEx(&s, &value, LOCALE_INVARIANT, 0, VT_BSTR);
    if (FAILED(hr))
      return hr;
    text = ToUtf8(s.bstrVal);
    VariantClear(&s);
  }
  std::lock_guard<std::recursive_mutex> guard(DomLock());
  // An existing attribute is changed through its wrapper, because xmlNewProp would add a second
  // one of the same name.
  if (xmlAttrPtr old = FindAttribute(Node(), n)) {
    CComPtr<IXMLDOMNode> attr;
    HRESULT hr = WrapNode(reinterpret_cast<xmlNodePtr>(old), Data(), &attr);
    if (FAILED(hr))
      return hr;
    return attr->put_text(const_cast<BSTR>(quarn::platform::Utf8ToUtf16(text).c_str()));
  }
  // xmlNewProp takes the value as raw text (no entity parsing).
  if (!xmlNewProp(Node(), reinterpret_cast<const xmlChar*>(n.c_str()), reinterpret_cast<const xmlChar*>(text.c_str())))
    return E_OUTOFMEMORY;
  return S_OK;
}

HRESULT CDomProcessingInstruction::get_data(BSTR* value)
{
  if (!value)
    return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(DomLock());
  *value = AllocBstr(Node()->content);
  return *value ? S_OK : E_OUTOFMEMORY;
}

}  // namespace quarn::xml::detail
