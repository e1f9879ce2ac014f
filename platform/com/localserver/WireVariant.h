// The local server's wire format of VARIANT values. A value travels by type: numbers,
// booleans, errors, dates, strings, one-dimensional arrays of bytes or of VARIANT, and objects
// as references to the server's table of the connection; a reference travels as the value it
// points at.
#pragma once

#include "platform/com/Interfaces.h"
#include "WireReader.h"
#include "WireWriter.h"

#include <cstdint>
#include <functional>

namespace quarn::com::detail {

// Object references inside VARIANT values: the writer turns an object into an id, the
// reader an id into an object (AddRef'd). Either may fail with an HRESULT.
using ObjectToId = std::function<HRESULT(IUnknown* object, uint64_t* id)>;
using IdToObject = std::function<HRESULT(uint64_t id, IDispatch** object)>;

HRESULT WriteVariant(WireWriter& w, const VARIANT& v, const ObjectToId& toId, int depth = 0);
// DISP_E_BADVARTYPE for a type not carried, E_INVALIDARG for malformed bytes; on failure
// *v is left VT_EMPTY.
HRESULT ReadVariant(WireReader& r, VARIANT* v, const IdToObject& toObject, int depth = 0);

}  // namespace quarn::com::detail
