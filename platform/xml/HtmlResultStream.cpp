#include "HtmlResultStream.h"

#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>
#include <libxml/globals.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

// libxml2's process-wide switch of its node callbacks: once on, every node made or freed in any
// thread asks for its thread's callbacks (a thread-state look-up each). xmlRegisterNodeDefault
// turns it on and nothing turns it off; it is exported, not declared.
extern "C" int __xmlRegisterCallbacks;

namespace quarn::xml::detail {

namespace {

thread_local HtmlResultStream* t_stream = nullptr;

// Streams running in the process: the last to stop turns libxml2's callbacks off again.
std::mutex g_callbacksLock;
int g_running = 0;

constexpr unsigned kCheckEvery = 16;

bool TextLike(const xmlNode* node)
{
  return node->type == XML_TEXT_NODE || node->type == XML_ENTITY_REF_NODE;
}

// libxml2's description of an HTML element; none for an element in a namespace.
const htmlElemDesc* Describe(const xmlNode* element)
{
  return element->ns ? nullptr : htmlTagLookup(element->name);
}

// The serialiser breaks no line inside or after the children of p, pre and param (any name
// starting with 'p'), nor where the name is missing.
bool BreaksLines(const xmlNode* element)
{
  return element && element->name && element->name[0] != 'p';
}

std::string QName(const xmlNode* element)
{
  std::string name;
  if (element->ns && element->ns->prefix)
    name.append(reinterpret_cast<const char*>(element->ns->prefix)).append(":");
  return name.append(reinterpret_cast<const char*>(element->name));
}

int Append(void* target, const char* bytes, int length)
{
  static_cast<std::string*>(target)->append(bytes, static_cast<std::size_t>(length));
  return length;
}

}  // namespace

HtmlResultStream::HtmlResultStream(xsltTransformContextPtr ctxt, xmlOutputBufferPtr out, int format)
  : m_ctxt(ctxt), m_out(out), m_format(format)
{
  m_sink = xmlOutputBufferCreateIO(Append, nullptr, &m_scratch, nullptr);
  if (!m_sink)
    m_off = true;
  m_outer = t_stream;
  t_stream = this;
  std::lock_guard<std::mutex> guard(g_callbacksLock);
  ++g_running;
  m_previous = xmlRegisterNodeDefault(OnNodeCreated);
}

HtmlResultStream::~HtmlResultStream()
{
  Stop();
  if (m_sink)
    xmlOutputBufferClose(m_sink);
}

// node as the serialiser writes it in its place, appended to bytes.
void HtmlResultStream::Serialise(xmlNodePtr node, std::string& bytes)
{
  m_sink->context = &bytes;
  htmlNodeDumpFormatOutput(m_sink, m_doc, node, nullptr, m_format);
  xmlOutputBufferFlush(m_sink);
  if (m_sink->error)
    m_failed = true;
  m_sink->context = &m_scratch;
}

void HtmlResultStream::Stop()
{
  if (m_stopped)
    return;
  m_stopped = true;
  t_stream = m_outer;
  std::lock_guard<std::mutex> guard(g_callbacksLock);
  xmlRegisterNodeDefault(m_previous);
  if (--g_running == 0 && !m_previous)
    __xmlRegisterCallbacks = 0;  // nobody else in the process registers node callbacks
}

void HtmlResultStream::OnNodeCreated(xmlNodePtr node)
{
  HtmlResultStream* stream = t_stream;
  if (stream && stream->m_previous && stream->m_previous != OnNodeCreated)
    stream->m_previous(node);
  // A new element is where the building moves on; checking at every few of them is enough
  // (what is finished stays finished), and keeps the checks' cost small.
  if (stream && !stream->m_busy && node->type == XML_ELEMENT_NODE && ++stream->m_elements % kCheckEvery == 0)
    stream->Advance();
}

void HtmlResultStream::Advance()
{
  if (m_off)
    return;
  xmlNodePtr insert = m_ctxt->insert;
  if (!insert || !insert->doc)
    return;
  if (!m_doc) {
    // The result document is the HTML document the transformation writes into; a variable's
    // content goes to a document of its own, never an HTML one.
    xmlDocPtr doc = insert->doc;
    if (doc != m_ctxt->output || doc->type != XML_HTML_DOCUMENT_NODE)
      return;
    if (doc->intSubset) {
      m_off = true;  // its document type is written by the whole serialisation
      return;
    }
    m_doc = doc;
    m_open.push_back({reinterpret_cast<xmlNodePtr>(doc), nullptr});
  }
  if (insert->doc != m_doc)
    return;
  m_path.clear();
  for (xmlNodePtr node = insert; node; node = node->parent) {
    m_path.push_back(node);
    if (node == reinterpret_cast<xmlNodePtr>(m_doc))
      break;
  }
  if (m_path.back() != reinterpret_cast<xmlNodePtr>(m_doc))
    return;  // not in the tree yet
  std::reverse(m_path.begin(), m_path.end());

  m_busy = true;
  for (std::size_t level = 1; level < m_open.size(); ++level)
    Decide(level, false);
  for (std::size_t level = 0;; ++level) {
    const bool deepest = level + 1 == m_path.size();
    // The insertion point keeps its last child (text may still be merged into it); above it,
    // everything before the path is finished.
    if (!WriteChildren(level, deepest ? m_path[level]->last : m_path[level + 1], false) || deepest)
      break;
    if (m_open.size() == level + 1) {
      if (!OpenElement(m_path[level + 1]))
        break;
    } else if (m_open[level + 1].node != m_path[level + 1]) {
      m_off = true;  // not the order the building goes in: the rest is written at the end
      break;
    }
  }
  m_busy = false;
}

bool HtmlResultStream::WriteChildren(std::size_t level, xmlNodePtr stop, bool final)
{
  for (;;) {
    Open& open = m_open[level];
    xmlNodePtr child = level > 0          ? open.node->children
                       : open.lastWritten ? open.lastWritten->next
                                          : open.node->children;
    if (!child || child == stop)
      return true;
    if (!final && HoldsLastText(child))
      return false;
    if (m_open.size() > level + 1 && m_open[level + 1].node == child)
      CloseElement(level + 1);
    else if (m_held.empty() && !Undecided())
      htmlNodeDumpFormatOutput(m_out, m_doc, child, nullptr, m_format);
    else
      Serialise(child, m_held);
    ++m_open[level].written;
    if (level == 0) {
      m_open[0].lastWritten = child;  // the document's children stay for what reads them after
    } else {
      xmlUnlinkNode(child);
      xmlFreeNode(child);
    }
  }
}

bool HtmlResultStream::OpenElement(xmlNodePtr element)
{
  if (element->type != XML_ELEMENT_NODE || !element->children)
    return false;  // attributes may still come
  const htmlElemDesc* info = Describe(element);
  if (info && info->empty)
    return false;  // written without its content, whole, once finished
  const bool breakAfter = m_format && info && !info->isinline && !TextLike(element->children) && BreaksLines(element);

  std::string& bytes = m_scratch;
  bytes.clear();
  if (!element->ns && !element->nsDef && !element->properties) {
    // No attributes or namespaces: the serialiser writes the name between angle brackets.
    bytes.append("<").append(reinterpret_cast<const char*>(element->name)).append(">");
  } else {
    // The start tag as the serialiser writes it: the element dumped with one empty text child
    // in place of its own (no line break after the tag then), less its end tag.
    xmlNode empty;
    std::memset(&empty, 0, sizeof empty);
    empty.type = XML_TEXT_NODE;
    empty.name = xmlStringText;
    empty.content = const_cast<xmlChar*>(reinterpret_cast<const xmlChar*>(""));
    empty.parent = element;
    empty.doc = element->doc;
    xmlNodePtr children = element->children, last = element->last, next = element->next;
    element->children = element->last = &empty;
    element->next = nullptr;
    Serialise(element, bytes);
    element->children = children;
    element->last = last;
    element->next = next;
    const std::string end = "</" + QName(element) + ">";
    if (m_failed || bytes.size() < end.size() || bytes.compare(bytes.size() - end.size(), end.size(), end) != 0) {
      m_off = true;
      return false;
    }
    bytes.resize(bytes.size() - end.size());
  }
  Emit(bytes);
  Open open{element, nullptr};
  // A break after the start tag comes only with a second child: until then the bytes after
  // the tag are held, and the break put in its place once known.
  open.breakAt = breakAfter ? m_held.size() : kDecided;
  m_open.push_back(open);
  Decide(m_open.size() - 1, false);
  return true;
}

void HtmlResultStream::CloseElement(std::size_t level)
{
  xmlNodePtr element = m_open[level].node;
  // What the end tag's line breaks depend on, taken before the children go.
  std::size_t children = 0;
  for (xmlNodePtr child = element->children; child; child = child->next)
    ++children;
  const bool several = m_open[level].written + children >= 2;
  const bool lastIsText = !element->last || TextLike(element->last);
  Decide(level, true);
  WriteChildren(level, nullptr, true);

  const htmlElemDesc* info = m_format ? Describe(element) : nullptr;
  const bool block = m_format && info && !info->isinline;
  std::string bytes;
  if (block && !lastIsText && several && BreaksLines(element))
    bytes += '\n';
  bytes += "</" + QName(element) + ">";
  xmlNodePtr next = element->next;
  if (block && next && !TextLike(next) && BreaksLines(element->parent))
    bytes += '\n';
  Emit(bytes);
  m_open.pop_back();
}

// Whether the transformation's last text buffer (ctxt->lasttext, which it extends in place) is
// in node: such a node is kept until the buffer moves on.
bool HtmlResultStream::HoldsLastText(xmlNodePtr node) const
{
  const xmlChar* text = m_ctxt->lasttext;
  if (!text)
    return false;
  xmlNodePtr current = node;
  for (;;) {
    if (current->content == text)
      return true;
    if (current->type == XML_ELEMENT_NODE)
      for (xmlAttrPtr attr = current->properties; attr; attr = attr->next)
        for (xmlNodePtr value = attr->children; value; value = value->next)
          if (value->content == text)
            return true;
    if (current->type == XML_ELEMENT_NODE && current->children) {
      current = current->children;
      continue;
    }
    while (current != node && !current->next)
      current = current->parent;
    if (current == node)
      return false;
    current = current->next;
  }
}

bool HtmlResultStream::Finish(xmlDocPtr result)
{
  Stop();
  if (result != m_doc || result->intSubset)
    return false;
  WriteChildren(0, nullptr, true);
  Emit("\n");
  if (!Undecided() && !m_held.empty()) {
    xmlOutputBufferWrite(m_out, static_cast<int>(m_held.size()), m_held.data());
    m_held.clear();
  }
  return !m_failed && m_held.empty();
}

bool HtmlResultStream::Undecided() const
{
  return std::any_of(m_open.begin(), m_open.end(), [](const Open& open) { return open.breakAt != kDecided; });
}

void HtmlResultStream::Decide(std::size_t level, bool closing)
{
  Open& open = m_open[level];
  if (open.breakAt == kDecided)
    return;
  xmlNodePtr element = open.node;
  const std::size_t children = !element->children ? 0 : element->children == element->last ? 1 : 2;
  const bool several = open.written + children >= 2;
  if (!several && !closing)
    return;
  if (several) {
    m_held.insert(open.breakAt, 1, '\n');
    for (Open& other : m_open)
      if (&other != &open && other.breakAt != kDecided && other.breakAt >= open.breakAt)
        ++other.breakAt;
  }
  open.breakAt = kDecided;
  // What no break is waiting for any more goes out.
  std::size_t first = m_held.size();
  for (const Open& other : m_open)
    if (other.breakAt != kDecided)
      first = std::min(first, other.breakAt);
  if (first == 0)
    return;
  xmlOutputBufferWrite(m_out, static_cast<int>(first), m_held.data());
  m_held.erase(0, first);
  for (Open& other : m_open)
    if (other.breakAt != kDecided)
      other.breakAt -= first;
}

void HtmlResultStream::Emit(const std::string& bytes)
{
  if (m_held.empty() && !Undecided())
    xmlOutputBufferWrite(m_out, static_cast<int>(bytes.size()), bytes.data());
  else
    m_held += bytes;
}

}  // namespace quarn::xml::detail
