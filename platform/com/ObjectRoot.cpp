#include "ObjectRoot.h"

namespace quarn::com {

namespace {
HRESULT AnswerIdentity(void* self, const InterfaceEntry* entries, void** ppv)
{
  // The identity: the first row, always a cast row.
  auto* unk = static_cast<IUnknown*>(entries[0].cast(self));
  unk->AddRef();
  *ppv = unk;
  return S_OK;
}
}  // namespace

HRESULT InternalQueryInterface(void* self, const InterfaceEntry* entries, REFIID riid, void** ppv, bool agile)
{
  if (!ppv)
    return E_POINTER;
  *ppv = nullptr;
  if (IsEqualIID(riid, IID_IUnknown))
    return AnswerIdentity(self, entries, ppv);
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
  // IAgileObject has no methods of its own: the identity serves it.
  if (agile && IsEqualIID(riid, IID_IAgileObject))
    return AnswerIdentity(self, entries, ppv);
  return E_NOINTERFACE;
}

}  // namespace quarn::com
