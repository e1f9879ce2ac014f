// One-dimensional byte arrays.
#include "OleAuto.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {
constexpr USHORT FADF_UI1_VECTOR = 0x2000;  // our marker: allocated here, one dimension of bytes
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements)
{
  if (vt != VT_UI1)
    return nullptr;
  // The upper bound (lower + count - 1) must fit a LONG.
  if (static_cast<long long>(lowerBound) + static_cast<long long>(elements) - 1 > 0x7FFFFFFFLL)
    return nullptr;
  auto* array = static_cast<SAFEARRAY*>(std::calloc(1, sizeof(SAFEARRAY)));
  if (!array)
    return nullptr;
  array->pvData = std::calloc(elements ? elements : 1, 1);
  if (!array->pvData) {
    std::free(array);
    return nullptr;
  }
  array->cDims = 1;
  array->fFeatures = FADF_UI1_VECTOR;
  array->cbElements = 1;
  array->cLocks = 0;
  array->rgsabound[0].cElements = elements;
  array->rgsabound[0].lLbound = lowerBound;
  return array;
}

HRESULT SafeArrayDestroy(SAFEARRAY* array)
{
  if (!array)
    return S_OK;
  if (array->cLocks > 0)
    return DISP_E_ARRAYISLOCKED;
  std::free(array->pvData);
  std::free(array);
  return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data)
{
  if (!array || !data)
    return E_INVALIDARG;
  ++array->cLocks;
  *data = array->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array)
{
  if (!array)
    return E_INVALIDARG;
  if (array->cLocks == 0)
    return E_UNEXPECTED;
  --array->cLocks;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* upper)
{
  if (!array || !upper)
    return E_INVALIDARG;
  if (dim != 1)
    return DISP_E_BADINDEX;
  *upper = static_cast<LONG>(static_cast<long long>(array->rgsabound[0].lLbound) +
                             static_cast<long long>(array->rgsabound[0].cElements) - 1);
  return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* lower)
{
  if (!array || !lower)
    return E_INVALIDARG;
  if (dim != 1)
    return DISP_E_BADINDEX;
  *lower = array->rgsabound[0].lLbound;
  return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* array)
{
  return array ? array->cDims : 0;
}

UINT SafeArrayGetElemsize(SAFEARRAY* array)
{
  return array ? array->cbElements : 0;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt)
{
  if (!array || !vt)
    return E_INVALIDARG;
  *vt = VT_UI1;
  return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* source, SAFEARRAY** copy)
{
  if (!copy)
    return E_INVALIDARG;
  *copy = nullptr;
  if (!source)
    return S_OK;
  SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, source->rgsabound[0].lLbound, source->rgsabound[0].cElements);
  if (!a)
    return E_OUTOFMEMORY;
  std::memcpy(a->pvData, source->pvData, source->rgsabound[0].cElements);
  *copy = a;
  return S_OK;
}
