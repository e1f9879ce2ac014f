/*
 * Carries a VARIANT as its 16-bit type followed by a payload that the type alone determines, so
 * the switches of WriteVariant and ReadVariant must stay in step. Arrays of VARIANT recurse
 * through the same two functions with depth counting the levels. Objects do not travel themselves:
 * the toId and toObject callbacks translate between pointers and ids. The reader builds its value
 * in a local and hands it over only once it is complete.
 */
#include "WireVariant.h"

#include <cstdint>

namespace quarn::com::detail {

namespace {

// How deep arrays of VARIANT may nest.
constexpr int kMaxVariantDepth = 8;

// Objects in a VARIANT: 0 for null, else the table id.
enum : uint8_t { kObjectNull = 0, kObjectRef = 1 };

}  // namespace

HRESULT WriteVariant(WireWriter& w, const VARIANT& in, const ObjectToId& toId, int depth)
{
  // Depths 0 to 8 pass and 9 is refused, which bounds the recursion, also for an array that
  // contains itself by reference.
  if (depth > kMaxVariantDepth)
    return DISP_E_BADVARTYPE;
  const VARIANT* v = &in;
  // A reference travels as the value it points at.
  VARIANT copy;
  // Initialised even when no reference is followed, because the VariantClear at the end runs
  // either way.
  VariantInit(&copy);
  if (in.vt & VT_BYREF) {
    if (FAILED(VariantCopyInd(&copy, &in)))
      return DISP_E_BADVARTYPE;
    v = &copy;
  }
  HRESULT hr = S_OK;
  const VARTYPE vt = v->vt;
  // The type goes out before the value is known to be writable, so after a failure the writer
  // holds half a value and its message must be dropped, as Invoke does.
  w.U16(vt);
  switch (vt) {
  case VT_EMPTY:
  case VT_NULL:
    break;
  case VT_I1:
  case VT_UI1:
    w.U8(v->bVal);
    break;
  case VT_I2:
  case VT_UI2:
  case VT_BOOL:
    // Signed and unsigned types of one width share their bits in the union: a VT_I2 of -1 travels
    // as 0xFFFF and comes back as -1 under its type.
    w.U16(static_cast<uint16_t>(v->uiVal));
    break;
  case VT_I4:
  case VT_UI4:
  case VT_INT:
  case VT_UINT:
  case VT_ERROR:
    w.U32(v->ulVal);
    break;
  case VT_R4: {
    // A double holds every float value exactly, so the reader can narrow it back without loss.
    w.F64(v->fltVal);
    break;
  }
  case VT_R8:
  case VT_DATE:
    w.F64(v->dblVal);
    break;
  case VT_I8:
  case VT_UI8:
  case VT_CY:
    w.U64(v->ullVal);
    break;
  case VT_BSTR:
    if (v->bstrVal)
      w.Text(v->bstrVal, SysStringLen(v->bstrVal));
    else
      w.Null16();
    break;
  case VT_DISPATCH:
  case VT_UNKNOWN: {
    if (!v->punkVal) {
      w.U8(kObjectNull);
      break;
    }
    uint64_t id = 0;
    // Without a callback, an object that is not null cannot be written.
    hr = toId ? toId(v->punkVal, &id) : DISP_E_TYPEMISMATCH;
    if (SUCCEEDED(hr)) {
      w.U8(kObjectRef);
      w.U64(id);
    }
    break;
  }
  case VT_ARRAY | VT_UI1:
  case VT_ARRAY | VT_VARIANT: {
    SAFEARRAY* array = v->parray;
    LONG lower = 0, upper = -1;
    if (!array || SafeArrayGetDim(array) != 1 || FAILED(SafeArrayGetLBound(array, 1, &lower)) ||
        FAILED(SafeArrayGetUBound(array, 1, &upper))) {
      hr = DISP_E_BADVARTYPE;
      break;
    }
    // Computed in 64 bits, since the span of two LONGs may not fit in one. Bounds 0 and 4 give 5
    // elements; an empty array, with bounds 0 and -1, gives 0.
    const long long span = static_cast<long long>(upper) - lower + 1;
    const uint32_t count = span > 0 ? static_cast<uint32_t>(span) : 0;
    w.U32(static_cast<uint32_t>(lower));
    w.U32(count);
    void* data = nullptr;
    if (FAILED(hr = SafeArrayAccessData(array, &data)))
      break;
    if (vt == (VT_ARRAY | VT_UI1)) {
      const auto* bytes = static_cast<const uint8_t*>(data);
      w.Data().insert(w.Data().end(), bytes, bytes + count);
    } else {
      const auto* items = static_cast<const VARIANT*>(data);
      // The first element that fails ends the loop but not the function, so the array is still
      // unlocked below.
      for (uint32_t i = 0; i < count && SUCCEEDED(hr); ++i)
        hr = WriteVariant(w, items[i], toId, depth + 1);
    }
    SafeArrayUnaccessData(array);
    break;
  }
  default:
    hr = DISP_E_BADVARTYPE;
  }
  VariantClear(&copy);
  return hr;
}

HRESULT ReadVariant(WireReader& r, VARIANT* v, const IdToObject& toObject, int depth)
{
  // Each failure below returns without touching *v again, so the caller finds it VT_EMPTY.
  VariantInit(v);
  if (depth > kMaxVariantDepth)
    return E_INVALIDARG;
  uint16_t vt = 0;
  if (!r.U16(&vt))
    return E_INVALIDARG;
  VARIANT out;
  VariantInit(&out);
  bool ok = true;
  switch (vt) {
  case VT_EMPTY:
  case VT_NULL:
    break;
  case VT_I1:
  case VT_UI1:
    ok = r.U8(&out.bVal);
    break;
  case VT_I2:
  case VT_UI2:
  case VT_BOOL: {
    uint16_t x = 0;
    ok = r.U16(&x);
    out.uiVal = x;
    break;
  }
  case VT_I4:
  case VT_UI4:
  case VT_INT:
  case VT_UINT:
  case VT_ERROR: {
    uint32_t x = 0;
    ok = r.U32(&x);
    out.ulVal = x;
    break;
  }
  case VT_R4: {
    double x = 0;
    ok = r.F64(&x);
    out.fltVal = static_cast<float>(x);
    break;
  }
  case VT_R8:
  case VT_DATE:
    ok = r.F64(&out.dblVal);
    break;
  case VT_I8:
  case VT_UI8:
  case VT_CY: {
    uint64_t x = 0;
    ok = r.U64(&x);
    out.ullVal = x;
    break;
  }
  case VT_BSTR:
    ok = r.Bstr(&out.bstrVal);
    break;
  case VT_DISPATCH:
  case VT_UNKNOWN: {
    uint8_t form = 0;
    if (!r.U8(&form) || form > kObjectRef)
      return E_INVALIDARG;
    // VT_UNKNOWN also comes back as VT_DISPATCH, because toObject yields an IDispatch. This case
    // returns by itself so that the type sent does not overwrite that one below.
    out.vt = VT_DISPATCH;
    if (form == kObjectRef) {
      uint64_t id = 0;
      if (!r.U64(&id))
        return E_INVALIDARG;
      IDispatch* object = nullptr;
      const HRESULT hr = toObject ? toObject(id, &object) : E_INVALIDARG;
      if (FAILED(hr))
        return hr;
      // The reference that toObject added now belongs to the VARIANT, and clearing it releases the
      // object.
      out.pdispVal = object;
    }
    *v = out;
    return S_OK;
  }
  case VT_ARRAY | VT_UI1:
  case VT_ARRAY | VT_VARIANT: {
    uint32_t lower = 0, count = 0;
    if (!r.U32(&lower) || !r.U32(&count))
      return E_INVALIDARG;
    const bool bytes = vt == (VT_ARRAY | VT_UI1);
    // Every element takes at least one byte (two for a VARIANT).
    if (count > r.Remaining() / (bytes ? 1 : 2))
      return E_INVALIDARG;
    // Both bounds must be LONGs: the upper one is lower + count - 1 (lower - 1 when empty).
    const long long first = static_cast<int32_t>(lower);
    // Lower bound 5 with 2 elements ends at 6. A lower bound of INT32_MAX takes one element but
    // not two, and INT32_MIN cannot start an empty array, whose upper bound would lie below it.
    const long long last = first + static_cast<long long>(count) - 1;
    if (last > INT32_MAX || last < INT32_MIN)
      return E_INVALIDARG;
    SAFEARRAY* array = SafeArrayCreateVector(bytes ? VT_UI1 : VT_VARIANT, static_cast<LONG>(lower), count);
    if (!array)
      return E_OUTOFMEMORY;
    void* data = nullptr;
    HRESULT hr = SafeArrayAccessData(array, &data);
    for (uint32_t i = 0; i < count && SUCCEEDED(hr); ++i) {
      if (bytes)
        hr = r.U8(static_cast<uint8_t*>(data) + i) ? S_OK : E_INVALIDARG;
      else
        hr = ReadVariant(r, static_cast<VARIANT*>(data) + i, toObject, depth + 1);
    }
    // Unlocked before a failure destroys the array, since SafeArrayDestroy refuses a locked one.
    // Destroying it also clears the elements read so far.
    if (data)
      SafeArrayUnaccessData(array);
    if (FAILED(hr)) {
      SafeArrayDestroy(array);
      return hr;
    }
    out.parray = array;
    break;
  }
  default:
    return DISP_E_BADVARTYPE;
  }
  if (!ok) {
    VariantClear(&out);
    return E_INVALIDARG;
  }
  // The type is set last: until the payload is complete out stays VT_EMPTY, so the clear above
  // never follows a half-read value.
  out.vt = vt;
  *v = out;
  return S_OK;
}

}  // namespace quarn::com::detail
