// CComVariant: a VARIANT that owns its value.
#pragma once

#include "Interfaces.h"

#include <string_view>

// Adds no data to VARIANT, so its address can be passed wherever a VARIANT* is expected. The value
// must be valid for VariantClear at all times, since the destructor calls it.
class CComVariant : public VARIANT {
public:
  CComVariant() noexcept { VariantInit(this); }
  ~CComVariant() { VariantClear(this); }

  CComVariant(const VARIANT& src)
  {
    // VariantCopy clears its destination first, so the raw memory must be made VT_EMPTY before the
    // copy.
    VariantInit(this);
    Copy(&src);
  }
  CComVariant(const CComVariant& src) : CComVariant(static_cast<const VARIANT&>(src)) {}
  CComVariant(CComVariant&& src) noexcept
  {
    *static_cast<VARIANT*>(this) = src;
    // Both variants now hold the same pointer; emptying src keeps its destructor from freeing the
    // value.
    VariantInit(&src);
  }
  // Null text becomes a VT_BSTR with a null string, not VT_EMPTY.
  CComVariant(LPCOLESTR text) { InitBSTR(text ? std::u16string_view(text) : std::u16string_view(), !text); }
  CComVariant(std::u16string_view text) { InitBSTR(text, false); }
  // Takes ownership of text without copying it. The flag only selects this overload; its value is
  // not read.
  CComVariant(BSTR text, bool /*attach*/) noexcept
  {
    VariantInit(this);
    vt = VT_BSTR;
    bstrVal = text;
  }
  CComVariant(bool value) noexcept
  {
    VariantInit(this);
    vt = VT_BOOL;
    // VARIANT_TRUE is -1, not 1, so a C++ bool cannot be stored directly.
    boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  }
  CComVariant(BYTE value) noexcept
  {
    VariantInit(this);
    vt = VT_UI1;
    bVal = value;
  }
  CComVariant(SHORT value) noexcept
  {
    VariantInit(this);
    vt = VT_I2;
    iVal = value;
  }
  // VT_ERROR is the one type that changes the result: with DISP_E_PARAMNOTFOUND it makes an
  // omitted argument. Any other type gives VT_I4.
  CComVariant(int value, VARTYPE type = VT_I4) noexcept
  {
    VariantInit(this);
    if (type == VT_ERROR) {
      vt = VT_ERROR;
      scode = value;
    } else {
      vt = VT_I4;
      lVal = value;
    }
  }
  CComVariant(long value) noexcept : CComVariant(static_cast<int>(value)) {}
  CComVariant(ULONG value) noexcept
  {
    VariantInit(this);
    vt = VT_UI4;
    ulVal = value;
  }
  CComVariant(double value, VARTYPE type = VT_R8) noexcept
  {
    VariantInit(this);
    // A date is stored as a double as well, so only the tag differs.
    vt = (type == VT_DATE) ? VT_DATE : VT_R8;
    dblVal = value;
  }
  CComVariant(IDispatch* object) noexcept;
  CComVariant(IUnknown* object) noexcept;

  CComVariant& operator=(const CComVariant& src)
  {
    if (this != &src)
      Copy(&src);
    return *this;
  }
  CComVariant& operator=(CComVariant&& src) noexcept
  {
    if (this != &src) {
      // The old value is released before its bits are overwritten, or it would leak.
      VariantClear(this);
      *static_cast<VARIANT*>(this) = src;
      VariantInit(&src);
    }
    return *this;
  }
  CComVariant& operator=(const VARIANT& src)
  {
    if (static_cast<const VARIANT*>(this) != &src)
      Copy(&src);
    return *this;
  }
  // Takes part only for types that a constructor accepts. The value is built as a temporary and
  // moved in, so v = 5 ends as VT_I4 holding 5.
  template <class T>
  CComVariant& operator=(T value) requires requires
  {
    CComVariant(value);
  }
  {
    return *this = CComVariant(value);
  }

  HRESULT Clear() noexcept { return VariantClear(this); }
  HRESULT Copy(const VARIANT* src) { return VariantCopy(this, src); }
  // Copies a VT_BSTR value (DISP_E_TYPEMISMATCH for other types).
  HRESULT CopyTo(BSTR* out) const;
  // Takes over src's value (src becomes VT_EMPTY).
  HRESULT Attach(VARIANT* src) noexcept
  {
    if (!src)
      return E_INVALIDARG;
    HRESULT hr = VariantClear(this);
    // If the clear fails, src still owns its value.
    if (FAILED(hr))
      return hr;
    *static_cast<VARIANT*>(this) = *src;
    // Only the tag is reset; the leftover bits in src no longer count as owned.
    src->vt = VT_EMPTY;
    return S_OK;
  }
  // Hands the value to dest (which is cleared first); this becomes VT_EMPTY.
  HRESULT Detach(VARIANT* dest) noexcept
  {
    if (!dest)
      return E_POINTER;
    // dest must already be a valid variant, because its old value is released here.
    HRESULT hr = VariantClear(dest);
    if (FAILED(hr))
      return hr;
    *dest = *static_cast<VARIANT*>(this);
    vt = VT_EMPTY;
    return S_OK;
  }
  // Converts in place (or from src into this).
  HRESULT ChangeType(VARTYPE type, const VARIANT* src = nullptr)
  {
    // Without src, the variant is both source and destination.
    return VariantChangeType(this, src ? src : this, 0, type);
  }

  // Same type and value (strings compared exactly, objects by pointer).
  bool operator==(const VARIANT& other) const noexcept;

private:
  // Separates a null string from an empty one: null stores a null pointer, while an empty view
  // allocates a string of length 0.
  void InitBSTR(std::u16string_view text, bool null)
  {
    VariantInit(this);
    vt = VT_BSTR;
    bstrVal = null ? nullptr : SysAllocStringLen(text.data() ? text.data() : u"", static_cast<UINT>(text.size()));
    // A constructor has no HRESULT to return, so a failed allocation is recorded in the value:
    // test vt for VT_ERROR after construction.
    if (!null && !bstrVal) {
      vt = VT_ERROR;
      scode = E_OUTOFMEMORY;
    }
  }
};

// The added reference is the one VariantClear releases later. A null object still gives
// VT_DISPATCH.
inline CComVariant::CComVariant(IDispatch* object) noexcept
{
  VariantInit(this);
  vt = VT_DISPATCH;
  pdispVal = object;
  if (object)
    object->AddRef();
}
inline CComVariant::CComVariant(IUnknown* object) noexcept
{
  VariantInit(this);
  vt = VT_UNKNOWN;
  punkVal = object;
  if (object)
    object->AddRef();
}
