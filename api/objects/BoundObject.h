// Creation of an API object that works through the same reader network and reader as its
// creator.
#pragma once

#include "InitializeImpl.h"

#include "QuarnAPI.h"

#include "platform/com/Com.h"

// A new T, as its interface I, bound to the reader network behind `link` (none when `link` is
// null) and to `reader`. `out` is left as it was on failure.
template <class T, class I>
HRESULT CreateBoundObject(_ICommunication* link, IProximityReader* reader, CComPtr<I>& out)
{
  CComObject<T>* object = nullptr;
  HRESULT hr = CComObject<T>::CreateInstance(&object);
  if (FAILED(hr))
    return hr;
  CComPtr<I> created(object);
  CComPtr<IReaderNetwork> network;
  if (link)
    link->QueryInterface(IID_IReaderNetwork, reinterpret_cast<void**>(&network));
  hr = object->IInitializeImpl::_Initialize(network, reader, 0);
  if (FAILED(hr))
    return hr;
  out = created;
  return S_OK;
}
