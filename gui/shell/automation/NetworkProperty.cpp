/*
 * Turns the fields of a network record into VARIANTs chosen by name, and looks up the API objects
 * of the context's current reader and network.
 */
#include "NetworkProperty.h"

#include "AppContext.h"
#include "NetworkInfo.h"
#include "ReaderInfo.h"

namespace quarn::shell {

namespace {

bool EqualsNoCase(std::u16string_view a, std::u16string_view b)
{
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Folds only A to Z, so 'B' (66) becomes 'b' (98); other characters must match exactly,
    // whatever the locale.
    auto lower = [](char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i]))
      return false;
  }
  return true;
}

HRESULT Text(const std::u16string& text, VARIANT* value)
{
  value->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (!value->bstrVal)
    return E_OUTOFMEMORY;
  // The type is set only once the string exists: after a failed allocation the VARIANT is still
  // VT_EMPTY from NetworkProperty's VariantInit.
  value->vt = VT_BSTR;
  return S_OK;
}

HRESULT Short(SHORT number, VARIANT* value)
{
  value->vt = VT_I2;
  value->iVal = number;
  return S_OK;
}

}  // namespace

HRESULT NetworkProperty(const CNetworkInfo& network, std::u16string_view name, VARIANT* value)
{
  // VariantInit frees nothing, so a caller reusing a VARIANT must clear it first.
  VariantInit(value);
  if (EqualsNoCase(name, u"BPS")) {
    value->vt = VT_I4;
    value->lVal = network.baudRate;
    return S_OK;
  }
  if (EqualsNoCase(name, u"CharacterFrame"))
    return Text(network.framing, value);
  if (EqualsNoCase(name, u"FirstScanAddress"))
    return Short(network.scanStart, value);
  if (EqualsNoCase(name, u"LastScanAddress"))
    return Short(network.scanEnd, value);
  if (EqualsNoCase(name, u"Enabled"))
    return Short(network.scan ? -1 : 0, value);
  if (EqualsNoCase(name, u"Name"))
    return Text(network.name, value);
  return S_FALSE;
}

IUnknown* CurrentReaderObject(const AppContext& context)
{
  return context.currentReader ? context.currentReader->GetReader() : nullptr;
}

IUnknown* CurrentNetworkObject(const AppContext& context)
{
  return context.currentNetwork ? context.currentNetwork->network.p : nullptr;
}

}  // namespace quarn::shell
