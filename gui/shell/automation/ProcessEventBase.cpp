/*
 * Turns the raw dispatch call of a process event into a call of one typed handler. InvokeEvent
 * takes the argument count from the DISPID, has the arguments put in declaration order, converts
 * them and returns the handler's result to the relay. A wrong count or a number that cannot be
 * converted ends the call with an error before a handler runs.
 */
#include "ProcessEventBase.h"

#include <array>

namespace quarn::shell {

namespace {

constexpr UINT kMaxArguments = 8;

// The handler's arguments in declaration order: named ones at the position their DISPID
// names, positional ones (last in DISPPARAMS = first argument) in the remaining positions.
HRESULT ArrangeArguments(const DISPPARAMS* params, UINT expected, std::array<const VARIANT*, kMaxArguments>& args)
{
  if (!params || expected > kMaxArguments)
    return E_FAIL;
  if (params->cArgs != expected)
    return DISP_E_BADPARAMCOUNT;
  args.fill(nullptr);
  for (UINT i = 0; i < params->cNamedArgs; ++i) {
    const DISPID position = params->rgdispidNamedArgs[i];
    if (position < 0 || position >= static_cast<DISPID>(expected))
      return E_FAIL;
    args[position] = &params->rgvarg[i];
  }
  UINT next = 0;
  // Named arguments come first in rgvarg, so the walk stops before them. With three arguments and
  // none named, rgvarg[2], [1] and [0] become args[0], [1] and [2]; if rgvarg[0] is named for
  // position 2, the other two fill 0 and 1.
  for (UINT i = params->cArgs; i-- > params->cNamedArgs;) {
    while (next < expected && args[next])
      ++next;
    if (next >= expected)
      return E_FAIL;
    args[next] = &params->rgvarg[i];
  }
  return S_OK;
}

// The 32-bit value of an argument (also inside a VARIANT that holds another integer type).
HRESULT ToLong(const VARIANT* v, LONG& value)
{
  CComVariant copy;
  HRESULT hr = VariantChangeType(&copy, v, 0, VT_I4);
  if (FAILED(hr))
    return hr;
  value = copy.lVal;
  return S_OK;
}

// The pointer is borrowed: a handler that keeps the source must add its own reference. An argument
// of another type gives null, and the handler still runs, with a null source.
IDispatch* ToDispatch(const VARIANT* v)
{
  if (v->vt == VT_DISPATCH)
    return v->pdispVal;
  if (v->vt == (VT_DISPATCH | VT_BYREF) && v->ppdispVal)
    return *v->ppdispVal;
  return nullptr;
}

}  // namespace

CProcessEventBase::CProcessEventBase() : CDispEventMultipleImpl(DIID__IProcessEvents) {}

CProcessEventBase::~CProcessEventBase() = default;

HRESULT CProcessEventBase::OnProcessStarted(EProcessType, IDispatch*)
{
  return E_NOTIMPL;
}

HRESULT CProcessEventBase::OnProcessFinished(EProcessType, IDispatch*, HRESULT)
{
  return E_NOTIMPL;
}

HRESULT CProcessEventBase::OnProcessInfo(EProcessType, IDispatch*, ESubProcessType, const VARIANT&)
{
  return E_NOTIMPL;
}

HRESULT CProcessEventBase::InvokeEvent(DISPID dispid, WORD, DISPPARAMS* params)
{
  UINT expected = 0;
  switch (dispid) {
  case DISPID_OnProcessStarted:
    expected = 2;
    break;
  case DISPID_OnProcessFinished:
    expected = 3;
    break;
  case DISPID_OnProcessInfo:
    expected = 4;
    break;
  default:
    return S_OK;  // not an event of this sink: ignored
  }
  std::array<const VARIANT*, kMaxArguments> args{};
  HRESULT hr = ArrangeArguments(params, expected, args);
  if (FAILED(hr))
    return hr;
  LONG type = 0;
  if (FAILED(hr = ToLong(args[0], type)))
    return hr;
  IDispatch* source = ToDispatch(args[1]);
  switch (dispid) {
  case DISPID_OnProcessStarted:
    return OnProcessStarted(static_cast<EProcessType>(type), source);
  case DISPID_OnProcessFinished: {
    LONG result = 0;
    if (FAILED(hr = ToLong(args[2], result)))
      return hr;
    return OnProcessFinished(static_cast<EProcessType>(type), source, static_cast<HRESULT>(result));
  }
  // Only OnProcessInfo gets here, since the first switch has already returned for unknown ids.
  default: {
    LONG subType = 0;
    if (FAILED(hr = ToLong(args[2], subType)))
      return hr;
    const VARIANT* info = args[3];
    // One level of reference is taken off, so the handler sees the value itself. It is still the
    // caller's memory, to be copied if needed after the call.
    if (info->vt == (VT_VARIANT | VT_BYREF) && info->pvarVal)
      info = info->pvarVal;
    return OnProcessInfo(static_cast<EProcessType>(type), source, static_cast<ESubProcessType>(subType), *info);
  }
  }
}

}  // namespace quarn::shell
