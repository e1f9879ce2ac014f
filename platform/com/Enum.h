// Enumerators over a snapshot of items (CComEnum): IEnumVARIANT for collections,
// IEnumConnections and IEnumConnectionPoints for connection points.
//
//   CComObject<CComEnum<IEnumVARIANT, &IID_IEnumVARIANT, VARIANT, _Copy<VARIANT>>>* e;
//   CComObject<...>::CreateInstance(&e); e->Init(items.data(), items.data() + items.size());
//
// Init copies the items; clones share the snapshot and keep their own position.
#pragma once

#include "ComPtr.h"
#include "Object.h"

#include <memory>
#include <vector>

// Copy policies: init, copy (deep), destroy.
template <class T>
struct _Copy;

template <>
struct _Copy<VARIANT> {
  static void init(VARIANT* p) { VariantInit(p); }
  static HRESULT copy(VARIANT* to, const VARIANT* from)
  {
    // VariantCopy clears its target first, and the target may be uninitialised memory such as the
    // caller's array in Next.
    VariantInit(to);
    return VariantCopy(to, from);
  }
  static void destroy(VARIANT* p) { VariantClear(p); }
};

// Each copy holds its own reference to pUnk, which destroy gives back; a null pUnk is allowed.
template <>
struct _Copy<CONNECTDATA> {
  static void init(CONNECTDATA* p) { *p = CONNECTDATA{nullptr, 0}; }
  static HRESULT copy(CONNECTDATA* to, const CONNECTDATA* from)
  {
    *to = *from;
    if (to->pUnk)
      to->pUnk->AddRef();
    return S_OK;
  }
  static void destroy(CONNECTDATA* p)
  {
    if (p->pUnk)
      p->pUnk->Release();
    p->pUnk = nullptr;
  }
};

// Copies the pointer and adds a reference, so source and copy are released independently.
template <class I>
struct _CopyInterface {
  static void init(I** p) { *p = nullptr; }
  static HRESULT copy(I** to, I* const* from)
  {
    *to = *from;
    if (*to)
      (*to)->AddRef();
    return S_OK;
  }
  static void destroy(I** p)
  {
    if (*p)
      (*p)->Release();
    *p = nullptr;
  }
};

// The vector and assignments move T as plain bits; ownership is left to Copy. Each stored item is
// one copy that Items destroys, and each item returned by Next is another that the caller must
// release.
template <class Base, const IID* piid, class T, class Copy>
class CComEnum : public Base, public CComObjectRootEx<CComMultiThreadModel> {
public:
  using _CComEnum = CComEnum<Base, piid, T, Copy>;
  BEGIN_COM_MAP(_CComEnum)
    COM_INTERFACE_ENTRY_IID(*piid, Base)
  END_COM_MAP()

  // Takes a copy of [begin, end).
  HRESULT Init(const T* begin, const T* end)
  {
    auto items = std::shared_ptr<Items>(new (std::nothrow) Items());
    if (!items)
      return E_OUTOFMEMORY;
    // Reserving up front means push_back never has to grow the vector, so a fresh copy cannot be
    // lost to a failed allocation.
    items->v.reserve(static_cast<std::size_t>(end - begin));
    for (const T* it = begin; it != end; ++it) {
      T copy;
      HRESULT hr = Copy::copy(&copy, it);
      if (FAILED(hr))
        return hr;
      items->v.push_back(copy);
    }
    // Reached only when every item was copied; a failed copy leaves the previous snapshot and
    // position in place.
    ObjectLock lock(this);
    m_items = std::move(items);
    m_pos = 0;
    return S_OK;
  }

  HRESULT Next(ULONG count, T* out, ULONG* fetched) override
  {
    if (fetched)
      *fetched = 0;
    // fetched may be null only for a count of 0 or 1. A count of 0 succeeds even without out.
    if (!out || (count > 1 && !fetched))
      return count == 0 ? S_OK : E_POINTER;
    ObjectLock lock(this);
    if (!m_items)
      return E_FAIL;
    ULONG done = 0;
    while (done < count && m_pos < m_items->v.size()) {
      HRESULT hr = Copy::copy(&out[done], &m_items->v[m_pos]);
      if (FAILED(hr)) {
        for (ULONG i = 0; i < done; ++i)
          Copy::destroy(&out[i]);
        return hr;
      }
      ++done;
      ++m_pos;
    }
    if (fetched)
      *fetched = done;
    return done == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override
  {
    ObjectLock lock(this);
    std::size_t size = m_items ? m_items->v.size() : 0;
    // Comparing with what is left avoids overflow in m_pos + count. With 5 items at position 3,
    // Skip(2) returns S_OK and Skip(3) S_FALSE, both ending at 5.
    std::size_t left = size - m_pos;
    if (count > left) {
      m_pos = size;
      return S_FALSE;
    }
    m_pos += count;
    return S_OK;
  }
  HRESULT Reset() override
  {
    ObjectLock lock(this);
    m_pos = 0;
    return S_OK;
  }
  HRESULT Clone(Base** copy) override
  {
    if (!copy)
      return E_POINTER;
    *copy = nullptr;
    CComObject<_CComEnum>* e = nullptr;
    HRESULT hr = CComObject<_CComEnum>::CreateInstance(&e);
    if (FAILED(hr))
      return hr;
    {
      // Reads snapshot and position as a matching pair. The clone needs no lock, as no one else
      // has its pointer yet.
      ObjectLock lock(this);
      e->m_items = m_items;
      e->m_pos = m_pos;
    }
    e->AddRef();
    *copy = e;
    return S_OK;
  }

private:
  // The vector is not changed once Init has stored it, so clones can read it under their separate
  // locks. The last enumerator to let go destroys the items.
  struct Items {
    std::vector<T> v;
    ~Items()
    {
      for (T& item : v)
        Copy::destroy(&item);
    }
  };
  std::shared_ptr<Items> m_items;
  std::size_t m_pos = 0;
};

using CComEnumVARIANT = CComEnum<IEnumVARIANT, &IID_IEnumVARIANT, VARIANT, _Copy<VARIANT>>;
using CComEnumConnections = CComEnum<IEnumConnections, &IID_IEnumConnections, CONNECTDATA, _Copy<CONNECTDATA>>;
using CComEnumConnectionPoints =
    CComEnum<IEnumConnectionPoints, &IID_IEnumConnectionPoints, IConnectionPoint*, _CopyInterface<IConnectionPoint>>;

namespace quarn::com {
// Creates an IEnumVARIANT over a copy of the values.
HRESULT CreateEnumVARIANT(const VARIANT* begin, const VARIANT* end, IEnumVARIANT** out);
}  // namespace quarn::com
