// Internal: an HTML result tree written out while the transformation still builds it.
#pragma once

#include <libxml/xmlIO.h>
#include <libxslt/xsltInternals.h>

#include <cstddef>
#include <string>
#include <vector>

namespace quarn::xml::detail {

// Writes the finished parts of an HTML result tree as the transformation goes, and frees them,
// so the whole result tree is never held at once. The bytes are those the whole tree's
// serialisation (htmlDocContentDumpFormatOutput) would give: each finished node is serialised
// by libxml2 itself, in its place, and only the tags of the elements still open are written
// here, with libxml2's rules for the line breaks around them.
//
// A result node is finished once the transformation cannot touch it again: XSLT only ever
// appends to the element being built (ctxt->insert) or to its ancestors, and merges text only
// into the last child of the insertion point. So every child of ctxt->insert but its last, and
// every preceding sibling of it and of its ancestors, is final; a node holding the text buffer
// the transformation extends in place (ctxt->lasttext) waits until that moves on. The check runs
// at every few new elements (libxml2's node-creation callback, for this thread only, while the
// transformation runs). Where a line break after a start tag depends on a second child still
// to come, the bytes after the tag are held until it is known. Nothing is written early for a
// document with a document type or below an element the serialiser writes without content;
// whatever is left is written by Finish, as the whole serialisation would write it.
class HtmlResultStream {
public:
  HtmlResultStream(xsltTransformContextPtr ctxt, xmlOutputBufferPtr out, int format);
  ~HtmlResultStream();
  HtmlResultStream(const HtmlResultStream&) = delete;
  HtmlResultStream& operator=(const HtmlResultStream&) = delete;

  // Whether anything of the result is in the stream's hands: if not, the whole serialisation
  // writes the result.
  bool Started() const { return m_doc != nullptr; }
  // Ends the watching of new nodes (before the transformation context goes).
  void Stop();
  // After the transformation: writes what is left of result (the tree the transformation
  // returned). False when result is not the tree written so far (nothing correct can follow).
  bool Finish(xmlDocPtr result);

private:
  static constexpr std::size_t kDecided = static_cast<std::size_t>(-1);
  struct Open {
    xmlNodePtr node;                 // the document, or an element whose start tag is written
    xmlNodePtr lastWritten;          // the document's last written child (the document keeps its)
    std::size_t written = 0;         // children written (and freed, below the document)
    std::size_t breakAt = kDecided;  // where in m_held a line break after the start tag may go
  };

  static void OnNodeCreated(xmlNodePtr node);
  void Advance();
  // Writes level's children up to stop (not included), closing the open child among them;
  // false where a node cannot be written yet. finishing: the transformation is over.
  bool WriteChildren(std::size_t level, xmlNodePtr stop, bool finishing);
  bool OpenElement(xmlNodePtr element);
  void CloseElement(std::size_t level);
  bool HoldsLastText(xmlNodePtr node) const;
  // Settles the line break after level's start tag once a second child shows it (or, closing,
  // its absence), and writes out what no break waits for any more.
  void Decide(std::size_t level, bool closing);
  bool Undecided() const;
  void Emit(const std::string& bytes);
  void Serialise(xmlNodePtr node, std::string& bytes);

  xsltTransformContextPtr m_ctxt;
  xmlOutputBufferPtr m_out;
  int m_format;
  xmlDocPtr m_doc = nullptr;  // the result document, once seen
  bool m_off = false;         // nothing is written before Finish
  bool m_busy = false;
  bool m_stopped = false;
  bool m_failed = false;
  unsigned m_elements = 0;  // elements made so far
  std::string m_held;       // output waiting for a line break's decision
  std::string m_scratch;
  xmlOutputBufferPtr m_sink = nullptr;  // serialises into a string
  std::vector<Open> m_open;             // the document, then each open element below it
  std::vector<xmlNodePtr> m_path;
  xmlRegisterNodeFunc m_previous = nullptr;
  HtmlResultStream* m_outer = nullptr;  // a stream of this thread started before
};

}  // namespace quarn::xml::detail
