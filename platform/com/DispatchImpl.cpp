/*
 * Turns a late-bound call, a DISPID with an array of VARIANTs, into a call of a member's thunk,
 * driven by the tables of an InterfaceInfo. DispatchInvoke picks the member with FindMember, pairs
 * arguments with parameters in Slots, prepares each value, runs the thunk and then settles who
 * owns what. A prepared value either borrows from the caller or belongs to the call, and the Slot
 * records which. The name and DISPID lookups are binary searches, so byName and byDispid must stay
 * sorted, byName in the order of CompareFolded.
 */
#include "DispatchImpl.h"

#include <cstring>
#include <utility>
#include <memory>

namespace quarn::com {

namespace {

// Folds only A to Z; other letters keep their case, so accented names match only when spelled
// exactly.
OLECHAR Fold(OLECHAR c)
{
  return (c >= u'A' && c <= u'Z') ? static_cast<OLECHAR>(c - u'A' + u'a') : c;
}

// Compares code units after folding. The terminator is the smallest value, so a prefix sorts
// first: "Add" comes before "AddItem".
int CompareFolded(const OLECHAR* a, const OLECHAR* b)
{
  for (;; ++a, ++b) {
    OLECHAR x = Fold(*a), y = Fold(*b);
    if (x != y)
      return x < y ? -1 : 1;
    if (!x)
      return 0;
  }
}

bool IsInterfaceType(VARTYPE vt)
{
  return vt == VT_DISPATCH || vt == VT_UNKNOWN;
}

// Turns a typed null into VT_EMPTY first, so VariantClear is left with pointers that hold
// something to free.
void ClearValue(VARIANT& v)
{
  if (IsInterfaceType(v.vt) && !v.punkVal)
    v.vt = VT_EMPTY;
  else if (v.vt == VT_BSTR && !v.bstrVal)
    v.vt = VT_EMPTY;
  VariantClear(&v);
}

// The value of an omitted parameter.
HRESULT MakeDefault(const ParamInfo& p, VARIANT& out)
{
  VariantInit(&out);
  VARIANT given;
  VariantInit(&given);
  switch (p.defaultKind) {
  case DefaultKind::Integer:
    given.vt = VT_I4;
    given.lVal = static_cast<LONG>(p.defaultInteger);
    break;
  case DefaultKind::Real:
    given.vt = VT_R8;
    given.dblVal = p.defaultReal;
    break;
  case DefaultKind::String:
    given.vt = VT_BSTR;
    given.bstrVal = SysAllocString(p.defaultText);
    if (!given.bstrVal)
      return E_OUTOFMEMORY;
    break;
  case DefaultKind::None:
    if (p.vt == VT_VARIANT) {
      out.vt = VT_ERROR;
      out.scode = DISP_E_PARAMNOTFOUND;
      return S_OK;
    }
    // The method sees a null pointer. The tag is VT_UNKNOWN even for a VT_DISPATCH parameter, as
    // both keep their pointer in the same union storage.
    if (IsInterfaceType(p.vt)) {
      out.vt = VT_UNKNOWN;
      out.punkVal = nullptr;
      return S_OK;
    }
    break;  // the zero value of the type
  }
  // Moves given into out, a BSTR included, so given must not be cleared here.
  if (p.vt == VT_VARIANT) {
    out = given;
    return S_OK;
  }
  // The default is stored in a wide type and narrowed or widened here: an Integer default of 5
  // reaches a VT_R8 parameter as 5.0.
  HRESULT hr = VariantChangeType(&out, &given, 0, p.vt);
  VariantClear(&given);
  return hr;
}

// Per-parameter state of one Invoke.
struct Slot {
  VARIANTARG* source = nullptr;  // the caller's argument
  UINT argIndex = 0;             // its index in rgvarg
  bool owned = false;            // value must be cleared after the call
  VARIANT* writeBack = nullptr;  // a VT_BYREF|VT_VARIANT the [out] value goes back to
  VARIANT holder;                // the [out] value until then
};

// Holds up to N elements inside the object and allocates only beyond that: with N = 8, eight
// parameters need no heap and nine do.
template <class T, std::size_t N>
class SmallArray {
public:
  explicit SmallArray(std::size_t n) : m_data(n <= N ? m_inline : (m_heap = std::make_unique<T[]>(n)).get()) {}
  T& operator[](std::size_t i) { return m_data[i]; }
  T* data() { return m_data; }

private:
  T m_inline[N];  // initialised by the caller, only as far as used
  // Must stay declared before m_data: the constructor assigns it while initialising m_data, and
  // members are initialised in declaration order.
  std::unique_ptr<T[]> m_heap;
  T* m_data;
};

// Sets owned only when out holds something made here: a dereferenced copy, a conversion or a
// queried interface. Otherwise out aliases the caller's argument and must not be cleared.
HRESULT CoerceIn(const ParamInfo& p, VARIANTARG* source, VARIANTARG& out, bool& owned)
{
  const VARIANTARG* v = source;
  if (v->vt == (VT_BYREF | VT_VARIANT))
    v = v->pvarVal;
  VARIANT deref;
  VariantInit(&deref);
  // Frees the dereferenced copy on every return. Paths that pass it on in out set deref.vt to
  // VT_EMPTY first, or it would be freed twice.
  struct DerefGuard {
    VARIANT& v;
    ~DerefGuard() { VariantClear(&v); }
  } guard{deref};
  // Copies the referenced value, so VT_BYREF | VT_I4 pointing at 7 goes on as a plain VT_I4 of 7.
  if (v->vt & VT_BYREF) {
    HRESULT hr = VariantCopyInd(&deref, v);
    if (FAILED(hr))
      return hr;
    v = &deref;
  }
  if (p.vt == VT_VARIANT) {
    if (v == &deref) {  // hand the copy over
      out = deref;
      deref.vt = VT_EMPTY;
      owned = true;
    } else {
      out = *v;
    }
    return S_OK;
  }
  if (IsInterfaceType(p.vt)) {
    IUnknown* unk = nullptr;
    // VT_EMPTY and VT_NULL count as a null interface pointer; other non-interface values are
    // refused, not converted.
    if (v->vt == VT_DISPATCH || v->vt == VT_UNKNOWN)
      unk = v->punkVal;
    else if (v->vt != VT_EMPTY && v->vt != VT_NULL)
      return DISP_E_TYPEMISMATCH;
    out.vt = p.vt;
    out.punkVal = nullptr;
    if (!unk)
      return S_OK;
    const IID& want = p.iid ? *p.iid : (p.vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown);
    // No query is needed if no specific IID is declared and the pointer already fits. A VT_UNKNOWN
    // value for a VT_DISPATCH parameter does not fit and goes through QueryInterface.
    if (!p.iid && (p.vt == VT_UNKNOWN || v->vt == VT_DISPATCH)) {
      out.punkVal = unk;  // already what the method takes
      if (v == &deref) {
        deref.vt = VT_EMPTY;
        owned = true;
      }
      return S_OK;
    }
    void* itf = nullptr;
    if (FAILED(unk->QueryInterface(want, &itf)) || !itf)
      return DISP_E_TYPEMISMATCH;
    // The queried pointer carries its own reference, hence owned. byref shares storage with
    // punkVal, so ClearValue can release it by out.vt.
    out.byref = itf;
    owned = true;
    return S_OK;
  }
  if (v->vt == p.vt) {
    out = *v;
    if (v == &deref) {  // hand the copy over
      deref.vt = VT_EMPTY;
      owned = true;
    }
    return S_OK;
  }
  VariantInit(&out);
  HRESULT hr = VariantChangeType(&out, v, 0, p.vt);
  // Overflow keeps its code, as for 70000 passed to a VT_I2 parameter; other failures are reported
  // as a type mismatch.
  if (FAILED(hr))
    return hr == DISP_E_OVERFLOW ? hr : DISP_E_TYPEMISMATCH;
  owned = true;
  return S_OK;
}

// Gives the thunk a place to write: the caller's own storage if the reference type matches
// exactly, otherwise slot.holder.
HRESULT PrepareOut(const ParamInfo& p, Slot& slot, VARIANTARG& out)
{
  VARIANTARG* s = slot.source;
  if (s->vt == (VT_BYREF | p.vt)) {
    if (!s->byref)
      return E_POINTER;
    // An [out] value the caller still held would leak when the method writes over it.
    if (!(p.flags & kParamIn)) {
      // Each kind is also reset, so a method that returns without writing leaves the caller an
      // empty value and not a freed pointer.
      if (p.vt == VT_VARIANT)
        VariantClear(s->pvarVal);
      else if (p.vt == VT_BSTR)
        SysFreeString(std::exchange(*s->pbstrVal, nullptr));
      else if (IsInterfaceType(p.vt) && *s->ppunkVal)
        std::exchange(*s->ppunkVal, nullptr)->Release();
    }
    out.vt = s->vt;
    out.byref = s->byref;
    return S_OK;
  }
  if (s->vt != (VT_BYREF | VT_VARIANT) || !s->pvarVal)
    return DISP_E_TYPEMISMATCH;
  // A VARIANT by reference (what scripts pass): the value goes through a holder of the type.
  VariantInit(&slot.holder);
  // An [in, out] holder starts from the current value: a VARIANT holding VT_I4 3 gives a VT_R8
  // parameter 3.0.
  if (p.flags & kParamIn) {
    const VARIANT* current = s->pvarVal;
    if (IsInterfaceType(p.vt)) {
      if (current->vt != VT_EMPTY && current->vt != VT_NULL && !IsInterfaceType(current->vt))
        return DISP_E_TYPEMISMATCH;
      slot.holder.vt = p.vt;
      slot.holder.punkVal = nullptr;
      // The query adds a reference for the holder, separate from the one the caller's VARIANT
      // keeps.
      if (IsInterfaceType(current->vt) && current->punkVal) {
        void* itf = nullptr;
        if (FAILED(current->punkVal->QueryInterface(
                p.iid ? *p.iid : (p.vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown), &itf)))
          return DISP_E_TYPEMISMATCH;
        slot.holder.byref = itf;
      }
    } else if (FAILED(VariantChangeType(&slot.holder, current, 0, p.vt))) {
      return DISP_E_TYPEMISMATCH;
    }
  } else {
    slot.holder.vt = p.vt;
    slot.holder.llVal = 0;
  }
  // Set only after the failure returns above: a non-null writeBack tells DispatchInvoke that the
  // holder has a value to pass on or free.
  slot.writeBack = s->pvarVal;
  out.vt = static_cast<VARTYPE>(VT_BYREF | p.vt);
  out.byref = p.vt == VT_VARIANT ? static_cast<void*>(&slot.holder) : static_cast<void*>(&slot.holder.llVal);
  return S_OK;
}

// GetErrorInfo takes the error object off the thread, so it can be read only once. Without one,
// only scode is filled in.
void FillExcepInfo(HRESULT hr, EXCEPINFO* info)
{
  std::memset(info, 0, sizeof *info);
  info->scode = hr;
  IErrorInfo* error = nullptr;
  if (GetErrorInfo(0, &error) == S_OK && error) {
    error->GetSource(&info->bstrSource);
    error->GetDescription(&info->bstrDescription);
    error->GetHelpFile(&info->bstrHelpFile);
    error->GetHelpContext(&info->dwHelpContext);
    error->Release();
  }
}

}  // namespace

// The type is stamped on here because As gives the method only the bare value. On success the
// value moves to result, and resetting m_value.vt leaves result its sole owner.
HRESULT DispRetval::Finish(HRESULT hr, VARIANT* result)
{
  if (m_vt != VT_VARIANT)
    m_value.vt = m_vt;
  if (FAILED(hr) || !result) {
    ClearValue(m_value);
    return hr;
  }
  *result = m_value;
  m_value.vt = VT_EMPTY;
  return hr;
}

// Several members can share a DISPID, such as a property's get and put, so the search finds the
// first and the walk then selects by kind.
const MemberInfo* FindMember(const InterfaceInfo& info, DISPID dispid, WORD kindMask)
{
  // byDispid orders the members by DISPID: find the first of this DISPID.
  std::size_t lo = 0, hi = info.memberCount;
  // With DISPIDs 1, 2, 2, 5 and 2 wanted, the range goes from [0, 4) to [0, 2), [0, 1) and [1, 1),
  // so lo is the first 2.
  while (lo < hi) {
    std::size_t mid = (lo + hi) / 2;
    if (info.members[info.byDispid[mid]].dispid < dispid)
      lo = mid + 1;
    else
      hi = mid;
  }
  for (; lo < info.memberCount && info.members[info.byDispid[lo]].dispid == dispid; ++lo) {
    const MemberInfo& m = info.members[info.byDispid[lo]];
    if (m.invokeKind & kindMask)
      return &m;
  }
  return nullptr;
}

const MemberInfo* FindMemberByName(const InterfaceInfo& info, const OLECHAR* name)
{
  std::size_t lo = 0, hi = info.memberCount;
  while (lo < hi) {
    std::size_t mid = (lo + hi) / 2;
    int c = CompareFolded(info.members[info.byName[mid]].name, name);
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  // The loop only finds where the name would belong, so equality still has to be checked.
  if (lo < info.memberCount && CompareFolded(info.members[info.byName[lo]].name, name) == 0)
    return &info.members[info.byName[lo]];
  return nullptr;
}

// A miss does not end the loop: the remaining entries are still looked up, misses get
// DISPID_UNKNOWN, and hr remembers that there was one.
HRESULT DispatchGetIDsOfNames(const InterfaceInfo& info, LPOLESTR* names, UINT count, DISPID* dispids)
{
  if (!names || !dispids)
    return E_POINTER;
  if (count == 0)
    return E_INVALIDARG;
  HRESULT hr = S_OK;
  const MemberInfo* member = names[0] ? FindMemberByName(info, names[0]) : nullptr;
  dispids[0] = member ? member->dispid : DISPID_UNKNOWN;
  if (!member)
    hr = DISP_E_UNKNOWNNAME;
  for (UINT i = 1; i < count; ++i) {
    dispids[i] = DISPID_UNKNOWN;
    if (!member || !names[i]) {
      hr = DISP_E_UNKNOWNNAME;
      continue;
    }
    // Parameter names: any member of that DISPID (a property's get and put) may declare it.
    for (WORD k = 0; k < info.memberCount && dispids[i] == DISPID_UNKNOWN; ++k) {
      const MemberInfo& m = info.members[k];
      if (m.dispid != member->dispid)
        continue;
      for (WORD p = 0; p < m.callerParamCount; ++p)
        if (m.params[p].name && CompareFolded(m.params[p].name, names[i]) == 0) {
          // The position doubles as the parameter's DISPID; DispatchInvoke uses it directly as the
          // slot index.
          dispids[i] = p;
          break;
        }
    }
    if (dispids[i] == DISPID_UNKNOWN)
      hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

// Errors found while matching arguments return at once, as nothing is owned yet. From the
// preparation loop on, they must reach the cleanup at the end.
HRESULT DispatchInvoke(const InterfaceInfo& info, void* itf, DISPID dispid, WORD flags, DISPPARAMS* params,
                       VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr)
{
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  if (!params)
    params = &none;
  if ((params->cArgs && !params->rgvarg) || params->cNamedArgs > params->cArgs ||
      (params->cNamedArgs && !params->rgdispidNamedArgs))
    return E_INVALIDARG;

  const MemberInfo* m = nullptr;
  if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
    // The requested kind wins, but a putref on a property with only a put, or the reverse, still
    // finds the other setter.
    WORD first = (flags & DISPATCH_PROPERTYPUTREF) ? kInvokePropertyPutRef : kInvokePropertyPut;
    m = FindMember(info, dispid, first);
    if (!m)
      m = FindMember(info, dispid, kInvokePropertyPut | kInvokePropertyPutRef);
  } else {
    if (flags & DISPATCH_METHOD)
      m = FindMember(info, dispid, kInvokeFunc);
    // A property read is also a call without arguments of the get.
    if (!m && (flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD)))
      m = FindMember(info, dispid, kInvokePropertyGet);
    if (!m && (flags & DISPATCH_PROPERTYGET))
      m = FindMember(info, dispid, kInvokeFunc);
  }
  if (!m || !m->thunk)
    return DISP_E_MEMBERNOTFOUND;

  const UINT n = m->callerParamCount;
  const UINT cArgs = params->cArgs;
  const UINT cNamed = params->cNamedArgs;
  const UINT cPositional = cArgs - cNamed;
  const bool isPut = (m->invokeKind & (kInvokePropertyPut | kInvokePropertyPutRef)) != 0;

  if (isPut) {
    bool valueNamed = false;
    for (UINT j = 0; j < cNamed; ++j)
      valueNamed = valueNamed || params->rgdispidNamedArgs[j] == DISPID_PROPERTYPUT;
    if (!valueNamed)
      return DISP_E_PARAMNOTOPTIONAL;
  }
  if (cPositional > n - (isPut ? 1 : 0))
    return DISP_E_BADPARAMCOUNT;

  SmallArray<Slot, 8> slots(n);
  // Positional arguments sit reversed after the named ones: with cArgs = 3 and one named,
  // parameter 0 takes rgvarg[2] and parameter 1 takes rgvarg[1].
  for (UINT i = 0; i < cPositional; ++i) {
    slots[i].argIndex = cArgs - 1 - i;
    slots[i].source = &params->rgvarg[slots[i].argIndex];
  }
  for (UINT j = 0; j < cNamed; ++j) {
    DISPID id = params->rgdispidNamedArgs[j];
    UINT index;
    if (id == DISPID_PROPERTYPUT && isPut)
      index = n - 1;
    else if (id >= 0 && static_cast<UINT>(id) < n)
      index = static_cast<UINT>(id);
    else {
      if (argErr)
        *argErr = j;
      return DISP_E_PARAMNOTFOUND;
    }
    // The parameter was already filled by position or by an earlier name.
    if (slots[index].source) {
      if (argErr)
        *argErr = j;
      return DISP_E_PARAMNOTFOUND;
    }
    slots[index].source = &params->rgvarg[j];
    slots[index].argIndex = j;
  }

  SmallArray<VARIANTARG, 8> args(n);
  HRESULT hr = S_OK;
  UINT prepared = 0;
  // On failure prepared stays at the failing parameter and bounds the cleanup, since later args
  // and holders were never initialised.
  for (; prepared < n; ++prepared) {
    const ParamInfo& p = m->params[prepared];
    Slot& slot = slots[prepared];
    VARIANTARG& out = args[prepared];
    VariantInit(&out);
    VariantInit(&slot.holder);
    // VT_ERROR / DISP_E_PARAMNOTFOUND is how callers leave an optional argument out.
    if (slot.source && (p.flags & kParamOptional) && slot.source->vt == VT_ERROR &&
        slot.source->scode == DISP_E_PARAMNOTFOUND && p.vt != VT_VARIANT)
      slot.source = nullptr;
    if (!slot.source) {
      if (!(p.flags & kParamOptional)) {
        // A put's value is itself a named argument, so it is discounted when choosing the error
        // code.
        hr = cNamed > (isPut ? 1u : 0u) ? DISP_E_PARAMNOTOPTIONAL : DISP_E_BADPARAMCOUNT;
        break;
      }
      hr = MakeDefault(p, out);
      if (FAILED(hr))
        break;
      slot.owned = true;
      continue;
    }
    if (p.flags & kParamOut)
      hr = PrepareOut(p, slot, out);
    else
      hr = CoerceIn(p, slot.source, out, slot.owned);
    if (FAILED(hr)) {
      if (argErr)
        *argErr = slot.argIndex;
      break;
    }
  }

  if (SUCCEEDED(hr)) {
    bool hasRetval = m->paramCount > n;
    VARIANT local;
    VariantInit(&local);
    VARIANT* target = nullptr;
    // A member with a return value gets a target even if the caller wants none; local then
    // receives it and is cleared.
    if (hasRetval)
      target = result ? result : &local;
    if (result)
      VariantInit(result);
    // What EXCEPINFO reports must come from this call, not from an earlier one.
    if (excepInfo)
      SetErrorInfo(0, nullptr);
    hr = m->thunk(itf, args.data(), target);
    VariantClear(&local);
    for (UINT i = 0; i < n; ++i)
      if (slots[i].writeBack) {
        // Success moves the holder into the caller's VARIANT after clearing the old content;
        // failure frees the holder and leaves that VARIANT as it was.
        if (SUCCEEDED(hr)) {
          VariantClear(slots[i].writeBack);
          *slots[i].writeBack = slots[i].holder;
        } else {
          ClearValue(slots[i].holder);
        }
        slots[i].holder.vt = VT_EMPTY;
      }
    if (FAILED(hr) && excepInfo) {
      FillExcepInfo(hr, excepInfo);
      hr = DISP_E_EXCEPTION;
    }
  } else {
    for (UINT i = 0; i < prepared && i < n; ++i)
      if (slots[i].writeBack)
        ClearValue(slots[i].holder);
  }
  // Runs after the thunk, which reads these values. The parameter that failed is included, but its
  // owned flag is still false.
  for (UINT i = 0; i < n && i <= prepared; ++i)
    if (slots[i].owned)
      ClearValue(args[i]);
  return hr;
}

}  // namespace quarn::com
