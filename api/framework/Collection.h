// CCollection: the API's one collection type (coclass Collection, apartment-threaded). An
// ordered map from key to item, both VARIANTs held as the collection's own copies; Add gives
// integer keys 0, 1, ...; one cursor for FirstItem ... PreviousItem; enumerators that walk
// the live map by key and stay valid while it changes.
//
// Keys are ordered by a strict weak ordering over every mix of types: empty, null,
// numbers (by value, whatever their variant type), strings (by the user's locale,
// case-sensitively), then every other type by its variant type and value.
#pragma once

#include "QuarnAPI.h"
#include "QuarnAPIModule.h"

#include "platform/com/Com.h"
#include "platform/com/DispatchImpl.h"
#include "platform/com/ObjectSafety.h"

#include <map>

class CCollection
  : public CComObjectRootEx<CComSingleThreadModel>,
    public CComCoClass<CCollection, &CLSID_Collection>,
    public IDispatchImpl<ICollection, &IID_ICollection, &LIBID_QuarnAPILib>,
    public ISupportErrorInfoImpl<&IID_ICollection>,
    public IObjectSafetyImpl<CCollection, INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA> {
public:
  DECLARE_QUARNAPI_REGISTRY(Collection)

  BEGIN_COM_MAP(CCollection)
    COM_INTERFACE_ENTRY(ICollection)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    COM_INTERFACE_ENTRY(IObjectSafety)
  END_COM_MAP()

  // The key order: true when a comes before b.
  struct VARIANTLess {
    using is_transparent = void;
    bool operator()(const VARIANT& a, const VARIANT& b) const;
  };
  // Three-way comparison of the same order: -1, 0 or 1.
  static int CompareKeys(const VARIANT& a, const VARIANT& b);

  using Map = std::map<CComVariant, CComVariant, VARIANTLess>;

  // ICollection
  HRESULT Add(VARIANT Item) override;
  HRESULT Insert(VARIANT Index, VARIANT Item) override;
  HRESULT Remove(VARIANT Index) override;
  HRESULT get__NewEnum(IUnknown** ppintfUnknown) override;
  HRESULT get_Count(LONG* plCount) override;
  HRESULT Item(VARIANT Index, VARIANT* pvtItem) override;
  HRESULT Clear() override;
  HRESULT get_FirstItem(VARIANT* pvtItem) override;
  HRESULT get_NextItem(VARIANT* pvtItem) override;
  HRESULT get_CurrentItem(VARIANT* pvtItem) override;
  HRESULT get_CurrentIndex(VARIANT* pvtItem) override;
  HRESULT get_LastItem(VARIANT* pvtItem) override;
  HRESULT get_PreviousItem(VARIANT* pvtItem) override;
  HRESULT Merge(ICollection* pintfCollection) override;
  HRESULT Sort(VARIANT_BOOL fAscending, VARIANT vtDispID, ICollection** ppintfSortedCollection) override;

  // The first entry whose key comes after `key` (the enumerators' step).
  Map::const_iterator After(const VARIANT& key) const { return m_map.upper_bound(key); }
  Map::const_iterator Begin() const { return m_map.begin(); }
  Map::const_iterator End() const { return m_map.end(); }

private:
  // Stores a copy of `from` into a cleared result VARIANT.
  static HRESULT CopyOut(VARIANT* to, const VARIANT& from);

  Map m_map;
  LONG m_lNextKey = 0;
  Map::iterator m_cursor = m_map.end();
};

// A new empty collection into `collection`, which it replaces; on failure `collection` is kept.
HRESULT NewCollection(CComPtr<ICollection>& collection);
