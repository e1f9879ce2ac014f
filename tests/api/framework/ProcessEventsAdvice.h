// Advising a sink on an API object's _IProcessEvents, the one way the API's tests connect a
// recorder of process events (the objects' tests through quarn::test::AdviseEventSink).
#pragma once

#include "QuarnAPI.h"

#include "platform/com/Com.h"

#include <gtest/gtest.h>

namespace quarn::test {

// A sink advised on an object's _IProcessEvents: the object's connection point and the cookie.
struct ProcessEventsAdvice {
  CComPtr<IConnectionPoint> point;
  DWORD cookie = 0;

  // Ends the advice; S_FALSE when there is none (never made, or ended already).
  HRESULT Unadvise()
  {
    if (!point || cookie == 0)
      return S_FALSE;
    const DWORD advised = cookie;
    cookie = 0;
    return point->Unadvise(advised);
  }
};

// Advises sink on object's _IProcessEvents; a step that fails fails the test, and the advice
// then has no cookie.
inline ProcessEventsAdvice AdviseProcessEvents(IUnknown* object, IUnknown* sink)
{
  ProcessEventsAdvice advice;
  CComPtr<IConnectionPointContainer> container;
  EXPECT_EQ(S_OK, object ? object->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container))
                         : E_POINTER);
  if (container) {
    EXPECT_EQ(S_OK, container->FindConnectionPoint(DIID__IProcessEvents, &advice.point));
  }
  if (advice.point) {
    EXPECT_EQ(S_OK, advice.point->Advise(sink, &advice.cookie));
  }
  return advice;
}

}  // namespace quarn::test
