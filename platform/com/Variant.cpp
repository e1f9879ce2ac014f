// VARIANT life cycle: init, clear, deep copy.
#include "Interfaces.h"
#include "VariantAccess.h"

// For raw storage: whatever the variant held before is overwritten, not released. Use VariantClear
// on a live value.
void VariantInit(VARIANTARG* v)
{
  if (!v)
    return;
  v->vt = VT_EMPTY;
  v->wReserved1 = v->wReserved2 = v->wReserved3 = 0;
  v->llVal = 0;
}

// Releases what the variant owns and leaves it EMPTY. On failure the variant keeps its type and
// value.
HRESULT VariantClear(VARIANTARG* v)
{
  if (!v)
    return E_INVALIDARG;
  // A by-reference variant only points at the caller's storage, so it is reset without releasing
  // anything.
  if (!(v->vt & VT_BYREF)) {
    switch (v->vt) {
    case VT_BSTR:
      SysFreeString(v->bstrVal);
      break;
    case VT_DISPATCH:
      if (v->pdispVal)
        v->pdispVal->Release();
      break;
    case VT_UNKNOWN:
      if (v->punkVal)
        v->punkVal->Release();
      break;
    default:
      // VT_ARRAY is a flag combined with the element type, so arrays match none of the cases
      // above.
      if (v->vt & VT_ARRAY) {
        HRESULT hr = SafeArrayDestroy(v->parray);
        if (FAILED(hr))
          return hr;
      } else if (!quarn::com::detail::IsKnownScalarType(v->vt)) {
        // What an unknown type owns cannot be told, so it is refused rather than silently dropped.
        return DISP_E_BADVARTYPE;
      }
      break;
    }
  }
  v->vt = VT_EMPTY;
  v->llVal = 0;
  return S_OK;
}

namespace quarn::com::detail {

// The types that may stand alone in a variant here. VT_VARIANT is absent, because it occurs only
// by reference or as an array element.
bool IsKnownScalarType(VARTYPE vt)
{
  switch (vt) {
  case VT_EMPTY:
  case VT_NULL:
  case VT_I1:
  case VT_I2:
  case VT_I4:
  case VT_I8:
  case VT_UI1:
  case VT_UI2:
  case VT_UI4:
  case VT_UI8:
  case VT_INT:
  case VT_UINT:
  case VT_R4:
  case VT_R8:
  case VT_DATE:
  case VT_BOOL:
  case VT_ERROR:
  case VT_BSTR:
  case VT_DISPATCH:
  case VT_UNKNOWN:
    return true;
  default:
    return false;
  }
}

// The view borrows strings, objects and arrays from the source: it must not be cleared, and must
// not be used once the source has changed. Use it only after success.
HRESULT Deref(const VARIANT* src, VARIANT* view)
{
  if (!(src->vt & VT_BYREF)) {
    *view = *src;
    return S_OK;
  }
  VARTYPE base = static_cast<VARTYPE>(src->vt & ~VT_BYREF);
  if (!src->byref)
    return E_INVALIDARG;
  if (base == VT_VARIANT) {
    const VARIANT* inner = src->pvarVal;
    if (inner->vt & VT_BYREF)
      return E_INVALIDARG;  // one level of indirection only
    *view = *inner;
    return S_OK;
  }
  VariantInit(view);
  view->vt = base;
  if (base & VT_ARRAY) {
    view->parray = *src->pparray;
    return S_OK;
  }
  switch (base) {
  case VT_I1:
    view->cVal = *static_cast<const CHAR*>(src->byref);
    break;
  case VT_UI1:
    view->bVal = *src->pbVal;
    break;
  case VT_I2:
    view->iVal = *src->piVal;
    break;
  case VT_UI2:
    view->uiVal = *static_cast<const USHORT*>(src->byref);
    break;
  case VT_I4:
    view->lVal = *src->plVal;
    break;
  case VT_UI4:
    view->ulVal = *static_cast<const ULONG*>(src->byref);
    break;
  case VT_INT:
    view->intVal = *static_cast<const INT*>(src->byref);
    break;
  case VT_UINT:
    view->uintVal = *static_cast<const UINT*>(src->byref);
    break;
  case VT_I8:
    view->llVal = *static_cast<const LONG64*>(src->byref);
    break;
  case VT_UI8:
    view->ullVal = *static_cast<const ULONG64*>(src->byref);
    break;
  case VT_R4:
    view->fltVal = *static_cast<const FLOAT*>(src->byref);
    break;
  case VT_R8:
    view->dblVal = *src->pdblVal;
    break;
  case VT_DATE:
    view->date = *src->pdate;
    break;
  case VT_BOOL:
    view->boolVal = *src->pboolVal;
    break;
  case VT_ERROR:
    view->scode = *src->pscode;
    break;
  case VT_BSTR:
    view->bstrVal = *src->pbstrVal;
    break;
  case VT_DISPATCH:
    view->pdispVal = *src->ppdispVal;
    break;
  case VT_UNKNOWN:
    view->punkVal = *src->ppunkVal;
    break;
  default:
    return DISP_E_BADVARTYPE;
  }
  return S_OK;
}

// Copies all the bits first, then replaces or adds a reference to whatever is owned. Each failure
// path resets dest, since it would otherwise hold pointers that belong to src.
HRESULT CopyValue(VARIANT* dest, const VARIANT* src)
{
  // dest is uninitialised storage; src is a shallow value.
  *dest = *src;
  // The copy refers to the same outside storage as src; VariantCopyInd is the one that follows the
  // reference.
  if (src->vt & VT_BYREF)
    return S_OK;
  if (src->vt & VT_ARRAY) {
    HRESULT hr = SafeArrayCopy(src->parray, &dest->parray);
    if (FAILED(hr)) {
      VariantInit(dest);
      return hr;
    }
    return S_OK;
  }
  switch (src->vt) {
  case VT_BSTR:
    if (src->bstrVal) {
      // Copying by length keeps embedded null characters. A null string stays null.
      dest->bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
      if (!dest->bstrVal) {
        VariantInit(dest);
        return E_OUTOFMEMORY;
      }
    }
    break;
  case VT_DISPATCH:
    if (src->pdispVal)
      src->pdispVal->AddRef();
    break;
  case VT_UNKNOWN:
    if (src->punkVal)
      src->punkVal->AddRef();
    break;
  default:
    if (!IsKnownScalarType(src->vt)) {
      VariantInit(dest);
      return DISP_E_BADVARTYPE;
    }
    break;
  }
  return S_OK;
}

}  // namespace quarn::com::detail

HRESULT VariantCopy(VARIANTARG* dest, const VARIANTARG* source)
{
  if (!dest || !source)
    return E_INVALIDARG;
  if (dest == source)
    return S_OK;
  VARIANT copy;
  // Copied before dest is cleared, because dest may hold the last reference to something the
  // source lives in. It also leaves dest untouched if the copy fails.
  HRESULT hr = quarn::com::detail::CopyValue(&copy, source);
  if (FAILED(hr))
    return hr;
  hr = VariantClear(dest);
  if (FAILED(hr)) {
    // The copy already owns its value and would leak if dest cannot take it.
    VariantClear(&copy);
    return hr;
  }
  *dest = copy;
  return S_OK;
}

// Like VariantCopy, but the result never refers to outside storage: VT_BYREF | VT_I4 pointing at 7
// becomes a plain VT_I4 of 7.
HRESULT VariantCopyInd(VARIANT* dest, const VARIANTARG* source)
{
  if (!dest || !source)
    return E_INVALIDARG;
  VARIANT view;
  HRESULT hr = quarn::com::detail::Deref(source, &view);
  if (FAILED(hr))
    return hr;
  VARIANT copy;
  hr = quarn::com::detail::CopyValue(&copy, &view);
  if (FAILED(hr))
    return hr;
  hr = VariantClear(dest);  // also when dest == source: the value was copied first
  if (FAILED(hr)) {
    VariantClear(&copy);
    return hr;
  }
  *dest = copy;
  return S_OK;
}
