// IObjectSafetyImpl<T, supported>: safety options of an object, per object (not per interface).
// Options are reported for any interface the object answers; the enabled set only records
// what the caller asked for.
#pragma once

#include "ComPtr.h"
#include "ObjectRoot.h"

template <class T, DWORD supported>
class IObjectSafetyImpl : public IObjectSafety {
public:
  HRESULT GetInterfaceSafetyOptions(REFIID riid, DWORD* pdwSupported, DWORD* pdwEnabled) override
  {
    if (!pdwSupported || !pdwEnabled)
      return E_POINTER;
    CComPtr<IUnknown> answer;
    HRESULT hr = static_cast<T*>(this)->GetUnknown()->QueryInterface(riid, reinterpret_cast<void**>(&answer));
    if (FAILED(hr)) {
      *pdwSupported = 0;
      *pdwEnabled = 0;
      return hr;
    }
    typename T::ObjectLock lock(static_cast<T*>(this));
    *pdwSupported = supported;
    *pdwEnabled = m_dwCurrentSafety;
    return S_OK;
  }
  HRESULT SetInterfaceSafetyOptions(REFIID riid, DWORD mask, DWORD enabled) override
  {
    CComPtr<IUnknown> answer;
    if (FAILED(static_cast<T*>(this)->GetUnknown()->QueryInterface(riid, reinterpret_cast<void**>(&answer))))
      return E_NOINTERFACE;
    if (mask & ~supported)
      return E_FAIL;
    typename T::ObjectLock lock(static_cast<T*>(this));
    m_dwCurrentSafety = (m_dwCurrentSafety & ~mask) | (mask & enabled);
    return S_OK;
  }

  DWORD m_dwCurrentSafety = 0;
};
