/*
 * Carries one method call from the starting thread to a worker. The object and its notify target
 * cross as Global Interface Table cookies, the name and arguments as copies in a context. Once the
 * thread exists, AsyncMethodThread owns that context: it trades the cookies for references,
 * invokes the method through IDispatch and frees the context.
 */
#include "AsyncMethodHelper.h"

#include "platform/com/GlobalInterfaceTable.h"

#include <atomic>
#include <new>

namespace quarn::api {

DWORD RegisterInGlobal(IUnknown* object)
{
  CComPtr<IGlobalInterfaceTable> table;
  if (!object || FAILED(quarn::com::GetGlobalInterfaceTable(&table)) || !table)
    return 0;
  DWORD cookie = 0;
  if (FAILED(table->RegisterInterfaceInGlobal(object, IID_IUnknown, &cookie)))
    return 0;
  return cookie;
}

HRESULT TakeFromGlobal(DWORD cookie, REFIID riid, void** ppv)
{
  CComPtr<IGlobalInterfaceTable> table;
  HRESULT hr = quarn::com::GetGlobalInterfaceTable(&table);
  if (FAILED(hr) || !table)
    return FAILED(hr) ? hr : E_FAIL;
  // A null ppv only revokes. The revoke follows even a failed get, so a cookie serves once.
  hr = ppv ? table->GetInterfaceFromGlobal(cookie, riid, ppv) : S_OK;
  table->RevokeInterfaceFromGlobal(cookie);
  return hr;
}

// On null the cookies still belong to the caller, which has to revoke them itself.
AsyncMethodContext* NewAsyncMethodContext(DWORD objectCookie, DISPID dispid, LPCOLESTR name, const VARIANT* args,
                                          LONG count, EProcessType type, DWORD notifyCookie)
{
  auto* context = new (std::nothrow) AsyncMethodContext;
  if (!context)
    return nullptr;
  context->dwObjectCookie = objectCookie;
  context->dispid = dispid;
  context->eProcessType = type;
  context->dwNotifyCookie = notifyCookie;
  if (name) {
    context->bstrMethodName = SysAllocString(name);
    if (!context->bstrMethodName) {
      delete context;
      return nullptr;
    }
  }
  if (count > 0) {
    context->pArguments = new (std::nothrow) VARIANT[static_cast<std::size_t>(count)];
    if (!context->pArguments) {
      SysFreeString(context->bstrMethodName);
      delete context;
      return nullptr;
    }
    context->lArgumentCount = count;
    for (LONG i = 0; i < count; ++i) {
      // DISPPARAMS wants the arguments reversed: with count 3, args[0] lands in pArguments[2] and
      // args[2] in pArguments[0].
      VariantInit(&context->pArguments[count - 1 - i]);
      VariantCopy(&context->pArguments[count - 1 - i], &args[i]);
    }
  }
  return context;
}

void FreeAsyncMethodContext(AsyncMethodContext* context)
{
  if (!context)
    return;
  // The worker zeroes each cookie it has taken, so this revokes only those of a context that never
  // ran.
  if (context->dwObjectCookie)
    TakeFromGlobal(context->dwObjectCookie, IID_IUnknown, nullptr);
  if (context->dwNotifyCookie)
    TakeFromGlobal(context->dwNotifyCookie, IID_IUnknown, nullptr);
  for (LONG i = 0; i < context->lArgumentCount; ++i)
    VariantClear(&context->pArguments[i]);
  delete[] context->pArguments;
  SysFreeString(context->bstrMethodName);
  delete context;
}

DWORD AsyncMethodThread(void* parameter)
{
  auto* context = static_cast<AsyncMethodContext*>(parameter);
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  {
    // These references live in an inner block so that they are released before CoUninitialize.
    CComPtr<IUnknown> object;
    CComPtr<_INotifyParent> notify;
    TakeFromGlobal(context->dwObjectCookie, IID_IUnknown, reinterpret_cast<void**>(&object));
    context->dwObjectCookie = 0;
    if (context->dwNotifyCookie) {
      TakeFromGlobal(context->dwNotifyCookie, IID__INotifyParent, reinterpret_cast<void**>(&notify));
      context->dwNotifyCookie = 0;
    }
    if (object) {
      CComPtr<IDispatch> dispatch;
      HRESULT hr = object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
      if (SUCCEEDED(hr) && dispatch) {
        DISPID dispid = context->dispid;
        if (dispid == -1) {
          LPOLESTR names[1] = {context->bstrMethodName};
          hr = dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &dispid);
        }
        if (SUCCEEDED(hr)) {
          DISPPARAMS params{context->lArgumentCount ? context->pArguments : nullptr, nullptr,
                            static_cast<UINT>(context->lArgumentCount), 0};
          VARIANT result;
          VariantInit(&result);
          // No EXCEPINFO is requested, so a failure is known by its HRESULT alone; the method's
          // return value is dropped.
          hr = dispatch->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, nullptr,
                                nullptr);
          VariantClear(&result);
        }
      } else if (SUCCEEDED(hr)) {
        hr = E_NOINTERFACE;
      }
      // Covers a missing IDispatch, an unknown name and a failed call alike. When the object
      // itself could not be fetched, nothing is reported.
      if (FAILED(hr) && context->eProcessType != ptNone) {
        CComPtr<_INotifyParent> self;
        if (SUCCEEDED(object->QueryInterface(IID__INotifyParent, reinterpret_cast<void**>(&self))) && self)
          self->_OnAsyncMethodFailed(context->eProcessType, static_cast<LONG>(hr), notify);
      }
    }
    // The object may lose its last reference here; its destruction then runs on this
    // thread and does not wait for it.
  }
  // Freed while the apartment still exists, since the argument VARIANTs may hold interface
  // pointers.
  FreeAsyncMethodContext(context);
  CoUninitialize();
  CountAsyncWorker(-1);
  return 0;
}

namespace {
// Atomic because starting threads and ending workers change it without a common lock.
std::atomic<int> g_runningWorkers{0};
}  // namespace

int RunningAsyncWorkers()
{
  return g_runningWorkers.load();
}

void CountAsyncWorker(int change)
{
  g_runningWorkers += change;
}

}  // namespace quarn::api
