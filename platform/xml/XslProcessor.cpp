// One transformation: input document, string parameters, output taken as a string.
#include "HtmlResultStream.h"
#include "XslTemplate.h"

#include "platform/base/Text.h"

#include <libxml/HTMLtree.h>
#include <libxslt/imports.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/variables.h>
#include <libxslt/xsltutils.h>

#include <fcntl.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace quarn::xml::detail {

HRESULT CXslProcessor::put_input(VARIANT input)
{
  IUnknown* object = input.vt == VT_DISPATCH  ? static_cast<IUnknown*>(input.pdispVal)
                     : input.vt == VT_UNKNOWN ? input.punkVal
                                              : nullptr;
  CNodeBase* node = ImplOf(object);
  if (!node)
    return E_INVALIDARG;
  std::lock_guard<std::mutex> guard(m_lock);
  m_input = node->AsNode();
  return S_OK;
}

HRESULT CXslProcessor::get_input(VARIANT* input)
{
  if (!input)
    return E_POINTER;
  VariantInit(input);
  std::lock_guard<std::mutex> guard(m_lock);
  if (!m_input)
    return S_FALSE;
  input->vt = VT_DISPATCH;
  input->pdispVal = m_input;
  m_input->AddRef();
  return S_OK;
}

HRESULT CXslProcessor::addParameter(BSTR baseName, VARIANT parameter, BSTR namespaceURI)
{
  std::string name = ToUtf8(baseName);
  if (name.empty() || xmlValidateNCName(reinterpret_cast<const xmlChar*>(name.c_str()), 0) != 0)
    return E_INVALIDARG;
  if (namespaceURI && namespaceURI[0])
    return E_INVALIDARG;  // parameters live in the empty namespace
  std::string value;
  if (parameter.vt == VT_BSTR) {
    value = ToUtf8(parameter.bstrVal);
  } else {
    VARIANT s;
    VariantInit(&s);
    HRESULT hr = VariantChangeTypeEx(&s, &parameter, LOCALE_INVARIANT, 0, VT_BSTR);
    if (FAILED(hr))
      return hr;
    value = ToUtf8(s.bstrVal);
    VariantClear(&s);
  }
  std::lock_guard<std::mutex> guard(m_lock);
  for (auto& p : m_parameters)
    if (p.first == name) {
      p.second = value;
      return S_OK;
    }
  m_parameters.emplace_back(name, value);
  return S_OK;
}

HRESULT CXslProcessor::transform(VARIANT_BOOL* done)
{
  if (done)
    *done = VARIANT_FALSE;
  std::lock_guard<std::mutex> guard(m_lock);
  m_output.clear();
  // The output is text: serialised without any encoder (UTF-8), whatever xsl:output names.
  xmlOutputBufferPtr buffer = xmlAllocOutputBuffer(nullptr);
  if (!buffer)
    return E_OUTOFMEMORY;
  HRESULT hr = Run(buffer, false);
  std::string bytes;
  if (SUCCEEDED(hr))
    bytes.assign(reinterpret_cast<const char*>(xmlOutputBufferGetContent(buffer)), xmlOutputBufferGetSize(buffer));
  xmlOutputBufferClose(buffer);
  if (FAILED(hr))
    return hr;
  m_output = quarn::platform::Utf8ToUtf16(bytes);
  if (done)
    *done = VARIANT_TRUE;
  return S_OK;
}

HRESULT CXslProcessor::TransformTo(xmlOutputBufferPtr buffer)
{
  std::lock_guard<std::mutex> guard(m_lock);
  m_output.clear();
  return Run(buffer, true);
}

HRESULT CXslProcessor::Run(xmlOutputBufferPtr buffer, bool streamed)
{
  CNodeBase* input = ImplOf(m_input);
  if (!input)
    return E_UNEXPECTED;
  EnsureInitialised();
  std::lock_guard<std::recursive_mutex> dom(DomLock());
  xmlDocPtr doc = input->Data()->doc;
  // An HTML page keeps the Content-Type its stylesheet wrote: the output is text, and whoever
  // writes it to a file picks its bytes (xsltSaveResultTo would put xsl:output's encoding
  // there, which the text is not in).
  const xmlChar* method = nullptr;
  XSLT_GET_IMPORT_PTR(method, m_compiled.get(), method)
  const bool html = method && xmlStrEqual(method, reinterpret_cast<const xmlChar*>("html"));
  int indent = -1;
  XSLT_GET_IMPORT_INT(indent, m_compiled.get(), indent)
  const int format = indent == -1 ? 1 : indent;

  xsltTransformContextPtr ctxt = xsltNewTransformContext(m_compiled.get(), doc);
  if (!ctxt)
    return E_OUTOFMEMORY;
  xsltSetCtxtSecurityPrefs(xsltGetDefaultSecurityPrefs(), ctxt);
  // Values are taken as literal strings, never evaluated as expressions.
  for (const auto& p : m_parameters)
    xsltQuoteOneUserParam(ctxt, reinterpret_cast<const xmlChar*>(p.first.c_str()),
                          reinterpret_cast<const xmlChar*>(p.second.c_str()));
  // A page streamed to its file is written while it is made, its finished parts freed.
  std::optional<HtmlResultStream> stream;
  if (html && streamed)
    stream.emplace(ctxt, buffer, format);
  xmlDocPtr result = xsltApplyStylesheetUser(m_compiled.get(), doc, nullptr, nullptr, nullptr, ctxt);
  bool failed = !result || ctxt->state == XSLT_STATE_ERROR || ctxt->state == XSLT_STATE_STOPPED;
  if (stream)
    stream->Stop();
  xsltFreeTransformContext(ctxt);
  if (failed) {
    xmlFreeDoc(result);
    return E_FAIL;  // what was written is thrown away with the rest
  }
  int written = 0;
  if (stream && stream->Started()) {
    written = stream->Finish(result) ? xmlOutputBufferFlush(buffer) : -1;
  } else if (html) {
    htmlDocContentDumpFormatOutput(buffer, result, nullptr, format);
    written = xmlOutputBufferFlush(buffer);
  } else {
    written = xsltSaveResultTo(buffer, result, m_compiled.get());
  }
  xmlFreeDoc(result);
  return written < 0 || buffer->error ? E_FAIL : S_OK;
}

HRESULT CXslProcessor::get_output(VARIANT* output)
{
  if (!output)
    return E_POINTER;
  VariantInit(output);
  std::lock_guard<std::mutex> guard(m_lock);
  output->vt = VT_BSTR;
  output->bstrVal = SysAllocStringLen(m_output.data(), static_cast<UINT>(m_output.size()));
  return output->bstrVal ? S_OK : E_OUTOFMEMORY;
}

}  // namespace quarn::xml::detail

namespace quarn::xml {

namespace {

// The output stream of TransformToFile: UTF-8 as serialised, written in the 8-bit code page.
// A character split between two writes waits for its end.
struct AnsiFileSink {
  FILE* file;
  std::string pending;
  std::size_t unsynced = 0;  // bytes written since the last write-back was started
};

// Dirty pages handed to the disk while the rest is still being made: the closing fsync then
// waits for the last ones only. The fsync stays what makes the file durable.
constexpr std::size_t kWriteBackBytes = 4 << 20;

// UTF-8 text in the 8-bit code page. ASCII runs are written as they are: every code page
// keeps ASCII, and a byte below 0x80 is always a character of its own in UTF-8, so only the
// runs between them go through the conversion.
bool WriteConverted(FILE* file, std::string_view text)
{
  size_t i = 0;
  while (i < text.size()) {
    const bool ascii = static_cast<unsigned char>(text[i]) < 0x80;
    size_t end = i;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) < 0x80) == ascii)
      ++end;
    const std::string_view run = text.substr(i, end - i);
    if (ascii) {
      if (std::fwrite(run.data(), 1, run.size(), file) != run.size())
        return false;
    } else {
      const std::string out = quarn::platform::Utf16ToAnsi(quarn::platform::Utf8ToUtf16(run));
      if (std::fwrite(out.data(), 1, out.size(), file) != out.size())
        return false;
    }
    i = end;
  }
  return true;
}

int WriteAnsi(void* context, const char* bytes, int length)
{
  auto* sink = static_cast<AnsiFileSink*>(context);
  std::string_view text(bytes, static_cast<size_t>(length));
  if (!sink->pending.empty()) {
    sink->pending.append(text);
    text = sink->pending;
  }
  // The end of the last whole character: a lead byte whose sequence runs past the end waits.
  size_t whole = text.size();
  for (size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    const auto c = static_cast<unsigned char>(text[text.size() - back]);
    if ((c & 0xC0) == 0x80)
      continue;  // a continuation byte: look further back
    const size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (need > back)
      whole = text.size() - back;
    break;
  }
  if (!WriteConverted(sink->file, text.substr(0, whole)))
    return -1;
  sink->pending = std::string(text.substr(whole));
  sink->unsynced += whole;
  if (sink->unsynced >= kWriteBackBytes) {
    sink->unsynced = 0;
    if (std::fflush(sink->file) != 0)
      return -1;
    ::sync_file_range(::fileno(sink->file), 0, 0, SYNC_FILE_RANGE_WRITE);  // only a head start
  }
  return length;
}

}  // namespace

HRESULT TransformToFile(IXSLProcessor* processor, std::u16string_view path)
{
  auto* impl = dynamic_cast<detail::CXslProcessor*>(processor);
  if (!impl)
    return E_INVALIDARG;
  HRESULT hr = S_OK;
  HRESULT written = WriteFileReplacing(path, [&](FILE* f) {
    AnsiFileSink sink{f, {}};
    xmlOutputBufferPtr buffer = xmlOutputBufferCreateIO(WriteAnsi, nullptr, &sink, nullptr);
    if (!buffer) {
      hr = E_OUTOFMEMORY;
      return false;
    }
    hr = impl->TransformTo(buffer);
    const bool flushed = xmlOutputBufferClose(buffer) >= 0;
    if (SUCCEEDED(hr) && (!flushed || !sink.pending.empty()))
      hr = E_FAIL;  // a write failed, or the output ended inside a character
    return SUCCEEDED(hr);
  });
  return FAILED(hr) ? hr : written;
}

}  // namespace quarn::xml
