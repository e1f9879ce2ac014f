// Internal: the node objects of the XML layer over libxml2 trees.
//
// One lock (DomLock) serialises every operation on every tree. Each libxml2 node has at most
// one wrapper (its _private field points at it); a wrapper keeps its document's data alive,
// and the document data frees the tree, and every node created but never linked, when the
// last wrapper of the document is gone.
#pragma once

#include "XmlDom.h"
#include "platform/com/Apartment.h"
#include "platform/com/DispatchImpl.h"

#include <libxml/tree.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

namespace quarn::xml::detail {

std::recursive_mutex& DomLock();
// Parser and stylesheet settings of the process, applied once: the refusing entity and
// document loaders and the security preferences of every transformation.
void EnsureInitialised();

std::string ToUtf8(const OLECHAR* text);
BSTR AllocBstr(const xmlChar* utf8);

// A tree and the nodes that belong to it without a parent. Counted under DomLock.
struct DocData {
  explicit DocData(xmlDocPtr d) : doc(d) {}
  ~DocData();
  DocData(const DocData&) = delete;
  DocData& operator=(const DocData&) = delete;
  void AddRef() { ++refs; }
  void Release()
  {
    if (--refs == 0)
      delete this;
  }
  // A node that has no parent now and must be freed with the tree unless linked again.
  void AddOrphan(xmlNodePtr node) { orphans.insert(node); }
  void RemoveOrphan(xmlNodePtr node) { orphans.erase(node); }

  // Whether name (a string of the document's dictionary) is known as an XML name; remembers
  // the first kMaxCheckedNames that are.
  bool IsCheckedName(const xmlChar* name) const
  {
    return std::find(checkedNames.begin(), checkedNames.end(), name) != checkedNames.end();
  }
  void AddCheckedName(const xmlChar* name)
  {
    if (checkedNames.size() < kMaxCheckedNames)
      checkedNames.push_back(name);
  }

  static constexpr std::size_t kMaxCheckedNames = 64;
  xmlDocPtr doc;
  long refs = 1;
  std::unordered_set<xmlNodePtr> orphans;
  std::vector<const xmlChar*> checkedNames;
  std::string parseError;
  bool async = true;
};

class CNodeBase;
// {11d01a71-5e13-4596-825f-ef04f3345409}: answered by the wrappers of this layer only, with
// their CNodeBase (not counted).
inline constexpr IID IID_CNodeBase = quarn::com::MakeGuid("11d01a71-5e13-4596-825f-ef04f3345409");
// The wrapper of a node of this layer, or null for any other object.
CNodeBase* ImplOf(IUnknown* object);
// The node's wrapper (new or existing), counted, as IXMLDOMNode.
HRESULT WrapNode(xmlNodePtr node, DocData* data, IXMLDOMNode** out);
// Frees a node that left its tree, unless a wrapper of it or of a descendant still lives;
// then it stays with the document as an orphan.
void DiscardNode(DocData* data, xmlNodePtr node);

// What every node object shares; the interface methods forward here under DomLock.
class CNodeBase {
public:
  CNodeBase(xmlNodePtr node, DocData* data);
  virtual ~CNodeBase();
  CNodeBase(const CNodeBase&) = delete;
  CNodeBase& operator=(const CNodeBase&) = delete;

  xmlNodePtr Node() const { return m_node; }
  DocData* Data() const { return m_data; }
  // Moves the wrapper to another document's data (its node was adopted there).
  void Rehome(DocData* data);

  HRESULT NodeName(BSTR* name);
  HRESULT GetNodeValue(VARIANT* value);
  HRESULT PutNodeValue(const VARIANT& value);
  HRESULT NodeType(LONG* type);
  HRESULT ParentNode(IXMLDOMNode** parent);
  HRESULT FirstChild(IXMLDOMNode** child);
  HRESULT NextSibling(IXMLDOMNode** sibling);
  HRESULT Attributes(IXMLDOMNamedNodeMap** map);
  HRESULT OwnerDocument(IXMLDOMDocument** document);
  HRESULT AppendChild(IXMLDOMNode* newChild, IXMLDOMNode** outNewChild);
  HRESULT RemoveChild(IXMLDOMNode* child, IXMLDOMNode** outOldChild);
  HRESULT GetText(BSTR* text);
  HRESULT PutText(const OLECHAR* text);
  HRESULT GetTypedValue(VARIANT* value);
  HRESULT PutTypedValue(const VARIANT& value);
  HRESULT GetDataType(VARIANT* dataType);
  HRESULT PutDataType(const OLECHAR* dataType);
  HRESULT Xml(BSTR* xml);
  HRESULT SelectSingleNode(const OLECHAR* query, IXMLDOMNode** node);

  // IUnknown of every wrapper: counted under DomLock, so a lookup through _private never
  // meets a wrapper that is being destroyed.
  ULONG DoAddRef();
  ULONG DoRelease();
  virtual void* InterfaceFor(REFIID riid) = 0;
  virtual IXMLDOMNode* AsNode() = 0;

protected:
  // Document-level hooks: the "xml" declaration and the single document element.
  virtual HRESULT AppendToDocument(CNodeBase*) { return E_FAIL; }

private:
  std::string DataTypeName() const;

  xmlNodePtr m_node;
  DocData* m_data;
  ULONG m_refs = 0;
};

// The interface methods of IXMLDOMNode, for wrappers whose interface I derives from it.
template <class I>
class CNodeImpl : public IDispatchImpl<I>, public CNodeBase, public IAgileObject {
public:
  using CNodeBase::CNodeBase;

  HRESULT QueryInterface(REFIID riid, void** ppv) override
  {
    if (!ppv)
      return E_POINTER;
    if (riid == IID_CNodeBase) {
      *ppv = static_cast<CNodeBase*>(this);
      return S_OK;
    }
    void* p = nullptr;
    if (riid == quarn::com::iid_v<IUnknown> || riid == quarn::com::iid_v<IDispatch> ||
        riid == quarn::com::iid_v<IXMLDOMNode> || riid == quarn::com::iid_v<I>)
      p = static_cast<I*>(this);
    else if (riid == quarn::com::iid_v<IAgileObject>)
      p = static_cast<IAgileObject*>(this);
    else
      p = InterfaceFor(riid);
    *ppv = p;
    if (!p)
      return E_NOINTERFACE;
    DoAddRef();
    return S_OK;
  }
  ULONG AddRef() override { return DoAddRef(); }
  ULONG Release() override { return DoRelease(); }
  void* InterfaceFor(REFIID) override { return nullptr; }
  IXMLDOMNode* AsNode() override { return static_cast<I*>(this); }

  HRESULT get_nodeName(BSTR* name) override { return NodeName(name); }
  HRESULT get_nodeValue(VARIANT* value) override { return GetNodeValue(value); }
  HRESULT put_nodeValue(VARIANT value) override { return PutNodeValue(value); }
  HRESULT get_nodeType(LONG* type) override { return NodeType(type); }
  HRESULT get_parentNode(IXMLDOMNode** parent) override { return ParentNode(parent); }
  HRESULT get_firstChild(IXMLDOMNode** child) override { return FirstChild(child); }
  HRESULT get_nextSibling(IXMLDOMNode** sibling) override { return NextSibling(sibling); }
  HRESULT get_attributes(IXMLDOMNamedNodeMap** map) override { return Attributes(map); }
  HRESULT get_ownerDocument(IXMLDOMDocument** document) override { return OwnerDocument(document); }
  HRESULT appendChild(IXMLDOMNode* newChild, IXMLDOMNode** out) override { return AppendChild(newChild, out); }
  HRESULT removeChild(IXMLDOMNode* child, IXMLDOMNode** out) override { return RemoveChild(child, out); }
  HRESULT get_text(BSTR* text) override { return GetText(text); }
  HRESULT put_text(BSTR text) override { return PutText(text); }
  HRESULT get_nodeTypedValue(VARIANT* value) override { return GetTypedValue(value); }
  HRESULT put_nodeTypedValue(VARIANT value) override { return PutTypedValue(value); }
  HRESULT get_dataType(VARIANT* dataType) override { return GetDataType(dataType); }
  HRESULT put_dataType(BSTR dataType) override { return PutDataType(dataType); }
  HRESULT get_xml(BSTR* xml) override { return Xml(xml); }
  HRESULT selectSingleNode(BSTR query, IXMLDOMNode** node) override { return SelectSingleNode(query, node); }
};

class CDomElement : public CNodeImpl<IXMLDOMElement> {
public:
  using CNodeImpl::CNodeImpl;
  HRESULT get_tagName(BSTR* name) override;
  HRESULT getAttribute(BSTR name, VARIANT* value) override;
  HRESULT setAttribute(BSTR name, VARIANT value) override;
};

class CDomAttribute : public CNodeImpl<IXMLDOMAttribute> {
public:
  using CNodeImpl::CNodeImpl;
  HRESULT get_name(BSTR* name) override { return NodeName(name); }
  HRESULT get_value(VARIANT* value) override { return GetNodeValue(value); }
  HRESULT put_value(VARIANT value) override { return PutNodeValue(value); }
};

class CDomProcessingInstruction : public CNodeImpl<IXMLDOMProcessingInstruction> {
public:
  using CNodeImpl::CNodeImpl;
  HRESULT get_target(BSTR* name) override { return NodeName(name); }
  HRESULT get_data(BSTR* value) override;
};

// Text, comments and other character data.
class CDomCharacterData : public CNodeImpl<IXMLDOMNode> {
public:
  using CNodeImpl::CNodeImpl;
};

class CDomDocument : public CNodeImpl<IXMLDOMDocument> {
public:
  using CNodeImpl::CNodeImpl;
  HRESULT get_documentElement(IXMLDOMElement** element) override;
  HRESULT createElement(BSTR tagName, IXMLDOMElement** element) override;
  HRESULT createTextNode(BSTR data, IXMLDOMNode** text) override;
  HRESULT createProcessingInstruction(BSTR target, BSTR data, IXMLDOMProcessingInstruction** pi) override;
  HRESULT get_async(VARIANT_BOOL* isAsync) override;
  HRESULT put_async(VARIANT_BOOL isAsync) override;
  HRESULT load(VARIANT source, VARIANT_BOOL* ok) override;
  HRESULT loadXML(BSTR xml, VARIANT_BOOL* ok) override;
  HRESULT save(VARIANT destination) override;
  HRESULT get_parseErrorReason(BSTR* reason) override;

protected:
  HRESULT AppendToDocument(CNodeBase* child) override;

private:
  // Parses bytes into this document in place of its content; false on any error.
  bool Parse(const std::string& bytes, const char* forcedEncoding);
  void Clear();
};

}  // namespace quarn::xml::detail
