/*
 * Delivers one process event to three kinds of receiver, each getting the data in its own shape:
 * sinks a reversed argument array, the parent a status with one value, scripts the parameters in
 * declaration order. The return value is settled from the sinks before the parent and scripts run,
 * so those cannot change it. Two small helpers turn notice data into a result code and counts into
 * a percentage.
 */
#include "ConnectionPointHelper.h"

#include <cstdint>

namespace quarn::api {

HRESULT FireProcessEvent(const std::vector<CComPtr<IUnknown>>& sinks, DISPID dispid, EProcessType type, IDispatch* base,
                         HRESULT result, ESubProcessType sub, const VARIANT& info, _INotifyParent* parent)
{
  // The parameters in the reverse order that Invoke expects: the last one first.
  VARIANT args[4];
  for (VARIANT& a : args)
    VariantInit(&a);
  UINT count = 0;
  auto push_i4 = [&](LONG value) {
    args[count].vt = VT_I4;
    args[count].lVal = value;
    ++count;
  };
  // With the base and type added below, a started event has 2 arguments, a finished one 3 (result,
  // base, type) and an info one 4 (info, sub, base, type).
  switch (dispid) {
  case DISPID_OnProcessFinished:
    push_i4(static_cast<LONG>(result));
    break;
  case DISPID_OnProcessInfo:
    VariantCopy(&args[count++], &info);
    push_i4(static_cast<LONG>(sub));
    break;
  default:
    break;
  }
  args[count].vt = VT_DISPATCH;
  args[count].pdispVal = base;
  // The array owns a reference, which the clearing at the end releases.
  if (base)
    base->AddRef();
  ++count;
  push_i4(static_cast<LONG>(type));

  DISPPARAMS params{args, nullptr, count, 0};
  VARIANT last;
  VariantInit(&last);
  for (const auto& sink : sinks) {
    // The stored pointer is the sink's _IProcessEvents, a dispinterface.
    CComPtr<IDispatch> events(static_cast<IDispatch*>(sink.p));
    // Drops the previous sink's answer, so only the last sink's result remains after the loop.
    VariantClear(&last);
    events->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &last, nullptr, nullptr);
  }
  HRESULT hr = S_FALSE;
  if (last.vt != VT_EMPTY) {
    hr = S_OK;
    if (SUCCEEDED(VariantChangeType(&last, &last, 0, VT_I4)))
      hr = static_cast<HRESULT>(last.lVal);
  }
  VariantClear(&last);

  if (parent) {
    VARIANT relayed;
    VariantInit(&relayed);
    ESubProcessType status = sub;
    if (dispid == DISPID_OnProcessStarted) {
      status = sptStarted;
    } else if (dispid == DISPID_OnProcessFinished) {
      status = sptFinished;
      relayed.vt = VT_I4;
      relayed.lVal = static_cast<LONG>(result);
    } else {
      VariantCopy(&relayed, &info);
    }
    parent->_OnSubProcessInfo(type, base, status, relayed);
    VariantClear(&relayed);
  }

  CComPtr<IEventBase> scripts;
  if (base && SUCCEEDED(base->QueryInterface(IID_IEventBase, reinterpret_cast<void**>(&scripts))) && scripts) {
    // The event's parameters in declaration order: (type, base[, result | sub, info]).
    VARIANT vars[4];
    // Four values are passed whatever the event; those beyond count stay empty.
    for (VARIANT& v : vars)
      VariantInit(&v);
    for (UINT i = 0; i < count; ++i)
      VariantCopy(&vars[i], &args[count - 1 - i]);
    VARIANT id;
    VariantInit(&id);
    id.vt = VT_I4;
    id.lVal = dispid;
    scripts->_FireEvent(id, static_cast<LONG>(count), vars[0], vars[1], vars[2], vars[3]);
    for (VARIANT& v : vars)
      VariantClear(&v);
  }

  for (UINT i = 0; i < count; ++i)
    VariantClear(&args[i]);
  return hr;
}

HRESULT ResultOfInfo(const VARIANT& info)
{
  if (info.vt == VT_EMPTY)
    return S_OK;
  if (info.vt == VT_I4)
    return static_cast<HRESULT>(info.lVal);
  VARIANT v;
  VariantInit(&v);
  HRESULT result = S_OK;
  if (SUCCEEDED(VariantChangeType(&v, &info, 0, VT_I4)))
    result = static_cast<HRESULT>(v.lVal);
  VariantClear(&v);
  return result;
}

SHORT ProgressPercentage(LONG index, LONG total)
{
  if (total == 0)
    return 0;
  // 32-bit arithmetic as the readers' progress counts use it, without overflow traps.
  auto product = static_cast<int32_t>(static_cast<uint32_t>(index) * 100u);
  // Dividing in 64 bits keeps the lowest 32-bit product over -1 from overflowing. The quotient is
  // truncated: 3 of 8 gives 300 / 8 = 37.
  int64_t quotient = static_cast<int64_t>(product) / total;
  return static_cast<SHORT>(static_cast<int32_t>(quotient));
}

}  // namespace quarn::api
