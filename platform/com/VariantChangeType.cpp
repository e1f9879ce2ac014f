// Value conversions between the variant types the system uses.
//
// Numbers travel as long double (exact for every 64-bit integer); conversion to an integer
// rounds half to even and fails with DISP_E_OVERFLOW out of range. Text uses the invariant
// forms whatever the LCID (see OleAuto.h). Objects convert through their DISPID_VALUE
// property.
#include "Interfaces.h"
#include "VariantAccess.h"
#include "VariantText.h"
#include "VariantTime.h"

#include <cfenv>
#include <cfloat>
#include <cmath>

namespace quarn::com::detail {

namespace {

bool IsIntegerType(VARTYPE vt)
{
  switch (vt) {
  case VT_I1:
  case VT_I2:
  case VT_I4:
  case VT_I8:
  case VT_INT:
  case VT_UI1:
  case VT_UI2:
  case VT_UI4:
  case VT_UI8:
  case VT_UINT:
    return true;
  default:
    return false;
  }
}

// DATE and BOOL travel as numbers too, but are not integer types: they skip the rounding and range
// check in NumberToType.
bool IsNumberType(VARTYPE vt)
{
  return IsIntegerType(vt) || vt == VT_R4 || vt == VT_R8 || vt == VT_DATE || vt == VT_BOOL;
}

// Expects an integer type; everything not listed falls to the VT_UI8 range.
void IntegerRange(VARTYPE vt, long double* lo, long double* hi)
{
  switch (vt) {
  case VT_I1:
    *lo = -128.0L;
    *hi = 127.0L;
    break;
  case VT_I2:
    *lo = -32768.0L;
    *hi = 32767.0L;
    break;
  case VT_I4:
  case VT_INT:
    *lo = -2147483648.0L;
    *hi = 2147483647.0L;
    break;
  case VT_I8:
    *lo = -9223372036854775808.0L;
    *hi = 9223372036854775807.0L;
    break;
  case VT_UI1:
    *lo = 0;
    *hi = 255.0L;
    break;
  case VT_UI2:
    *lo = 0;
    *hi = 65535.0L;
    break;
  case VT_UI4:
  case VT_UINT:
    *lo = 0;
    *hi = 4294967295.0L;
    break;
  default:
    *lo = 0;
    *hi = 18446744073709551615.0L;
    break;  // VT_UI8
  }
}

}  // namespace

// EMPTY counts as a source number (0), though it is not a numeric target for NumberToType.
bool IsNumeric(VARTYPE vt)
{
  return vt == VT_EMPTY || IsNumberType(vt);
}

// Stores n as the given type; on failure out is left EMPTY. Rounding comes before the range check:
// for VT_I1, 126.5 becomes 126 and fits, while 127.5 becomes 128 and overflows.
HRESULT NumberToType(long double n, VARTYPE vt, VARIANT* out)
{
  VariantInit(out);
  if (IsIntegerType(vt)) {
    // NaN compares false with both limits, so the range check below would let it through.
    if (std::isnan(n))
      return DISP_E_OVERFLOW;
    long double lo, hi;
    IntegerRange(vt, &lo, &hi);
    // Round half to even, as the default floating-point rounding mode does.
    long double r = std::nearbyint(n);
    if (r < lo || r > hi)
      return DISP_E_OVERFLOW;
    out->vt = vt;
    switch (vt) {
    case VT_I1:
      out->cVal = static_cast<CHAR>(r);
      break;
    case VT_I2:
      out->iVal = static_cast<SHORT>(r);
      break;
    case VT_I4:
      out->lVal = static_cast<LONG>(r);
      break;
    case VT_INT:
      out->intVal = static_cast<INT>(r);
      break;
    case VT_I8:
      out->llVal = static_cast<LONG64>(r);
      break;
    case VT_UI1:
      out->bVal = static_cast<BYTE>(r);
      break;
    case VT_UI2:
      out->uiVal = static_cast<USHORT>(r);
      break;
    case VT_UI4:
      out->ulVal = static_cast<ULONG>(r);
      break;
    case VT_UINT:
      out->uintVal = static_cast<UINT>(r);
      break;
    default:
      out->ullVal = static_cast<ULONG64>(r);
      break;
    }
    return S_OK;
  }
  switch (vt) {
  case VT_R4:
    // Only finite values can overflow; infinities and NaN are carried over as they are.
    if (std::isfinite(n) && std::fabs(n) > FLT_MAX)
      return DISP_E_OVERFLOW;
    out->vt = VT_R4;
    out->fltVal = static_cast<FLOAT>(n);
    return S_OK;
  case VT_R8:
    if (std::isfinite(n) && std::fabs(n) > DBL_MAX)
      return DISP_E_OVERFLOW;
    out->vt = VT_R8;
    out->dblVal = static_cast<DOUBLE>(n);
    return S_OK;
  case VT_DATE:
    // The open limits one day beyond each end leave room for a time of day on the first and last
    // date. The negated form also rejects NaN.
    if (!(n > kMinDate - 1.0L && n < kMaxDate + 1.0L))
      return DISP_E_OVERFLOW;
    out->vt = VT_DATE;
    out->date = static_cast<DATE>(n);
    return S_OK;
  case VT_BOOL:
    out->vt = VT_BOOL;
    // No rounding here, so 0.1 is TRUE.
    out->boolVal = n != 0 ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  default:
    return DISP_E_TYPEMISMATCH;
  }
}

namespace {

// Reads the object's default property into value, which the caller must clear after success.
HRESULT ValueProperty(IDispatch* object, LCID lcid, VARIANT* value)
{
  VariantInit(value);
  if (!object)
    return DISP_E_TYPEMISMATCH;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  HRESULT hr = object->Invoke(DISPID_VALUE, IID_NULL, lcid, DISPATCH_PROPERTYGET, &none, value, nullptr, nullptr);
  if (FAILED(hr)) {
    VariantClear(value);
    // An object without a default property simply cannot be converted; other errors, such as one
    // raised by the getter, reach the caller unchanged.
    return hr == DISP_E_MEMBERNOTFOUND || hr == DISP_E_UNKNOWNNAME ? DISP_E_TYPEMISMATCH : hr;
  }
  return S_OK;
}

HRESULT Convert(const VARIANT& v, LCID lcid, USHORT flags, VARTYPE vt, VARIANT* out, int depth);

HRESULT ToObject(const VARIANT& v, VARTYPE vt, VARIANT* out)
{
  VariantInit(out);
  IUnknown* unk = v.vt == VT_DISPATCH ? static_cast<IUnknown*>(v.pdispVal) : v.punkVal;
  if (v.vt != VT_DISPATCH && v.vt != VT_UNKNOWN)
    return DISP_E_TYPEMISMATCH;
  // Every object is already an IUnknown, so the pointer is shared with one more reference and no
  // query.
  if (vt == VT_UNKNOWN) {
    out->vt = VT_UNKNOWN;
    out->punkVal = unk;
    if (unk)
      unk->AddRef();
    return S_OK;
  }
  out->vt = VT_DISPATCH;
  out->pdispVal = nullptr;
  // A null object converts successfully to a null VT_DISPATCH.
  if (!unk)
    return S_OK;
  // The reference gained by the query becomes the one out owns.
  if (FAILED(unk->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&out->pdispVal)))) {
    VariantInit(out);
    return DISP_E_TYPEMISMATCH;
  }
  return S_OK;
}

// Expects v already resolved by Deref and out as raw storage. The checks run from the target type
// to the source type, and their order decides which error a pair gets. On success out owns its
// value; on failure it owns nothing.
HRESULT Convert(const VARIANT& v, LCID lcid, USHORT flags, VARTYPE vt, VARIANT* out, int depth)
{
  VariantInit(out);
  // Comes before the target checks, so arrays, ERROR and NULL can still be converted to their own
  // type.
  if (v.vt == vt)
    return CopyValue(out, &v);
  if ((vt & VT_BYREF) || (!(vt & VT_ARRAY) && !IsKnownScalarType(vt)))
    return DISP_E_BADVARTYPE;
  if ((vt & VT_ARRAY) || vt == VT_ERROR)
    return DISP_E_TYPEMISMATCH;
  // Must precede the value property step below, so that converting an object to an object keeps
  // the object itself.
  if (vt == VT_DISPATCH || vt == VT_UNKNOWN)
    return ToObject(v, vt, out);
  if (v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN) {
    // Only one value property is followed. If it yields another object, depth is 1 on the second
    // pass and the conversion fails, so objects that return themselves cannot recurse forever.
    if ((flags & VARIANT_NOVALUEPROP) || depth > 0)
      return DISP_E_TYPEMISMATCH;
    IDispatch* object = nullptr;
    if (v.vt == VT_DISPATCH) {
      object = v.pdispVal;
      // Matches the reference that QueryInterface gives in the other branch, so one Release below
      // serves both.
      if (object)
        object->AddRef();
    } else if (!v.punkVal || FAILED(v.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&object)))) {
      return DISP_E_TYPEMISMATCH;
    }
    VARIANT value;
    HRESULT hr = ValueProperty(object, lcid, &value);
    if (object)
      object->Release();
    if (FAILED(hr))
      return hr;
    VARIANT view;
    // The property may come back by reference. The view borrows from value, so value is cleared
    // only after the conversion has finished.
    hr = Deref(&value, &view);
    if (SUCCEEDED(hr))
      hr = Convert(view, lcid, flags, vt, out, depth + 1);
    VariantClear(&value);
    return hr;
  }
  if (!(v.vt & VT_ARRAY) && !IsKnownScalarType(v.vt))
    return DISP_E_BADVARTYPE;
  // EMPTY is accepted as a source: it goes on as the number 0 for numeric targets.
  if (vt == VT_EMPTY || vt == VT_NULL || v.vt == VT_NULL || v.vt == VT_ERROR || (v.vt & VT_ARRAY))
    return DISP_E_TYPEMISMATCH;

  if (vt == VT_BSTR) {
    std::u16string text;
    HRESULT hr = FormatValue(v, flags, &text);
    if (FAILED(hr))
      return hr;
    BSTR s = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!s)
      return E_OUTOFMEMORY;
    out->vt = VT_BSTR;
    out->bstrVal = s;
    return S_OK;
  }

  if (v.vt == VT_BSTR) {
    std::u16string_view text = quarn::com::BstrView(v.bstrVal);
    if (vt == VT_DATE) {
      DATE d;
      // Date notation is tried first, and only text that is not a date is read as a plain number.
      if (ParseDateText(text, &d)) {
        out->vt = VT_DATE;
        out->date = d;
        return S_OK;
      }
      // A date written as its number ("36526.5") reads back as that date.
      double n;
      if (!ParseDoubleText(text, &n))
        return DISP_E_TYPEMISMATCH;
      return NumberToType(n, VT_DATE, out);
    }
    if (vt == VT_BOOL) {
      // A negative result means the text is no boolean word; it then falls through to number
      // parsing, where a nonzero number gives TRUE.
      int b = ParseBoolText(text);
      if (b >= 0) {
        out->vt = VT_BOOL;
        out->boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
      }
    }
    long double n;
    // Real targets parse straight to double. Others need long double, since a double has too few
    // bits for text like "9223372036854775807": it would round up to 9223372036854775808 and
    // overflow VT_I8.
    if (vt == VT_R8 || vt == VT_R4) {
      double d;
      if (!ParseDoubleText(text, &d))
        return DISP_E_TYPEMISMATCH;
      n = d;
    } else if (!ParseNumberText(text, &n)) {
      return DISP_E_TYPEMISMATCH;
    }
    return NumberToType(n, vt, out);
  }
  return NumberToType(NumberOf(v), vt, out);
}

}  // namespace

}  // namespace quarn::com::detail

namespace quarn::com {

// Types without a numeric value also give 0, so callers check the type first.
long double NumberOf(const VARIANT& v)
{
  switch (v.vt) {
  case VT_EMPTY:
    return 0;
  case VT_I1:
    return v.cVal;
  case VT_I2:
    return v.iVal;
  case VT_I4:
    return v.lVal;
  case VT_INT:
    return v.intVal;
  case VT_I8:
    return static_cast<long double>(v.llVal);
  case VT_UI1:
    return v.bVal;
  case VT_UI2:
    return v.uiVal;
  case VT_UI4:
    return v.ulVal;
  case VT_UINT:
    return v.uintVal;
  case VT_UI8:
    return static_cast<long double>(v.ullVal);
  case VT_R4:
    return v.fltVal;
  case VT_R8:
    return v.dblVal;
  case VT_DATE:
    return v.date;
  case VT_CY:
    // Currency is stored as an integer scaled by 10000: 12345 stands for 1.2345.
    return static_cast<long double>(v.llVal) / 10000.0L;
  case VT_BOOL:
    // True is -1, as in VARIANT_TRUE, so converting it to VT_I4 gives -1.
    return v.boolVal ? -1 : 0;
  default:
    return 0;
  }
}

}  // namespace quarn::com

// Resolves, converts, then replaces dest. A failed conversion leaves dest as it was, and dest may
// be the same variant as source.
HRESULT VariantChangeTypeEx(VARIANTARG* dest, const VARIANTARG* source, LCID lcid, USHORT flags, VARTYPE vt)
{
  if (!dest || !source)
    return E_INVALIDARG;
  VARIANT view;
  HRESULT hr = quarn::com::detail::Deref(source, &view);
  if (FAILED(hr))
    return hr;
  VARIANT result;
  hr = quarn::com::detail::Convert(view, lcid, flags, vt, &result, 0);
  if (FAILED(hr))
    return hr;
  // The result owns its value; clearing dest (even when it is source) cannot affect it.
  hr = VariantClear(dest);
  // dest kept its old value, so the finished result has to be released here.
  if (FAILED(hr)) {
    VariantClear(&result);
    return hr;
  }
  *dest = result;
  return S_OK;
}

HRESULT VariantChangeType(VARIANTARG* dest, const VARIANTARG* source, USHORT flags, VARTYPE vt)
{
  return VariantChangeTypeEx(dest, source, LOCALE_USER_DEFAULT, flags, vt);
}
