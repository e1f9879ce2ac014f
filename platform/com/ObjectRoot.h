// The root of every object: reference count, the object's one recursive lock, the
// interface map (QueryInterface by table) and the hooks FinalConstruct / FinalRelease.
//
//   class CThing : public CComObjectRootEx<CComMultiThreadModel>, public IThing {
//   public:
//     BEGIN_COM_MAP(CThing)
//       COM_INTERFACE_ENTRY(IThing)
//       COM_INTERFACE_ENTRY(IDispatch)
//     END_COM_MAP()
//   };
//   CComObject<CThing>* p; CComObject<CThing>::CreateInstance(&p);
//
// The lock is a critical section of the base layer, so a contended Lock() on an apartment
// thread keeps serving the thread's incoming calls.
#pragma once

#include "Interfaces.h"
#include "platform/base/Sync.h"

#include <atomic>
#include <type_traits>

namespace quarn::com {

// One row of an interface map: either a cast from the object to the interface (as
// IUnknown*), or a query function (aggregates, chains). iid == nullptr marks a query row
// consulted for every IID. The table ends with a row of nulls.
struct InterfaceEntry {
  const IID* iid;
  void* (*cast)(void* self);
  HRESULT (*query)(void* self, REFIID riid, void** ppv);
};

template <class I>
inline constexpr IID iid_v = uuid_of<I>();

// Looks riid up in the table; the first row answers IID_IUnknown. AddRefs what it returns.
// An agile object answers IID_IAgileObject with its identity when the table does not.
HRESULT InternalQueryInterface(void* self, const InterfaceEntry* entries, REFIID riid, void** ppv, bool agile = false);

}  // namespace quarn::com

// A recursive critical section owned by the object.
class CComCriticalSection {
public:
  CComCriticalSection() { InitializeCriticalSection(&m_sec); }
  ~CComCriticalSection() { DeleteCriticalSection(&m_sec); }
  CComCriticalSection(const CComCriticalSection&) = delete;
  CComCriticalSection& operator=(const CComCriticalSection&) = delete;
  void Lock() { EnterCriticalSection(&m_sec); }
  void Unlock() { LeaveCriticalSection(&m_sec); }
  CRITICAL_SECTION m_sec;
};
using CComAutoCriticalSection = CComCriticalSection;

// Threading models of CComObjectRootEx. Both use an atomic count and a real lock. An object
// of the multithreaded model is free-threaded: it answers IAgileObject, so the apartments
// hand it to any thread as it is, unless it is aggregated (its outer object decides). An
// object of the single-threaded model stays bound to the apartment that made it.
struct CComMultiThreadModel {};
struct CComSingleThreadModel {};
using CComObjectThreadModel = CComMultiThreadModel;

class CComObjectRootBase {
public:
  HRESULT FinalConstruct() { return S_OK; }
  void FinalRelease() {}
  // The creator holds a reference around FinalConstruct, so an AddRef/Release pair there
  // does not destroy the object.
  void InternalFinalConstructAddRef() { ++m_dwRef; }
  void InternalFinalConstructRelease() { --m_dwRef; }
  void SetVoid(void*) {}

  ULONG OuterAddRef() { return m_pOuterUnknown->AddRef(); }
  ULONG OuterRelease() { return m_pOuterUnknown->Release(); }
  HRESULT OuterQueryInterface(REFIID riid, void** ppv) { return m_pOuterUnknown->QueryInterface(riid, ppv); }

  std::atomic<LONG> m_dwRef{0};
  IUnknown* m_pOuterUnknown = nullptr;  // the controlling unknown when aggregated
};

template <class ThreadModel>
class CComObjectRootEx : public CComObjectRootBase {
public:
  using _ThreadModel = ThreadModel;
  static constexpr bool _kFreeThreaded = std::is_same_v<ThreadModel, CComMultiThreadModel>;

  ULONG InternalAddRef() { return static_cast<ULONG>(++m_dwRef); }
  ULONG InternalRelease() { return static_cast<ULONG>(--m_dwRef); }

  void Lock() { m_critsec.Lock(); }
  void Unlock() { m_critsec.Unlock(); }

  // Holds the object's lock for its lifetime: `ObjectLock lock(this);`
  class ObjectLock {
  public:
    explicit ObjectLock(CComObjectRootEx* object) : m_object(object) { m_object->Lock(); }
    ~ObjectLock() { m_object->Unlock(); }
    ObjectLock(const ObjectLock&) = delete;
    ObjectLock& operator=(const ObjectLock&) = delete;

  private:
    CComObjectRootEx* m_object;
  };

private:
  CComCriticalSection m_critsec;
};
using CComObjectRoot = CComObjectRootEx<CComObjectThreadModel>;

namespace quarn::com::detail {
// Whether the map's class answers IAgileObject by itself: an object root of the
// multithreaded model that is its own identity. A map of a class that is no object root (a
// base whose map another map chains to) leaves the answer to the object's own map.
template <class T>
bool IsAgileObject(const T* self)
{
  if constexpr (requires {
                  T::_kFreeThreaded;
                  self->m_pOuterUnknown;
                })
    return T::_kFreeThreaded && !self->m_pOuterUnknown;
  else
    return false;
}
}  // namespace quarn::com::detail

// ---- Interface map ------------------------------------------------------------------------
#define BEGIN_COM_MAP(x)                                                                    \
public:                                                                                     \
  using _ComMapClass = x;                                                                   \
  /* The object's identity (the first entry), without a reference. */                       \
  IUnknown* GetUnknown()                                                                    \
  {                                                                                         \
    return static_cast<IUnknown*>(_GetEntries()[0].cast(this));                             \
  }                                                                                         \
  HRESULT _InternalQueryInterface(REFIID riid, void** ppv)                                  \
  {                                                                                         \
    return ::quarn::com::InternalQueryInterface(this, _GetEntries(), riid, ppv,             \
                                                ::quarn::com::detail::IsAgileObject(this)); \
  }                                                                                         \
  static const ::quarn::com::InterfaceEntry* _GetEntries()                                  \
  {                                                                                         \
    static const ::quarn::com::InterfaceEntry _entries[] = {

// Entry for interface I, reached through base class `via` when I is inherited more than once.
#define COM_INTERFACE_ENTRY2(I, via)                                                                      \
  {&::quarn::com::iid_v<I>,                                                                               \
   [](void* self) -> void* {                                                                              \
     return static_cast<IUnknown*>(static_cast<I*>(static_cast<via*>(static_cast<_ComMapClass*>(self)))); \
   },                                                                                                     \
   nullptr},
#define COM_INTERFACE_ENTRY(I) COM_INTERFACE_ENTRY2(I, I)
// Entry answering an IID with interface I (e.g. an event interface that is I by layout).
#define COM_INTERFACE_ENTRY_IID(iidValue, I)                                                                      \
  {&(iidValue),                                                                                                   \
   [](void* self) -> void* { return static_cast<IUnknown*>(static_cast<I*>(static_cast<_ComMapClass*>(self))); }, \
   nullptr},
// Entry delegating an IID to an aggregated inner object held in member `punk`.
#define COM_INTERFACE_ENTRY_AGGREGATE(iidValue, punk)                         \
  {&(iidValue), nullptr, [](void* self, REFIID riid, void** ppv) -> HRESULT { \
     IUnknown* inner = static_cast<_ComMapClass*>(self)->punk;                \
     return inner ? inner->QueryInterface(riid, ppv) : E_NOINTERFACE;         \
   }},
// Delegates every IID not found so far to an aggregated inner object.
#define COM_INTERFACE_ENTRY_AGGREGATE_BLIND(punk)                         \
  {nullptr, nullptr, [](void* self, REFIID riid, void** ppv) -> HRESULT { \
     IUnknown* inner = static_cast<_ComMapClass*>(self)->punk;            \
     return inner ? inner->QueryInterface(riid, ppv) : E_NOINTERFACE;     \
   }},
// Continues with the interface map of a base class.
#define COM_INTERFACE_ENTRY_CHAIN(Base)                                                                     \
  {nullptr, nullptr, [](void* self, REFIID riid, void** ppv) -> HRESULT {                                   \
     return static_cast<Base*>(static_cast<_ComMapClass*>(self))->Base::_InternalQueryInterface(riid, ppv); \
   }},

#define END_COM_MAP()         \
  {                           \
    nullptr, nullptr, nullptr \
  }                           \
  }                           \
  ;                           \
  return _entries;            \
  }
