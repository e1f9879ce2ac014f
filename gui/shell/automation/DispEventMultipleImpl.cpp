/*
 * Connects one owner to the events of many COM sources. Each advise hands the source the same
 * relay and notes source, interface and cookie under a key, from which the connection point is
 * found again to disconnect. An event goes from the source to the relay's Invoke and on to the
 * owner's InvokeEvent, until the owner's destructor detaches the relay.
 */
#include "DispEventMultipleImpl.h"

#include <atomic>

namespace quarn::shell {

// The object the sources hold: forwards each event to its owner while it has one.
class CDispEventMultipleImpl::CRelay final : public IDispatch {
public:
  CRelay(CDispEventMultipleImpl* owner, const IID& eventIid) : m_owner(owner), m_eventIid(eventIid) {}

  void Detach() { m_owner = nullptr; }

  HRESULT QueryInterface(REFIID riid, void** ppv) override
  {
    if (!ppv)
      return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, m_eventIid)) {
      *ppv = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return static_cast<ULONG>(++m_ref); }
  ULONG Release() override
  {
    const LONG left = --m_ref;
    if (left == 0)
      delete this;
    return static_cast<ULONG>(left);
  }
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID dispid, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
  {
    CDispEventMultipleImpl* owner = m_owner;
    if (!owner)
      return S_OK;  // the owner is gone: the event is dropped
    return owner->InvokeEvent(dispid, flags, params);
  }

private:
  ~CRelay() = default;
  // Starts at one for the owner's own reference, which its destructor gives up; a source still
  // holding the relay then keeps it alive without an owner.
  std::atomic<LONG> m_ref{1};
  CDispEventMultipleImpl* m_owner;
  IID m_eventIid;
};

CDispEventMultipleImpl::CDispEventMultipleImpl(const IID& eventIid) : m_relay(new CRelay(this, eventIid)) {}

CDispEventMultipleImpl::~CDispEventMultipleImpl()
{
  UnadviseAll();
  m_relay->Detach();
  m_relay->Release();
}

HRESULT CDispEventMultipleImpl::FindPoint(IUnknown* source, const IID& iid, IConnectionPoint** point)
{
  if (!source)
    return E_POINTER;
  CComPtr<IConnectionPointContainer> container;
  HRESULT hr = source->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
  if (FAILED(hr) || !container)
    return FAILED(hr) ? hr : E_NOINTERFACE;
  return container->FindConnectionPoint(iid, point);
}

HRESULT CDispEventMultipleImpl::DispEventAdvise(IUnknown* source, const IID& iid, const void* key)
{
  if (!source)
    return E_POINTER;
  // The key is compared only as an address. The interface is no part of it, so advising one source
  // for a second interface needs a key of its own.
  if (!key)
    key = source;
  if (m_connections.count(key))
    return S_FALSE;
  CComPtr<IConnectionPoint> point;
  HRESULT hr = FindPoint(source, iid, &point);
  if (FAILED(hr))
    return hr;
  DWORD cookie = 0;
  hr = point->Advise(static_cast<IDispatch*>(m_relay), &cookie);
  if (FAILED(hr))
    return hr;
  // The entry holds a reference to the source, so while it exists no other object can turn up at
  // the address that serves as the default key.
  m_connections.emplace(key, Connection{CComPtr<IUnknown>(source), iid, cookie});
  return S_OK;
}

HRESULT CDispEventMultipleImpl::DispEventUnadvise(IUnknown* source, const IID& iid, const void* key)
{
  if (!key)
    key = source;
  auto it = m_connections.find(key);
  if (it == m_connections.end())
    return S_FALSE;
  CComPtr<IConnectionPoint> point;
  // The stored source is asked, not the argument, so with an explicit key source may be null. iid
  // must be the one advised with, as the cookie belongs to that connection point.
  HRESULT hr = FindPoint(it->second.source, iid, &point);
  if (SUCCEEDED(hr))
    hr = point->Unadvise(it->second.cookie);
  if (FAILED(hr))
    return hr;
  m_connections.erase(it);
  return S_OK;
}

void CDispEventMultipleImpl::UnadviseAll()
{
  // A failure is passed over here and its entry dropped all the same, unlike in DispEventUnadvise.
  for (auto& [key, connection] : m_connections) {
    CComPtr<IConnectionPoint> point;
    if (SUCCEEDED(FindPoint(connection.source, connection.iid, &point)))
      point->Unadvise(connection.cookie);
  }
  m_connections.clear();
}

}  // namespace quarn::shell
