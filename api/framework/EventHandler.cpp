/*
 * Carries a script function from attachment to call. TakeEventFunction and CopyEventId turn the
 * client's VARIANTs into an owned function and id, Clone duplicates both for a firing's snapshot,
 * and MatchEventId then picks the entries that CallEventFunction invokes.
 */
#include "EventHandler.h"

#include "platform/com/Proxy.h"

std::unique_ptr<CEventHandler> CEventHandler::Clone() const
{
  auto copy = std::make_unique<CEventHandler>();
  // A failed copy yields null, which _FireEvent leaves out of its snapshot, skipping that function
  // for this firing.
  if (FAILED(VariantCopy(&copy->vtEvent, &vtEvent)))
    return nullptr;
  copy->pintfFunction = pintfFunction;
  copy->pIdentity = pIdentity;
  return copy;
}

namespace quarn::api {

HRESULT TakeEventFunction(const VARIANT& vtFunctionPointer, CComPtr<IDispatch>* function, IDispatch** identity)
{
  *identity = nullptr;
  // Emptied first, since MakeAgile writes over the raw pointer and a reference still held would
  // leak.
  function->Release();
  CComVariant value;
  HRESULT hr = VariantCopyInd(&value, &vtFunctionPointer);
  if (FAILED(hr))
    return E_INVALIDARG;
  CComPtr<IDispatch> dispatch;
  if (value.vt == VT_DISPATCH)
    dispatch = value.pdispVal;
  else if (value.vt == VT_UNKNOWN && value.punkVal)
    value.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
  if (!dispatch)
    return E_INVALIDARG;
  hr = quarn::com::MakeAgile(dispatch, IID_IDispatch, reinterpret_cast<void**>(&*function));
  if (FAILED(hr) || !*function)
    return FAILED(hr) ? hr : E_INVALIDARG;
  *identity = dispatch;
  return S_OK;
}

HRESULT CopyEventId(const VARIANT& given, VARIANT* id)
{
  VariantInit(id);
  return VariantCopyInd(id, &given);
}

bool MatchEventId(VARIANT& stored, const VARIANT& given)
{
  // A stored string "5" matched against a VT_I4 id becomes the number 5 and stays so for later
  // matches.
  if (stored.vt != given.vt)
    VariantChangeType(&stored, &stored, 0, given.vt);
  // VarCmp answers VARCMP_NULL for nulls, not VARCMP_EQ.
  if (stored.vt == VT_NULL && given.vt == VT_NULL)
    return true;
  if (stored.vt != given.vt)
    return false;
  VARIANT right;
  VariantInit(&right);
  if (FAILED(VariantCopy(&right, &given)))
    return false;
  bool equal = VarCmp(&stored, &right, LOCALE_USER_DEFAULT, 0) == VARCMP_EQ;
  VariantClear(&right);
  return equal;
}

void CallEventFunction(IDispatch* function, LONG count, const VARIANT* const args[4])
{
  if (count < 0 || count > 4)
    return;
  VARIANT reversed[4];
  // Invoke expects the last argument first: with count 3, args[0] lands in reversed[2].
  for (LONG i = 0; i < count; ++i) {
    VariantInit(&reversed[count - 1 - i]);
    VariantCopy(&reversed[count - 1 - i], args[i]);
  }
  DISPPARAMS params{count ? reversed : nullptr, nullptr, static_cast<UINT>(count), 0};
  // The result is dropped, so a failing function does not stop the firing.
  function->Invoke(0, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
  for (LONG i = 0; i < count; ++i)
    VariantClear(&reversed[i]);
}

}  // namespace quarn::api
