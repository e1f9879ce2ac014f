// The hand-written class served by the activation tests' module.
#pragma once

#include "platform/com/Com.h"

namespace quarn::test {

struct ITestCalc : IUnknown {
  virtual HRESULT Add(LONG a, LONG b, LONG* sum) = 0;
  // Fails with E_FAIL and error info "calculator broken" from source "TestCalc".
  virtual HRESULT Fail() = 0;
};
QUARN_COM_INTERFACE_ID(ITestCalc, "6f1d2c3e-8a41-4b7e-9c55-2e0d4a7b9f10")

inline constexpr CLSID CLSID_TestCalc = quarn::com::MakeGuid("6f1d2c3e-8a41-4b7e-9c55-2e0d4a7b9f11");

// Extra exports of the module for the tests.
using PFN_TestModuleCounts = void (*)(LONG* objects, LONG* locks);

}  // namespace quarn::test
