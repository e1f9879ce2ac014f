#include "ObjectRoot.h"

namespace quarn::com {

HRESULT InternalQueryInterface(void* self, const InterfaceEntry* entries, REFIID riid, void** ppv)
{
  if (!ppv)
    return E_POINTER;
  *ppv = nullptr;
  if (IsEqualIID(riid, IID_IUnknown)) {
    // The identity: the first row, always a cast row.
    auto* unk = static_cast<IUnknown*>(entries[0].cast(self));
    unk->AddRef();
    *ppv = unk;
    return S_OK;
  }
  for (const InterfaceEntry* e = entries; e->cast || e->query; ++e) {
    if (e->iid && !IsEqualIID(*e->iid, riid))
      continue;
    if (e->cast) {
      auto* unk = static_cast<IUnknown*>(e->cast(self));
      unk->AddRef();
      *ppv = unk;
      return S_OK;
    }
    if (SUCCEEDED(e->query(self, riid, ppv)) && *ppv)
      return S_OK;
    *ppv = nullptr;
  }
  return E_NOINTERFACE;
}

}  // namespace quarn::com
