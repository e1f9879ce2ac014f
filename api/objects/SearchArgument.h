// Optional range arguments of the database searches (a level range, an event range): the low
// byte the lowest and the next byte the highest value to match. The type library gives them
// the default 0, so 0 means "not given", as missing does.
#pragma once

#include "platform/com/Com.h"

// S_OK with the range's lowest (low byte) and highest (next byte) value when a range is given;
// S_FALSE (both 0) when it is missing or 0; E_INVALIDARG when it does not convert to a number.
inline HRESULT ReadRangeArgument(const VARIANT& argument, BYTE* low, BYTE* high)
{
  *low = *high = 0;
  if (argument.vt == VT_EMPTY || argument.vt == VT_ERROR)
    return S_FALSE;
  CComVariant range;
  if (FAILED(VariantChangeType(&range, &argument, 0, VT_I4)))
    return E_INVALIDARG;
  *low = static_cast<BYTE>(range.lVal & 0xFF);
  *high = static_cast<BYTE>((range.lVal >> 8) & 0xFF);
  return range.lVal == 0 ? S_FALSE : S_OK;
}
