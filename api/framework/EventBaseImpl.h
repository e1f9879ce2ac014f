// IEventBase: script functions attached to an object's process events.
//
//   class CThing : public IEventBaseImpl<IThing, &IID_IThing, &LIBID_QuarnAPILib, CComMultiThreadModel>, ...
//
// The template also carries the object root, whose recursive lock is the lock of the whole
// API object. The list of functions has a lock of its own (m_handlerLock), so that firing
// never waits for the object's lock, which a network's exchange holds while it waits on
// the line. Functions are called on a snapshot of the list, outside the lock, so a function
// may call back into the object, attach or detach without deadlock; a change made during a
// firing applies from the next firing.
#pragma once

#include "EventHandler.h"

#include "platform/base/Sync.h"
#include "platform/com/DispatchImpl.h"

template <class Primary, const IID* piid, const GUID* plibid, class ThreadModel>
class IEventBaseImpl : public IDispatchImpl<Primary, piid, plibid>, public CComObjectRootEx<ThreadModel> {
public:
  using _ObjectRoot = CComObjectRootEx<ThreadModel>;

  IEventBaseImpl() = default;
  virtual ~IEventBaseImpl()
  {
    quarn::platform::CritSecLock lock(m_handlerLock.m_sec);
    while (!m_handlers.empty())
      m_handlers.pop_back();
  }

  BEGIN_COM_MAP(IEventBaseImpl)
    COM_INTERFACE_ENTRY2(IEventBase, Primary)
    COM_INTERFACE_ENTRY2(IDispatch, Primary)
  END_COM_MAP()

  HRESULT AttachEvent(VARIANT vtEvent, VARIANT vtFunctionPointer, VARIANT_BOOL* pfSucceeded) override
  {
    if (pfSucceeded)
      *pfSucceeded = VARIANT_FALSE;
    auto handler = std::make_unique<CEventHandler>();
    HRESULT hr = quarn::api::TakeEventFunction(vtFunctionPointer, std::addressof(handler->pintfFunction),
                                               &handler->pIdentity);
    if (FAILED(hr))
      return hr;
    hr = quarn::api::CopyEventId(vtEvent, &handler->vtEvent);
    if (FAILED(hr))
      return hr;
    {
      quarn::platform::CritSecLock lock(m_handlerLock.m_sec);
      m_handlers.push_back(std::move(handler));
    }
    if (pfSucceeded)
      *pfSucceeded = VARIANT_TRUE;
    return S_OK;
  }

  HRESULT DetachEvent(VARIANT vtEvent, VARIANT vtFunctionPointer, VARIANT_BOOL* pfSucceeded) override
  {
    if (pfSucceeded)
      *pfSucceeded = VARIANT_FALSE;
    CComPtr<IDispatch> function;
    IDispatch* identity = nullptr;
    HRESULT hr = quarn::api::TakeEventFunction(vtFunctionPointer, std::addressof(function), &identity);
    if (FAILED(hr))
      return hr;
    CComVariant id;
    if (FAILED(quarn::api::CopyEventId(vtEvent, &id)))
      return E_INVALIDARG;
    std::unique_ptr<CEventHandler> removed;
    {
      quarn::platform::CritSecLock lock(m_handlerLock.m_sec);
      for (auto it = m_handlers.begin(); it != m_handlers.end(); ++it) {
        if (quarn::api::MatchEventId((*it)->vtEvent, id) && (*it)->pIdentity == identity) {
          removed = std::move(*it);
          m_handlers.erase(it);
          break;
        }
      }
    }
    if (!removed)
      return S_FALSE;
    removed.reset();  // releases the function outside the lock
    if (pfSucceeded)
      *pfSucceeded = VARIANT_TRUE;
    return S_OK;
  }

  HRESULT _FireEvent(VARIANT vtDispID, LONG lNumberOfArguments, VARIANT vtVar1, VARIANT vtVar2, VARIANT vtVar3,
                     VARIANT vtVar4) override
  {
    CEventHandlerList snapshot;
    {
      quarn::platform::CritSecLock lock(m_handlerLock.m_sec);
      if (m_handlers.empty())
        return S_FALSE;
      snapshot.reserve(m_handlers.size());
      for (const auto& handler : m_handlers) {
        if (auto copy = handler->Clone())
          snapshot.push_back(std::move(copy));
      }
    }
    CComVariant id;
    if (FAILED(quarn::api::CopyEventId(vtDispID, &id)))
      return S_FALSE;
    const VARIANT* const args[4] = {&vtVar1, &vtVar2, &vtVar3, &vtVar4};
    bool matched = false;
    for (auto& handler : snapshot) {
      if (!quarn::api::MatchEventId(handler->vtEvent, id))
        continue;
      CComPtr<IDispatch> function = handler->pintfFunction;
      quarn::api::CallEventFunction(function, lNumberOfArguments, args);
      matched = true;
    }
    while (!snapshot.empty())
      snapshot.pop_back();
    return matched ? S_OK : S_FALSE;
  }

private:
  CComCriticalSection m_handlerLock;  // the functions' list only; taken for nothing else
  CEventHandlerList m_handlers;
};
