// Walking a Collection's items of one interface; shared by the API and the program.
#pragma once

#include "QuarnAPI.h"

#include "platform/com/Com.h"

namespace quarn::api {

// Calls fn(item) for every item of a collection that answers I, from FirstItem on with
// NextItem until the walk ends.
template <class I, class Fn>
void ForEachItem(ICollection* collection, Fn&& fn)
{
  CComVariant item;
  HRESULT hr = collection->get_FirstItem(&item);
  while (hr == S_OK) {
    CComPtr<I> typed;
    if ((item.vt == VT_DISPATCH || item.vt == VT_UNKNOWN) && item.punkVal)
      item.punkVal->QueryInterface(quarn::com::uuid_of<I>(), reinterpret_cast<void**>(&typed));
    if (typed)
      fn(typed.p);
    item.Clear();
    hr = collection->get_NextItem(&item);
  }
}

}  // namespace quarn::api
