// Proxies: an interface pointer that any thread may use for an object bound to a
// single-threaded apartment. Each call is queued to the apartment's thread and waited for;
// the arguments stay valid because the call is synchronous. Interface pointers that cross
// with a call are handed over the same way: an [in] object of the caller's apartment
// reaches the callee as a proxy, and an [out] object of the callee's apartment reaches the
// caller as a proxy. Free-threaded objects (IAgileObject) always pass unchanged.
//
// The IDL compiler generates a proxy class per interface on CProxyImpl; IUnknown,
// IDispatch (and so every dispinterface) and IEnumVARIANT have proxies here.
#pragma once

#include "platform/com/Apartment.h"
#include "platform/com/Com.h"

#include <atomic>
#include <memory>
#include <type_traits>

namespace quarn::com {

// True when the object answers IAgileObject: it may be called from any thread.
bool IsAgile(IUnknown* object);

// An interface pointer (riid) to an object of the apartment `home`, for use on any thread:
// the object itself when home is null or the object is agile, else a proxy. Runs on home's
// thread (or anywhere when home is null). E_NOINTERFACE when no proxy exists for riid.
HRESULT WrapForApartment(IUnknown* object, REFIID riid, const std::shared_ptr<CApartment>& home, void** ppv);

// As WrapForApartment for the calling thread's apartment: what an object hands to another
// thread (a sink kept by Advise, a script function kept for later calls).
HRESULT MakeAgile(IUnknown* object, REFIID riid, void** ppv);

// Replaces an [out] object of home's apartment with a proxy; runs on home's thread. When
// no proxy can be made the object is released and the call fails (never a bare pointer
// into another apartment). Returns hr or that failure.
HRESULT MarshalOutUnknown(HRESULT hr, IUnknown** pp, REFIID riid, const std::shared_ptr<CApartment>& home);
template <class T>
HRESULT MarshalOut(HRESULT hr, T** pp, const std::shared_ptr<CApartment>& home)
{
  return MarshalOutUnknown(hr, reinterpret_cast<IUnknown**>(pp), iid_v<T>, home);
}

// The state every proxy shares: the apartment, the object it calls and the count.
class CProxyCore {
public:
  CProxyCore(IUnknown* target, std::shared_ptr<CApartment> home);
  virtual ~CProxyCore();
  CProxyCore(const CProxyCore&) = delete;
  CProxyCore& operator=(const CProxyCore&) = delete;

  const std::shared_ptr<CApartment>& Home() const { return m_home; }

protected:
  ULONG CoreAddRef() { return static_cast<ULONG>(++m_ref); }
  ULONG CoreRelease();
  // Answers IUnknown, IAgileObject and the proxy's own interfaces with self; any other
  // interface is asked of the object on its thread and handed out as a further proxy.
  HRESULT CoreQueryInterface(REFIID riid, void** ppv, IUnknown* self, const IID* const* own, std::size_t ownCount);

  // Runs fn(I* target, home) on the object's thread. The error information that a failing
  // call leaves there travels back to the calling thread.
  template <class I, class F>
  HRESULT ForwardTo(F&& fn)
  {
    IErrorInfo* error = nullptr;
    HRESULT hr = m_home->Call([&]() -> HRESULT {
      if (!m_stub->target)
        return RPC_E_DISCONNECTED;
      HRESULT result = fn(static_cast<I*>(static_cast<void*>(m_stub->target)), m_home);
      if (FAILED(result))
        GetErrorInfo(0, &error);
      return result;
    });
    if (error) {
      SetErrorInfo(0, error);
      error->Release();
    }
    return hr;
  }

private:
  std::atomic<LONG> m_ref{1};
  std::shared_ptr<CApartment> m_home;
  std::shared_ptr<CApartment::Stub> m_stub;
};

// IUnknown part of a proxy for interface I (target holds an I*).
template <class I>
class CProxyUnknown : public I, public CProxyCore {
public:
  CProxyUnknown(I* target, std::shared_ptr<CApartment> home)
    : CProxyCore(static_cast<IUnknown*>(target), std::move(home))
  {
  }
  HRESULT QueryInterface(REFIID riid, void** ppv) override
  {
    const IID* own[] = {&iid_v<I>, &IID_IDispatch};
    return CoreQueryInterface(riid, ppv, static_cast<IUnknown*>(static_cast<I*>(this)), own,
                              std::is_base_of_v<IDispatch, I> ? 2 : 1);
  }
  ULONG AddRef() override { return CoreAddRef(); }
  ULONG Release() override { return CoreRelease(); }

protected:
  // Runs fn(I* target, home) on the object's thread.
  template <class F>
  HRESULT Forward(F&& fn)
  {
    return ForwardTo<I>(std::forward<F>(fn));
  }
};

// The arguments of an IDispatch call as the callee sees them: objects of the caller's
// apartment (VT_DISPATCH / VT_UNKNOWN values) replaced by proxies. Built on the caller's thread.
class MarshalInParams {
public:
  explicit MarshalInParams(DISPPARAMS* params);
  ~MarshalInParams();
  MarshalInParams(const MarshalInParams&) = delete;
  MarshalInParams& operator=(const MarshalInParams&) = delete;
  DISPPARAMS* get() { return m_params; }

private:
  DISPPARAMS* m_params;
  DISPPARAMS m_copy{};
  std::unique_ptr<VARIANTARG[]> m_args;
  std::unique_ptr<bool[]> m_owned;
};

HRESULT MarshalOutVariant(HRESULT hr, VARIANT* v, const std::shared_ptr<CApartment>& home);

template <class I>
class CProxyDispatch : public CProxyUnknown<I> {
public:
  using CProxyUnknown<I>::CProxyUnknown;
  HRESULT GetTypeInfoCount(UINT* count) override
  {
    return this->Forward([&](I* t, const std::shared_ptr<CApartment>&) { return t->GetTypeInfoCount(count); });
  }
  HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override
  {
    return this->Forward([&](I* t, const std::shared_ptr<CApartment>& home) {
      return MarshalOut(t->GetTypeInfo(index, lcid, info), info, home);
    });
  }
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* dispids) override
  {
    return this->Forward(
        [&](I* t, const std::shared_ptr<CApartment>&) { return t->GetIDsOfNames(riid, names, count, lcid, dispids); });
  }
  HRESULT Invoke(DISPID dispid, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excepInfo, UINT* argErr) override
  {
    MarshalInParams in(params);
    return this->Forward([&](I* t, const std::shared_ptr<CApartment>& home) {
      HRESULT hr = t->Invoke(dispid, riid, lcid, flags, in.get(), result, excepInfo, argErr);
      return result ? MarshalOutVariant(hr, result, home) : hr;
    });
  }
};

// Base of a generated proxy: with the IDispatch methods when I derives from IDispatch.
template <class I, bool Dispatchable>
using CProxyImpl = std::conditional_t<Dispatchable, CProxyDispatch<I>, CProxyUnknown<I>>;

// Creates a proxy of class P for target (one reference handed over) in home.
template <class P, class I>
HRESULT CreateProxy(I* target, const std::shared_ptr<CApartment>& home, void** ppv)
{
  auto* proxy = new (std::nothrow) P(target, home);
  if (!proxy) {
    target->Release();
    return E_OUTOFMEMORY;
  }
  *ppv = static_cast<I*>(proxy);
  return S_OK;
}

// ---- Handing interface pointers over with a call ---------------------------------------

// An [in] interface argument, seen from the callee: a proxy when the caller's apartment
// owns the object. Constructed on the caller's thread.
template <class T>
class MarshalIn {
public:
  explicit MarshalIn(T* p) : m_p(p)
  {
    std::shared_ptr<CApartment> here = CApartment::Current();
    if (p && here && !IsAgile(p)) {
      void* wrapped = nullptr;
      if (SUCCEEDED(WrapForApartment(p, iid_v<T>, here, &wrapped)))
        m_p = m_owned = static_cast<T*>(wrapped);
    }
  }
  ~MarshalIn()
  {
    if (m_owned)
      m_owned->Release();
  }
  MarshalIn(const MarshalIn&) = delete;
  MarshalIn& operator=(const MarshalIn&) = delete;
  T* get() const { return m_p; }

private:
  T* m_p;
  T* m_owned = nullptr;
};

// An [in] VARIANT argument whose object (VT_DISPATCH / VT_UNKNOWN) is handed over likewise.
class MarshalInVariant {
public:
  explicit MarshalInVariant(const VARIANT& v);
  ~MarshalInVariant();
  MarshalInVariant(const MarshalInVariant&) = delete;
  MarshalInVariant& operator=(const MarshalInVariant&) = delete;
  VARIANT get() const { return m_value; }

private:
  VARIANT m_value;
  bool m_owned = false;
};


}  // namespace quarn::com
