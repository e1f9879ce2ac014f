// Connection points: IConnectionPointContainerImpl<T> and IConnectionPointImpl<T, piid>.
//
//   class CThing : public CComObjectRootEx<CComMultiThreadModel>, public IThing,
//                  public IConnectionPointContainerImpl<CThing>,
//                  public IConnectionPointImpl<CThing, &DIID__IThingEvents> {
//     BEGIN_COM_MAP(CThing) ... COM_INTERFACE_ENTRY(IConnectionPointContainer) END_COM_MAP()
//     BEGIN_CONNECTION_POINT_MAP(CThing)
//       CONNECTION_POINT_ENTRY(DIID__IThingEvents)
//     END_CONNECTION_POINT_MAP()
//   };
//
// A connection point is its own COM identity (QueryInterface answers IUnknown and
// IConnectionPoint) but shares the container's reference count. Advise keeps the sink's
// event interface (CONNECT_E_CANNOTCONNECT when the sink does not answer it) in the first
// free slot; the cookie is the slot number + 1. What it keeps is callable from any thread:
// a sink of a single-threaded apartment is kept as a proxy that runs each event on the
// sink's own thread. Sinks are guarded by the container's lock;
// firing takes a snapshot under the lock and calls the sinks outside it.
#pragma once

#include "Enum.h"

#include <vector>

namespace quarn::com {

// The object as riid, callable from any thread (declared with the apartments, Proxy.h).
HRESULT MakeAgile(IUnknown* object, REFIID riid, void** ppv);

// The sinks of one connection point: slots that are reused, cookie = slot + 1.
class SinkList {
public:
  SinkList() = default;
  SinkList(const SinkList&) = delete;
  SinkList& operator=(const SinkList&) = delete;
  ~SinkList();

  // Takes a reference; returns the cookie (0 when out of memory).
  DWORD Add(IUnknown* sink);
  // Releases the sink; false when the cookie is not in use.
  bool Remove(DWORD cookie);
  // AddRef'ed copies of the live sinks.
  std::vector<CComPtr<IUnknown>> Snapshot() const;
  std::vector<CONNECTDATA> Connections() const;  // pUnk not AddRef'ed
  std::size_t Count() const;
  void Clear();

private:
  std::vector<IUnknown*> m_slots;
};

// Calls IDispatch::Invoke(dispid, DISPATCH_METHOD) on each sink (an event dispinterface).
// Returns the first failure, S_OK otherwise; every sink is called.
HRESULT FireDispatchEvent(const std::vector<CComPtr<IUnknown>>& sinks, DISPID dispid, DISPPARAMS* params);

struct ConnectionPointEntry {
  const IID* iid;
  IConnectionPoint* (*point)(void* self);
};

}  // namespace quarn::com

template <class T, const IID* piid>
class IConnectionPointImpl {
public:
  // The IConnectionPoint object of this event interface.
  class Point final : public IConnectionPoint {
  public:
    explicit Point(IConnectionPointImpl* owner) : m_owner(owner) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
      if (!ppv)
        return E_POINTER;
      if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IConnectionPoint)) {
        *ppv = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
      }
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    ULONG AddRef() override { return Object()->GetUnknown()->AddRef(); }
    ULONG Release() override { return Object()->GetUnknown()->Release(); }

    HRESULT GetConnectionInterface(IID* iid) override
    {
      if (!iid)
        return E_POINTER;
      *iid = *piid;
      return S_OK;
    }
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override
    {
      if (!container)
        return E_POINTER;
      return Object()->GetUnknown()->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(container));
    }
    HRESULT Advise(IUnknown* sink, DWORD* cookie) override
    {
      if (!cookie)
        return E_POINTER;
      *cookie = 0;
      if (!sink)
        return E_POINTER;
      IUnknown* raw = nullptr;
      if (FAILED(sink->QueryInterface(*piid, reinterpret_cast<void**>(&raw))) || !raw)
        return CONNECT_E_CANNOTCONNECT;
      // An event interface the runtime has no description of goes through a dispatch
      // proxy: events are fired through IDispatch.
      IUnknown* events = nullptr;
      HRESULT hr = quarn::com::MakeAgile(raw, *piid, reinterpret_cast<void**>(&events));
      if (FAILED(hr) || !events)
        hr = quarn::com::MakeAgile(raw, IID_IDispatch, reinterpret_cast<void**>(&events));
      raw->Release();
      if (FAILED(hr) || !events)
        return CONNECT_E_CANNOTCONNECT;
      DWORD c;
      {
        typename T::ObjectLock lock(Object());
        c = m_owner->m_vec.Add(events);
      }
      events->Release();
      if (c == 0)
        return E_OUTOFMEMORY;
      *cookie = c;
      return S_OK;
    }
    HRESULT Unadvise(DWORD cookie) override
    {
      typename T::ObjectLock lock(Object());
      return m_owner->m_vec.Remove(cookie) ? S_OK : CONNECT_E_NOCONNECTION;
    }
    HRESULT EnumConnections(IEnumConnections** connections) override
    {
      if (!connections)
        return E_POINTER;
      *connections = nullptr;
      CComObject<CComEnumConnections>* e = nullptr;
      HRESULT hr = CComObject<CComEnumConnections>::CreateInstance(&e);
      if (FAILED(hr))
        return hr;
      e->AddRef();
      {
        typename T::ObjectLock lock(Object());
        std::vector<CONNECTDATA> items = m_owner->m_vec.Connections();
        hr = e->Init(items.data(), items.data() + items.size());
      }
      if (SUCCEEDED(hr))
        hr = e->QueryInterface(IID_IEnumConnections, reinterpret_cast<void**>(connections));
      e->Release();
      return hr;
    }

  private:
    T* Object() { return static_cast<T*>(m_owner); }
    IConnectionPointImpl* m_owner;
  };

  // AddRef'ed copies of the current sinks (taken under the object's lock).
  std::vector<CComPtr<IUnknown>> GetSinks()
  {
    typename T::ObjectLock lock(static_cast<T*>(this));
    return m_vec.Snapshot();
  }
  // Fires an event of a dispinterface at every sink, outside the object's lock.
  HRESULT FireEvent(DISPID dispid, DISPPARAMS* params)
  {
    return quarn::com::FireDispatchEvent(GetSinks(), dispid, params);
  }
  HRESULT FireEvent(DISPID dispid)
  {
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    return FireEvent(dispid, &none);
  }

  Point m_cp{this};
  quarn::com::SinkList m_vec;
};

template <class T>
class IConnectionPointContainerImpl : public IConnectionPointContainer {
public:
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override
  {
    if (!points)
      return E_POINTER;
    *points = nullptr;
    std::vector<IConnectionPoint*> list;
    for (const auto* e = T::GetConnMap(); e->iid; ++e)
      list.push_back(e->point(static_cast<T*>(this)));
    CComObject<CComEnumConnectionPoints>* en = nullptr;
    HRESULT hr = CComObject<CComEnumConnectionPoints>::CreateInstance(&en);
    if (FAILED(hr))
      return hr;
    en->AddRef();
    hr = en->Init(list.data(), list.data() + list.size());
    if (SUCCEEDED(hr))
      hr = en->QueryInterface(IID_IEnumConnectionPoints, reinterpret_cast<void**>(points));
    en->Release();
    return hr;
  }
  HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** point) override
  {
    if (!point)
      return E_POINTER;
    *point = nullptr;
    for (const auto* e = T::GetConnMap(); e->iid; ++e) {
      if (IsEqualIID(*e->iid, riid)) {
        *point = e->point(static_cast<T*>(this));
        (*point)->AddRef();
        return S_OK;
      }
    }
    return CONNECT_E_NOCONNECTION;
  }
};

#define BEGIN_CONNECTION_POINT_MAP(x)                           \
  using _CPMapClass = x;                                        \
  static const ::quarn::com::ConnectionPointEntry* GetConnMap() \
  {                                                             \
    static const ::quarn::com::ConnectionPointEntry _cpEntries[] = {
#define CONNECTION_POINT_ENTRY(iidValue)                                                                          \
  {&(iidValue), [](void* self) -> IConnectionPoint* {                                                             \
     return &static_cast<IConnectionPointImpl<_CPMapClass, &(iidValue)>*>(static_cast<_CPMapClass*>(self))->m_cp; \
   }},
#define END_CONNECTION_POINT_MAP() \
  {                                \
    nullptr, nullptr               \
  }                                \
  }                                \
  ;                                \
  return _cpEntries;               \
  }
