#include "ClassFactory.h"

HRESULT CComClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** ppv)
{
  if (!ppv)
    return E_POINTER;
  *ppv = nullptr;
  // An outer object must ask for the inner object's own IUnknown.
  if (outer && !IsEqualIID(riid, IID_IUnknown))
    return CLASS_E_NOAGGREGATION;
  if (!m_pfnCreateInstance)
    return E_UNEXPECTED;
  return m_pfnCreateInstance(outer, riid, ppv);
}

HRESULT CComClassFactory::LockServer(BOOL lock)
{
  if (_pAtlModule) {
    if (lock)
      _pAtlModule->Lock();
    else
      _pAtlModule->Unlock();
  }
  return S_OK;
}
