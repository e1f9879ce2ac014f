// _IInitialize: binds an API object to its reader network and its reader.
//
// IInitializeImpl is the base of the objects that send reader commands themselves: it keeps
// the network's _ICommunication and the reader, without references, and owns the object's
// transaction helper (CNetworkPtr), made on first use. IInitializeSimpleImpl only keeps the
// reader. The links never dangle: an owner that carries a CLinkAnchorImpl cuts them when it
// goes, and the accessors then answer null (the class reports its own error).
#pragma once

#include "LinkAnchor.h"
#include "NetworkPtr.h"

#include "QuarnAPI.h"

#include <memory>
#include <mutex>

class IInitializeImpl : public _IInitialize {
public:
  IInitializeImpl() = default;
  IInitializeImpl(const IInitializeImpl&) = delete;
  IInitializeImpl& operator=(const IInitializeImpl&) = delete;

  // Binds anew: the network link is the network's _ICommunication (null when it has none),
  // the reader link the reader. The hook runs when both are set.
  HRESULT _Initialize(IReaderNetwork* pintfNetwork, IProximityReader* pintfReader, LONG lParam) override;
  virtual ~IInitializeImpl();

  // The object's transaction helper, made on first use: each of its exchanges holds the
  // network and the reader of the links for its time; once the network has gone it fails
  // every command, once the reader has gone it no longer calls the reader.
  CNetworkPtr* GetNetworkPtr();

  // Counted references to the network and the reader while they live, else null.
  CComPtr<_ICommunication> GetNetworkLink() const { return m_network.Get(); }
  CComPtr<IProximityReader> GetReaderLink() const { return m_reader.Get(); }
  // True while the object is bound to a network and a reader that both live.
  bool IsBound() const { return GetNetworkLink() && GetReaderLink(); }

protected:
  // The class's hook, run once per binding with the value given to _Initialize.
  virtual HRESULT OnInitialize(LONG lParam);

private:
  CUpwardLink<_ICommunication> m_network;
  CUpwardLink<IProximityReader> m_reader;
  std::mutex m_helperMutex;
  std::unique_ptr<CNetworkPtr> m_pNetworkPtr;
};

class IInitializeSimpleImpl : public _IInitialize {
public:
  // Keeps the reader; the network and lParam are not used.
  HRESULT _Initialize(IReaderNetwork* pintfNetwork, IProximityReader* pintfReader, LONG lParam) override;

  CComPtr<IProximityReader> GetReaderLink() const { return m_reader.Get(); }

private:
  CUpwardLink<IProximityReader> m_reader;
};
