// CApplication (coclass Application of QuarnLib): the program's own automation object, the
// script object of its pages. One object per process: every creation returns it. It
// answers from the current AppContext; where that lacks what a member needs (a process
// that only serves COM, no current reader) the member answers E_UNEXPECTED.
#pragma once

#include "QuarnLib.h"

#include "platform/com/Com.h"
#include "platform/com/DispatchImpl.h"

#include <string>

namespace quarn::shell {

class CApplication : public CComObjectRootEx<CComSingleThreadModel>,
                     public CComCoClass<CApplication, &quarnlib::CLSID_Application>,
                     public IDispatchImpl<quarnlib::IApplication> {
public:
  BEGIN_COM_MAP(CApplication)
    COM_INTERFACE_ENTRY(quarnlib::IApplication)
    COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  // Serves Application (one object) and AccountInfo from this process's class store until
  // RevokeClassObjects.
  static HRESULT RegisterClassObjects();
  static void RevokeClassObjects();

  // A date as text by the user's locale, with four-digit years.
  static HRESULT FormatDateText(DATE date, BSTR* text);

  HRESULT get_AccountInfo(quarnlib::IAccountInfo** ppintfAccountInfo) override;
  HRESULT FormatDate(DATE Date, BSTR* pbstrDate) override;
  HRESULT get_FileName(BSTR* pbstrFileName) override;
  HRESULT get_ProductName(BSTR* pbstrProductName) override;
  HRESULT get_CompanyName(BSTR* pbstrCompanyName) override;
  HRESULT get_SearchResults(IDispatch** ppintfResults) override;
  HRESULT get_Reader(IDispatch** ppintfReader) override;
  HRESULT get_Network(IDispatch** ppintfNetwork) override;
  HRESULT GetNetworkProperty(BSTR bstrName, VARIANT* pvtValue) override;
  HRESULT GetOEMInfo(quarnlib::EOEMInfo eInfo, BSTR* pbstrValue) override;
  HRESULT GetApplicationInfo(quarnlib::EApplicationInfo eInfo, VARIANT* pvtValue) override;
  HRESULT LoadString(LONG lResourceID, VARIANT pvtParams, BSTR* pbstrText) override;
  HRESULT SendUICommand(LONG lParam, LONG wParam, LONG* plResult) override;
  HRESULT get_Application(IDispatch** ppintfApplication) override;

private:
  CComPtr<quarnlib::IAccountInfo> m_accountInfo;
};

// The text of LoadString: text id with the arguments put in from the last one backwards,
// each into the tail of the text from its last '%', then escaped for markup. Fails with
// E_INVALIDARG when an argument does not fit its specifier.
HRESULT FormatScriptText(std::u16string_view text, const VARIANT* args, ULONG count, std::u16string& out);

}  // namespace quarn::shell
