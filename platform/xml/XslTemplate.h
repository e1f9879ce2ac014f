// Internal: a compiled stylesheet and the processors made from it.
#pragma once

#include "DomNode.h"

#include <libxml/xmlIO.h>
#include <libxslt/xsltInternals.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quarn::xml::detail {

using CompiledStylesheet = std::shared_ptr<xsltStylesheet>;

// Base of the two XSLT objects: a counted, free-threaded dispatch object.
template <class I>
class CXslObject : public IDispatchImpl<I>, public IAgileObject {
public:
  CXslObject() = default;
  virtual ~CXslObject() = default;
  CXslObject(const CXslObject&) = delete;
  CXslObject& operator=(const CXslObject&) = delete;

  HRESULT QueryInterface(REFIID riid, void** ppv) override
  {
    if (!ppv)
      return E_POINTER;
    if (riid == quarn::com::iid_v<IUnknown> || riid == quarn::com::iid_v<IDispatch> || riid == quarn::com::iid_v<I>)
      *ppv = static_cast<I*>(this);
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
    ULONG r = --m_refs;
    if (r == 0)
      delete this;
    return r;
  }

protected:
  std::mutex m_lock;

private:
  std::atomic<ULONG> m_refs{1};
};

class CXslTemplate : public CXslObject<IXSLTemplate> {
public:
  HRESULT putref_stylesheet(IXMLDOMNode* stylesheet) override;
  HRESULT get_stylesheet(IXMLDOMNode** stylesheet) override;
  HRESULT createProcessor(IXSLProcessor** processor) override;

private:
  CComPtr<IXMLDOMNode> m_source;
  CompiledStylesheet m_compiled;
};

class CXslProcessor : public CXslObject<IXSLProcessor> {
public:
  explicit CXslProcessor(CompiledStylesheet compiled) : m_compiled(std::move(compiled)) {}
  HRESULT put_input(VARIANT input) override;
  HRESULT get_input(VARIANT* input) override;
  HRESULT transform(VARIANT_BOOL* done) override;
  HRESULT get_output(VARIANT* output) override;
  HRESULT addParameter(BSTR baseName, VARIANT parameter, BSTR namespaceURI) override;
  // transform with the output serialised into buffer instead of kept (get_output then has
  // none); buffer stays the caller's.
  HRESULT TransformTo(xmlOutputBufferPtr buffer);

private:
  // The transformation and the serialisation of its result into buffer; under m_lock.
  // streamed: an HTML result is written as it is made (the output goes to a file).
  HRESULT Run(xmlOutputBufferPtr buffer, bool streamed);

  CompiledStylesheet m_compiled;
  CComPtr<IXMLDOMNode> m_input;
  std::vector<std::pair<std::string, std::string>> m_parameters;
  std::u16string m_output;
};

}  // namespace quarn::xml::detail
