/*
 * Writes a failed call's exception as a flag byte, 0 for none or 1 followed by the fields in the
 * order CRemoteDispatch::Invoke reads them. WriteException leaves the strings in info, so its
 * caller still has to free them with ClearExcepInfo.
 */
#include "WireException.h"

#include "platform/com/ComPtr.h"
#include "platform/com/ErrorInfo.h"

namespace quarn::com::detail {

// The exception of a failed call, or the thread's error info turned into one.
void WriteException(WireWriter& w, HRESULT hr, EXCEPINFO& info)
{
  if (hr == DISP_E_EXCEPTION) {
    // The deferred callback fills in the fields, so it must run before they are written; clearing
    // the pointer keeps it from running twice.
    if (info.pfnDeferredFillIn) {
      info.pfnDeferredFillIn(&info);
      info.pfnDeferredFillIn = nullptr;
    }
  } else if (FAILED(hr)) {
    CComPtr<IErrorInfo> error;
    if (GetErrorInfo(0, &error) == S_OK && error) {
      // GetSource and GetDescription overwrite the pointers, so the old strings are freed first or
      // they would leak.
      SysFreeString(info.bstrSource);
      SysFreeString(info.bstrDescription);
      info.bstrSource = info.bstrDescription = nullptr;
      error->GetSource(&info.bstrSource);
      error->GetDescription(&info.bstrDescription);
    } else {
      w.U8(0);
      return;
    }
  } else {
    w.U8(0);
    return;
  }
  w.U8(1);
  w.U16(info.wCode);
  w.U32(static_cast<uint32_t>(info.scode));
  for (BSTR s : {info.bstrSource, info.bstrDescription, info.bstrHelpFile}) {
    if (s)
      w.Text(s, SysStringLen(s));
    else
      w.Null16();
  }
  w.U32(info.dwHelpContext);
}

void ClearExcepInfo(EXCEPINFO& info)
{
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrHelpFile);
  info = EXCEPINFO{};
}

}  // namespace quarn::com::detail
