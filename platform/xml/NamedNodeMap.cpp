// The attributes of an element, looked up by qualified name.
#include "DomNode.h"

namespace quarn::xml::detail {

namespace {

// A live view that copies nothing: each call walks the element's attribute list again under
// DomLock, so later changes show up. The counted wrapper keeps the element usable while the map
// lives.
class CNamedNodeMap : public IDispatchImpl<IXMLDOMNamedNodeMap>, public IAgileObject {
public:
  explicit CNamedNodeMap(CNodeBase* element) : m_element(element) { m_element->DoAddRef(); }
  virtual ~CNamedNodeMap() { m_element->DoRelease(); }
  CNamedNodeMap(const CNamedNodeMap&) = delete;
  CNamedNodeMap& operator=(const CNamedNodeMap&) = delete;

  HRESULT QueryInterface(REFIID riid, void** ppv) override
  {
    if (!ppv)
      return E_POINTER;
    if (riid == quarn::com::iid_v<IUnknown> || riid == quarn::com::iid_v<IDispatch> ||
        riid == quarn::com::iid_v<IXMLDOMNamedNodeMap>)
      *ppv = static_cast<IXMLDOMNamedNodeMap*>(this);
    else if (riid == quarn::com::iid_v<IAgileObject>)
      *ppv = static_cast<IAgileObject*>(this);
    else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override
  {
    // The count is kept in a local because m_refs is gone after the delete.
    ULONG r = --m_refs;
    if (r == 0)
      delete this;
    return r;
  }

  HRESULT getNamedItem(BSTR name, IXMLDOMNode** item) override
  {
    if (!item)
      return E_POINTER;
    *item = nullptr;
    std::string wanted = ToUtf8(name);
    std::lock_guard<std::recursive_mutex> guard(DomLock());
    for (xmlAttrPtr a = m_element->Node()->properties; a; a = a->next) {
      std::string n = reinterpret_cast<const char*>(a->name);
      // Names match by prefix as written, not by namespace URI: prefix "dt" with name "dt" is
      // found as "dt:dt", not as "dt".
      if (a->ns && a->ns->prefix)
        n = std::string(reinterpret_cast<const char*>(a->ns->prefix)) + ":" + n;
      if (n == wanted)
        return WrapNode(reinterpret_cast<xmlNodePtr>(a), m_element->Data(), item);
    }
    // S_FALSE passes SUCCEEDED, so callers must test the item for null.
    return S_FALSE;
  }
  HRESULT get_length(LONG* length) override
  {
    if (!length)
      return E_POINTER;
    std::lock_guard<std::recursive_mutex> guard(DomLock());
    LONG n = 0;
    // Namespace declarations are not counted; libxml2 keeps them in nsDef, apart from properties.
    for (xmlAttrPtr a = m_element->Node()->properties; a; a = a->next)
      ++n;
    *length = n;
    return S_OK;
  }

private:
  CNodeBase* m_element;
  // Starts at 1, the reference that Attributes hands to its caller.
  std::atomic<ULONG> m_refs{1};
};

}  // namespace

HRESULT CNodeBase::Attributes(IXMLDOMNamedNodeMap** map)
{
  if (!map)
    return E_POINTER;
  *map = nullptr;
  // Only element nodes have a properties list, which the map reads without checking the type
  // again.
  if (m_node->type != XML_ELEMENT_NODE)
    return S_FALSE;
  *map = new (std::nothrow) CNamedNodeMap(this);
  return *map ? S_OK : E_OUTOFMEMORY;
}

}  // namespace quarn::xml::detail
