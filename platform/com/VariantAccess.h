// Internal helpers shared by the variant functions.
#pragma once

#include "OleAuto.h"

namespace quarn::com::detail {

bool IsKnownScalarType(VARTYPE vt);
// A shallow view of the value: VT_BYREF resolved one level (no ownership is taken).
HRESULT Deref(const VARIANT* src, VARIANT* view);
// Deep copy of a shallow value into uninitialised storage.
HRESULT CopyValue(VARIANT* dest, const VARIANT* src);

}  // namespace quarn::com::detail

namespace quarn::com::detail {

// EMPTY, integers, reals, DATE and BOOL.
bool IsNumeric(VARTYPE vt);
// The value of a numeric variant: quarn::com::NumberOf (OleAuto.h).
// Converts a number to a numeric type (DISP_E_OVERFLOW out of range).
HRESULT NumberToType(long double n, VARTYPE vt, VARIANT* out);

}  // namespace quarn::com::detail
