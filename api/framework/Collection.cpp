/*
 * Holds copied VARIANT items in a map sorted by VARIANT keys, and lets callers add, look up, walk,
 * merge and sort them. CompareKeys decides both the map's order and the order of sorted results,
 * so a change to it shifts lookups, walks and sorting together. The cursor calls, from FirstItem
 * to PreviousItem, share one position with Remove, while an enumerator keeps its own position as a
 * key. Reads clear the caller's result first and answer S_FALSE when there is nothing to give.
 * Merge and Sort store through Add, so the items they place get fresh integer keys.
 */
#include "Collection.h"

#include "platform/com/OleAuto.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// The rank of a key's kind: the order between keys of different kinds.
int KindOf(VARTYPE vt)
{
  // CompareKeys switches on these ranks, so the two must change together. VT_BOOL is not ranked
  // with the numbers: it falls to 4, beside objects and error codes.
  switch (vt) {
  case VT_EMPTY:
    return 0;
  case VT_NULL:
    return 1;
  case VT_I1:
  case VT_I2:
  case VT_I4:
  case VT_I8:
  case VT_INT:
  case VT_UI1:
  case VT_UI2:
  case VT_UI4:
  case VT_UI8:
  case VT_UINT:
  case VT_R4:
  case VT_R8:
  case VT_CY:
  case VT_DECIMAL:
  case VT_DATE:
    return 2;
  case VT_BSTR:
    return 3;
  default:
    return 4;
  }
}

int Sign(long long value)
{
  return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

// Two numbers by value; a NaN comes before every other number.
int CompareNumbers(const VARIANT& a, const VARIANT& b)
{
  long double x = quarn::com::NumberOf(a);
  long double y = quarn::com::NumberOf(b);
  bool xnan = std::isnan(x);
  bool ynan = std::isnan(y);
  // A plain < is false both ways for a NaN, which would make it equal to 1 and to 2 while those
  // differ, and so break the map's ordering.
  if (xnan || ynan)
    return xnan == ynan ? 0 : (xnan ? -1 : 1);
  return x < y ? -1 : (y < x ? 1 : 0);
}

int CompareStrings(const VARIANT& a, const VARIANT& b)
{
  // Shallow copies, because VarCmp takes non-const pointers. The strings still belong to a and b,
  // so these must not be cleared.
  VARIANT left = a;
  VARIANT right = b;
  HRESULT hr = VarCmp(&left, &right, LOCALE_USER_DEFAULT, 0);
  if (hr == VARCMP_LT)
    return -1;
  if (hr == VARCMP_GT)
    return 1;
  if (hr == VARCMP_EQ)
    return 0;
  // Reached when VarCmp gives no order, for instance on an error; comparing the characters
  // directly still yields a definite answer.
  return Sign(quarn::com::BstrView(a.bstrVal).compare(quarn::com::BstrView(b.bstrVal)));
}

// Keys of any other type: by variant type, then by value (objects by identity).
int CompareOthers(const VARIANT& a, const VARIANT& b)
{
  // Once the types are equal, the cases below can read the same union member from both sides.
  if (a.vt != b.vt)
    return Sign(static_cast<long long>(a.vt) - static_cast<long long>(b.vt));
  switch (a.vt) {
  case VT_BOOL:
    // Any nonzero boolVal counts as true, so -1 and 1 are the same key, and false comes before
    // true.
    return Sign(static_cast<long long>(a.boolVal != 0) - static_cast<long long>(b.boolVal != 0));
  case VT_ERROR:
    // The subtraction is done in 64 bits, since the difference of two 32-bit codes of opposite
    // sign can overflow 32 bits.
    return Sign(static_cast<long long>(a.scode) - static_cast<long long>(b.scode));
  case VT_DISPATCH:
  case VT_UNKNOWN: {
    // COM promises a stable pointer per object only for IUnknown, so two interfaces of one object
    // are compared through it. A null object leaves its pointer null.
    CComPtr<IUnknown> x, y;
    if (a.punkVal)
      a.punkVal->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&x));
    if (b.punkVal)
      b.punkVal->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&y));
    std::less<IUnknown*> less;
    return less(x.p, y.p) ? -1 : (less(y.p, x.p) ? 1 : 0);
  }
  default: {
    // The raw value is compared, so two arrays with equal elements but separate storage are
    // different keys.
    unsigned long long x = 0, y = 0;
    std::memcpy(&x, &a.llVal, sizeof x);
    std::memcpy(&y, &b.llVal, sizeof y);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  }
}

// An index as a value: an index given by reference is read through it.
CComVariant IndexValue(const VARIANT& index)
{
  CComVariant value;
  if (FAILED(VariantCopyInd(&value, &index)))
    value.Clear();
  return value;
}

// An enumerator over the live map: it remembers the key it yielded last and steps to the
// next key that the map holds now, so removals and clears never leave it on freed memory
// and no remaining item is skipped.
class CCollectionEnum : public CComObjectRootEx<CComMultiThreadModel>, public IEnumVARIANT {
public:
  BEGIN_COM_MAP(CCollectionEnum)
    COM_INTERFACE_ENTRY(IEnumVARIANT)
  END_COM_MAP()

  void Init(CCollection* collection)
  {
    m_collection = collection;
    m_holder = static_cast<ICollection*>(collection);
  }

  HRESULT Next(ULONG count, VARIANT* out, ULONG* fetched) override
  {
    if (fetched)
      *fetched = 0;
    if (count == 0)
      return S_OK;
    if (!out || (count > 1 && !fetched))
      return E_POINTER;
    ULONG done = 0;
    while (done < count) {
      // The position is looked up again by key at each step. With keys 0, 1, 2 and 1 yielded last,
      // the step finds 2 even if 1 has since been removed; an entry added before the position is
      // not visited.
      auto it = m_started ? m_collection->After(m_last) : m_collection->Begin();
      if (it == m_collection->End())
        break;
      VariantInit(&out[done]);
      HRESULT hr = VariantCopy(&out[done], &it->second);
      // On failure the caller gets nothing: the copies already made are cleared and the fetched
      // count still reads 0.
      if (FAILED(hr)) {
        for (ULONG i = 0; i < done; ++i)
          VariantClear(&out[i]);
        return hr;
      }
      m_last = it->first;
      m_started = true;
      ++done;
    }
    if (fetched)
      *fetched = done;
    return done == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override
  {
    for (ULONG i = 0; i < count; ++i) {
      auto it = m_started ? m_collection->After(m_last) : m_collection->Begin();
      if (it == m_collection->End())
        return S_FALSE;
      m_last = it->first;
      m_started = true;
    }
    return S_OK;
  }
  HRESULT Reset() override
  {
    m_started = false;
    m_last.Clear();
    return S_OK;
  }
  HRESULT Clone(IEnumVARIANT** copy) override
  {
    if (!copy)
      return E_POINTER;
    *copy = nullptr;
    CComObject<CCollectionEnum>* e = nullptr;
    HRESULT hr = CComObject<CCollectionEnum>::CreateInstance(&e);
    if (FAILED(hr))
      return hr;
    e->Init(m_collection);
    e->m_started = m_started;
    e->m_last = m_last;
    e->AddRef();
    *copy = e;
    return S_OK;
  }

private:
  // Gives access to the map steps that ICollection does not offer; m_holder below carries the
  // reference.
  CCollection* m_collection = nullptr;
  CComPtr<ICollection> m_holder;  // keeps the collection alive
  CComVariant m_last;
  // Needed beside m_last because an empty VARIANT is a valid key and so cannot mean that nothing
  // was yielded yet.
  bool m_started = false;
};

}  // namespace

int CCollection::CompareKeys(const VARIANT& a, const VARIANT& b)
{
  int ka = KindOf(a.vt);
  int kb = KindOf(b.vt);
  if (ka != kb)
    return ka < kb ? -1 : 1;
  switch (ka) {
  case 0:
  case 1:
    return 0;
  case 2:
    return CompareNumbers(a, b);
  case 3:
    return CompareStrings(a, b);
  default:
    return CompareOthers(a, b);
  }
}

// The map treats two keys as one when neither comes before the other, so an integer 1 and a double
// 1.0 reach the same entry.
bool CCollection::VARIANTLess::operator()(const VARIANT& a, const VARIANT& b) const
{
  return CompareKeys(a, b) < 0;
}

HRESULT CCollection::CopyOut(VARIANT* to, const VARIANT& from)
{
  // Clearing reads the old content, so the target must already be an initialised VARIANT.
  VariantClear(to);
  VariantInit(to);
  return VariantCopy(to, &from);
}

HRESULT CCollection::Add(VARIANT Item)
{
  CComVariant item;
  HRESULT hr = item.Copy(&Item);
  if (FAILED(hr))
    return hr;
  // m_lNextKey is the key given last, not a free one. The first Add uses 0; the second finds 0
  // taken and uses 1. If Insert has already stored 2, the next Add steps on to 3. The search only
  // moves forward, so a gap left at a lower key stays open until Clear.
  while (m_map.find(CComVariant(static_cast<int>(m_lNextKey))) != m_map.end())
    ++m_lNextKey;
  m_map.emplace(CComVariant(static_cast<int>(m_lNextKey)), std::move(item));
  return S_OK;
}

HRESULT CCollection::Insert(VARIANT Index, VARIANT Item)
{
  CComVariant key = IndexValue(Index);
  // An existing entry is kept; Insert does not replace its item.
  if (m_map.find(key) != m_map.end())
    return S_FALSE;
  CComVariant item;
  HRESULT hr = item.Copy(&Item);
  if (FAILED(hr))
    return hr;
  m_map.emplace(std::move(key), std::move(item));
  return S_OK;
}

HRESULT CCollection::Remove(VARIANT Index)
{
  CComVariant key = IndexValue(Index);
  Map::iterator it;
  // An empty index means the entry under the cursor, even if an entry with an empty key exists.
  if (key.vt == VT_EMPTY) {
    it = m_cursor;
  } else {
    it = m_map.find(key);
  }
  if (it == m_map.end())
    return S_FALSE;
  // The cursor moves to the entry after the removed one, wherever it stood before. Removing 1 from
  // keys 0, 1, 2 leaves it on 2, so a following NextItem steps past 2, while CurrentItem returns
  // it.
  m_cursor = m_map.erase(it);
  return S_OK;
}

HRESULT CCollection::get__NewEnum(IUnknown** ppintfUnknown)
{
  if (!ppintfUnknown)
    return E_POINTER;
  *ppintfUnknown = nullptr;
  CComObject<CCollectionEnum>* e = nullptr;
  HRESULT hr = CComObject<CCollectionEnum>::CreateInstance(&e);
  if (FAILED(hr))
    return hr;
  e->Init(this);
  // This reference holds the enumerator during QueryInterface; if that fails, the Release below
  // destroys it.
  e->AddRef();
  hr = e->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ppintfUnknown));
  e->Release();
  return hr;
}

HRESULT CCollection::get_Count(LONG* plCount)
{
  if (!plCount)
    return E_POINTER;
  *plCount = static_cast<LONG>(m_map.size());
  return S_OK;
}

HRESULT CCollection::Item(VARIANT Index, VARIANT* pvtItem)
{
  if (!pvtItem)
    return E_POINTER;
  VariantClear(pvtItem);
  VariantInit(pvtItem);
  auto it = m_map.find(IndexValue(Index));
  if (it == m_map.end())
    return S_FALSE;
  return CopyOut(pvtItem, it->second);
}

HRESULT CCollection::Clear()
{
  Map old;
  old.swap(m_map);  // the items are released after the collection is consistent again
  m_lNextKey = 0;
  // After the swap the old cursor still refers to entries now owned by the local map, which are
  // about to be destroyed.
  m_cursor = m_map.end();
  return S_OK;
}

HRESULT CCollection::get_FirstItem(VARIANT* pvtItem)
{
  if (!pvtItem)
    return E_POINTER;
  VariantClear(pvtItem);
  VariantInit(pvtItem);
  m_cursor = m_map.begin();
  if (m_cursor == m_map.end())
    return S_FALSE;
  return CopyOut(pvtItem, m_cursor->second);
}

HRESULT CCollection::get_NextItem(VARIANT* pvtItem)
{
  if (!pvtItem)
    return E_POINTER;
  VariantClear(pvtItem);
  VariantInit(pvtItem);
  // At the end the cursor stays put, so repeated calls keep answering S_FALSE instead of stepping
  // beyond the map.
  if (m_cursor != m_map.end())
    ++m_cursor;
  if (m_cursor == m_map.end())
    return S_FALSE;
  return CopyOut(pvtItem, m_cursor->second);
}

HRESULT CCollection::get_CurrentItem(VARIANT* pvtItem)
{
  if (!pvtItem)
    return E_POINTER;
  VariantClear(pvtItem);
  VariantInit(pvtItem);
  if (m_cursor == m_map.end())
    return S_FALSE;
  return CopyOut(pvtItem, m_cursor->second);
}

HRESULT CCollection::get_CurrentIndex(VARIANT* pvtItem)
{
  if (!pvtItem)
    return E_POINTER;
  VariantClear(pvtItem);
  VariantInit(pvtItem);
  if (m_cursor == m_map.end())
    return S_FALSE;
  return CopyOut(pvtItem, m_cursor->first);
}

HRESULT CCollection::get_LastItem(VARIANT* pvtItem)
{
  if (!pvtItem)
    return E_POINTER;
  VariantClear(pvtItem);
  VariantInit(pvtItem);
  if (m_map.empty())
    return S_FALSE;
  m_cursor = std::prev(m_map.end());
  return CopyOut(pvtItem, m_cursor->second);
}

HRESULT CCollection::get_PreviousItem(VARIANT* pvtItem)
{
  if (!pvtItem)
    return E_POINTER;
  VariantClear(pvtItem);
  VariantInit(pvtItem);
  // At the first entry the cursor is left where it is. From the end position, the step below lands
  // on the last entry.
  if (m_map.empty() || m_cursor == m_map.begin())
    return S_FALSE;
  --m_cursor;
  return CopyOut(pvtItem, m_cursor->second);
}

HRESULT CCollection::Merge(ICollection* pintfCollection)
{
  if (!pintfCollection)
    return E_INVALIDARG;
  // The other collection's items are taken first, so a collection merged into itself
  // appends each of its items once and the merge ends.
  std::vector<CComVariant> items;
  CComVariant item;
  // Reading goes through the other collection's own cursor and moves it. Its keys are not carried
  // over.
  if (pintfCollection->get_FirstItem(&item) != S_OK)
    return S_FALSE;
  do {
    items.push_back(item);
  } while (pintfCollection->get_NextItem(&item) == S_OK);
  for (CComVariant& v : items) {
    HRESULT hr = Add(v);
    if (FAILED(hr))
      return hr;
  }
  return S_OK;
}

// Collects a (sort key, item) pair for each item, orders the pairs and adds the items to a new
// collection; this one keeps its own order.
HRESULT CCollection::Sort(VARIANT_BOOL fAscending, VARIANT vtDispID, ICollection** ppintfSortedCollection)
{
  if (ppintfSortedCollection)
    *ppintfSortedCollection = nullptr;
  // Three Adds leave m_lNextKey at 2 with 3 entries, which passes. Removing one of them leaves 2
  // against 3 and is refused, as is an empty collection, with 0 against 1.
  if (static_cast<LONG>(m_map.size()) != m_lNextKey + 1)
    return E_UNEXPECTED;

  CComVariant property = IndexValue(vtDispID);
  std::vector<std::pair<CComVariant, CComVariant>> pairs;  // (sort key, item)
  pairs.reserve(m_map.size());
  for (LONG i = 0; i < static_cast<LONG>(m_map.size()); ++i) {
    auto it = m_map.find(CComVariant(static_cast<int>(i)));
    CComVariant item;
    if (it != m_map.end())
      item = it->second;
    if (item.vt == VT_DISPATCH || item.vt == VT_UNKNOWN) {
      if (!item.punkVal)
        continue;  // a null object is left out
      // Stays empty when the object has no IDispatch or the property cannot be read; such items
      // rank before all non-empty keys.
      CComVariant sortKey;
      CComPtr<IDispatch> object;
      item.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&object));
      if (object) {
        DISPID dispid = DISPID_UNKNOWN;
        // The property may be given by name, resolved for each object separately, or as a number
        // used directly as the DISPID.
        if (property.vt == VT_BSTR) {
          LPOLESTR names[1] = {property.bstrVal};
          if (FAILED(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &dispid)))
            dispid = DISPID_UNKNOWN;
        } else {
          CComVariant number;
          if (SUCCEEDED(VariantChangeType(&number, &property, 0, VT_I4)))
            dispid = number.lVal;
        }
        if (dispid != DISPID_UNKNOWN) {
          DISPPARAMS none{nullptr, nullptr, 0, 0};
          if (FAILED(object->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &sortKey,
                                    nullptr, nullptr)))
            sortKey.Clear();
        }
      }
      pairs.emplace_back(std::move(sortKey), std::move(item));
    } else {
      // A plain value is its own sort key; it is copied here because the item is moved away next.
      CComVariant sortKey = item;
      pairs.emplace_back(std::move(sortKey), std::move(item));
    }
  }
  // The key order is a strict weak ordering, so the sort is well defined for any mix.
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return CompareKeys(a.first, b.first) < 0; });

  CComPtr<ICollection> sorted;
  HRESULT hr = NewCollection(sorted);
  if (FAILED(hr))
    return hr;
  // Only VARIANT_TRUE (-1) selects ascending. Descending walks the same list backwards, so items
  // with equal keys come out in reverse of their original order.
  if (fAscending == VARIANT_TRUE) {
    for (auto& p : pairs)
      sorted->Add(p.second);
  } else {
    for (auto it = pairs.rbegin(); it != pairs.rend(); ++it)
      sorted->Add(it->second);
  }
  if (!ppintfSortedCollection)
    return E_POINTER;
  *ppintfSortedCollection = sorted.Detach();
  return S_OK;
}

HRESULT NewCollection(CComPtr<ICollection>& collection)
{
  CComObject<CCollection>* object = nullptr;
  HRESULT hr = CComObject<CCollection>::CreateInstance(&object);
  if (FAILED(hr))
    return hr;
  // QueryInterface overwrites the raw pointer, so the old reference must be dropped first or it
  // would leak.
  collection.Release();
  return object->QueryInterface(IID_ICollection, reinterpret_cast<void**>(&collection));
}
