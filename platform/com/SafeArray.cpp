// One-dimensional arrays of bytes (VT_UI1) or of VARIANT values (VT_VARIANT).
#include "OleAuto.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {
// Our markers of the element type: allocated here, one dimension.
constexpr USHORT FADF_UI1_VECTOR = 0x2000;
// Exactly one of the two markers is set at creation, and this one alone decides how elements are
// copied and freed.
constexpr USHORT FADF_VARIANT = 0x0800;

bool HoldsVariants(const SAFEARRAY* array)
{
  return (array->fFeatures & FADF_VARIANT) != 0;
}

// The element at a zero-based position, or nullptr outside the array.
void* Element(SAFEARRAY* array, LONG index)
{
  // Computed in 64 bits because index minus lower bound can exceed a LONG. With a lower bound of
  // -2 and 3 elements, index 0 is position 2 and index 1 is outside.
  const long long position = static_cast<long long>(index) - array->rgsabound[0].lLbound;
  if (position < 0 || position >= static_cast<long long>(array->rgsabound[0].cElements))
    return nullptr;
  return static_cast<char*>(array->pvData) + static_cast<std::size_t>(position) * array->cbElements;
}
}  // namespace

// Creates an unlocked array that the caller frees with SafeArrayDestroy. Null means an unsupported
// type, bounds that do not fit or no memory.
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements)
{
  if (vt != VT_UI1 && vt != VT_VARIANT)
    return nullptr;
  // The upper bound (lower + count - 1, lower - 1 when empty) must fit a LONG.
  const long long upper = static_cast<long long>(lowerBound) + static_cast<long long>(elements) - 1;
  // A lower bound of 0 with 0x80000000 elements just fits, as the upper bound is 0x7FFFFFFF. An
  // empty array at the lowest LONG is refused, because its upper bound would be one below the
  // range.
  if (upper > 0x7FFFFFFFLL || upper < -0x80000000LL)
    return nullptr;
  const std::size_t size = vt == VT_VARIANT ? sizeof(VARIANT) : 1;
  auto* array = static_cast<SAFEARRAY*>(std::calloc(1, sizeof(SAFEARRAY)));
  if (!array)
    return nullptr;
  // Zeroed memory is VT_EMPTY for every VARIANT element.
  array->pvData = std::calloc(elements ? elements : 1, size);
  if (!array->pvData) {
    std::free(array);
    return nullptr;
  }
  array->cDims = 1;
  array->fFeatures = vt == VT_VARIANT ? FADF_VARIANT : FADF_UI1_VECTOR;
  array->cbElements = static_cast<ULONG>(size);
  array->cLocks = 0;
  array->rgsabound[0].cElements = elements;
  array->rgsabound[0].lLbound = lowerBound;
  return array;
}

// Null is accepted and does nothing. A locked array is refused, so pointers handed out by
// SafeArrayAccessData stay valid until the matching unaccess call.
HRESULT SafeArrayDestroy(SAFEARRAY* array)
{
  if (!array)
    return S_OK;
  if (array->cLocks > 0)
    return DISP_E_ARRAYISLOCKED;
  // The elements may own strings or objects, so they are cleared before their memory is freed.
  if (HoldsVariants(array)) {
    auto* values = static_cast<VARIANT*>(array->pvData);
    for (ULONG i = 0; i < array->rgsabound[0].cElements; ++i)
      VariantClear(&values[i]);
  }
  std::free(array->pvData);
  std::free(array);
  return S_OK;
}

// Gives direct access to the elements and takes a lock. Locks are counted, so each successful call
// needs its own SafeArrayUnaccessData.
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data)
{
  if (!array || !data)
    return E_INVALIDARG;
  ++array->cLocks;
  *data = array->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array)
{
  if (!array)
    return E_INVALIDARG;
  // An unmatched call is refused; decrementing an unsigned zero would wrap and leave the array
  // locked.
  if (array->cLocks == 0)
    return E_UNEXPECTED;
  --array->cLocks;
  return S_OK;
}

// The bound is inclusive: lower bound 0 gives 4 for five elements and -1 for none. The result fits
// a LONG because creation checked it.
HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* upper)
{
  if (!array || !upper)
    return E_INVALIDARG;
  // Dimensions count from 1, and these arrays have just one.
  if (dim != 1)
    return DISP_E_BADINDEX;
  *upper = static_cast<LONG>(static_cast<long long>(array->rgsabound[0].lLbound) +
                             static_cast<long long>(array->rgsabound[0].cElements) - 1);
  return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* lower)
{
  if (!array || !lower)
    return E_INVALIDARG;
  if (dim != 1)
    return DISP_E_BADINDEX;
  *lower = array->rgsabound[0].lLbound;
  return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* array)
{
  return array ? array->cDims : 0;
}

UINT SafeArrayGetElemsize(SAFEARRAY* array)
{
  return array ? array->cbElements : 0;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt)
{
  if (!array || !vt)
    return E_INVALIDARG;
  *vt = HoldsVariants(array) ? VT_VARIANT : VT_UI1;
  return S_OK;
}

// Copies one element out: value points to a VARIANT or to a single byte, depending on the array.
// indices holds one index, counted from the array's lower bound.
HRESULT SafeArrayGetElement(SAFEARRAY* array, LONG* indices, void* value)
{
  if (!array || !indices || !value)
    return E_INVALIDARG;
  void* element = Element(array, indices[0]);
  if (!element)
    return DISP_E_BADINDEX;
  if (HoldsVariants(array)) {
    auto* out = static_cast<VARIANT*>(value);
    // The target may be uninitialised memory, so it is initialised rather than cleared. Anything
    // it held before is overwritten without being released.
    VariantInit(out);
    return VariantCopy(out, static_cast<const VARIANT*>(element));
  }
  *static_cast<BYTE*>(value) = *static_cast<const BYTE*>(element);
  return S_OK;
}

// Stores a copy, so the caller keeps its own value. For a VARIANT array value points to the
// VARIANT itself. A locked array is refused, since someone may be using the data through a direct
// pointer.
HRESULT SafeArrayPutElement(SAFEARRAY* array, LONG* indices, void* value)
{
  if (!array || !indices || !value)
    return E_INVALIDARG;
  if (array->cLocks > 0)
    return DISP_E_ARRAYISLOCKED;
  void* element = Element(array, indices[0]);
  if (!element)
    return DISP_E_BADINDEX;
  if (HoldsVariants(array))
    return VariantCopy(static_cast<VARIANT*>(element), static_cast<const VARIANT*>(value));
  *static_cast<BYTE*>(element) = *static_cast<const BYTE*>(value);
  return S_OK;
}

// Makes an independent, unlocked array with the same bounds. A null source succeeds with a null
// copy, and *copy stays null on failure.
HRESULT SafeArrayCopy(SAFEARRAY* source, SAFEARRAY** copy)
{
  if (!copy)
    return E_INVALIDARG;
  *copy = nullptr;
  if (!source)
    return S_OK;
  const bool variants = HoldsVariants(source);
  SAFEARRAY* a = SafeArrayCreateVector(variants ? VT_VARIANT : VT_UI1, source->rgsabound[0].lLbound,
                                       source->rgsabound[0].cElements);
  if (!a)
    return E_OUTOFMEMORY;
  if (variants) {
    const auto* from = static_cast<const VARIANT*>(source->pvData);
    auto* to = static_cast<VARIANT*>(a->pvData);
    for (ULONG i = 0; i < source->rgsabound[0].cElements; ++i) {
      const HRESULT hr = VariantCopy(&to[i], &from[i]);
      if (FAILED(hr)) {
        // Destroying a half-filled copy works because the elements not yet reached are still
        // VT_EMPTY from creation.
        SafeArrayDestroy(a);
        return hr;
      }
    }
  } else {
    // Elements are one byte here, so the element count is also the byte count.
    std::memcpy(a->pvData, source->pvData, source->rgsabound[0].cElements);
  }
  *copy = a;
  return S_OK;
}
