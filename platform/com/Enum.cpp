/*
 * Creates a COM enumerator over copies of VARIANTs, holding a temporary reference so that a failed
 * Init or QueryInterface destroys it on Release.
 */
#include "Enum.h"

namespace quarn::com {

HRESULT CreateEnumVARIANT(const VARIANT* begin, const VARIANT* end, IEnumVARIANT** out)
{
  if (!out)
    return E_POINTER;
  *out = nullptr;
  CComObject<CComEnumVARIANT>* e = nullptr;
  HRESULT hr = CComObject<CComEnumVARIANT>::CreateInstance(&e);
  if (FAILED(hr))
    return hr;
  e->AddRef();
  hr = e->Init(begin, end);
  if (SUCCEEDED(hr))
    hr = e->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(out));
  e->Release();
  return hr;
}

}  // namespace quarn::com
