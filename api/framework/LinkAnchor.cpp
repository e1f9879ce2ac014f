#include "LinkAnchor.h"

HRESULT CLinkAnchorState::Lock(REFIID riid, void** ppv)
{
  *ppv = nullptr;
  IUnknown* owner;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_revoked || !m_owner)
      return E_FAIL;
    owner = m_owner;
    if (m_refCount) {
      // Take a reference only while the count is above 0: an object whose count reached 0
      // is being destroyed and must not come back.
      LONG count = m_refCount->load();
      do {
        if (count <= 0)
          return E_FAIL;
      } while (!m_refCount->compare_exchange_weak(count, count + 1));
    } else {
      owner->AddRef();
    }
  }
  // The reference taken above keeps the owner alive; released outside the lock.
  HRESULT hr = owner->QueryInterface(riid, ppv);
  owner->Release();
  return hr;
}

void CLinkAnchorState::Bind(IUnknown* owner, std::atomic<LONG>* refCount)
{
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_revoked)
    return;
  m_owner = owner;
  m_refCount = refCount;
}

void CLinkAnchorState::Revoke()
{
  std::lock_guard<std::mutex> lock(m_mutex);
  m_revoked = true;
  m_owner = nullptr;
  m_refCount = nullptr;
}
