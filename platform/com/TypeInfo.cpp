/*
 * Builds ITypeInfo objects over the static interface and coclass tables. Each object wraps either
 * one interface table or one coclass table, and its methods branch on which of the two is set.
 * Member lookups and calls go to the shared dispatch functions, while implemented types are
 * reached by index, then by reference number, then as a new object. GetTypeInfoOfGuid finds the
 * table through the process-wide index and hands it to one of the two creating functions. The
 * objects keep only pointers to the tables, so the tables must stay loaded while an object lives.
 */
#include "TypeInfo.h"

#include "platform/com/Apartment.h"
#include "platform/com/DispatchImpl.h"

#include <atomic>
#include <cstring>

namespace quarn::com {

namespace {

// Exactly one of m_itf and m_coclass is non-null; methods test one and then use the other without
// a check. Nothing but the reference count changes after construction.
class CTypeInfo final : public ITypeInfo, public IAgileObject {
public:
  CTypeInfo(const InterfaceInfo* itf, const CoclassInfo* coclass) : m_itf(itf), m_coclass(coclass) {}

  HRESULT QueryInterface(REFIID riid, void** ppv) override
  {
    if (!ppv)
      return E_POINTER;
    // Both bases derive from IUnknown, so identity requests must always go through the same one,
    // here ITypeInfo.
    if (riid == IID_IUnknown || riid == IID_ITypeInfo)
      *ppv = static_cast<ITypeInfo*>(this);
    else if (riid == IID_IAgileObject)
      *ppv = static_cast<IAgileObject*>(this);
    else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return static_cast<ULONG>(++m_ref); }
  ULONG Release() override
  {
    // The new count is kept in a local because the object may be gone by the time it is returned.
    LONG left = --m_ref;
    if (left == 0)
      delete this;
    return static_cast<ULONG>(left);
  }

  HRESULT GetTypeAttr(TYPEATTR** attr) override
  {
    if (!attr)
      return E_POINTER;
    auto* a = static_cast<TYPEATTR*>(CoTaskMemAlloc(sizeof(TYPEATTR)));
    if (!a)
      return E_OUTOFMEMORY;
    std::memset(a, 0, sizeof *a);
    // Zero is a valid member id (DISPID_VALUE), so the cleared block needs an explicit "none"
    // here.
    a->memidConstructor = MEMBERID_NIL;
    a->memidDestructor = MEMBERID_NIL;
    if (m_coclass) {
      a->guid = *m_coclass->clsid;
      a->typekind = TKIND_COCLASS;
      a->cImplTypes = static_cast<WORD>((m_coclass->defaultInterface ? 1 : 0) + (m_coclass->defaultSource ? 1 : 0));
    } else {
      a->guid = *m_itf->iid;
      // A dual interface is reported by its dispatch side, as TKIND_DISPATCH.
      a->typekind = (m_itf->flags & (kItfDispinterface | kItfDual)) ? TKIND_DISPATCH : TKIND_INTERFACE;
      a->cFuncs = m_itf->memberCount;
      a->cImplTypes = 1;
      // IDispatch takes 7 vtable slots and IUnknown 3, and memberCount includes inherited members.
      // A dispatchable interface with 5 members gives 12 slots, 96 bytes with 8-byte pointers.
      a->cbSizeVft = static_cast<WORD>(sizeof(void*) *
                                       (m_itf->memberCount + ((m_itf->flags & kItfDispatchable) ? 7 : 3)));
    }
    *attr = a;
    return S_OK;
  }
  void ReleaseTypeAttr(TYPEATTR* attr) override { CoTaskMemFree(attr); }

  // Returns the member's name first, then its parameter names without the retval. With maxNames 2
  // and three parameters, the caller gets the member and the first parameter, and count is 2. The
  // caller frees the strings.
  HRESULT GetNames(MEMBERID memid, BSTR* names, UINT maxNames, UINT* count) override
  {
    if (!names || !count)
      return E_POINTER;
    *count = 0;
    const MemberInfo* m = m_itf ? FindMember(*m_itf, memid, 0xFFFF) : nullptr;
    if (!m)
      return TYPE_E_ELEMENTNOTFOUND;
    // Without this exit the next statement would write to names[0] of an empty array.
    if (maxNames == 0)
      return S_OK;
    names[(*count)++] = SysAllocString(m->name);
    for (WORD p = 0; p < m->callerParamCount && *count < maxNames; ++p)
      names[(*count)++] = SysAllocString(m->params[p].name ? m->params[p].name : u"");
    return S_OK;
  }

  HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* ref) override
  {
    if (!ref)
      return E_POINTER;
    // References are the index plus one, which leaves 0 as an invalid value; GetRefTypeInfo
    // subtracts the one again.
    if (!ImplType(index))
      return TYPE_E_ELEMENTNOTFOUND;
    *ref = index + 1;
    return S_OK;
  }
  HRESULT GetImplTypeFlags(UINT index, INT* flags) override
  {
    if (!flags)
      return E_POINTER;
    *flags = 0;
    if (!ImplType(index))
      return TYPE_E_ELEMENTNOTFOUND;
    // A class without a default interface has its source at index 0, so the index alone does not
    // tell the two apart.
    if (m_coclass)
      *flags = (index == 0 && m_coclass->defaultInterface) ? IMPLTYPEFLAG_FDEFAULT
                                                           : IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE;
    return S_OK;
  }
  HRESULT GetRefTypeInfo(HREFTYPE ref, ITypeInfo** info) override
  {
    if (!info)
      return E_POINTER;
    *info = nullptr;
    if (ref == 0)
      return TYPE_E_ELEMENTNOTFOUND;
    const InterfaceInfo* target = ImplType(ref - 1);
    if (!target)
      return TYPE_E_ELEMENTNOTFOUND;
    return CreateTypeInfo(*target, info);
  }

  HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* memids) override
  {
    if (!m_itf)
      return DISP_E_UNKNOWNNAME;
    return DispatchGetIDsOfNames(*m_itf, names, count, memids);
  }
  // instance is passed on as an untyped pointer, so it must already be a pointer to the interface
  // this object describes.
  HRESULT Invoke(void* instance, MEMBERID memid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo,
                 UINT* argErr) override
  {
    if (!instance)
      return E_INVALIDARG;
    if (!m_itf)
      return DISP_E_MEMBERNOTFOUND;
    return DispatchInvoke(*m_itf, instance, memid, flags, params, result, excepInfo, argErr);
  }
  HRESULT GetDocumentation(MEMBERID memid, BSTR* name, BSTR* docString, DWORD* helpContext, BSTR* helpFile) override
  {
    const OLECHAR* n = nullptr;
    const OLECHAR* doc = nullptr;
    // MEMBERID_NIL asks about the type itself. Each output pointer may be null if the caller does
    // not want that item.
    if (memid == MEMBERID_NIL) {
      n = m_coclass ? m_coclass->name : m_itf->name;
      doc = m_coclass ? m_coclass->help : m_itf->help;
    } else {
      const MemberInfo* m = m_itf ? FindMember(*m_itf, memid, 0xFFFF) : nullptr;
      if (!m)
        return TYPE_E_ELEMENTNOTFOUND;
      n = m->name;
      doc = m->help;
    }
    if (name)
      *name = SysAllocString(n);
    if (docString)
      *docString = doc ? SysAllocString(doc) : nullptr;
    if (helpContext)
      *helpContext = 0;
    if (helpFile)
      *helpFile = nullptr;
    return S_OK;
  }

  HRESULT GetTypeComp(ITypeComp** comp) override { return Unsupported(comp); }
  HRESULT GetFuncDesc(UINT, FUNCDESC** desc) override { return Unsupported(desc); }
  HRESULT GetVarDesc(UINT, VARDESC** desc) override { return Unsupported(desc); }
  HRESULT GetDllEntry(MEMBERID, INVOKEKIND, BSTR*, BSTR*, WORD*) override { return E_NOTIMPL; }
  HRESULT AddressOfMember(MEMBERID, INVOKEKIND, void** address) override { return Unsupported(address); }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
  {
    if (!ppv)
      return E_POINTER;
    *ppv = nullptr;
    if (!m_coclass)
      return TYPE_E_ELEMENTNOTFOUND;
    return CoCreateInstance(*m_coclass->clsid, outer, CLSCTX_INPROC_SERVER, riid, ppv);
  }
  HRESULT GetMops(MEMBERID, BSTR* mops) override { return Unsupported(mops); }
  HRESULT GetContainingTypeLib(ITypeLib** lib, UINT* index) override
  {
    if (index)
      *index = 0;
    return Unsupported(lib);
  }
  void ReleaseFuncDesc(FUNCDESC*) override {}
  void ReleaseVarDesc(VARDESC*) override {}

private:
  // Clears the output before failing, so the caller is not left with an uninitialised pointer.
  template <class T>
  static HRESULT Unsupported(T** out)
  {
    if (out)
      *out = nullptr;
    return E_NOTIMPL;
  }

  // The n-th implemented type: a coclass's default interface and default source; an
  // interface's base (IDispatch and IUnknown have no tables and are left out).
  const InterfaceInfo* ImplType(UINT index) const
  {
    // The list has no gaps: with only a default source, index 0 is that source and index 1 is
    // null.
    if (m_coclass) {
      const InterfaceInfo* list[2];
      UINT n = 0;
      if (m_coclass->defaultInterface)
        list[n++] = m_coclass->defaultInterface;
      if (m_coclass->defaultSource)
        list[n++] = m_coclass->defaultSource;
      return index < n ? list[index] : nullptr;
    }
    return index == 0 ? m_itf->base : nullptr;
  }

  // Starts at 1: the creating functions hand this first reference to the caller without an AddRef.
  std::atomic<LONG> m_ref{1};
  const InterfaceInfo* m_itf;
  const CoclassInfo* m_coclass;
};

}  // namespace

HRESULT CreateTypeInfo(const InterfaceInfo& info, ITypeInfo** typeInfo)
{
  if (!typeInfo)
    return E_POINTER;
  *typeInfo = new (std::nothrow) CTypeInfo(&info, nullptr);
  return *typeInfo ? S_OK : E_OUTOFMEMORY;
}

HRESULT CreateClassTypeInfo(const CoclassInfo& info, ITypeInfo** typeInfo)
{
  if (!typeInfo)
    return E_POINTER;
  *typeInfo = new (std::nothrow) CTypeInfo(nullptr, &info);
  return *typeInfo ? S_OK : E_OUTOFMEMORY;
}

// Interfaces are searched before coclasses; the output stays null if neither has the GUID.
HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** typeInfo)
{
  if (!typeInfo)
    return E_POINTER;
  *typeInfo = nullptr;
  if (const InterfaceInfo* itf = FindInterfaceInfo(guid))
    return CreateTypeInfo(*itf, typeInfo);
  if (const CoclassInfo* c = FindCoclassInfo(guid))
    return CreateClassTypeInfo(*c, typeInfo);
  return TYPE_E_ELEMENTNOTFOUND;
}

}  // namespace quarn::com
