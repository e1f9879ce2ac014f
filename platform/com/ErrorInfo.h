// Per-thread error information.
//
// A failing method sets its error object on the calling thread (SetErrorInfo); the caller
// on the same thread takes it (GetErrorInfo, which clears it). Another thread never sees it.
#pragma once

#include "Interfaces.h"

HRESULT CreateErrorInfo(ICreateErrorInfo** info);
// Replaces the thread's error object (nullptr clears it). reserved must be 0.
HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info);
// Takes the thread's error object: S_FALSE and *info = nullptr when there is none.
HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** info);

namespace quarn::com {

// Builds an error object from its parts and sets it on the calling thread; returns hr so
// a method can `return ReportError(...)`.
HRESULT ReportError(HRESULT hr, REFIID iid, std::u16string_view source, std::u16string_view description,
                    std::u16string_view helpFile = {}, DWORD helpContext = 0);

// As ReportError, with the ProgID of the class (its CLSID text when it has none) as source.
HRESULT ReportClassError(REFCLSID clsid, REFIID iid, std::u16string_view description, HRESULT hr);

}  // namespace quarn::com

// Answers S_OK for the object's one interface that reports error info, S_FALSE otherwise.
template <const IID* piid>
class ISupportErrorInfoImpl : public ISupportErrorInfo {
public:
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return IsEqualIID(riid, *piid) ? S_OK : S_FALSE; }
};
