/*
 * Makes instances in the server process on behalf of a client. CreateInstance sends the class id
 * over the shared connection, reads back a status and an object id, and wraps the id in a proxy
 * that uses the same connection.
 */
#include "RemoteClassFactory.h"

#include "platform/com/ComPtr.h"
#include "RemoteDispatch.h"
#include "WireReader.h"
#include "WireRequest.h"

#include <vector>

namespace quarn::com::detail {

HRESULT CRemoteClassFactory::QueryInterface(REFIID riid, void** ppv)
{
  if (!ppv)
    return E_POINTER;
  *ppv = nullptr;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory) || IsEqualIID(riid, IID_IAgileObject)) {
    *ppv = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  return E_NOINTERFACE;
}

ULONG CRemoteClassFactory::Release()
{
  const ULONG left = --m_ref;
  if (left == 0)
    delete this;
  return left;
}

HRESULT CRemoteClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** ppv)
{
  if (!ppv)
    return E_POINTER;
  *ppv = nullptr;
  if (outer)
    return CLASS_E_NOAGGREGATION;
  WireWriter w;
  w.U8(WireRequest::kCreate);
  WriteGuid(w, m_clsid);
  std::vector<uint8_t> reply;
  HRESULT hr = m_connection->Request(w, &reply);
  if (FAILED(hr))
    return hr;
  // Byte 0 is the message kind, so reading starts at the status.
  WireReader r(reply.data() + 1, reply.size() - 1);
  uint32_t answer = 0;
  uint64_t id = 0;
  if (!r.U32(&answer) || !r.U64(&id))
    return RPC_E_DISCONNECTED;
  if (FAILED(static_cast<HRESULT>(answer)))
    return static_cast<HRESULT>(answer);
  // This pointer holds the proxy during QueryInterface, so an interface it lacks leaves the caller
  // nothing to release.
  CComPtr<IDispatch> proxy(new CRemoteDispatch(m_connection, id));
  return proxy->QueryInterface(riid, ppv);
}

}  // namespace quarn::com::detail
