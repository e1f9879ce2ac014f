// Node objects over libxml2 trees: navigation, moving nodes within and between documents,
// text, typed values and XPath selection.
#include "DomNode.h"

#include "platform/base/Text.h"
#include "platform/com/VariantTime.h"

#include <libxml/dict.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace quarn::xml::detail {

namespace {

// Wraps libxml2 nodes in reference-counted COM objects and gives them navigation, moving, text,
// typed values and XPath selection. A node's _private field points to its wrapper, which WrapNode
// creates on demand and reuses while it lives; each wrapper in turn holds a reference on the
// DocData that owns the tree. Nodes taken out of the tree while a wrapper still points into them
// are listed as orphans of that DocData, which frees them with the document. DomLock guards the
// trees, the wrappers and the static buffers. AppendNewElement and AppendTextElement at the end
// build elements directly, the second without any wrapper.
const xmlChar* X(const char* s)
{
  return reinterpret_cast<const xmlChar*>(s);
}
const char* C(const xmlChar* s)
{
  return reinterpret_cast<const char*>(s);
}

// These types keep their text in the node's own content field, so PutText can overwrite it in
// place; elements and attributes hold theirs in child nodes.
bool IsCharacterData(xmlNodePtr node)
{
  return node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE || node->type == XML_COMMENT_NODE ||
         node->type == XML_PI_NODE;
}

bool IsDocument(xmlNodePtr node)
{
  return node->type == XML_DOCUMENT_NODE || node->type == XML_HTML_DOCUMENT_NODE;
}

// Visits node, its attributes and all descendants.
template <class F>
void ForSubtree(xmlNodePtr node, F&& f)
{
  f(node);
  // Only elements have a property list. In a short text node made by NewText the same field holds
  // characters, and following it would treat text as a pointer.
  if (node->type == XML_ELEMENT_NODE)
    for (xmlAttrPtr a = node->properties; a; a = a->next)
      ForSubtree(reinterpret_cast<xmlNodePtr>(a), f);
  for (xmlNodePtr c = node->children; c; c = c->next)
    ForSubtree(c, f);
}

bool HasWrappers(xmlNodePtr node)
{
  bool found = false;
  ForSubtree(node, [&](xmlNodePtr n) { found = found || n->_private != nullptr; });
  return found;
}

// Links child as the last child of parent, without the text merging of xmlAddChild (which
// would free a node that a wrapper still holds).
void LinkLast(xmlNodePtr parent, xmlNodePtr child)
{
  // The old links of child are overwritten, not repaired, and its doc is left alone: it must
  // already be unlinked and belong to the document of parent.
  child->parent = parent;
  child->next = nullptr;
  child->prev = parent->last;
  if (parent->last)
    parent->last->next = child;
  else
    parent->children = child;
  parent->last = child;
}

// A text node of doc with the UTF-8 text. A short text is held inside the node, in the two
// pointers a text node leaves unused, as the parser holds it with XML_PARSE_COMPACT (libxml2
// reads, changes, copies and frees such a node like any other): no allocation of its own.
xmlNodePtr NewText(xmlDocPtr doc, std::string_view text)
{
  // The text written below runs on from properties into nsDef, so the two fields must be adjacent.
  static_assert(offsetof(xmlNode, nsDef) == offsetof(xmlNode, properties) + sizeof(void*));
  // One byte is needed for the closing NUL. With 8-byte pointers the room is 16 bytes: 15 bytes of
  // text fit, 16 go to a separate allocation.
  if (text.size() >= 2 * sizeof(void*))
    return xmlNewDocTextLen(doc, X(text.data()), static_cast<int>(text.size()));
  xmlNodePtr node = xmlNewDocTextLen(doc, nullptr, 0);
  if (!node)
    return nullptr;
  auto* inside = reinterpret_cast<xmlChar*>(&node->properties);
  std::memcpy(inside, text.data(), text.size());
  inside[text.size()] = 0;
  // libxml2 recognises the compact form by content pointing at the node's own properties field,
  // and then does not free it as a separate string.
  node->content = inside;
  return node;
}

// *out = text in UTF-8 (as Utf16ToUtf8 gives it), reusing out's storage.
void AssignUtf8(std::u16string_view text, std::string* out)
{
  out->clear();
  // ASCII has the same values in UTF-8 and is copied one to one. The first unit from 0x80 up, such
  // as U+00E9 with its two bytes, sends the whole text to the general converter.
  for (char16_t c : text)
    if (c >= 0x80) {
      *out = quarn::platform::Utf16ToUtf8(text);
      return;
    }
  out->append(text.size(), '\0');
  for (size_t i = 0; i < text.size(); ++i)
    (*out)[i] = static_cast<char>(text[i]);
}

// Replaces the children of node by one text node (raw text, no entity parsing).
void ReplaceChildrenByText(DocData* data, xmlNodePtr node, const std::string& text)
{
  // Each pass unlinks the first child, so the loop ends when none is left. DiscardNode keeps a
  // child that a wrapper still needs. With an empty text the node ends up without children.
  while (node->children) {
    xmlNodePtr c = node->children;
    xmlUnlinkNode(c);
    DiscardNode(data, c);
  }
  if (!text.empty())
    if (xmlNodePtr t = NewText(node->doc, text))
      LinkLast(node, t);
}

std::string Content(xmlNodePtr node)
{
  xmlChar* s = xmlNodeGetContent(node);
  std::string r = s ? C(s) : "";
  xmlFree(s);
  return r;
}

// The type is tested before ns is read, since only elements and attributes are looked at for a
// namespace here. Prefix "dt" and name "dt" give "dt:dt"; without a prefix the plain name is
// returned.
std::string QualifiedName(xmlNodePtr node)
{
  std::string name = node->name ? C(node->name) : "";
  if ((node->type == XML_ELEMENT_NODE || node->type == XML_ATTRIBUTE_NODE) && node->ns && node->ns->prefix)
    return std::string(C(node->ns->prefix)) + ":" + name;
  return name;
}

// A BSTR is taken directly and a null one counts as empty. Other types are converted with the
// invariant locale, so the double 1.5 becomes "1.5" whatever the user's decimal separator is. On
// failure *text is unchanged.
HRESULT ToText(const VARIANT& value, std::string* text)
{
  if (value.vt == VT_BSTR) {
    *text = ToUtf8(value.bstrVal);
    return S_OK;
  }
  VARIANT copy;
  VariantInit(&copy);
  HRESULT hr = VariantChangeTypeEx(&copy, &value, LOCALE_INVARIANT, 0, VT_BSTR);
  if (FAILED(hr))
    return hr;
  *text = ToUtf8(copy.bstrVal);
  VariantClear(&copy);
  return S_OK;
}

// "YYYY-MM-DD" of an OLE date (the time of day dropped), and back.
bool FormatIsoDate(DATE date, std::string* text)
{
  SYSTEMTIME st{};
  if (!VariantTimeToSystemTime(date, &st))
    return false;
  char buf[32];
  // The padding keeps the result at the ten characters ParseIsoDate demands: 2 March 2024 gives
  // "2024-03-02".
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", static_cast<unsigned>(st.wYear), static_cast<unsigned>(st.wMonth),
                static_cast<unsigned>(st.wDay));
  *text = buf;
  return true;
}

bool ParseIsoDate(const std::string& text, DATE* date)
{
  unsigned y = 0, m = 0, d = 0;
  int used = 0;
  // The widths in the format are only upper limits, so the count from %n is checked too:
  // "2024-3-2" yields three numbers but used is 8, and it is refused.
  if (std::sscanf(text.c_str(), "%4u-%2u-%2u%n", &y, &m, &d, &used) != 3 || used != 10)
    return false;
  // A time part (ISO 8601 "T...") is accepted and ignored.
  if (text.size() > 10 && text[10] != 'T')
    return false;
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(y);
  st.wMonth = static_cast<WORD>(m);
  st.wDay = static_cast<WORD>(d);
  double v = 0;
  if (!SystemTimeToVariantTime(&st, &v))
    return false;
  *date = v;
  return true;
}

// Accepts one decimal number in the 32-bit range and leaves *value alone on failure. " 42 " gives
// 42, while "42x", an empty text and "2147483648" are refused.
bool ParseI4(const std::string& text, LONG* value)
{
  // Leading and trailing white space is allowed, as in the text of an indented file.
  const char* p = text.c_str();
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
    ++p;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not reset it on success, so an old value would make a
  // good number fail.
  errno = 0;
  long long v = std::strtoll(p, &end, 10);
  if (end == p || errno != 0 || v < INT32_MIN || v > INT32_MAX)
    return false;
  while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n')
    ++end;
  if (*end)
    return false;
  *value = static_cast<LONG>(v);
  return true;
}

// PutDataType accepts exactly these names. Only "i4", "int" and "date" change how typed values are
// read and written; the others are handled as plain text.
const char* const kKnownTypes[] = {"string", "i4", "int", "date", "boolean", "number", "r8", "i2", "ui1"};

}  // namespace

// One lock serves all documents, which lets AppendChild work on two of them at once. It is
// recursive because locked methods call each other, as PutNodeValue calls PutText.
std::recursive_mutex& DomLock()
{
  static std::recursive_mutex lock;
  return lock;
}

std::string ToUtf8(const OLECHAR* text)
{
  return text ? quarn::platform::Utf16ToUtf8(std::u16string_view(text)) : std::string();
}

// Null gives an empty string, not a null BSTR, so callers can take a null result to mean that
// memory ran out.
BSTR AllocBstr(const xmlChar* utf8)
{
  std::u16string s = utf8 ? quarn::platform::Utf8ToUtf16(C(utf8)) : std::u16string();
  return SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
}

DocData::~DocData()
{
  // Orphans linked below another orphan go with it: free only those without a parent.
  std::vector<xmlNodePtr> roots;
  // The roots are collected before anything is freed, because freeing one root also frees the
  // orphans below it, and their parent field could then no longer be read.
  for (xmlNodePtr n : orphans)
    if (!n->parent)
      roots.push_back(n);
  // Orphans go before the document: xmlFreeNode looks at the node's document to learn which names
  // its dictionary owns.
  for (xmlNodePtr n : roots)
    xmlFreeNode(n);
  xmlFreeDoc(doc);
}

// Null, or an object that does not answer to IID_CNodeBase, gives null, which the callers here
// turn into E_INVALIDARG.
CNodeBase* ImplOf(IUnknown* object)
{
  if (!object)
    return nullptr;
  void* p = nullptr;
  if (FAILED(object->QueryInterface(IID_CNodeBase, &p)))
    return nullptr;
  return static_cast<CNodeBase*>(p);
}

// The node must be unlinked already. A wrapper anywhere in its subtree, not just on the node
// itself, is enough to keep the whole subtree as an orphan; otherwise it is freed at once.
void DiscardNode(DocData* data, xmlNodePtr node)
{
  if (HasWrappers(node))
    data->AddOrphan(node);
  else
    xmlFreeNode(node);
}

// Returns the wrapper found in _private, or makes one to suit the node type, so a node does not
// get a second wrapper while the first lives. A null node gives S_FALSE and a null *out, which
// lets the navigation methods pass links on unchecked. The caller receives one reference in either
// case.
HRESULT WrapNode(xmlNodePtr node, DocData* data, IXMLDOMNode** out)
{
  std::lock_guard<std::recursive_mutex> guard(DomLock());
  *out = nullptr;
  if (!node)
    return S_FALSE;
  CNodeBase* w = static_cast<CNodeBase*>(node->_private);
  if (!w) {
    switch (node->type) {
    case XML_ELEMENT_NODE:
      w = new (std::nothrow) CDomElement(node, data);
      break;
    case XML_ATTRIBUTE_NODE:
      w = new (std::nothrow) CDomAttribute(node, data);
      break;
    case XML_PI_NODE:
      w = new (std::nothrow) CDomProcessingInstruction(node, data);
      break;
    case XML_DOCUMENT_NODE:
      w = new (std::nothrow) CDomDocument(node, data);
      break;
    default:
      w = new (std::nothrow) CDomCharacterData(node, data);
      break;
    }
    if (!w)
      return E_OUTOFMEMORY;
  }
  w->DoAddRef();
  *out = w->AsNode();
  return S_OK;
}

CNodeBase::CNodeBase(xmlNodePtr node, DocData* data) : m_node(node), m_data(data)
{
  m_data->AddRef();
  m_node->_private = this;
}

CNodeBase::~CNodeBase()
{
  // The node is touched before the reference is dropped, since the last Release may take the tree,
  // and m_node with it.
  m_node->_private = nullptr;
  m_data->Release();
}

// Moves the wrapper's reference to the document its node now lives in; AppendChild calls it for
// every wrapper in a subtree that changes documents.
void CNodeBase::Rehome(DocData* data)
{
  if (data == m_data)
    return;
  data->AddRef();
  m_data->Release();
  m_data = data;
}

ULONG CNodeBase::DoAddRef()
{
  std::lock_guard<std::recursive_mutex> guard(DomLock());
  return ++m_refs;
}

ULONG CNodeBase::DoRelease()
{
  std::lock_guard<std::recursive_mutex> guard(DomLock());
  // Counting under DomLock keeps WrapNode from handing out this wrapper while it is being deleted.
  // The count is copied to r because the member is gone after the delete.
  ULONG r = --m_refs;
  if (r == 0)
    delete this;
  return r;
}

HRESULT CNodeBase::NodeName(BSTR* name)
{
  if (!name)
    return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(DomLock());
  std::string n;
  switch (m_node->type) {
  case XML_TEXT_NODE:
    n = "#text";
    break;
  case XML_CDATA_SECTION_NODE:
    n = "#cdata-section";
    break;
  case XML_COMMENT_NODE:
    n = "#comment";
    break;
  case XML_DOCUMENT_NODE:
    n = "#document";
    break;
  default:
    n = QualifiedName(m_node);
    break;
  }
  *name = AllocBstr(X(n.c_str()));
  return *name ? S_OK : E_OUTOFMEMORY;
}

HRESULT CNodeBase::GetNodeValue(VARIANT* value)
{
  if (!value)
    return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(DomLock());
  VariantInit(value);
  // Elements and documents have no value of their own: VT_NULL with S_FALSE, not an error.
  if (!IsCharacterData(m_node) && m_node->type != XML_ATTRIBUTE_NODE) {
    value->vt = VT_NULL;
    return S_FALSE;
  }
  value->vt = VT_BSTR;
  value->bstrVal = AllocBstr(X(Content(m_node).c_str()));
  return value->bstrVal ? S_OK : E_OUTOFMEMORY;
}

HRESULT CNodeBase::PutNodeValue(const VARIANT& value)
{
  std::lock_guard<std::recursive_mutex> guard(DomLock());
  if (!IsCharacterData(m_node) && m_node->type != XML_ATTRIBUTE_NODE)
    return E_FAIL;
  std::string text;
  HRESULT hr = ToText(value, &text);
  if (FAILED(hr))
    return hr;
  return PutText(quarn::platform::Utf8ToUtf16(text).c_str());
}

HRESULT CNodeBase::NodeType(LONG* type)
{
  if (!type)
    return E_POINTER;
  switch (m_node->type) {
  case XML_ELEMENT_NODE:
    *type = NODE_ELEMENT;
    break;
  case XML_ATTRIBUTE_NODE:
    *type = NODE_ATTRIBUTE;
    break;
  case XML_TEXT_NODE:
    *type = NODE_TEXT;
    break;
  case XML_CDATA_SECTION_NODE:
    *type = NODE_CDATA_SECTION;
    break;
  case XML_PI_NODE:
    *type = NODE_PROCESSING_INSTRUCTION;
    break;
  case XML_COMMENT_NODE:
    *type = NODE_COMMENT;
    break;
  case XML_DOCUMENT_NODE:
    *type = NODE_DOCUMENT;
    break;
  default:
    *type = NODE_INVALID;
    break;
  }
  return S_OK;
}

HRESULT CNodeBase::ParentNode(IXMLDOMNode** parent)
{
  if (!parent)
    return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(DomLock());
  *parent = nullptr;
  // libxml2 sets an attribute's parent to its element, but in the DOM an attribute has no parent,
  // so the link is not passed on.
  if (m_node->type == XML_ATTRIBUTE_NODE)
    return S_FALSE;
  return WrapNode(m_node->parent, m_data, parent);
}

HRESULT CNodeBase::FirstChild(IXMLDOMNode** child)
{
  if (!child)
    return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(DomLock());
  return WrapNode(m_node->children, m_data, child);
}

HRESULT CNodeBase::NextSibling(IXMLDOMNode** sibling)
{
  if (!sibling)
    return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(DomLock());
  *sibling = nullptr;
  // The next link of an attribute leads to the element's next attribute, which the DOM does not
  // count as a sibling.
  if (m_node->type == XML_ATTRIBUTE_NODE)
    return S_FALSE;
  return WrapNode(m_node->next, m_data, sibling);
}

HRESULT CNodeBase::OwnerDocument(IXMLDOMDocument** document)
{
  if (!document)
    return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(DomLock());
  *document = nullptr;
  if (IsDocument(m_node))
    return S_FALSE;
  CComPtr<IXMLDOMNode> node;
  HRESULT hr = WrapNode(reinterpret_cast<xmlNodePtr>(m_data->doc), m_data, &node);
  if (FAILED(hr))
    return hr;
  return node->QueryInterface(quarn::com::iid_v<IXMLDOMDocument>, reinterpret_cast<void**>(document));
}

// Makes newChild the last child, taking it from wherever it was, even from another document. The
// checks come first, so a refused child stays in its place. Then the order is fixed: detach, adopt
// into the new document, move the wrappers' references, link.
HRESULT CNodeBase::AppendChild(IXMLDOMNode* newChild, IXMLDOMNode** outNewChild)
{
  if (outNewChild)
    *outNewChild = nullptr;
  CNodeBase* child = ImplOf(newChild);
  if (!child)
    return E_INVALIDARG;
  std::lock_guard<std::recursive_mutex> guard(DomLock());
  xmlNodePtr c = child->m_node;
  if (IsDocument(c) || c->type == XML_ATTRIBUTE_NODE)
    return E_FAIL;
  if (IsDocument(m_node)) {
    HRESULT hr = AppendToDocument(child);
    // S_OK means the child may be linked by the common path below. Another success code means it
    // is already dealt with, and the caller sees plain S_OK.
    if (hr != S_OK) {
      if (SUCCEEDED(hr) && outNewChild)  // taken in without being linked (the declaration)
        newChild->QueryInterface(quarn::com::iid_v<IXMLDOMNode>, reinterpret_cast<void**>(outNewChild));
      return FAILED(hr) ? hr : S_OK;
    }
  } else if (m_node->type != XML_ELEMENT_NODE) {
    return E_FAIL;
  }
  // A node cannot become its own descendant.
  for (xmlNodePtr p = m_node; p; p = p->parent)
    if (p == c)
      return E_FAIL;

  DocData* from = child->m_data;
  // A node without a parent is on the orphan list of its document. It must leave that list, as it
  // is about to be owned by a tree again.
  if (c->parent)
    xmlUnlinkNode(c);
  else
    from->RemoveOrphan(c);
  // Adoption fits the subtree's names and namespaces to the other document, with m_node as the
  // place to resolve them from. If it fails, c remains detached and the old document keeps it as
  // an orphan.
  if (c->doc != m_node->doc) {
    if (xmlDOMWrapAdoptNode(nullptr, c->doc, c, m_node->doc, m_node, 0) != 0) {
      from->AddOrphan(c);
      return E_FAIL;
    }
  }
  // Wrappers below c move as well, not only the child's own. This comes after c has left the old
  // tree, because the old DocData may go with its last reference.
  if (from != m_data)
    ForSubtree(c, [&](xmlNodePtr n) {
      if (n->_private)
        static_cast<CNodeBase*>(n->_private)->Rehome(m_data);
    });
  LinkLast(m_node, c);
  if (outNewChild)
    newChild->QueryInterface(quarn::com::iid_v<IXMLDOMNode>, reinterpret_cast<void**>(outNewChild));
  return S_OK;
}

HRESULT CNodeBase::RemoveChild(IXMLDOMNode* oldChild, IXMLDOMNode** outOldChild)
{
  if (outOldChild)
    *outOldChild = nullptr;
  CNodeBase* child = ImplOf(oldChild);
  if (!child)
    return E_INVALIDARG;
  std::lock_guard<std::recursive_mutex> guard(DomLock());
  // The type test is needed besides the parent test, since an attribute's parent is its element
  // too.
  if (child->m_node->parent != m_node || child->m_node->type == XML_ATTRIBUTE_NODE)
    return E_INVALIDARG;
  xmlUnlinkNode(child->m_node);
  // The caller's wrapper still points at the node, so it is not freed; the document now owns it as
  // an orphan until it is appended again or the document goes.
  m_data->AddOrphan(child->m_node);
  if (outOldChild)
    oldChild->QueryInterface(quarn::com::iid_v<IXMLDOMNode>, reinterpret_cast<void**>(outOldChild));
  return S_OK;
}

HRESULT CNodeBase::GetText(BSTR* text)
{
  if (!text)
    return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(DomLock());
  // Documents never hold entity references (a DOCTYPE is refused), so the content is the
  // plain concatenated text.
  *text = AllocBstr(X(Content(m_node).c_str()));
  return *text ? S_OK : E_OUTOFMEMORY;
}

HRESULT CNodeBase::PutText(const OLECHAR* text)
{
  std::lock_guard<std::recursive_mutex> guard(DomLock());
  std::string t = ToUtf8(text);
  if (IsCharacterData(m_node)) {
    xmlNodeSetContent(m_node, X(t.c_str()));  // character data takes the text as it is
    return S_OK;
  }
  if (IsDocument(m_node))
    return E_FAIL;
  // On an element this removes child elements along with the old text. Null or empty text leaves
  // no children at all.
  ReplaceChildrenByText(m_data, m_node, t);
  return S_OK;
}

std::string CNodeBase::DataTypeName() const
{
  if (m_node->type != XML_ELEMENT_NODE)
    return {};
  // The attribute is looked up by namespace URI, so the prefix used in the file does not matter.
  // Empty means that no type is set; the returned copy has to be freed.
  xmlChar* v = xmlGetNsProp(m_node, X("dt"), X(ToUtf8(kDataTypesNamespace).c_str()));
  std::string r = v ? C(v) : "";
  xmlFree(v);
  return r;
}

HRESULT CNodeBase::GetDataType(VARIANT* dataType)
{
  if (!dataType)
    return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(DomLock());
  VariantInit(dataType);
  std::string dt = DataTypeName();
  if (dt.empty()) {
    dataType->vt = VT_NULL;
    return S_FALSE;
  }
  dataType->vt = VT_BSTR;
  dataType->bstrVal = AllocBstr(X(dt.c_str()));
  return dataType->bstrVal ? S_OK : E_OUTOFMEMORY;
}

HRESULT CNodeBase::PutDataType(const OLECHAR* dataType)
{
  std::lock_guard<std::recursive_mutex> guard(DomLock());
  if (m_node->type != XML_ELEMENT_NODE)
    return E_FAIL;
  std::string dt = ToUtf8(dataType);
  bool known = false;
  // The comparison is exact: "i4" is accepted, "I4" is not.
  for (const char* k : kKnownTypes)
    known = known || dt == k;
  if (!known)
    return E_FAIL;
  const std::string href = ToUtf8(kDataTypesNamespace);
  // A declaration in scope, here or on an ancestor, is reused with its own prefix; only without
  // one is "dt" declared on this element.
  xmlNsPtr ns = xmlSearchNsByHref(m_node->doc, m_node, X(href.c_str()));
  if (!ns)
    ns = xmlNewNs(m_node, X(href.c_str()), X("dt"));
  if (!ns || !xmlSetNsProp(m_node, ns, X("dt"), X(dt.c_str())))
    return E_OUTOFMEMORY;
  return S_OK;
}

HRESULT CNodeBase::GetTypedValue(VARIANT* value)
{
  if (!value)
    return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(DomLock());
  VariantInit(value);
  std::string dt = DataTypeName();
  std::string text = Content(m_node);
  // The declared type picks the parser. Text that does not fit it gives E_FAIL and leaves *value
  // empty. Other types, "boolean" among them, and untyped nodes come back as a BSTR.
  if (dt == "i4" || dt == "int") {
    LONG v = 0;
    if (!ParseI4(text, &v))
      return E_FAIL;
    value->vt = VT_I4;
    value->lVal = v;
    return S_OK;
  }
  if (dt == "date") {
    DATE d = 0;
    if (!ParseIsoDate(text, &d))
      return E_FAIL;
    value->vt = VT_DATE;
    value->date = d;
    return S_OK;
  }
  value->vt = VT_BSTR;
  value->bstrVal = AllocBstr(X(text.c_str()));
  return value->bstrVal ? S_OK : E_OUTOFMEMORY;
}

HRESULT CNodeBase::PutTypedValue(const VARIANT& value)
{
  std::lock_guard<std::recursive_mutex> guard(DomLock());
  std::string dt = DataTypeName();
  std::string text;
  // The value is converted to the declared type first and then written in one standard form: the
  // string "007" on an "i4" element is stored as "7", and a date loses its time of day. A value
  // that cannot be converted leaves the node unchanged.
  if (dt == "i4" || dt == "int") {
    VARIANT n;
    VariantInit(&n);
    HRESULT hr = VariantChangeTypeEx(&n, &value, LOCALE_INVARIANT, 0, VT_I4);
    if (FAILED(hr))
      return hr;
    text = std::to_string(n.lVal);
  } else if (dt == "date") {
    VARIANT d;
    VariantInit(&d);
    HRESULT hr = VariantChangeTypeEx(&d, &value, LOCALE_INVARIANT, 0, VT_DATE);
    if (FAILED(hr))
      return hr;
    if (!FormatIsoDate(d.date, &text))
      return DISP_E_OVERFLOW;
  } else {
    HRESULT hr = ToText(value, &text);
    if (FAILED(hr))
      return hr;
  }
  return PutText(quarn::platform::Utf8ToUtf16(text).c_str());
}

HRESULT CNodeBase::Xml(BSTR* xml)
{
  if (!xml)
    return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(DomLock());
  xmlBufferPtr buf = xmlBufferCreate();
  if (!buf)
    return E_OUTOFMEMORY;
  // A document is written child by child, with a newline after each; other nodes are dumped as
  // they are, without added indentation.
  if (IsDocument(m_node)) {
    for (xmlNodePtr c = m_node->children; c; c = c->next) {
      xmlNodeDump(buf, m_node->doc, c, 0, 0);
      xmlBufferWriteChar(buf, "\n");
    }
  } else {
    xmlNodeDump(buf, m_node->doc, m_node, 0, 0);
  }
  *xml = AllocBstr(xmlBufferContent(buf));
  // The buffer owns the string from xmlBufferContent, so it may be freed only after AllocBstr has
  // copied it.
  xmlBufferFree(buf);
  return *xml ? S_OK : E_OUTOFMEMORY;
}

HRESULT CNodeBase::SelectSingleNode(const OLECHAR* query, IXMLDOMNode** node)
{
  if (!node)
    return E_POINTER;
  *node = nullptr;
  std::string q = ToUtf8(query);
  if (q.empty())
    return E_INVALIDARG;
  std::lock_guard<std::recursive_mutex> guard(DomLock());
  xmlXPathContextPtr ctx = xmlXPathNewContext(m_node->doc);
  if (!ctx)
    return E_OUTOFMEMORY;
  // Relative queries start at this node; one beginning with "/" still starts at the document.
  ctx->node = m_node;
  xmlXPathObjectPtr result = xmlXPathEvalExpression(X(q.c_str()), ctx);
  HRESULT hr = S_FALSE;
  // A query that cannot be evaluated fails, and so does one whose result is not a node set, such
  // as count(item), which gives a number. An empty set is S_FALSE with a null node.
  if (!result || result->type != XPATH_NODESET) {
    hr = E_FAIL;
  } else if (result->nodesetval && result->nodesetval->nodeNr > 0) {
    xmlNodePtr found = result->nodesetval->nodeTab[0];
    // An XPath namespace node is an xmlNs, not an xmlNode, so it cannot be wrapped and counts as
    // nothing found.
    hr = found->type == XML_NAMESPACE_DECL ? S_FALSE : WrapNode(found, m_data, node);
  }
  // This frees the result set but not the tree nodes it lists, so the wrapped node stays valid.
  xmlXPathFreeObject(result);
  xmlXPathFreeContext(ctx);
  return hr;
}

}  // namespace quarn::xml::detail

namespace quarn::xml {

namespace {

// A new element named name, not yet linked, in the document of parent (an element of this
// layer); under DomLock. Names are read up to a NUL, as a BSTR is.
HRESULT NewChildElement(IXMLDOMElement* parent, std::u16string_view name, detail::CNodeBase** owner,
                        xmlNodePtr* element)
{
  detail::CNodeBase* impl = detail::ImplOf(parent);
  if (!impl)
    return E_INVALIDARG;
  // Converted into a buffer kept between calls (under the lock): no allocation per element.
  static std::string utf8Name;
  // Without a NUL, find gives npos and substr keeps the whole name.
  detail::AssignUtf8(name.substr(0, name.find(u'\0')), &utf8Name);
  if (utf8Name.empty())
    return E_FAIL;
  xmlDocPtr doc = impl->Node()->doc;
  detail::DocData* data = impl->Data();
  // The name as the document's dictionary holds it: a name met before in this document is
  // not checked again.
  const xmlChar* known = doc->dict
                             ? xmlDictLookup(doc->dict, detail::X(utf8Name.data()), static_cast<int>(utf8Name.size()))
                             : nullptr;
  // The dictionary returns the same pointer for equal names, so the pointer can stand for the name
  // among the checked ones. Without a dictionary, known is null: the name is validated on every
  // call and the element gets its own copy.
  if (!known || !data->IsCheckedName(known)) {
    if (xmlValidateName(detail::X(utf8Name.c_str()), 0) != 0)
      return E_FAIL;
    if (known)
      data->AddCheckedName(known);
  }
  if (impl->Node()->type != XML_ELEMENT_NODE)
    return E_INVALIDARG;
  *element = known ? xmlNewDocNodeEatName(doc, nullptr, const_cast<xmlChar*>(known), nullptr)
                   : xmlNewDocNode(doc, nullptr, detail::X(utf8Name.c_str()), nullptr);
  if (!*element)
    return E_OUTOFMEMORY;
  *owner = impl;
  return S_OK;
}

}  // namespace

// Appends an empty element to parent and returns it. The element is wrapped before it is linked,
// so a failed wrapper leaves parent unchanged and the node, still without an owner, can be freed
// here.
HRESULT AppendNewElement(IXMLDOMElement* parent, std::u16string_view name, IXMLDOMElement** element)
{
  if (!element)
    return E_POINTER;
  *element = nullptr;
  std::lock_guard<std::recursive_mutex> guard(detail::DomLock());
  detail::CNodeBase* owner = nullptr;
  xmlNodePtr node = nullptr;
  HRESULT hr = NewChildElement(parent, name, &owner, &node);
  if (FAILED(hr))
    return hr;
  CComPtr<IXMLDOMNode> wrapped;
  hr = detail::WrapNode(node, owner->Data(), &wrapped);
  if (FAILED(hr)) {
    xmlFreeNode(node);
    return hr;
  }
  detail::LinkLast(owner->Node(), node);
  return wrapped->QueryInterface(quarn::com::iid_v<IXMLDOMElement>, reinterpret_cast<void**>(element));
}

// Appends an element with a text in one step and creates no COM object for either node. The
// element is linked last, so running out of memory for the text leaves parent as it was.
HRESULT AppendTextElement(IXMLDOMElement* parent, std::u16string_view name, std::u16string_view text)
{
  std::lock_guard<std::recursive_mutex> guard(detail::DomLock());
  detail::CNodeBase* impl = nullptr;
  xmlNodePtr element = nullptr;
  HRESULT hr = NewChildElement(parent, name, &impl, &element);
  if (FAILED(hr))
    return hr;
  xmlNodePtr owner = impl->Node();
  // Up to the first NUL, as put_text reads a BSTR.
  static std::string utf8Text;
  detail::AssignUtf8(text.substr(0, text.find(u'\0')), &utf8Text);
  // An empty text adds no text node, just as ReplaceChildrenByText leaves none.
  if (!utf8Text.empty()) {
    xmlNodePtr content = detail::NewText(owner->doc, utf8Text);
    if (!content) {
      xmlFreeNode(element);
      return E_OUTOFMEMORY;
    }
    detail::LinkLast(element, content);
  }
  detail::LinkLast(owner, element);
  return S_OK;
}

}  // namespace quarn::xml
