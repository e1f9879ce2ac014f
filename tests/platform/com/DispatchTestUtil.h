// Late-bound calls for the tests: arguments given in declared order, passed reversed.
#pragma once

#include "platform/com/Com.h"

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace quarn::test {

// An owned VARIANT with the few constructors the tests need.
struct Var {
  VARIANT v;
  Var() { VariantInit(&v); }
  Var(LONG x) : Var()
  {
    v.vt = VT_I4;
    v.lVal = x;
  }
  Var(double x) : Var()
  {
    v.vt = VT_R8;
    v.dblVal = x;
  }
  Var(const char16_t* s) : Var()
  {
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(s);
  }
  Var(IDispatch* d) : Var()
  {
    v.vt = VT_DISPATCH;
    v.pdispVal = d;
    if (d)
      d->AddRef();
  }
  static Var Bool(bool b)
  {
    Var r;
    r.v.vt = VT_BOOL;
    r.v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
    return r;
  }
  static Var Missing()
  {
    Var r;
    r.v.vt = VT_ERROR;
    r.v.scode = DISP_E_PARAMNOTFOUND;
    return r;
  }
  Var(const Var& o) : Var() { VariantCopy(&v, &o.v); }
  Var& operator=(const Var& o)
  {
    VariantCopy(&v, &o.v);
    return *this;
  }
  ~Var() { VariantClear(&v); }
  // The value as text ("" for VT_EMPTY, "<err:hex>" for VT_ERROR).
  std::u16string Text() const
  {
    if (v.vt == VT_ERROR) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(v.scode));
      return u"<err:" + std::u16string(buf, buf + 8) + u">";
    }
    VARIANT t;
    VariantInit(&t);
    if (FAILED(VariantChangeType(&t, &v, 0, VT_BSTR)))
      return u"<?>";
    std::u16string s = t.bstrVal ? std::u16string(t.bstrVal, SysStringLen(t.bstrVal)) : u"";
    VariantClear(&t);
    return s;
  }
};

struct CallResult {
  HRESULT hr = S_OK;
  Var result;
  UINT argErr = ~0u;
};

inline DISPID DispidOf(IDispatch* d, const char16_t* name)
{
  LPOLESTR n = const_cast<LPOLESTR>(name);
  DISPID id = DISPID_UNKNOWN;
  d->GetIDsOfNames(IID_NULL, &n, 1, 0, &id);
  return id;
}

// Invokes `name` with the arguments in declared order; the last named.size() of them are
// named arguments with those DISPIDs (in the same order).
inline CallResult CallByName(IDispatch* d, const char16_t* name, WORD flags, std::vector<Var> args,
                             std::vector<DISPID> named = {}, EXCEPINFO* excep = nullptr)
{
  CallResult r;
  DISPID id = DispidOf(d, name);
  std::vector<VARIANT> reversed;
  for (auto it = args.rbegin(); it != args.rend(); ++it)
    reversed.push_back(it->v);
  std::vector<DISPID> namedReversed(named.rbegin(), named.rend());
  DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), named.empty() ? nullptr : namedReversed.data(),
                    static_cast<UINT>(reversed.size()), static_cast<UINT>(named.size())};
  r.hr = d->Invoke(id, IID_NULL, 0, flags, &params, &r.result.v, excep, &r.argErr);
  return r;
}

inline std::u16string ToText(BSTR b)
{
  return b ? std::u16string(b, SysStringLen(b)) : u"(null)";
}

}  // namespace quarn::test
