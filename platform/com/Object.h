// Concrete objects over a class T derived from CComObjectRootEx with an interface map:
//   CComObject<T>          a stand-alone object (not aggregatable)
//   CComContainedObject<T> T's IUnknown delegating to the outer unknown
//   CComAggObject<T>       an aggregated object: its own non-delegating IUnknown holds a T
//                          whose IUnknown delegates to the outer object
//   CComPolyObject<T>      either, decided at creation by the outer unknown
// Each live object locks the module (_pAtlModule) so DllCanUnloadNow answers S_FALSE.
//
// A loaded module and the program that loads it may both hold code of the same class (the
// program exports its symbols, so the module's references to same-named template code bind
// to the program's copy, vtables included). Everything that decides which module an object
// belongs to is therefore module-local: the creators and the constructors, which count the
// object in their own module and record how to uncount it, so the destructor - whichever
// copy of it runs - returns the count to the module that made the object.
#pragma once

#include "Module.h"
#include "ObjectRoot.h"

#include <new>
#include <type_traits>

namespace quarn::com::detail {
QUARN_COM_MODULE_LOCAL inline void ModuleObjectDestroyed()
{
  if (_pAtlModule)
    _pAtlModule->ObjectDestroyed();
}
// Counts a new object in the calling code's module; answers the function that uncounts it.
using ModuleObjectRelease = void (*)();
QUARN_COM_MODULE_LOCAL inline ModuleObjectRelease ModuleObjectCreated()
{
  if (_pAtlModule)
    _pAtlModule->ObjectCreated();
  return &ModuleObjectDestroyed;
}
}  // namespace quarn::com::detail

template <class Base>
class CComObject : public Base {
public:
  using _BaseClass = Base;

  QUARN_COM_MODULE_LOCAL CComObject(void* = nullptr) : m_moduleRelease(quarn::com::detail::ModuleObjectCreated()) {}
  virtual ~CComObject()
  {
    this->m_dwRef = -(1 << 30);  // an AddRef/Release pair in FinalRelease must not delete again
    this->FinalRelease();
    m_moduleRelease();
  }

  ULONG AddRef() override { return this->InternalAddRef(); }
  ULONG Release() override
  {
    ULONG count = this->InternalRelease();
    if (count == 0)
      delete this;
    return count;
  }
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return this->_InternalQueryInterface(riid, ppv); }
  template <class Q>
  HRESULT QueryInterface(Q** pp)
  {
    return QueryInterface(quarn::com::uuid_of<Q>(), reinterpret_cast<void**>(pp));
  }

  // Creates an object with a reference count of 0 after FinalConstruct succeeded.
  QUARN_COM_MODULE_LOCAL static HRESULT CreateInstance(CComObject<Base>** pp)
  {
    if (!pp)
      return E_POINTER;
    *pp = nullptr;
    auto* p = new (std::nothrow) CComObject<Base>();
    if (!p)
      return E_OUTOFMEMORY;
    p->InternalFinalConstructAddRef();
    HRESULT hr = p->FinalConstruct();
    p->InternalFinalConstructRelease();
    if (FAILED(hr)) {
      delete p;
      return hr;
    }
    *pp = p;
    return S_OK;
  }

private:
  quarn::com::detail::ModuleObjectRelease m_moduleRelease;
};

// As CComObject, but not counted by the module (class objects held by the module itself).
template <class Base>
class CComObjectNoLock : public Base {
public:
  CComObjectNoLock(void* = nullptr) {}
  virtual ~CComObjectNoLock()
  {
    this->m_dwRef = -(1 << 30);
    this->FinalRelease();
  }
  ULONG AddRef() override { return this->InternalAddRef(); }
  ULONG Release() override
  {
    ULONG count = this->InternalRelease();
    if (count == 0)
      delete this;
    return count;
  }
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return this->_InternalQueryInterface(riid, ppv); }
  static HRESULT CreateInstance(CComObjectNoLock<Base>** pp)
  {
    if (!pp)
      return E_POINTER;
    *pp = nullptr;
    auto* p = new (std::nothrow) CComObjectNoLock<Base>();
    if (!p)
      return E_OUTOFMEMORY;
    p->InternalFinalConstructAddRef();
    HRESULT hr = p->FinalConstruct();
    p->InternalFinalConstructRelease();
    if (FAILED(hr)) {
      delete p;
      return hr;
    }
    *pp = p;
    return S_OK;
  }
};

// T's IUnknown delegating to the controlling unknown.
template <class Base>
class CComContainedObject : public Base {
public:
  using _BaseClass = Base;

  explicit CComContainedObject(void* outer) { this->m_pOuterUnknown = static_cast<IUnknown*>(outer); }

  ULONG AddRef() override { return this->OuterAddRef(); }
  ULONG Release() override { return this->OuterRelease(); }
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return this->OuterQueryInterface(riid, ppv); }
  template <class Q>
  HRESULT QueryInterface(Q** pp)
  {
    return QueryInterface(quarn::com::uuid_of<Q>(), reinterpret_cast<void**>(pp));
  }
  IUnknown* GetControllingUnknown() { return this->m_pOuterUnknown; }
};

namespace quarn::com::detail {
// The non-delegating unknown shared by CComAggObject and CComPolyObject.
template <class Base>
class AggregateUnknown : public IUnknown, public CComObjectRootEx<CComMultiThreadModel> {
public:
  QUARN_COM_MODULE_LOCAL explicit AggregateUnknown(void* outer)
    : m_contained(outer), m_moduleRelease(ModuleObjectCreated())
  {
  }
  virtual ~AggregateUnknown() { m_moduleRelease(); }

  HRESULT FinalConstruct()
  {
    CComObjectRootEx<CComMultiThreadModel>::FinalConstruct();
    return m_contained.FinalConstruct();
  }
  void FinalRelease()
  {
    CComObjectRootEx<CComMultiThreadModel>::FinalRelease();
    m_contained.FinalRelease();
  }
  ULONG AddRef() override { return InternalAddRef(); }
  ULONG Release() override
  {
    ULONG count = InternalRelease();
    if (count == 0) {
      m_dwRef = -(1 << 30);
      FinalRelease();
      delete this;
    }
    return count;
  }
  HRESULT QueryInterface(REFIID riid, void** ppv) override
  {
    if (!ppv)
      return E_POINTER;
    *ppv = nullptr;
    // Made without an outer object (a poly object on its own), it is its own identity and
    // answers IAgileObject as a stand-alone object of its model would.
    const bool own = m_contained.m_pOuterUnknown == static_cast<IUnknown*>(this);
    if (IsEqualIID(riid, IID_IUnknown) || (own && Base::_kFreeThreaded && IsEqualIID(riid, IID_IAgileObject))) {
      *ppv = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    return m_contained._InternalQueryInterface(riid, ppv);
  }

  CComContainedObject<Base> m_contained;

private:
  ModuleObjectRelease m_moduleRelease;
};

template <class Aggregate>
QUARN_COM_MODULE_LOCAL HRESULT CreateAggregate(void* outer, Aggregate** pp)
{
  if (!pp)
    return E_POINTER;
  *pp = nullptr;
  auto* p = new (std::nothrow) Aggregate(outer);
  if (!p)
    return E_OUTOFMEMORY;
  p->InternalFinalConstructAddRef();
  HRESULT hr = p->FinalConstruct();
  p->InternalFinalConstructRelease();
  if (FAILED(hr)) {
    delete p;
    return hr;
  }
  *pp = p;
  return S_OK;
}
}  // namespace quarn::com::detail

// An object aggregated into the outer unknown `outer` (must not be null).
template <class Base>
class CComAggObject : public quarn::com::detail::AggregateUnknown<Base> {
public:
  QUARN_COM_MODULE_LOCAL explicit CComAggObject(void* outer) : quarn::com::detail::AggregateUnknown<Base>(outer) {}
  QUARN_COM_MODULE_LOCAL static HRESULT CreateInstance(IUnknown* outer, CComAggObject<Base>** pp)
  {
    if (!outer)
      return E_INVALIDARG;
    return quarn::com::detail::CreateAggregate(outer, pp);
  }
};

// Aggregated when created with an outer unknown, stand-alone (its own identity) otherwise.
template <class Base>
class CComPolyObject : public quarn::com::detail::AggregateUnknown<Base> {
public:
  QUARN_COM_MODULE_LOCAL explicit CComPolyObject(void* outer) : quarn::com::detail::AggregateUnknown<Base>(outer)
  {
    if (!outer)
      this->m_contained.m_pOuterUnknown = static_cast<IUnknown*>(this);
  }
  QUARN_COM_MODULE_LOCAL static HRESULT CreateInstance(IUnknown* outer, CComPolyObject<Base>** pp)
  {
    return quarn::com::detail::CreateAggregate(outer, pp);
  }
};

// ---- Creators: (outer, riid, ppv) functions used by class factories and object maps -----------
template <class T>
class CComCreator {
public:
  QUARN_COM_MODULE_LOCAL static HRESULT CreateInstance(void* outer, REFIID riid, void** ppv)
  {
    if (!ppv)
      return E_POINTER;
    *ppv = nullptr;
    T* p = nullptr;
    HRESULT hr;
    if constexpr (requires { T::CreateInstance(static_cast<IUnknown*>(nullptr), static_cast<T**>(nullptr)); })
      hr = T::CreateInstance(static_cast<IUnknown*>(outer), &p);
    else
      hr = T::CreateInstance(&p);
    if (FAILED(hr))
      return hr;
    p->SetVoid(outer);
    p->AddRef();
    hr = p->QueryInterface(riid, ppv);
    p->Release();
    return hr;
  }
};

class CComFailCreator {
public:
  static HRESULT CreateInstance(void*, REFIID, void** ppv)
  {
    if (ppv)
      *ppv = nullptr;
    return CLASS_E_NOAGGREGATION;
  }
};

// Chooses by outer unknown: null -> Creator1, else Creator2.
template <class Creator1, class Creator2>
class CComCreator2 {
public:
  QUARN_COM_MODULE_LOCAL static HRESULT CreateInstance(void* outer, REFIID riid, void** ppv)
  {
    return outer ? Creator2::CreateInstance(outer, riid, ppv) : Creator1::CreateInstance(outer, riid, ppv);
  }
};

// Declarations inside a class deriving from CComCoClass:
#define DECLARE_NOT_AGGREGATABLE(x) \
public:                             \
  using _CreatorClass = CComCreator2<CComCreator<CComObject<x>>, CComFailCreator>;
#define DECLARE_AGGREGATABLE(x) \
public:                         \
  using _CreatorClass = CComCreator2<CComCreator<CComObject<x>>, CComCreator<CComAggObject<x>>>;
#define DECLARE_ONLY_AGGREGATABLE(x) \
public:                              \
  using _CreatorClass = CComCreator2<CComFailCreator, CComCreator<CComAggObject<x>>>;
#define DECLARE_POLY_AGGREGATABLE(x) \
public:                              \
  using _CreatorClass = CComCreator<CComPolyObject<x>>;
// The class's registrar script, applied with the module's replacements.
#define DECLARE_REGISTRY_SCRIPT(script)                                                            \
  static HRESULT UpdateRegistry(BOOL doRegister)                                                   \
  {                                                                                                \
    return _pAtlModule ? _pAtlModule->UpdateRegistryFromScript(script, doRegister) : E_UNEXPECTED; \
  }
#define DECLARE_NO_REGISTRY()         \
  static HRESULT UpdateRegistry(BOOL) \
  {                                   \
    return S_OK;                      \
  }
