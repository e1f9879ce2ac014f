// Helpers of API objects bound to a reader network and a reader: creating one bound like its
// creator, and handing out the reader it is bound to.
#pragma once

#include "InitializeImpl.h"

#include "QuarnAPI.h"

#include "platform/com/Com.h"

// The reader network behind `link`; null when there is no link.
inline CComPtr<IReaderNetwork> NetworkOf(_ICommunication* link)
{
  CComPtr<IReaderNetwork> network;
  if (link)
    link->QueryInterface(IID_IReaderNetwork, reinterpret_cast<void**>(&network));
  return network;
}

// Binds a created API object (through its _IInitialize) to the reader network behind `link`
// and to `reader`, with the object's own parameter (a reader's: 1 for an old version found by
// a scan); the object's answer comes back.
inline HRESULT BindObject(IUnknown* object, _ICommunication* link, IProximityReader* reader, LONG parameter = 0)
{
  CComPtr<_IInitialize> init;
  HRESULT hr = object->QueryInterface(IID__IInitialize, reinterpret_cast<void**>(&init));
  if (FAILED(hr))
    return hr;
  return init->_Initialize(NetworkOf(link), reader, parameter);
}

// A new T, as its interface I, bound to the reader network behind `link` (none when `link` is
// null) and to `reader`: the one way an API object makes the records it hands out. `out` (and
// `made`, the object itself, when given) is left as it was on failure.
template <class T, class I>
HRESULT CreateBoundObject(_ICommunication* link, IProximityReader* reader, CComPtr<I>& out, T** made = nullptr)
{
  CComObject<T>* object = nullptr;
  HRESULT hr = CComObject<T>::CreateInstance(&object);
  if (FAILED(hr))
    return hr;
  CComPtr<I> created(object);
  hr = BindObject(created, link, reader);
  if (FAILED(hr))
    return hr;
  out = created;
  if (made)
    *made = object;
  return S_OK;
}

// The reader `object` (an IInitializeImpl or IInitializeSimpleImpl) is bound to, for a
// get_Reader property: E_UNEXPECTED (and null) when the object has none.
template <class Bound>
HRESULT GetBoundReader(const Bound& object, IProximityReader** reader)
{
  if (!reader)
    return E_POINTER;
  *reader = nullptr;
  CComPtr<IProximityReader> bound = object.GetReaderLink();
  if (!bound)
    return E_UNEXPECTED;
  *reader = bound.Detach();
  return S_OK;
}
