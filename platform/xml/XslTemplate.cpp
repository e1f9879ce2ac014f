// A stylesheet compiled once; each processor made from it shares the compiled form.
#include "XslTemplate.h"

#include <libxslt/xslt.h>

namespace quarn::xml {

// The new object starts with a reference count of one, which belongs to the caller. It holds no
// stylesheet yet, so createProcessor fails until putref_stylesheet has succeeded.
HRESULT CreateXSLTemplate(IXSLTemplate** xslTemplate)
{
  if (!xslTemplate)
    return E_POINTER;
  detail::EnsureInitialised();
  *xslTemplate = new (std::nothrow) detail::CXslTemplate();
  return *xslTemplate ? S_OK : E_OUTOFMEMORY;
}

}  // namespace quarn::xml

namespace quarn::xml::detail {

HRESULT CXslTemplate::putref_stylesheet(IXMLDOMNode* stylesheet)
{
  CNodeBase* node = ImplOf(stylesheet);
  if (!node)
    return E_INVALIDARG;
  xmlDocPtr copy = nullptr;
  {
    // The DOM lock covers only the check and the deep copy. Compilation then works on the private
    // copy, so later edits to the caller's document don't reach it.
    std::lock_guard<std::recursive_mutex> guard(DomLock());
    if (node->Node()->type != XML_DOCUMENT_NODE || !xmlDocGetRootElement(node->Data()->doc))
      return E_INVALIDARG;
    copy = xmlCopyDoc(node->Data()->doc, 1);
  }
  if (!copy)
    return E_OUTOFMEMORY;
  EnsureInitialised();
  // xsl:include and xsl:import reach the refusing document loader and fail the compilation.
  xsltStylesheetPtr compiled = xsltParseStylesheetDoc(copy);
  // On failure the copy still belongs to this method; on success the compiled stylesheet owns it.
  if (!compiled) {
    xmlFreeDoc(copy);
    return E_FAIL;
  }
  if (compiled->errors > 0) {
    xsltFreeStylesheet(compiled);  // frees the copy too
    return E_FAIL;
  }
  // Taken only once compilation has succeeded, so a failed call leaves the previous stylesheet in
  // place.
  std::lock_guard<std::mutex> guard(m_lock);
  // Processors made earlier share ownership of the old compiled form and keep using it.
  m_compiled = CompiledStylesheet(compiled, xsltFreeStylesheet);
  m_source = stylesheet;
  return S_OK;
}

HRESULT CXslTemplate::get_stylesheet(IXMLDOMNode** stylesheet)
{
  if (!stylesheet)
    return E_POINTER;
  // Held through AddRef, so a concurrent putref_stylesheet cannot release the node in between.
  std::lock_guard<std::mutex> guard(m_lock);
  *stylesheet = m_source;
  if (*stylesheet)
    (*stylesheet)->AddRef();
  return *stylesheet ? S_OK : S_FALSE;
}

HRESULT CXslTemplate::createProcessor(IXSLProcessor** processor)
{
  if (!processor)
    return E_POINTER;
  *processor = nullptr;
  std::lock_guard<std::mutex> guard(m_lock);
  if (!m_compiled)
    return E_UNEXPECTED;
  *processor = new (std::nothrow) CXslProcessor(m_compiled);
  return *processor ? S_OK : E_OUTOFMEMORY;
}

}  // namespace quarn::xml::detail
