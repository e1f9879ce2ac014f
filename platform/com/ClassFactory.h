// The standard class factory and the co-class base that ties a class to its CLSID,
// creator and class factory.
#pragma once

#include "ErrorInfo.h"
#include "Object.h"

using PFN_CREATEINSTANCE = HRESULT (*)(void* outer, REFIID riid, void** ppv);

class QUARN_COM_MODULE_LOCAL CComClassFactory : public IClassFactory, public CComObjectRootEx<CComMultiThreadModel> {
public:
  BEGIN_COM_MAP(CComClassFactory)
    COM_INTERFACE_ENTRY(IClassFactory)
  END_COM_MAP()

  // Aggregation asks for IUnknown only (CLASS_E_NOAGGREGATION otherwise).
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override;
  HRESULT LockServer(BOOL lock) override;

  void SetVoid(void* createInstance) { m_pfnCreateInstance = reinterpret_cast<PFN_CREATEINSTANCE>(createInstance); }

  PFN_CREATEINSTANCE m_pfnCreateInstance = nullptr;
};

#define DECLARE_CLASSFACTORY() using _ClassFactoryCreatorClass = CComCreator<CComObjectNoLock<CComClassFactory>>;

// Base of a creatable class: DECLARE_AGGREGATABLE and the standard class factory by default.
template <class T, const CLSID* pclsid = &CLSID_NULL>
class CComCoClass {
public:
  DECLARE_CLASSFACTORY()
  DECLARE_AGGREGATABLE(T)

  static const CLSID& GetObjectCLSID() { return *pclsid; }

  // Creates an instance and queries it for Q.
  template <class Q>
  QUARN_COM_MODULE_LOCAL static HRESULT CreateInstance(IUnknown* outer, Q** pp)
  {
    return T::_CreatorClass::CreateInstance(outer, quarn::com::uuid_of<Q>(), reinterpret_cast<void**>(pp));
  }
  template <class Q>
  QUARN_COM_MODULE_LOCAL static HRESULT CreateInstance(Q** pp)
  {
    return CreateInstance(static_cast<IUnknown*>(nullptr), pp);
  }

  // Sets the thread's error info (source: the class's ProgID, or its CLSID when it has none)
  // and returns hr.
  static HRESULT Error(std::u16string_view description, REFIID iid = GUID_NULL, HRESULT hr = E_FAIL)
  {
    return quarn::com::ReportClassError(*pclsid, iid, description, hr);
  }
};
