// Links upward that never dangle. An owner object (a reader network, a reader) carries a
// CLinkAnchorImpl; the objects below it keep a CUpwardLink to it instead of a bare pointer.
// The link holds no reference (ownership runs downward), yet Get() hands out a counted
// reference only while the owner lives: once the owner's count has reached 0 the link
// answers null, so a child reports an error instead of touching freed memory.
//
//   class CReaderNetwork : ..., public CLinkAnchorImpl<CReaderNetwork> {
//     BEGIN_COM_MAP(CReaderNetwork) ... COM_INTERFACE_ENTRY(_ILinkAnchor) END_COM_MAP()
//   };
#pragma once

#include "platform/com/Com.h"

#include <atomic>
#include <memory>
#include <mutex>

// The shared state of an owner: its identity and reference count, until it goes.
class CLinkAnchorState {
public:
  // A counted reference to the owner's interface riid, or null once the owner is going.
  HRESULT Lock(REFIID riid, void** ppv);
  void Bind(IUnknown* owner, std::atomic<LONG>* refCount);
  void Revoke();

private:
  std::mutex m_mutex;
  IUnknown* m_owner = nullptr;
  std::atomic<LONG>* m_refCount = nullptr;  // null: an aggregated owner, alive until revoked
  bool m_revoked = false;
};

// Internal, in-process only: hands out the owner's link state.
struct _ILinkAnchor : IUnknown {
  virtual std::shared_ptr<CLinkAnchorState> GetLinkAnchorState() = 0;
};
QUARN_COM_INTERFACE_ID(_ILinkAnchor, "7d3f0c52-5a1e-4b7c-9f26-3e8d41a6b0c4")

template <class T>
class CLinkAnchorImpl : public _ILinkAnchor {
public:
  CLinkAnchorImpl() : m_state(std::make_shared<CLinkAnchorState>()) {}
  virtual ~CLinkAnchorImpl() { m_state->Revoke(); }

  std::shared_ptr<CLinkAnchorState> GetLinkAnchorState() override
  {
    if (!m_bound.exchange(true)) {
      T* object = static_cast<T*>(this);
      // An aggregated object lives as long as its outer object: no count of its own.
      m_state->Bind(object->GetUnknown(), object->m_pOuterUnknown ? nullptr : &object->m_dwRef);
    }
    return m_state;
  }
  // Cuts every link to this object at once (for an owner that detaches before it goes).
  void RevokeLinks() { m_state->Revoke(); }

private:
  std::shared_ptr<CLinkAnchorState> m_state;
  std::atomic<bool> m_bound{false};
};

// A link from a child to one interface of its owner.
template <class I>
class CUpwardLink {
public:
  // Keeps the pointer without a reference, guarded by the owner's anchor when it has one.
  void Set(I* target)
  {
    std::shared_ptr<CLinkAnchorState> state;
    if (target) {
      CComPtr<_ILinkAnchor> anchor;
      if (SUCCEEDED(target->QueryInterface(quarn::com::uuid_of<_ILinkAnchor>(), reinterpret_cast<void**>(&anchor))) &&
          anchor)
        state = anchor->GetLinkAnchorState();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_target = target;
    m_state = std::move(state);
  }
  // A counted reference to the owner's interface; null when unbound or the owner is gone.
  CComPtr<I> Get() const
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    CComPtr<I> result;
    if (!m_target)
      return result;
    if (!m_state) {
      result = m_target;  // an owner without an anchor: valid while it lives, as bound
      return result;
    }
    IUnknown* unknown = nullptr;
    if (SUCCEEDED(m_state->Lock(IID_IUnknown, reinterpret_cast<void**>(&unknown))) && unknown) {
      result = m_target;  // the owner is held alive by `unknown` while this reference is taken
      unknown->Release();
    }
    return result;
  }
  // The bare pointer as bound (compare only, never call).
  I* Raw() const
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_target;
  }

private:
  mutable std::mutex m_mutex;
  I* m_target = nullptr;
  std::shared_ptr<CLinkAnchorState> m_state;
};
