// One script function attached to an object's events, and the rules that attach, match and
// call such functions. IEventBaseImpl keeps a list of them under the object's lock.
#pragma once

#include "QuarnAPI.h"

#include "platform/com/Com.h"

#include <memory>
#include <vector>

class CEventHandler {
public:
  CEventHandler() { VariantInit(&vtEvent); }
  ~CEventHandler()
  {
    pintfFunction.Release();
    VariantClear(&vtEvent);
  }
  CEventHandler(const CEventHandler&) = delete;
  CEventHandler& operator=(const CEventHandler&) = delete;

  // A copy with its own id and its own reference on the function (a firing's snapshot).
  std::unique_ptr<CEventHandler> Clone() const;

  VARIANT vtEvent;                   // the event id as attached (a value, never a reference)
  CComPtr<IDispatch> pintfFunction;  // the function, callable from any thread
  IDispatch* pIdentity = nullptr;    // the pointer the client attached (compared, never called)
};

using CEventHandlerList = std::vector<std::unique_ptr<CEventHandler>>;

namespace quarn::api {

// The function held by vtFunctionPointer: an object (VT_DISPATCH, or VT_UNKNOWN answering
// IDispatch), also behind a reference. identity receives the pointer given; function a
// pointer that any thread may call (a proxy when the function lives in an apartment).
// E_INVALIDARG for anything that is not an object with IDispatch.
HRESULT TakeEventFunction(const VARIANT& vtFunctionPointer, CComPtr<IDispatch>* function, IDispatch** identity);

// The event id as a value: a VT_BYREF id is resolved to what it refers to.
HRESULT CopyEventId(const VARIANT& given, VARIANT* id);

// Converts the stored id in place to the type of the given id and compares them: equal by
// VarCmp, or both null. A failed conversion leaves the id as it was and never matches.
bool MatchEventId(VARIANT& stored, const VARIANT& given);

// Calls the function's default member with the first `count` of the four arguments.
// Nothing is called for a count outside 0 to 4.
void CallEventFunction(IDispatch* function, LONG count, const VARIANT* const args[4]);

}  // namespace quarn::api
