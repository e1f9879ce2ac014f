// CAccountInfo (coclass AccountInfo of QuarnLib): the account logged on, for the program's
// pages. No state of its own: it answers from the current AppContext.
#pragma once

#include "QuarnLib.h"

#include "platform/com/Com.h"
#include "platform/com/DispatchImpl.h"

namespace quarn::shell {

class CAccountInfo : public CComObjectRootEx<CComSingleThreadModel>,
                     public CComCoClass<CAccountInfo, &quarnlib::CLSID_AccountInfo>,
                     public IDispatchImpl<quarnlib::IAccountInfo> {
public:
  BEGIN_COM_MAP(CAccountInfo)
    COM_INTERFACE_ENTRY(quarnlib::IAccountInfo)
    COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  HRESULT get_Name(BSTR* pbstrName) override;
  // -1 when the account logged on at installer level, else 0.
  HRESULT get_IsInstaller(LONG* pfIsInstaller) override;
};

}  // namespace quarn::shell
