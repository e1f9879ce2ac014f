// CConnectionPointHelper<T, &CLSID_T>: the event source of an API object. It fires
// _IProcessEvents to the connected sinks, then to the parent (_INotifyParent), then to the
// script functions attached to the base object (IEventBase), keeps the object's main
// process (a process that starts or ends inside it is reported as its progress) and the
// last progress percentage, and relays the reports of child objects.
//
// T derives from IEventBaseImpl (the object root and its lock) and chains this map:
//   COM_INTERFACE_ENTRY_CHAIN(CConnectionPointHelper<T, &CLSID_T>)
// No lock is held while a sink, the parent or a script function runs, and a failing
// receiver never stops a firing. The sink list, the main process and the last percentage
// have their own lock (m_sinkLock), so firing never waits for the object's lock. Sinks are
// kept callable from any thread: a sink of a single-threaded apartment is called through
// the runtime's proxy, on its own thread.
#pragma once

#include "QuarnAPI.h"

#include "platform/base/Sync.h"
#include "platform/com/Com.h"
#include "platform/com/ObjectSafety.h"
#include "platform/com/Proxy.h"
#include "platform/com/TypeInfo.h"

#include <vector>

namespace quarn::api {

// Process types up to this one are notices that never nest in another process.
inline constexpr LONG kIndependentProcessEnd = ptIndependentProcessEnd;

// The plain firing of one event: every sink (in order), then the parent's
// _OnSubProcessInfo, then _FireEvent of the base object's IEventBase. For OnProcessStarted
// `result`, `sub` and `info` are unused; for OnProcessFinished `sub` and `info` are.
// Returns the 4-byte value that the last sink called left in its result, else S_FALSE.
HRESULT FireProcessEvent(const std::vector<CComPtr<IUnknown>>& sinks, DISPID dispid, EProcessType type, IDispatch* base,
                         HRESULT result, ESubProcessType sub, const VARIANT& info, _INotifyParent* parent);

// The result code held by a finished notice's info: its 4-byte value, 0 when empty.
HRESULT ResultOfInfo(const VARIANT& info);

// index * 100 / total as a percentage (0 when total is 0).
SHORT ProgressPercentage(LONG index, LONG total);

}  // namespace quarn::api

template <class T, const CLSID* pclsid>
class CConnectionPointHelper
  : public IProvideClassInfo2Impl<pclsid>,  // default source: _IProcessEvents, from the coclass
    public IObjectSafetyImpl<T, INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA>,
    public IConnectionPointContainerImpl<T>,
    public _INotifyParent {
public:
  CConnectionPointHelper() = default;
  virtual ~CConnectionPointHelper() = default;

  // The interface map that the class chains. This base is no object root: the object's
  // identity, count and threading come from the class's own map.
  using _ComMapClass = CConnectionPointHelper;
  HRESULT _InternalQueryInterface(REFIID riid, void** ppv)
  {
    return ::quarn::com::InternalQueryInterface(this, _GetEntries(), riid, ppv);
  }
  static const ::quarn::com::InterfaceEntry* _GetEntries()
  {
    static const ::quarn::com::InterfaceEntry entries[] = {
        COM_INTERFACE_ENTRY(_INotifyParent) COM_INTERFACE_ENTRY2(IProvideClassInfo, IProvideClassInfo2)
            COM_INTERFACE_ENTRY(IProvideClassInfo2) COM_INTERFACE_ENTRY(IObjectSafety)
                COM_INTERFACE_ENTRY(IConnectionPointContainer)
        // API objects are free-threaded: they pass to other threads unchanged.
        COM_INTERFACE_ENTRY_IID(IID_IAgileObject, _INotifyParent){nullptr, nullptr, nullptr}};
    return entries;
  }

  static const ::quarn::com::ConnectionPointEntry* GetConnMap()
  {
    static const ::quarn::com::ConnectionPointEntry entries[] = {
        {&DIID__IProcessEvents,
         [](void* self) -> IConnectionPoint* {
           return &static_cast<CConnectionPointHelper*>(static_cast<T*>(self))->m_cp;
         }},
        {nullptr, nullptr}};
    return entries;
  }

  // ---- firing ---------------------------------------------------------------------------

  HRESULT Fire_OnProcessStarted(EProcessType type, _INotifyParent* parent = nullptr, IDispatch* base = nullptr,
                                bool fMainProcess = true)
  {
    CComPtr<IDispatch> baseObject = BaseObject(base);
    bool nest;
    {
      quarn::platform::CritSecLock lock(m_sinkLock.m_sec);
      if (m_eMainProcess == ptNone) {
        if (fMainProcess)
          m_eMainProcess = type;
        nest = false;
      } else {
        nest = type > quarn::api::kIndependentProcessEnd;
      }
    }
    CComVariant empty;
    if (!nest)
      return quarn::api::FireProcessEvent(GetSinks(), DISPID_OnProcessStarted, type, baseObject, S_OK, sptInfo, empty,
                                          parent);
    return Nest(type, sptStarted, empty, empty, parent, baseObject);
  }

  HRESULT Fire_OnProcessFinished(EProcessType type, HRESULT result, _INotifyParent* parent = nullptr,
                                 IDispatch* base = nullptr, bool fMainProcess = true)
  {
    CComPtr<IDispatch> baseObject = BaseObject(base);
    bool nest;
    {
      quarn::platform::CritSecLock lock(m_sinkLock.m_sec);
      if (m_eMainProcess == type) {
        if (type > quarn::api::kIndependentProcessEnd && fMainProcess)
          m_eMainProcess = ptNone;
        nest = false;
      } else {
        nest = m_eMainProcess != ptNone && type > quarn::api::kIndependentProcessEnd;
      }
    }
    CComVariant empty;
    if (!nest)
      return quarn::api::FireProcessEvent(GetSinks(), DISPID_OnProcessFinished, type, baseObject, result, sptInfo,
                                          empty, parent);
    // A nested finished notice carries the sub-process's own result, so a failure inside
    // the main process is never reported as success.
    CComVariant code(static_cast<int>(result));
    return Nest(type, sptFinished, code, code, parent, baseObject);
  }

  HRESULT Fire_OnProcessInfo(EProcessType type, ESubProcessType sub, VARIANT info, _INotifyParent* parent = nullptr,
                             IDispatch* base = nullptr)
  {
    EProcessType main;
    {
      quarn::platform::CritSecLock lock(m_sinkLock.m_sec);
      main = m_eMainProcess;
    }
    if (main == ptNone && sub == sptStarted)
      return Fire_OnProcessStarted(type, nullptr, nullptr, false);
    if (main == ptNone && sub == sptFinished)
      return Fire_OnProcessFinished(type, quarn::api::ResultOfInfo(info), nullptr, nullptr, false);
    CComPtr<IDispatch> baseObject = BaseObject(base);
    if (type != main && type > quarn::api::kIndependentProcessEnd)
      return Nest(type, sub, info, info, parent, baseObject);
    return quarn::api::FireProcessEvent(GetSinks(), DISPID_OnProcessInfo, type, baseObject, S_OK, sub, info, parent);
  }

  HRESULT FireItemInfo(EProcessType type, ESubProcessType sub, IDispatch* item, _INotifyParent* parent = nullptr,
                       IDispatch* base = nullptr)
  {
    VARIANT info;
    VariantInit(&info);
    info.vt = VT_DISPATCH;
    info.pdispVal = item;
    if (item)
      item->AddRef();
    HRESULT hr = Fire_OnProcessInfo(type, sub, info, parent, base);
    VariantClear(&info);
    return hr;
  }

  HRESULT FireProgressInfo(EProcessType type, LONG index, LONG total, _INotifyParent* parent = nullptr,
                           IDispatch* base = nullptr)
  {
    LONG percentage = quarn::api::ProgressPercentage(index, total);
    {
      quarn::platform::CritSecLock lock(m_sinkLock.m_sec);
      bool same = percentage == m_lLastPercentage;
      m_lLastPercentage = percentage;
      if (same)
        return S_OK;
    }
    CComVariant info(static_cast<int>(percentage));
    return Fire_OnProcessInfo(type, sptProgress, info, parent, base);
  }

  // ---- _INotifyParent ---------------------------------------------------------------------

  // The default relay: a child's report becomes this object's own event, named after the child.
  HRESULT _OnSubProcessInfo(EProcessType ProcessType, IDispatch* BaseObject, ESubProcessType SubProcessType,
                            VARIANT Info) override
  {
    return Fire_OnProcessInfo(ProcessType, SubProcessType, Info, nullptr, BaseObject);
  }

  // A failed asynchronous call: a process that started and finished at once with the error.
  HRESULT _OnAsyncMethodFailed(EProcessType ProcessType, LONG lError, _INotifyParent* pintfNotify) override
  {
    Fire_OnProcessStarted(ProcessType, pintfNotify, nullptr, true);
    Fire_OnProcessFinished(ProcessType, static_cast<HRESULT>(lError), pintfNotify, nullptr, true);
    return S_FALSE;
  }

  EProcessType MainProcess()
  {
    quarn::platform::CritSecLock lock(m_sinkLock.m_sec);
    return m_eMainProcess;
  }

  // AddRef'ed copies of the connected sinks.
  std::vector<CComPtr<IUnknown>> GetSinks()
  {
    quarn::platform::CritSecLock lock(m_sinkLock.m_sec);
    return m_sinks.Snapshot();
  }

  // The one connection point, for _IProcessEvents.
  class CProcessEventsPoint final : public IConnectionPoint {
  public:
    explicit CProcessEventsPoint(CConnectionPointHelper* owner) : m_owner(owner) {}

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
    ULONG AddRef() override { return m_owner->Object()->GetUnknown()->AddRef(); }
    ULONG Release() override { return m_owner->Object()->GetUnknown()->Release(); }

    HRESULT GetConnectionInterface(IID* iid) override
    {
      if (!iid)
        return E_POINTER;
      *iid = DIID__IProcessEvents;
      return S_OK;
    }
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override
    {
      if (!container)
        return E_POINTER;
      return m_owner->Object()->GetUnknown()->QueryInterface(IID_IConnectionPointContainer,
                                                             reinterpret_cast<void**>(container));
    }
    HRESULT Advise(IUnknown* sink, DWORD* cookie) override
    {
      if (!cookie)
        return E_POINTER;
      *cookie = 0;
      if (!sink)
        return E_POINTER;
      CComPtr<IUnknown> events;
      if (FAILED(quarn::com::MakeAgile(sink, DIID__IProcessEvents, reinterpret_cast<void**>(&events))) || !events)
        return CONNECT_E_CANNOTCONNECT;
      DWORD c;
      {
        quarn::platform::CritSecLock lock(m_owner->m_sinkLock.m_sec);
        c = m_owner->m_sinks.Add(events);
      }
      if (c == 0)
        return E_OUTOFMEMORY;
      *cookie = c;
      return S_OK;
    }
    HRESULT Unadvise(DWORD cookie) override
    {
      CComPtr<IUnknown> keep;  // the sink is released outside the lock
      {
        quarn::platform::CritSecLock lock(m_owner->m_sinkLock.m_sec);
        for (auto& s : m_owner->m_sinks.Connections()) {
          if (s.dwCookie == cookie)
            keep = s.pUnk;
        }
        if (!m_owner->m_sinks.Remove(cookie))
          return CONNECT_E_NOCONNECTION;
      }
      return S_OK;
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
        quarn::platform::CritSecLock lock(m_owner->m_sinkLock.m_sec);
        std::vector<CONNECTDATA> items = m_owner->m_sinks.Connections();
        hr = e->Init(items.data(), items.data() + items.size());
      }
      if (SUCCEEDED(hr))
        hr = e->QueryInterface(IID_IEnumConnections, reinterpret_cast<void**>(connections));
      e->Release();
      return hr;
    }

  private:
    CConnectionPointHelper* m_owner;
  };

protected:
  T* Object() { return static_cast<T*>(this); }

  // The object itself as IDispatch (its primary interface).
  CComPtr<IDispatch> Self()
  {
    CComPtr<IDispatch> self;
    Object()->_InternalQueryInterface(IID_IDispatch, reinterpret_cast<void**>(&self));
    return self;
  }
  CComPtr<IDispatch> BaseObject(IDispatch* base) { return base ? CComPtr<IDispatch>(base) : Self(); }

  // A report inside another process: progress of the main process, fired by the object
  // itself; the parent learns the report as it is.
  HRESULT Nest(EProcessType type, ESubProcessType status, const VARIANT& infoSelf, const VARIANT& infoParent,
               _INotifyParent* parent, IDispatch* baseObject)
  {
    EProcessType main = MainProcess();
    HRESULT hr = quarn::api::FireProcessEvent(
        GetSinks(), DISPID_OnProcessInfo, main, Self(), S_OK,
        static_cast<ESubProcessType>(static_cast<LONG>(type) | static_cast<LONG>(status)), infoSelf, nullptr);
    if (parent) {
      VARIANT copy;
      VariantInit(&copy);
      VariantCopy(&copy, &infoParent);
      parent->_OnSubProcessInfo(type, baseObject, status, copy);
      VariantClear(&copy);
    }
    return hr;
  }

  // Under m_sinkLock.
  EProcessType m_eMainProcess = ptNone;
  LONG m_lLastPercentage = -1;

private:
  CProcessEventsPoint m_cp{this};
  // The sinks and the firing state have a lock of their own, taken for nothing else and
  // never held while another lock is taken, so that connecting, disconnecting and firing
  // never wait for the object's lock (a network's exchange holds that one while it waits on
  // the line).
  CComCriticalSection m_sinkLock;
  quarn::com::SinkList m_sinks;
};
