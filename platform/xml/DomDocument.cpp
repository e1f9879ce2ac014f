// Documents: creating nodes, the XML declaration, loading (local files and strings, hardened)
// and saving.
#include "DomNode.h"

#include "platform/base/FileRead.h"
#include "platform/base/Text.h"

#include <libxml/parser.h>
#include <libxml/xmlsave.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace quarn::xml {

// Builds the chain from the libxml2 document through DocData to the wrapper that the caller
// receives. Until DocData exists a failure has to free the document here; afterwards only the
// reference to DocData is dropped.
HRESULT CreateDocument(IXMLDOMDocument** document)
{
  if (!document)
    return E_POINTER;
  *document = nullptr;
  detail::EnsureInitialised();
  xmlDocPtr doc = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
  if (!doc)
    return E_OUTOFMEMORY;
  // Names are kept once in the document's dictionary, as a parser keeps them: an element
  // costs no copy of its name (libxml2 frees and moves nodes with names from a dictionary).
  doc->dict = xmlDictCreate();
  if (!doc->dict) {
    xmlFreeDoc(doc);
    return E_OUTOFMEMORY;
  }
  // The non-throwing new reports failure as null, so it can be turned into an HRESULT with the
  // document freed.
  auto* data = new (std::nothrow) detail::DocData(doc);
  if (!data) {
    xmlFreeDoc(doc);
    return E_OUTOFMEMORY;
  }
  std::lock_guard<std::recursive_mutex> guard(detail::DomLock());
  CComPtr<IXMLDOMNode> node;
  // libxml2 lays out a document so that its leading fields match those of a node, which is why it
  // can be wrapped as one.
  HRESULT hr = detail::WrapNode(reinterpret_cast<xmlNodePtr>(doc), data, &node);
  data->Release();  // the wrapper holds it now
  if (FAILED(hr))
    return hr;
  return node->QueryInterface(quarn::com::iid_v<IXMLDOMDocument>, reinterpret_cast<void**>(document));
}

HRESULT WriteFileReplacing(std::u16string_view path, std::string_view bytes)
{
  // Empty content works too: fwrite then returns 0, which equals the size, and an empty file is
  // written.
  return WriteFileReplacing(path,
                            [&](FILE* f) { return std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size(); });
}

// Writes a temporary file beside the target and renames it over the target, so a reader finds
// either the old content or the complete new one. On failure the old file stays in place and the
// temporary one is removed.
HRESULT WriteFileReplacing(std::u16string_view path, const std::function<bool(FILE*)>& write)
{
  if (path.empty())
    return E_INVALIDARG;
  std::filesystem::path target(quarn::platform::Utf16ToUtf8(path));
  // A file that is there keeps its mode; a read-only one (no write bit, or one this process
  // may not write) is not replaced: the rename would pass over its mode, even as root.
  struct stat existing {};
  const bool exists = ::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
  if (exists && ((existing.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(target.c_str(), W_OK) != 0))
    return E_ACCESSDENIED;
  std::filesystem::path temp = target;
  // Staying in the target's directory keeps the rename within one file system. The process id and
  // the address of the callable tell concurrent writers apart.
  temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(reinterpret_cast<std::uintptr_t>(&write));
  // The x mode fails if the name already exists, so a file left by someone else is not
  // overwritten.
  FILE* f = std::fopen(temp.c_str(), "wbx");
  if (!f)
    return errno == EACCES || errno == EROFS ? E_ACCESSDENIED : HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
  // From here each step is called before ok is looked at, so the file is closed even when an
  // earlier step failed, and one failure is enough to prevent the rename.
  bool ok = write(f);
  if (exists)
    ok = ::fchmod(::fileno(f), existing.st_mode & 07777) == 0 && ok;
  ok = std::fflush(f) == 0 && ok;
  // fflush hands the data to the kernel and fsync to the disk. Renaming without them could leave a
  // short or empty file under the final name after a crash.
  ok = ::fsync(::fileno(f)) == 0 && ok;
  ok = std::fclose(f) == 0 && ok;
  if (ok && std::rename(temp.c_str(), target.c_str()) == 0)
    return S_OK;
  // Looks at errno before remove can change it.
  HRESULT hr = errno == EACCES ? E_ACCESSDENIED : HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
  std::remove(temp.c_str());
  return hr;
}

}  // namespace quarn::xml

namespace quarn::xml::detail {

namespace {

const xmlChar* X(const char* s)
{
  return reinterpret_cast<const xmlChar*>(s);
}

// The pseudo-attributes of an XML declaration: name='value' or name="value".
std::map<std::string, std::string> DeclarationFields(const std::string& data)
{
  // Scanning stops quietly at the first malformed piece and keeps the fields found so far. A
  // repeated name keeps its last value.
  std::map<std::string, std::string> fields;
  size_t i = 0;
  while (i < data.size()) {
    while (i < data.size() && std::isspace(static_cast<unsigned char>(data[i])))
      ++i;
    // For version="1.0" the equals sign is at 7 and the quotes are at 8 and 12, so the value is
    // the 3 characters from 9 and the scan goes on at 13.
    size_t eq = data.find('=', i);
    if (eq == std::string::npos || eq + 1 >= data.size())
      break;
    std::string name = data.substr(i, eq - i);
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back())))
      name.pop_back();
    size_t q = eq + 1;
    while (q < data.size() && std::isspace(static_cast<unsigned char>(data[q])))
      ++q;
    if (q >= data.size() || (data[q] != '\'' && data[q] != '"'))
      break;
    // The closing quote has to be of the same kind as the opening one, so the other kind may
    // appear inside the value.
    size_t end = data.find(data[q], q + 1);
    if (end == std::string::npos)
      break;
    fields[name] = data.substr(q + 1, end - q - 1);
    i = end + 1;
  }
  return fields;
}

// A DOCTYPE stops the parse: documents of this system have none, and refusing it rules
// out entity expansion of any kind.
void RefuseDoctype(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*)
{
  auto* parser = static_cast<xmlParserCtxtPtr>(ctx);
  // Stopping the parser ends the work; clearing this flag makes sure that Parse rejects whatever
  // was built up to then.
  parser->wellFormed = 0;
  xmlStopParser(parser);
}

bool IsLocalPath(const std::string& path)
{
  // No URL of any scheme (http:, ftp:, file:...), no UNC-style path.
  if (path.find("://") != std::string::npos || path.rfind("\\\\", 0) == 0 || path.rfind("//", 0) == 0)
    return false;
  // A colon at index 1 is let through as a drive letter, as in "C:\x". "ftp:x" has it at 3 and is
  // refused, and so is a plain path with a later colon, such as "/tmp/a:b".
  size_t colon = path.find(':');
  if (colon != std::string::npos && colon > 1)
    return false;
  return true;
}

}  // namespace

// An empty document gives S_FALSE and a null element, so callers have to check the pointer and not
// only for failure.
HRESULT CDomDocument::get_documentElement(IXMLDOMElement** element)
{
  if (!element)
    return E_POINTER;
  *element = nullptr;
  std::lock_guard<std::recursive_mutex> guard(DomLock());
  xmlNodePtr root = xmlDocGetRootElement(Data()->doc);
  if (!root)
    return S_FALSE;
  CComPtr<IXMLDOMNode> node;
  HRESULT hr = WrapNode(root, Data(), &node);
  if (FAILED(hr))
    return hr;
  return node->QueryInterface(quarn::com::iid_v<IXMLDOMElement>, reinterpret_cast<void**>(element));
}

HRESULT CDomDocument::createElement(BSTR tagName, IXMLDOMElement** element)
{
  if (!element)
    return E_POINTER;
  *element = nullptr;
  std::string name = ToUtf8(tagName);
  // xmlValidateName returns 0 for a valid name; the second argument of 0 allows no blanks around
  // it.
  if (name.empty() || xmlValidateName(X(name.c_str()), 0) != 0)
    return E_FAIL;
  std::lock_guard<std::recursive_mutex> guard(DomLock());
  xmlNodePtr node = xmlNewDocNode(Data()->doc, nullptr, X(name.c_str()), nullptr);
  if (!node)
    return E_OUTOFMEMORY;
  // The node is in no tree yet. It is handed to the document data before wrapping, so a failed
  // WrapNode does not leave it without an owner.
  Data()->AddOrphan(node);
  CComPtr<IXMLDOMNode> wrapped;
  HRESULT hr = WrapNode(node, Data(), &wrapped);
  if (FAILED(hr))
    return hr;
  return wrapped->QueryInterface(quarn::com::iid_v<IXMLDOMElement>, reinterpret_cast<void**>(element));
}

HRESULT CDomDocument::createTextNode(BSTR data, IXMLDOMNode** text)
{
  if (!text)
    return E_POINTER;
  *text = nullptr;
  std::lock_guard<std::recursive_mutex> guard(DomLock());
  // The converted string lives until the end of this statement, which is enough because libxml2
  // copies the text. Markup characters need no escaping here; that happens on saving.
  xmlNodePtr node = xmlNewDocText(Data()->doc, X(ToUtf8(data).c_str()));
  if (!node)
    return E_OUTOFMEMORY;
  Data()->AddOrphan(node);
  return WrapNode(node, Data(), text);
}

HRESULT CDomDocument::createProcessingInstruction(BSTR target, BSTR data, IXMLDOMProcessingInstruction** pi)
{
  if (!pi)
    return E_POINTER;
  *pi = nullptr;
  std::string name = ToUtf8(target);
  if (name.empty() || xmlValidateName(X(name.c_str()), 0) != 0)
    return E_FAIL;
  std::string content = ToUtf8(data);
  // This sequence would end the instruction early in the saved file and turn the rest of the data
  // into document content.
  if (content.find("?>") != std::string::npos)
    return E_FAIL;
  std::lock_guard<std::recursive_mutex> guard(DomLock());
  xmlNodePtr node = xmlNewDocPI(Data()->doc, X(name.c_str()), X(content.c_str()));
  if (!node)
    return E_OUTOFMEMORY;
  Data()->AddOrphan(node);
  CComPtr<IXMLDOMNode> wrapped;
  HRESULT hr = WrapNode(node, Data(), &wrapped);
  if (FAILED(hr))
    return hr;
  return wrapped->QueryInterface(quarn::com::iid_v<IXMLDOMProcessingInstruction>, reinterpret_cast<void**>(pi));
}

// Decides what may stand directly under the document, without linking anything itself: S_OK
// accepts the node, S_FALSE means its content was absorbed, and a failure refuses it.
HRESULT CDomDocument::AppendToDocument(CNodeBase* child)
{
  xmlNodePtr c = child->Node();
  if (c->type == XML_PI_NODE && xmlStrcasecmp(c->name, X("xml")) == 0) {
    // The "xml" instruction becomes the document's own declaration, written once by save.
    auto fields = DeclarationFields(reinterpret_cast<const char*>(c->content ? c->content : X("")));
    xmlDocPtr doc = Data()->doc;
    auto version = fields.find("version");
    // Version and encoding are both checked before the document is changed, so a refused
    // declaration leaves the previous one intact.
    if (version == fields.end() || version->second != "1.0")
      return E_FAIL;
    auto encoding = fields.find("encoding");
    if (encoding != fields.end()) {
      // An encoding that libxml2 has no converter for is refused now, because save writes the
      // document in the encoding recorded here.
      if (!xmlFindCharEncodingHandler(encoding->second.c_str()))
        return E_FAIL;
      // The document owns this string, so the old one is freed and a copy of the new one stored. A
      // declaration without an encoding keeps the earlier value.
      xmlFree(const_cast<xmlChar*>(doc->encoding));
      doc->encoding = xmlStrdup(X(encoding->second.c_str()));
    }
    auto standalone = fields.find("standalone");
    // -1 stands for not declared, 1 for "yes" and 0 for any other value.
    doc->standalone = standalone == fields.end() ? -1 : standalone->second == "yes" ? 1 : 0;
    return S_FALSE;  // taken in, not linked
  }
  if (c->type == XML_ELEMENT_NODE && xmlDocGetRootElement(Data()->doc))
    return E_FAIL;  // one document element only
  // Character data outside the document element would not be well-formed XML.
  if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE)
    return E_FAIL;
  return S_OK;
}

HRESULT CDomDocument::get_async(VARIANT_BOOL* isAsync)
{
  if (!isAsync)
    return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(DomLock());
  *isAsync = Data()->async ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT CDomDocument::put_async(VARIANT_BOOL isAsync)
{
  std::lock_guard<std::recursive_mutex> guard(DomLock());
  // Only stored for get_async: load and loadXML finish their work before they return, whatever the
  // flag says.
  Data()->async = isAsync != VARIANT_FALSE;
  return S_OK;
}

// Empties the document but keeps the xmlDoc itself, since the document data goes on pointing to
// it. The caller holds the DOM lock.
void CDomDocument::Clear()
{
  xmlNodePtr docNode = Node();
  // The first child is fetched anew each round, because unlinking moves the next sibling to the
  // front.
  while (docNode->children) {
    xmlNodePtr c = docNode->children;
    xmlUnlinkNode(c);
    DiscardNode(Data(), c);
  }
  xmlDocPtr doc = Data()->doc;
  xmlFree(const_cast<xmlChar*>(doc->encoding));
  doc->encoding = nullptr;
  doc->standalone = -1;
}

// Parses into a separate document and then moves the nodes into the existing one, whose address
// has to stay the same. The old content is dropped in either case: after a failure the document is
// empty and parseError holds the reason. The caller holds the DOM lock.
bool CDomDocument::Parse(const std::string& bytes, const char* forcedEncoding)
{
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) {
    Data()->parseError = "out of memory";
    return false;
  }
  ctxt->sax->internalSubset = RefuseDoctype;
  ctxt->sax->externalSubset = nullptr;
  // No DTD loading, no entity substitution, no network; blank text between elements is
  // dropped as it carries nothing in these documents.
  const int options = XML_PARSE_NONET | XML_PARSE_NODICT | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  // A null encoding lets the parser go by the byte order mark or the declaration; a given one
  // overrides them.
  xmlDocPtr parsed = xmlCtxtReadMemory(ctxt, bytes.data(), static_cast<int>(bytes.size()), nullptr, forcedEncoding,
                                       options);
  bool ok = parsed && ctxt->wellFormed && !parsed->intSubset && !parsed->extSubset && xmlDocGetRootElement(parsed);
  if (!ok) {
    // The message belongs to the parser context, so it is copied before the context is freed
    // below.
    const xmlError* e = xmlCtxtGetLastError(ctxt);
    Data()->parseError = e && e->message ? e->message : "the document is not allowed or not well-formed";
    // libxml2 ends its messages with a line break, which callers should not see in the reason.
    while (!Data()->parseError.empty() && Data()->parseError.back() == '\n')
      Data()->parseError.pop_back();
    if (parsed && parsed->intSubset)
      Data()->parseError = "a document type declaration is not allowed";
  }
  xmlFreeParserCtxt(ctxt);
  Clear();
  if (!ok) {
    xmlFreeDoc(parsed);
    return false;
  }
  xmlDocPtr doc = Data()->doc;
  while (xmlNodePtr c = parsed->children) {
    xmlUnlinkNode(c);
    // Adopting moves the node's names and document pointers over to the target but does not link
    // it; the lines below append it by hand, in the original order.
    if (xmlDOMWrapAdoptNode(nullptr, parsed, c, doc, reinterpret_cast<xmlNodePtr>(doc), 0) != 0) {
      xmlFreeNode(c);
      continue;
    }
    c->parent = reinterpret_cast<xmlNodePtr>(doc);
    c->next = nullptr;
    c->prev = doc->last;
    if (doc->last)
      doc->last->next = c;
    else
      doc->children = c;
    doc->last = c;
  }
  // With a forced encoding the declared one no longer describes the bytes, so it is not taken over
  // and save falls back to UTF-8.
  if (parsed->encoding && !forcedEncoding)
    doc->encoding = xmlStrdup(parsed->encoding);
  doc->standalone = parsed->standalone;
  xmlFreeDoc(parsed);
  Data()->parseError.clear();
  return true;
}

HRESULT CDomDocument::load(VARIANT source, VARIANT_BOOL* ok)
{
  if (ok)
    *ok = VARIANT_FALSE;
  // A wrong argument type is a hard error and leaves the document alone. A file that cannot be
  // loaded gives S_FALSE instead, empties the document and records a reason.
  if (source.vt != VT_BSTR)
    return E_INVALIDARG;
  std::string path = ToUtf8(source.bstrVal);
  std::string bytes;
  std::string error;
  if (path.empty() || !IsLocalPath(path)) {
    error = "only a local file can be loaded";
  } else {
    switch (quarn::platform::ReadRegularFile(path, quarn::platform::kMaxImportFileSize, bytes)) {
    case quarn::platform::FileReadResult::Ok:
      break;
    case quarn::platform::FileReadResult::NotRegular:
      error = "the file is not a regular file";
      break;
    case quarn::platform::FileReadResult::TooLarge:
      error = "the file is too large";
      break;
    default:
      error = "the file cannot be opened";
      break;
    }
  }
  // The file has been read before the lock is taken, so a slow disk does not hold up other users
  // of the DOM.
  std::lock_guard<std::recursive_mutex> guard(DomLock());
  if (!error.empty()) {
    Clear();
    Data()->parseError = error;
    return S_FALSE;
  }
  if (!Parse(bytes, nullptr))
    return S_FALSE;
  if (ok)
    *ok = VARIANT_TRUE;
  return S_OK;
}

HRESULT CDomDocument::loadXML(BSTR xml, VARIANT_BOOL* ok)
{
  if (ok)
    *ok = VARIANT_FALSE;
  // The string is Unicode already: whatever encoding its declaration names is ignored.
  std::string bytes = ToUtf8(xml);
  std::lock_guard<std::recursive_mutex> guard(DomLock());
  if (!Parse(bytes, "UTF-8"))
    return S_FALSE;
  if (ok)
    *ok = VARIANT_TRUE;
  return S_OK;
}

HRESULT CDomDocument::save(VARIANT destination)
{
  if (destination.vt != VT_BSTR || !destination.bstrVal)
    return E_INVALIDARG;
  std::string bytes;
  {
    // The lock covers only the conversion to bytes; the block ends before the file is written.
    std::lock_guard<std::recursive_mutex> guard(DomLock());
    xmlDocPtr doc = Data()->doc;
    const char* encoding = doc->encoding ? reinterpret_cast<const char*>(doc->encoding) : "UTF-8";
    xmlChar* mem = nullptr;
    int size = 0;
    // The last argument asks for indented output. The buffer comes from libxml2 and has to be
    // released with xmlFree once copied.
    xmlDocDumpFormatMemoryEnc(doc, &mem, &size, encoding, 1);
    if (!mem)
      return E_FAIL;
    bytes.assign(reinterpret_cast<const char*>(mem), static_cast<size_t>(size));
    xmlFree(mem);
  }
  return WriteFileReplacing(std::u16string_view(destination.bstrVal), bytes);
}

// A successful parse clears the reason, so the text is then empty. The caller receives a newly
// allocated string.
HRESULT CDomDocument::get_parseErrorReason(BSTR* reason)
{
  if (!reason)
    return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(DomLock());
  *reason = AllocBstr(X(Data()->parseError.c_str()));
  return *reason ? S_OK : E_OUTOFMEMORY;
}

}  // namespace quarn::xml::detail
