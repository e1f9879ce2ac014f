// The client's class object of a class served by a local server: its instances are made by
// the server and handed out as proxies (CRemoteDispatch).
#pragma once

#include "ClientConnection.h"
#include "platform/com/Interfaces.h"

#include <atomic>
#include <memory>
#include <utility>

namespace quarn::com::detail {

class CRemoteClassFactory final : public IClassFactory {
public:
  CRemoteClassFactory(std::shared_ptr<ClientConnection> connection, const CLSID& clsid)
    : m_connection(std::move(connection)), m_clsid(clsid)
  {
  }
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override { return ++m_ref; }
  ULONG Release() override;
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override;
  HRESULT LockServer(BOOL) override { return S_OK; }

private:
  ~CRemoteClassFactory() = default;
  std::atomic<ULONG> m_ref{0};
  std::shared_ptr<ClientConnection> m_connection;
  CLSID m_clsid;
};

}  // namespace quarn::com::detail
