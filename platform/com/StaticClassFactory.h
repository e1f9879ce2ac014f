// A class object that lives as long as the program (a static object): its reference count is
// not kept and LockServer does nothing; the deriving class supplies CreateInstance.
#pragma once

#include "Interfaces.h"

class CStaticClassFactory : public IClassFactory {
public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override
  {
    if (!ppv)
      return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
      *ppv = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT LockServer(BOOL) override { return S_OK; }
};
