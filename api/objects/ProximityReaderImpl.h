// What the source files of CProximityReader share: the conversion of an argument to an integer
// type.
#pragma once

#include "QuarnAPI.h"

#include "platform/com/Com.h"

namespace quarn::api {

// value converted to the type vt in *out, which is initialised first.
inline HRESULT ToInteger(const VARIANT& value, VARTYPE vt, VARIANT* out)
{
  VariantInit(out);
  return VariantChangeType(out, &value, 0, vt);
}

}  // namespace quarn::api
