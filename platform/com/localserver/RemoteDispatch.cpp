/*
 * Turns calls on a remote object into request messages. GetIDsOfNames and Invoke write a kind
 * byte, the object id and the arguments, hand them to the shared ClientConnection, and decode the
 * reply in the order of its fields; Release posts a message that has no reply. The wire carries no
 * field names, so the order written here must match what DecodeRequest reads. Objects that come
 * back in a result become further proxies on the same connection.
 */
#include "RemoteDispatch.h"

#include "platform/com/ComPtr.h"
#include "platform/com/ErrorInfo.h"
#include "WireException.h"
#include "WireReader.h"
#include "WireRequest.h"
#include "WireVariant.h"

#include <string>
#include <string_view>
#include <vector>

namespace quarn::com::detail {

HRESULT CRemoteDispatch::QueryInterface(REFIID riid, void** ppv)
{
  if (!ppv)
    return E_POINTER;
  *ppv = nullptr;
  // The pointer handed out for the private IID is the IDispatch one, and toId in Invoke casts back
  // along the same path; both must change together.
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, IID_IAgileObject) ||
      IsEqualIID(riid, IID_IRemoteObjectPrivate)) {
    *ppv = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  return E_NOINTERFACE;
}

ULONG CRemoteDispatch::Release()
{
  const ULONG left = --m_ref;
  if (left == 0) {
    // The message needs m_id and m_connection, so it is posted before the delete. The count starts
    // at 0, so whoever creates a proxy must AddRef it before it can be released.
    WireWriter w;
    w.U8(WireRequest::kRelease);
    w.U64(m_id);
    m_connection->Post(w);
    delete this;
  }
  return left;
}

HRESULT CRemoteDispatch::GetTypeInfoCount(UINT* count)
{
  if (!count)
    return E_POINTER;
  *count = 0;
  return S_OK;
}

HRESULT CRemoteDispatch::GetTypeInfo(UINT, LCID, ITypeInfo** info)
{
  if (info)
    *info = nullptr;
  return E_NOTIMPL;
}

HRESULT CRemoteDispatch::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* dispids)
{
  if (!names || !dispids || count == 0)
    return E_INVALIDARG;
  if (count > kWireMaxNames)
    return E_INVALIDARG;
  WireWriter w;
  w.U8(WireRequest::kNames);
  w.U64(m_id);
  w.U32(count);
  for (UINT i = 0; i < count; ++i) {
    if (!names[i])
      return E_INVALIDARG;
    w.Text(names[i], static_cast<uint32_t>(std::char_traits<char16_t>::length(names[i])));
  }
  std::vector<uint8_t> reply;
  HRESULT hr = m_connection->Request(w, &reply);
  if (FAILED(hr))
    return hr;
  // The first byte of a reply is its kind, so the fields start one byte in.
  WireReader r(reply.data() + 1, reply.size() - 1);
  uint32_t result = 0;
  if (!r.U32(&result))
    return RPC_E_DISCONNECTED;
  // The ids are read even when result is a failure, so the caller still gets those of the names
  // that were found. A reply for 3 names holds 4 + 3 * 4 = 16 bytes after the kind.
  for (UINT i = 0; i < count; ++i) {
    uint32_t d = 0;
    if (!r.U32(&d))
      return RPC_E_DISCONNECTED;
    dispids[i] = static_cast<DISPID>(d);
  }
  return static_cast<HRESULT>(result);
}

HRESULT CRemoteDispatch::Invoke(DISPID dispid, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                EXCEPINFO* exception, UINT* argErr)
{
  if (!params)
    return E_INVALIDARG;
  if (result)
    VariantInit(result);
  WireWriter w;
  w.U8(WireRequest::kInvoke);
  w.U64(m_id);
  w.U32(static_cast<uint32_t>(dispid));
  w.U16(flags);
  w.U32(params->cArgs);
  auto toId = [this](IUnknown* object, uint64_t* id) -> HRESULT {
    CComPtr<IUnknown> remote;
    if (FAILED(object->QueryInterface(IID_IRemoteObjectPrivate, reinterpret_cast<void**>(&remote))))
      return DISP_E_TYPEMISMATCH;  // objects of this process are not served to the other one
    auto* proxy = static_cast<CRemoteDispatch*>(static_cast<IDispatch*>(remote.p));
    // An id has a meaning only in its own connection's table: id 5 of another connection may name
    // a different object here.
    if (proxy->m_connection != m_connection)
      return DISP_E_TYPEMISMATCH;
    *id = proxy->m_id;
    return S_OK;
  };
  for (UINT i = 0; i < params->cArgs; ++i) {
    const HRESULT hr = WriteVariant(w, params->rgvarg[i], toId);
    if (FAILED(hr)) {
      // The index counts within rgvarg, which holds the arguments last first, so 0 is the last
      // argument of the call.
      if (argErr)
        *argErr = i;
      return hr;
    }
  }
  w.U32(params->cNamedArgs);
  for (UINT i = 0; i < params->cNamedArgs; ++i)
    w.U32(static_cast<uint32_t>(params->rgdispidNamedArgs[i]));
  w.U8(result ? 1 : 0);
  std::vector<uint8_t> reply;
  HRESULT hr = m_connection->Request(w, &reply);
  if (FAILED(hr))
    return hr;
  WireReader r(reply.data() + 1, reply.size() - 1);
  uint32_t answer = 0;
  if (!r.U32(&answer))
    return RPC_E_DISCONNECTED;
  // Each proxy made from the result shares the connection and keeps it alive, even after this
  // proxy is gone. The explicit AddRef in the lambda lifts the count from 0 to the caller's one
  // reference.
  std::shared_ptr<ClientConnection> connection = m_connection;
  auto toObject = [connection](uint64_t id, IDispatch** object) -> HRESULT {
    *object = new CRemoteDispatch(connection, id);
    (*object)->AddRef();
    return S_OK;
  };
  VARIANT value;
  if (FAILED(ReadVariant(r, &value, toObject)))
    return RPC_E_DISCONNECTED;
  // The plain copy hands strings, arrays and references over to the caller. With nobody to take
  // the value it is cleared, which also releases a proxy just made for it.
  if (result)
    *result = value;
  else
    VariantClear(&value);
  uint32_t error = 0;
  uint8_t hasException = 0;
  if (!r.U32(&error) || !r.U8(&hasException))
    return RPC_E_DISCONNECTED;
  if (argErr &&
      (answer == static_cast<uint32_t>(DISP_E_TYPEMISMATCH) || answer == static_cast<uint32_t>(DISP_E_PARAMNOTFOUND)))
    *argErr = error;
  if (hasException) {
    EXCEPINFO info{};
    uint16_t code = 0;
    uint32_t scode = 0, helpContext = 0;
    // The chain stops at the first field that is missing. Texts read before that stay in info and
    // are freed by ClearExcepInfo below.
    bool ok = r.U16(&code) && r.U32(&scode) && r.Bstr(&info.bstrSource) && r.Bstr(&info.bstrDescription) &&
              r.Bstr(&info.bstrHelpFile) && r.U32(&helpContext);
    info.wCode = code;
    info.scode = static_cast<SCODE>(scode);
    info.dwHelpContext = helpContext;
    // Here the caller takes over the three strings, so info must not be cleared on this path.
    if (ok && static_cast<HRESULT>(answer) == DISP_E_EXCEPTION && exception) {
      *exception = info;
    } else {
      // A failure with error info: the caller finds it on its thread.
      if (ok && info.bstrDescription)
        ReportError(static_cast<HRESULT>(answer), IID_IDispatch, quarn::com::BstrView(info.bstrSource),
                    quarn::com::BstrView(info.bstrDescription));
      ClearExcepInfo(info);
    }
  }
  return static_cast<HRESULT>(answer);
}

}  // namespace quarn::com::detail
