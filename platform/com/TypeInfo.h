// Type information from the generated tables, as far as callers need it: an interface's
// IID, name, members and documentation (ITypeInfo), a class's default interface and
// default source interface (IProvideClassInfo2), and late-bound calls through
// ITypeInfo::Invoke. The objects are free-threaded.
#pragma once

#include "platform/com/Com.h"
#include "platform/com/TypeInfoTables.h"

namespace quarn::com {

HRESULT CreateTypeInfo(const InterfaceInfo& info, ITypeInfo** typeInfo);
// A coclass's type information: implemented type 0 is the default interface
// (IMPLTYPEFLAG_FDEFAULT), then the default source (IMPLTYPEFLAG_FDEFAULT | FSOURCE).
HRESULT CreateClassTypeInfo(const CoclassInfo& info, ITypeInfo** typeInfo);
// Type information of a loaded interface or coclass by its GUID (TYPE_E_ELEMENTNOTFOUND).
HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** typeInfo);

// The default source interface a class names itself, chosen at compile time (no run-time
// test of a constant address, which sanitizer builds do not accept as a constant).
template <const IID* psrcid>
struct GivenSource {
  static bool Get(GUID* guid)
  {
    *guid = *psrcid;
    return true;
  }
};
template <>
struct GivenSource<nullptr> {
  static bool Get(GUID*) { return false; }
};

}  // namespace quarn::com

// IProvideClassInfo2 of a class described in a loaded IDL file.
template <const CLSID* pcoclsid, const IID* psrcid = nullptr, const GUID* plibid = nullptr, WORD wMajor = 1,
          WORD wMinor = 0>
class IProvideClassInfo2Impl : public IProvideClassInfo2 {
public:
  HRESULT GetClassInfo(ITypeInfo** typeInfo) override
  {
    if (!typeInfo)
      return E_POINTER;
    *typeInfo = nullptr;
    const quarn::com::CoclassInfo* info = quarn::com::FindCoclassInfo(*pcoclsid);
    return info ? quarn::com::CreateClassTypeInfo(*info, typeInfo) : TYPE_E_ELEMENTNOTFOUND;
  }
  HRESULT GetGUID(DWORD guidKind, GUID* guid) override
  {
    if (!guid)
      return E_POINTER;
    *guid = GUID_NULL;
    if (guidKind != GUIDKIND_DEFAULT_SOURCE_DISP_IID)
      return E_INVALIDARG;
    if (quarn::com::GivenSource<psrcid>::Get(guid))
      return S_OK;
    const quarn::com::CoclassInfo* info = quarn::com::FindCoclassInfo(*pcoclsid);
    if (!info || !info->defaultSource)
      return E_FAIL;
    *guid = *info->defaultSource->iid;
    return S_OK;
  }
};
