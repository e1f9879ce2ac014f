// CDispEventMultipleImpl: one event sink advised on many sources at once, with a map from
// key (the source, or a key object the caller gives) to connection cookie.
//
// What is advised is a small reference-counted relay, not the owner itself: the runtime
// keeps a sink of the GUI thread's apartment as a proxy, and a worker's event may already
// wait in the apartment's queue when the owner goes. The owner's destructor cuts the relay
// loose (on the GUI thread, where every event to it runs), so such an event finds no owner
// and is dropped instead of reaching a destroyed object.
#pragma once

#include "platform/com/Com.h"

#include <map>

namespace quarn::shell {

class CDispEventMultipleImpl {
public:
  // eventIid: the event interface the relay answers (besides IUnknown and IDispatch).
  explicit CDispEventMultipleImpl(const IID& eventIid);
  virtual ~CDispEventMultipleImpl();
  CDispEventMultipleImpl(const CDispEventMultipleImpl&) = delete;
  CDispEventMultipleImpl& operator=(const CDispEventMultipleImpl&) = delete;

  // Connects to source's connection point for iid under key (null: the source itself).
  // S_FALSE when the key is already connected; the connection's failure otherwise.
  HRESULT DispEventAdvise(IUnknown* source, const IID& iid, const void* key = nullptr);
  // Disconnects the entry of key (null: the source). S_FALSE when it is not connected; a
  // failing disconnection is returned and the entry kept.
  HRESULT DispEventUnadvise(IUnknown* source, const IID& iid, const void* key = nullptr);
  // Disconnects every entry and empties the map.
  void UnadviseAll();

  std::size_t AdvisedCount() const { return m_connections.size(); }

protected:
  // An event that reached the sink, on the sink's thread; the owner dispatches it.
  virtual HRESULT InvokeEvent(DISPID dispid, WORD flags, DISPPARAMS* params) = 0;

private:
  class CRelay;
  struct Connection {
    CComPtr<IUnknown> source;
    IID iid;
    DWORD cookie;
  };
  static HRESULT FindPoint(IUnknown* source, const IID& iid, IConnectionPoint** point);

  CRelay* m_relay;
  std::map<const void*, Connection> m_connections;
};

}  // namespace quarn::shell
