// IDispatch over the tables the IDL compiler generates: a late-bound call by name reaches
// the same C++ method as an early-bound call.
//
//   class CThing : public CComObjectRootEx<CComMultiThreadModel>, public IDispatchImpl<IThing> { ... };
//
// GetIDsOfNames matches names without regard to case (DISP_E_UNKNOWNNAME otherwise; further
// names are parameter names and get their position). Invoke takes the arguments in reverse
// order, also by name, coerces each to the declared type (DISP_E_TYPEMISMATCH or
// DISP_E_OVERFLOW with *argErr at the argument), fills omitted optional parameters with
// their default (an [optional] VARIANT without one gets VT_ERROR / DISP_E_PARAMNOTFOUND,
// any other type its zero value), takes a property's new value from the named argument
// DISPID_PROPERTYPUT, returns the [out, retval] value in *result and the method's own
// HRESULT. A failure with EXCEPINFO given is DISP_E_EXCEPTION, the EXCEPINFO filled from
// error information the call set on the thread, with scode = the method's HRESULT.
#pragma once

#include "platform/com/Com.h"
#include "platform/com/TypeInfo.h"
#include "platform/com/TypeInfoTables.h"

#include <type_traits>

namespace quarn::com {

HRESULT DispatchGetIDsOfNames(const InterfaceInfo& info, LPOLESTR* names, UINT count, DISPID* dispids);
// itf: the object's pointer of the table's interface.
HRESULT DispatchInvoke(const InterfaceInfo& info, void* itf, DISPID dispid, WORD flags, DISPPARAMS* params,
                       VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr);

// The member with that DISPID and one of the invoke kinds in kindMask, or null.
const MemberInfo* FindMember(const InterfaceInfo& info, DISPID dispid, WORD kindMask);
// The member of that name (any kind; case-insensitive), or null.
const MemberInfo* FindMemberByName(const InterfaceInfo& info, const OLECHAR* name);

// Holds the [out, retval] value of a generated call thunk and hands it to the caller's
// VARIANT (or frees it when the call failed or nobody wants it).
class DispRetval {
public:
  explicit DispRetval(VARTYPE vt) : m_vt(vt)
  {
    m_value.vt = VT_EMPTY;
    m_value.llVal = 0;
  }
  DispRetval(const DispRetval&) = delete;
  DispRetval& operator=(const DispRetval&) = delete;

  template <class T>
  T* As()
  {
    if constexpr (std::is_same_v<T, VARIANT>)
      return &m_value;
    else
      return static_cast<T*>(static_cast<void*>(&m_value.llVal));
  }
  HRESULT Finish(HRESULT hr, VARIANT* result);

private:
  VARTYPE m_vt;
  VARIANT m_value;
};

}  // namespace quarn::com

template <class T, const IID* piid = &quarn::com::iid_v<T>, const GUID* plibid = nullptr, WORD wMajor = 1,
          WORD wMinor = 0>
class IDispatchImpl : public T {
public:
  HRESULT GetTypeInfoCount(UINT* count) override
  {
    if (!count)
      return E_POINTER;
    *count = 1;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT index, LCID, ITypeInfo** info) override
  {
    if (!info)
      return E_POINTER;
    *info = nullptr;
    if (index != 0)
      return DISP_E_BADINDEX;
    return quarn::com::CreateTypeInfo(quarn::com::interface_info_of<T>(), info);
  }
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* dispids) override
  {
    if (riid != IID_NULL)
      return DISP_E_UNKNOWNINTERFACE;
    return quarn::com::DispatchGetIDsOfNames(quarn::com::interface_info_of<T>(), names, count, dispids);
  }
  HRESULT Invoke(DISPID dispid, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excepInfo, UINT* argErr) override
  {
    if (riid != IID_NULL)
      return DISP_E_UNKNOWNINTERFACE;
    return quarn::com::DispatchInvoke(quarn::com::interface_info_of<T>(), static_cast<T*>(this), dispid, flags, params,
                                      result, excepInfo, argErr);
  }
};
