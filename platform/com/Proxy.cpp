/*
 * Lets an object that is bound to one apartment be used from outside it, by handing out proxies
 * that run each call through the object's home apartment. WrapForApartment decides: an agile
 * object, or one without a home, is queried directly, and anything else gets the proxy that
 * FactoryFor picks for the IID. CProxyCore keeps the real pointer in a stub obtained from the home
 * apartment and touches it only inside m_home->Call. The MarshalIn classes wrap object arguments
 * for the caller's apartment while they live; the MarshalOut functions replace returned pointers
 * in place.
 */
#include "Proxy.h"

#include "platform/com/TypeInfoTables.h"

namespace quarn::com {

namespace {

class CUnknownProxy final : public CProxyUnknown<IUnknown> {
public:
  using CProxyUnknown::CProxyUnknown;
};

// Serves IDispatch and every dispinterface (an event sink, a script function).
class CDispatchProxy final : public CProxyDispatch<IDispatch> {
public:
  using CProxyDispatch::CProxyDispatch;
};

class CEnumVARIANTProxy final : public CProxyUnknown<IEnumVARIANT> {
public:
  using CProxyUnknown::CProxyUnknown;
  HRESULT Next(ULONG count, VARIANT* items, ULONG* fetched) override
  {
    return Forward([&](IEnumVARIANT* t, const std::shared_ptr<CApartment>& home) {
      ULONG got = 0;
      HRESULT hr = t->Next(count, items, &got);
      if (fetched)
        *fetched = got;
      // S_FALSE counts as success: with count 10 and got 3, items 0 to 2 are marshalled and
      // S_FALSE is still returned. The test against count keeps an enumerator that reports too
      // many from driving the loop past the caller's array.
      for (ULONG i = 0; SUCCEEDED(hr) && i < got && i < count; ++i) {
        // An item that can't be wrapped becomes empty; the fetched count and the result of Next
        // stay as they were.
        HRESULT one = MarshalOutVariant(hr, &items[i], home);
        if (FAILED(one))
          VariantClear(&items[i]);
      }
      return hr;
    });
  }
  HRESULT Skip(ULONG count) override
  {
    return Forward([&](IEnumVARIANT* t, const std::shared_ptr<CApartment>&) { return t->Skip(count); });
  }
  HRESULT Reset() override
  {
    return Forward([&](IEnumVARIANT* t, const std::shared_ptr<CApartment>&) { return t->Reset(); });
  }
  HRESULT Clone(IEnumVARIANT** copy) override
  {
    return Forward([&](IEnumVARIANT* t, const std::shared_ptr<CApartment>& home) {
      return MarshalOut(t->Clone(copy), copy, home);
    });
  }
};

ProxyFactory FactoryFor(REFIID riid)
{
  if (riid == IID_IUnknown)
    return [](IUnknown* t, const std::shared_ptr<CApartment>& home, void** ppv) {
      return CreateProxy<CUnknownProxy>(t, home, ppv);
    };
  if (riid == IID_IDispatch)
    return [](IUnknown* t, const std::shared_ptr<CApartment>& home, void** ppv) {
      // The pointer was queried for the requested IID, so it already addresses that interface; the
      // step through void* only restores its type.
      return CreateProxy<CDispatchProxy>(static_cast<IDispatch*>(static_cast<void*>(t)), home, ppv);
    };
  if (riid == IID_IEnumVARIANT)
    return [](IUnknown* t, const std::shared_ptr<CApartment>& home, void** ppv) {
      return CreateProxy<CEnumVARIANTProxy>(static_cast<IEnumVARIANT*>(static_cast<void*>(t)), home, ppv);
    };
  const InterfaceInfo* info = FindInterfaceInfo(riid);
  if (!info)
    return nullptr;
  // An interface's own proxy takes precedence; the generic IDispatch proxy serves only
  // dispinterfaces that have none.
  if (info->makeProxy)
    return info->makeProxy;
  if (info->flags & kItfDispinterface)
    return FactoryFor(IID_IDispatch);
  return nullptr;
}

}  // namespace

bool IsAgile(IUnknown* object)
{
  void* p = nullptr;
  if (!object || FAILED(object->QueryInterface(IID_IAgileObject, &p)) || !p)
    return false;
  static_cast<IUnknown*>(p)->Release();
  return true;
}

HRESULT WrapForApartment(IUnknown* object, REFIID riid, const std::shared_ptr<CApartment>& home, void** ppv)
{
  if (!ppv)
    return E_POINTER;
  *ppv = nullptr;
  if (!object)
    return S_OK;
  // Proxies answer IID_IAgileObject themselves, so one passed in here is queried rather than
  // wrapped a second time.
  if (!home || IsAgile(object))
    return object->QueryInterface(riid, ppv);
  ProxyFactory factory = FactoryFor(riid);
  if (!factory)
    return E_NOINTERFACE;
  void* itf = nullptr;
  HRESULT hr = object->QueryInterface(riid, &itf);
  if (FAILED(hr))
    return hr;
  if (!itf)
    return E_NOINTERFACE;
  // The reference from QueryInterface goes to the factory, so it isn't released here.
  return factory(static_cast<IUnknown*>(itf), home, ppv);
}

// The current apartment is taken as the object's home, so call this on a thread of the apartment
// the object belongs to.
HRESULT MakeAgile(IUnknown* object, REFIID riid, void** ppv)
{
  return WrapForApartment(object, riid, CApartment::Current(), ppv);
}

// The initialiser of m_stub reads m_home, so m_home must be declared before it in the class.
CProxyCore::CProxyCore(IUnknown* target, std::shared_ptr<CApartment> home)
  : m_home(std::move(home)), m_stub(m_home->AddStub(target))
{
  // A closed apartment keeps no objects: the stub came back empty.
  if (!m_stub->target && target)
    target->Release();
}

CProxyCore::~CProxyCore() = default;

ULONG CProxyCore::CoreRelease()
{
  LONG left = --m_ref;
  if (left > 0)
    return static_cast<ULONG>(left);
  // The object is released on its own thread; an ended apartment has released it already.
  m_home->Call([this]() -> HRESULT {
    // Emptying the stub before Release means that code running during the release no longer finds
    // the pointer.
    if (IUnknown* target = std::exchange(m_stub->target, nullptr))
      target->Release();
    return S_OK;
  });
  m_home->RemoveStub(m_stub);
  delete this;
  return 0;
}

HRESULT CProxyCore::CoreQueryInterface(REFIID riid, void** ppv, IUnknown* self, const IID* const* own,
                                       std::size_t ownCount)
{
  if (!ppv)
    return E_POINTER;
  *ppv = nullptr;
  bool mine = riid == IID_IUnknown || riid == IID_IAgileObject;
  for (std::size_t i = 0; i < ownCount && !mine; ++i)
    mine = riid == *own[i];
  // Base interfaces are followed from own[0] alone, so the most derived interface has to come
  // first in the list.
  if (!mine && ownCount > 0)
    for (const InterfaceInfo* info = FindInterfaceInfo(*own[0]); info && !mine; info = info->base)
      mine = riid == *info->iid;
  if (mine) {
    CoreAddRef();
    *ppv = self;
    return S_OK;
  }
  // Another interface of the object: ask it on its thread, hand the answer over.
  return m_home->Call([&]() -> HRESULT {
    if (!m_stub->target)
      return RPC_E_DISCONNECTED;
    void* itf = nullptr;
    HRESULT hr = m_stub->target->QueryInterface(riid, &itf);
    if (FAILED(hr) || !itf)
      return FAILED(hr) ? hr : E_NOINTERFACE;
    // The wrapper takes its own reference, hence the Release of itf whether or not wrapping
    // succeeded.
    hr = WrapForApartment(static_cast<IUnknown*>(itf), riid, m_home, ppv);
    static_cast<IUnknown*>(itf)->Release();
    return hr;
  });
}

MarshalInParams::MarshalInParams(DISPPARAMS* params) : m_params(params)
{
  if (!params || params->cArgs == 0 || !params->rgvarg)
    return;
  std::shared_ptr<CApartment> here = CApartment::Current();
  if (!here)
    return;
  for (UINT i = 0; i < params->cArgs; ++i) {
    const VARIANTARG& a = params->rgvarg[i];
    if ((a.vt != VT_DISPATCH && a.vt != VT_UNKNOWN) || !a.punkVal || IsAgile(a.punkVal))
      continue;
    // The array is copied only when the first argument needing a proxy turns up; otherwise
    // m_params keeps pointing at the caller's. For an integer and a non-agile object, both are
    // copied, but only the second is replaced and marked owned.
    if (!m_args) {
      m_args.reset(new VARIANTARG[params->cArgs]);
      m_owned.reset(new bool[params->cArgs]());
      // These are shallow copies: strings and unwrapped pointers still belong to the caller, so
      // the destructor releases only the entries marked in m_owned.
      for (UINT k = 0; k < params->cArgs; ++k)
        m_args[k] = params->rgvarg[k];
      m_copy = *params;
      m_copy.rgvarg = m_args.get();
      m_params = &m_copy;
    }
    void* wrapped = nullptr;
    if (SUCCEEDED(WrapForApartment(a.punkVal, a.vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, here, &wrapped))) {
      m_args[i].punkVal = static_cast<IUnknown*>(wrapped);
      m_owned[i] = true;
    }
  }
}

MarshalInParams::~MarshalInParams()
{
  if (!m_args)
    return;
  for (UINT i = 0; i < m_copy.cArgs; ++i)
    if (m_owned[i] && m_args[i].punkVal)
      m_args[i].punkVal->Release();
}

MarshalInVariant::MarshalInVariant(const VARIANT& v) : m_value(v)
{
  if ((v.vt != VT_DISPATCH && v.vt != VT_UNKNOWN) || !v.punkVal)
    return;
  std::shared_ptr<CApartment> here = CApartment::Current();
  if (!here || IsAgile(v.punkVal))
    return;
  void* wrapped = nullptr;
  if (SUCCEEDED(WrapForApartment(v.punkVal, v.vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, here, &wrapped))) {
    m_value.punkVal = static_cast<IUnknown*>(wrapped);
    m_owned = true;
  }
}

MarshalInVariant::~MarshalInVariant()
{
  if (m_owned && m_value.punkVal)
    m_value.punkVal->Release();
}

// Consumes the reference in *pp and leaves a proxy's in its place, or null if wrapping fails. On
// success the original hr is returned, so S_FALSE survives.
HRESULT MarshalOutUnknown(HRESULT hr, IUnknown** pp, REFIID riid, const std::shared_ptr<CApartment>& home)
{
  if (FAILED(hr) || !pp || !*pp || !home || IsAgile(*pp))
    return hr;
  void* wrapped = nullptr;
  HRESULT wrap = WrapForApartment(*pp, riid, home, &wrapped);
  (*pp)->Release();
  *pp = static_cast<IUnknown*>(wrapped);
  return FAILED(wrap) ? wrap : hr;
}

HRESULT MarshalOutVariant(HRESULT hr, VARIANT* v, const std::shared_ptr<CApartment>& home)
{
  if (FAILED(hr) || !v)
    return hr;
  if (v->vt == VT_DISPATCH || v->vt == VT_UNKNOWN) {
    hr = MarshalOutUnknown(hr, &v->punkVal, v->vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, home);
    // The pointer is null after a failed wrap, so the type is reset to match.
    if (FAILED(hr))
      v->vt = VT_EMPTY;
  }
  return hr;
}

}  // namespace quarn::com
