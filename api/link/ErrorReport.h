// CErrorReport: a class's error report, its interface and class bound once. A class derives
// from it and its methods (and the helpers of its source files, as CClass::Report) write
//   return Report(E_INVALIDARG, u"Error, invalid index %ld.", index);
// See ReportError.h for what a report sets and returns.
#pragma once

#include "ReportError.h"

#include "platform/base/Types.h"
#include "platform/com/Guid.h"

template <const IID* piid, const CLSID* pclsid>
class CErrorReport {
public:
  template <class... Args>
  static HRESULT Report(HRESULT hr, ErrorText format, const Args&... args)
  {
    return ReportError(*piid, *pclsid, hr, format, args...);
  }
};
