// Smart interface pointers: CComPtr<T> holds one reference; CComQIPtr<T> also queries for T.
#pragma once

#include "Activation.h"

#include <memory>
#include <utility>

// A non-null p stands for one counted reference that this object must release. Code that writes p
// directly bypasses the counting and has to keep that rule itself.
template <class T>
class CComPtr {
public:
  T* p = nullptr;

  CComPtr() noexcept = default;
  CComPtr(std::nullptr_t) noexcept {}
  // Adds its own reference, so the caller still owns the one it had; use Attach to hand over a
  // reference instead.
  CComPtr(T* lp) noexcept : p(lp)
  {
    if (p)
      p->AddRef();
  }
  CComPtr(const CComPtr& other) noexcept : CComPtr(other.p) {}
  CComPtr(CComPtr&& other) noexcept : p(std::exchange(other.p, nullptr)) {}
  ~CComPtr() { Release(); }

  CComPtr& operator=(T* lp) noexcept
  {
    if (lp != p) {
      // The new reference is taken before the old one is dropped, because releasing the old object
      // may release the last other reference to lp.
      if (lp)
        lp->AddRef();
      T* old = std::exchange(p, lp);
      if (old)
        old->Release();
    }
    return *this;
  }
  CComPtr& operator=(const CComPtr& other) noexcept { return *this = other.p; }
  CComPtr& operator=(CComPtr&& other) noexcept
  {
    if (this != std::addressof(other)) {
      // The reference moves without a count change, and p already holds its new value when the old
      // object's Release runs.
      T* old = std::exchange(p, std::exchange(other.p, nullptr));
      if (old)
        old->Release();
    }
    return *this;
  }

  // The result is borrowed: no reference is added for the caller.
  operator T*() const noexcept { return p; }
  T& operator*() const noexcept { return *p; }
  T* operator->() const noexcept { return p; }
  // Address for an out parameter; the pointer must be empty.
  T** operator&() noexcept { return &p; }
  bool operator!() const noexcept { return p == nullptr; }

  void Release() noexcept
  {
    // p is cleared first, so code run by the object's destruction finds this pointer empty and
    // cannot release it twice.
    if (T* old = std::exchange(p, nullptr))
      old->Release();
  }
  // Takes over the caller's reference without AddRef.
  void Attach(T* lp) noexcept
  {
    T* old = std::exchange(p, lp);
    if (old)
      old->Release();
  }
  // The caller must release the returned pointer.
  T* Detach() noexcept { return std::exchange(p, nullptr); }
  HRESULT CopyTo(T** out) const noexcept
  {
    if (!out)
      return E_POINTER;
    *out = p;
    if (p)
      p->AddRef();
    return S_OK;
  }
  template <class Q>
  HRESULT QueryInterface(Q** out) const noexcept
  {
    if (!out)
      return E_POINTER;
    *out = nullptr;
    // An empty pointer gives E_POINTER too, with *out already null.
    if (!p)
      return E_POINTER;
    return p->QueryInterface(quarn::com::uuid_of<Q>(), reinterpret_cast<void**>(out));
  }
  // True when both pointers reach the same object (compared through IUnknown).
  bool IsEqualObject(IUnknown* other) const noexcept
  {
    if (!p && !other)
      return true;
    if (!p || !other)
      return false;
    // Interfaces of one object may have different addresses; COM guarantees a stable address only
    // for IUnknown. a and b release the queried references.
    CComPtr<IUnknown> a, b;
    p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a.p));
    other->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b.p));
    return a.p == b.p;
  }
  HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer = nullptr, DWORD context = CLSCTX_ALL) noexcept
  {
    // The call below overwrites p, so the old reference must go first; it is lost even if creation
    // fails.
    Release();
    return ::CoCreateInstance(clsid, outer, context, quarn::com::uuid_of<T>(), reinterpret_cast<void**>(&p));
  }
  HRESULT CoCreateInstance(LPCOLESTR progId, IUnknown* outer = nullptr, DWORD context = CLSCTX_ALL) noexcept
  {
    CLSID clsid;
    HRESULT hr = CLSIDFromProgID(progId, &clsid);
    // When the ProgID lookup fails, the pointer held so far is kept.
    return SUCCEEDED(hr) ? CoCreateInstance(clsid, outer, context) : hr;
  }
};

// Assigning a T* just adds a reference, while an IUnknown* is queried for T. The requires clauses
// drop the second form for T = IUnknown, where both would have the same signature.
template <class T>
class CComQIPtr : public CComPtr<T> {
public:
  CComQIPtr() noexcept = default;
  CComQIPtr(std::nullptr_t) noexcept {}
  CComQIPtr(T* lp) noexcept : CComPtr<T>(lp) {}
  CComQIPtr(const CComQIPtr& other) noexcept : CComPtr<T>(other.p) {}
  CComQIPtr(IUnknown* unk) noexcept requires(!std::is_same_v<T, IUnknown>)
  {
    // The HRESULT is not kept; an unsupported interface shows up as a null pointer.
    if (unk)
      unk->QueryInterface(quarn::com::uuid_of<T>(), reinterpret_cast<void**>(&this->p));
  }
  CComQIPtr& operator=(const CComQIPtr& other) noexcept
  {
    CComPtr<T>::operator=(other.p);
    return *this;
  }
  CComQIPtr& operator=(T* lp) noexcept
  {
    CComPtr<T>::operator=(lp);
    return *this;
  }
  CComQIPtr& operator=(IUnknown* unk) noexcept requires(!std::is_same_v<T, IUnknown>)
  {
    T* q = nullptr;
    if (unk)
      unk->QueryInterface(quarn::com::uuid_of<T>(), reinterpret_cast<void**>(&q));
    // The query already counted q, so Attach is used rather than assignment. It comes after the
    // query because the old pointer may be what keeps unk alive.
    this->Attach(q);
    return *this;
  }
};
