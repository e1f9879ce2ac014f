// The platform's XML layer: DOM documents and XSLT stylesheets on libxml2 and libxslt,
// reachable through IDispatch (XmlDomInterfaces.idl).
//
// Documents are free-threaded: every node operation of every document is serialised by one
// lock, so nodes may be used from any thread and moved between documents. Parsing never
// loads a DTD or an external entity, never expands entities and never reaches the network; a
// document with a DOCTYPE is refused. load takes a local file only. Stylesheets can neither
// read nor write files nor reach the network (document(), xsl:include and xsl:import are
// refused).
#pragma once

#include "XmlDomInterfaces.h"
#include "platform/com/Com.h"

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

enum DOMNodeType : LONG {
  NODE_INVALID = 0,
  NODE_ELEMENT = 1,
  NODE_ATTRIBUTE = 2,
  NODE_TEXT = 3,
  NODE_CDATA_SECTION = 4,
  NODE_PROCESSING_INSTRUCTION = 7,
  NODE_COMMENT = 8,
  NODE_DOCUMENT = 9,
};

namespace quarn::xml {

// Namespace of the data-type annotation (the attribute dt:dt) of typed values.
inline constexpr char16_t kDataTypesNamespace[] = u"urn:schemas-microsoft-com:datatypes";

// A new, empty document (asynchronous loading off; it loads synchronously in any case).
HRESULT CreateDocument(IXMLDOMDocument** document);
// A new stylesheet template; give it a stylesheet document with putref_stylesheet.
HRESULT CreateXSLTemplate(IXSLTemplate** xslTemplate);

// Appends to parent (an element of this layer) a new element named name whose content is
// text, as createElement, put_text and appendChild do (no text node for an empty text), but
// without node objects for the new nodes: for building large documents field by field.
// E_INVALIDARG for a parent of another implementation or one that is no element, E_FAIL for
// a name that is not an XML name.
HRESULT AppendTextElement(IXMLDOMElement* parent, std::u16string_view name, std::u16string_view text);

// A new element named name appended to parent (an element of this layer) as its last child,
// as createElement and appendChild do, without passing through the nodes without a parent.
HRESULT AppendNewElement(IXMLDOMElement* parent, std::u16string_view name, IXMLDOMElement** element);

// Replaces the file at path with bytes: written to a temporary file in the same folder and
// renamed over the target only when complete, so a failure leaves the old file as it was. The
// new file keeps the old one's mode; a read-only file (no write permission bit, or not
// writable by this process) is left as it is: E_ACCESSDENIED.
HRESULT WriteFileReplacing(std::u16string_view path, std::string_view bytes);
// The same with the content written by write into the open temporary file; false from write
// is a failure (E_FAIL-class write fault) and leaves the old file as it was.
HRESULT WriteFileReplacing(std::u16string_view path, const std::function<bool(FILE*)>& write);

// Runs processor's transformation (as transform does) and writes its output to the file at
// path in the 8-bit code page (as Utf16ToAnsi converts it), streamed as it is serialised
// rather than held as a string; the file is replaced only once complete (WriteFileReplacing).
// The output is the same as transform and get_output give. E_INVALIDARG for a processor of
// another implementation.
HRESULT TransformToFile(IXSLProcessor* processor, std::u16string_view path);

}  // namespace quarn::xml
