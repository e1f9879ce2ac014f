// A reader object as the transaction helper sees it, for tests and benchmarks.
#pragma once

#include "QuarnAPI.h"
#include "QuarnAPINotImpl.h"

#include <atomic>
#include <functional>

// A reader as the helper sees it: its address, its AutoAuthorize choice and ReLogon; the rest of
// the interface is not implemented.
class CTestReader : public IProximityReaderNotImpl<> {
public:
  std::atomic<SHORT> address{5};
  VARIANT_BOOL autoAuthorize = VARIANT_FALSE;
  int reLogons = 0;
  std::function<HRESULT()> onReLogon = [] { return S_OK; };

  HRESULT QueryInterface(REFIID, void** ppv) override
  {
    if (ppv)
      *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }

  HRESULT get_NetworkAddress(SHORT* value) override
  {
    if (!value)
      return E_POINTER;
    *value = address;
    return S_OK;
  }
  HRESULT _SetNetworkAddress(SHORT value) override
  {
    if (value < 0 || value > 255)
      return E_INVALIDARG;
    address = value;
    return S_OK;
  }
  HRESULT get_AutoAuthorize(VARIANT_BOOL* value) override
  {
    if (!value)
      return E_POINTER;
    *value = autoAuthorize;
    return autoAuthorize ? S_OK : S_FALSE;
  }
  HRESULT ReLogon() override
  {
    ++reLogons;
    return onReLogon();
  }
};
