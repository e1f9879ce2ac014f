// Comparison of two values.
//
// Numbers of any numeric type (EMPTY as 0, BOOL as -1/0, DATE as its number) compare by
// value. Strings (EMPTY as "") compare alphabetically: first ignoring case, then, unless
// NORM_IGNORECASE is given, lower case before upper case at the first difference; so "a" <
// "B" and "a" < "A", and strings equal only when identical. A string against a number, and
// any object, ERROR or array value, is DISP_E_TYPEMISMATCH. VT_NULL on either side gives
// VARCMP_NULL.
#include "OleAuto.h"
#include "VariantAccess.h"
#include "platform/base/Text.h"

namespace {

HRESULT Order(int c)
{
  return c < 0 ? VARCMP_LT : c > 0 ? VARCMP_GT : VARCMP_EQ;
}

int CompareStrings(std::u16string_view a, std::u16string_view b, bool ignoreCase)
{
  int c = quarn::platform::CompareNoCase(a, b);
  if (c != 0 || ignoreCase)
    return c;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i] != b[i]) {
      // Same letter in another case: lower case first.
      bool aLower = quarn::platform::ToUpperCopy(std::u16string(1, a[i])) != std::u16string(1, a[i]);
      return aLower ? -1 : 1;
    }
  }
  return 0;
}

}  // namespace

HRESULT VarCmp(VARIANT* left, VARIANT* right, LCID /*lcid*/, ULONG flags)
{
  if (!left || !right)
    return E_INVALIDARG;
  VARIANT l, r;
  HRESULT hr = quarn::com::detail::Deref(left, &l);
  if (SUCCEEDED(hr))
    hr = quarn::com::detail::Deref(right, &r);
  if (FAILED(hr))
    return hr;
  if (l.vt == VT_NULL || r.vt == VT_NULL)
    return VARCMP_NULL;
  using quarn::com::NumberOf;
  using quarn::com::detail::IsNumeric;
  if (IsNumeric(l.vt) && IsNumeric(r.vt)) {
    long double a = NumberOf(l), b = NumberOf(r);
    return Order(a < b ? -1 : a > b ? 1 : 0);
  }
  bool lText = l.vt == VT_BSTR || l.vt == VT_EMPTY;
  bool rText = r.vt == VT_BSTR || r.vt == VT_EMPTY;
  if (lText && rText) {
    std::u16string_view a = l.vt == VT_BSTR ? quarn::com::BstrView(l.bstrVal) : std::u16string_view();
    std::u16string_view b = r.vt == VT_BSTR ? quarn::com::BstrView(r.bstrVal) : std::u16string_view();
    return Order(CompareStrings(a, b, (flags & NORM_IGNORECASE) != 0));
  }
  return DISP_E_TYPEMISMATCH;
}
