// The client's proxy of an object of a local server: each IDispatch call is a request on the
// connection, and its last release tells the server to let the object go.
#pragma once

#include "ClientConnection.h"
#include "platform/com/Interfaces.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

namespace quarn::com::detail {

// {c0a7e1d2-5b9f-4e3a-9c61-2f4d8e7b1a35}: answered by proxies with themselves, so that a
// proxy passed back to its server travels as its id.
inline constexpr IID IID_IRemoteObjectPrivate = {0xc0a7e1d2,
                                                 0x5b9f,
                                                 0x4e3a,
                                                 {0x9c, 0x61, 0x2f, 0x4d, 0x8e, 0x7b, 0x1a, 0x35}};

class CRemoteDispatch final : public IDispatch {
public:
  CRemoteDispatch(std::shared_ptr<ClientConnection> connection, uint64_t id)
    : m_connection(std::move(connection)), m_id(id)
  {
  }

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override { return ++m_ref; }
  ULONG Release() override;

  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override;
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* dispids) override;
  HRESULT Invoke(DISPID dispid, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                 UINT* argErr) override;

private:
  ~CRemoteDispatch() = default;

  std::atomic<ULONG> m_ref{0};
  std::shared_ptr<ClientConnection> m_connection;
  uint64_t m_id;
};

}  // namespace quarn::com::detail
