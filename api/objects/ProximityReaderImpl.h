// What the source files of CProximityReader share: the error report of the reader's methods
// and the conversion of an argument to an integer type.
#pragma once

#include "ReportError.h"

#include "QuarnAPI.h"

#include "platform/com/Com.h"

#define READER_ERROR(hr, ...) \
  ReportError(IID_IProximityReader, CLSID_ProximityReader, __FILE__, __LINE__, (hr), __VA_ARGS__)

namespace quarn::api {

// value converted to the type vt in *out, which is initialised first.
inline HRESULT ToInteger(const VARIANT& value, VARTYPE vt, VARIANT* out)
{
  VariantInit(out);
  return VariantChangeType(out, &value, 0, vt);
}

}  // namespace quarn::api
