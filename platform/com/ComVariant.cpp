/*
 * Copies a string value out of a variant and compares two variants. Both check vt before they read
 * the value.
 */
#include "ComVariant.h"

#include "VariantAccess.h"

#include <cstring>

HRESULT CComVariant::CopyTo(BSTR* out) const
{
  if (!out)
    return E_POINTER;
  *out = nullptr;
  if (vt != VT_BSTR)
    return DISP_E_TYPEMISMATCH;
  // A null BSTR is a valid empty string, so the copy succeeds with *out null.
  if (!bstrVal)
    return S_OK;
  *out = SysAllocStringLen(bstrVal, SysStringLen(bstrVal));
  return *out ? S_OK : E_OUTOFMEMORY;
}

bool CComVariant::operator==(const VARIANT& other) const noexcept
{
  if (vt != other.vt)
    return false;
  switch (vt) {
  case VT_EMPTY:
  case VT_NULL:
    return true;
  case VT_BSTR:
    // Equal lengths are established first, which keeps memcmp inside both strings; a null and an
    // empty string are equal.
    return SysStringLen(bstrVal) == SysStringLen(other.bstrVal) &&
           std::memcmp(bstrVal ? bstrVal : u"", other.bstrVal ? other.bstrVal : u"",
                       SysStringLen(bstrVal) * sizeof(OLECHAR)) == 0;
  case VT_R4:
    return fltVal == other.fltVal;
  case VT_R8:
  case VT_DATE:
    return dblVal == other.dblVal;
  // Both sides have the same vt here, so comparing the raw byte suits signed and unsigned alike.
  case VT_I1:
  case VT_UI1:
    return bVal == other.bVal;
  case VT_I2:
  case VT_UI2:
  case VT_BOOL:
    return iVal == other.iVal;
  case VT_I4:
  case VT_UI4:
  case VT_INT:
  case VT_UINT:
  case VT_ERROR:
    return lVal == other.lVal;
  default:
    // 64-bit integers, interface pointers and references compare by their bits.
    return llVal == other.llVal;
  }
}
