// A reader object as the transaction helper sees it, for tests and benchmarks.
#pragma once

#include "QuarnAPI.h"

#include <atomic>
#include <functional>

// A reader as the helper sees it: its address, its AutoAuthorize choice and ReLogon.
class CTestReader : public IProximityReader {
public:
  std::atomic<SHORT> address{5};
  VARIANT_BOOL autoAuthorize = VARIANT_FALSE;
  int reLogons = 0;
  std::function<HRESULT()> onReLogon = [] { return S_OK; };

  HRESULT QueryInterface(REFIID, void** ppv) override
  {
    if (ppv)
      *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }

  HRESULT get_NetworkAddress(SHORT* value) override
  {
    if (!value)
      return E_POINTER;
    *value = address;
    return S_OK;
  }
  HRESULT _SetNetworkAddress(SHORT value) override
  {
    if (value < 0 || value > 255)
      return E_INVALIDARG;
    address = value;
    return S_OK;
  }
  HRESULT get_AutoAuthorize(VARIANT_BOOL* value) override
  {
    if (!value)
      return E_POINTER;
    *value = autoAuthorize;
    return autoAuthorize ? S_OK : S_FALSE;
  }
  HRESULT ReLogon() override
  {
    ++reLogons;
    return onReLogon();
  }

  // Everything else of the interface is not used by the helper.
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
  // IEventBase
  HRESULT AttachEvent(VARIANT, VARIANT, VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT DetachEvent(VARIANT, VARIANT, VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT _FireEvent(VARIANT, LONG, VARIANT, VARIANT, VARIANT, VARIANT) override { return E_NOTIMPL; }
  // IXMLBase
  HRESULT get_XMLDomElement(IDispatch**) override { return E_NOTIMPL; }
  HRESULT get_XMLDomElementTyped(IDispatch**) override { return E_NOTIMPL; }
  HRESULT put_XMLDomElement(IDispatch*) override { return E_NOTIMPL; }
  HRESULT Download(BSTR, EFileType) override { return E_NOTIMPL; }
  HRESULT Upload(BSTR, EFileType, EUploadOptions, VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT UploadXMLDomElement(IDispatch*, EUploadOptions, VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT GetXMLDomElement(VARIANT_BOOL, VARIANT_BOOL, IDispatch**) override { return E_NOTIMPL; }
  // IProximityReader
  HRESULT get_Network(IReaderNetwork**) override { return E_NOTIMPL; }
  HRESULT get_Name(BSTR*) override { return E_NOTIMPL; }
  HRESULT put_Name(BSTR) override { return E_NOTIMPL; }
  HRESULT _SetName(BSTR) override { return E_NOTIMPL; }
  HRESULT get_SerialNumber(LONG*) override { return E_NOTIMPL; }
  HRESULT get_Time(DATE*) override { return E_NOTIMPL; }
  HRESULT put_Time(DATE) override { return E_NOTIMPL; }
  HRESULT ChangeNetworkAddress(SHORT, VARIANT_BOOL, VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT Logon(ELogonLevel, LONG, VARIANT_BOOL, VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT Logoff() override { return E_NOTIMPL; }
  HRESULT get_IsLoggedOn(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT get_LogonLevel(ELogonLevel*) override { return E_NOTIMPL; }
  HRESULT Reset(VARIANT_BOOL, VARIANT_BOOL, VARIANT_BOOL, VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT get_IsResetting(ECollectingStatus*) override { return E_NOTIMPL; }
  HRESULT InterruptBooting(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT get_SoftwareMode(ESoftwareMode*) override { return E_NOTIMPL; }
  HRESULT _GetSoftwareMode(ESoftwareMode*, INT*, VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT get_ParameterDatabase(IParameterDatabase**) override { return E_NOTIMPL; }
  HRESULT get_UserDatabase(IUserDatabase**) override { return E_NOTIMPL; }
  HRESULT get_EventDatabase(IEventDatabase**) override { return E_NOTIMPL; }
  HRESULT get_MemoryAccess(IMemoryAccess**) override { return E_NOTIMPL; }
  HRESULT get_AccessControl(IAccessControl**) override { return E_NOTIMPL; }
  HRESULT get_HardwareControl(IHardwareControl**) override { return E_NOTIMPL; }
  HRESULT GetVersion(EVersionType, SHORT*) override { return E_NOTIMPL; }
  HRESULT get_ExtensionBoardType(EExtensionBoardType*) override { return E_NOTIMPL; }
  HRESULT get_EnableRFID(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT put_EnableRFID(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT get_SoftwareConfiguration(ESoftwareConfiguration*) override { return E_NOTIMPL; }
  HRESULT SetFileSystem(SHORT, VARIANT_BOOL, VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT GetProperty(BSTR, VARIANT*) override { return E_NOTIMPL; }
  HRESULT SetTurboMode(EBaudrate) override { return E_NOTIMPL; }
  HRESULT _SetTurboMode(LONG, BYTE, BYTE, BYTE) override { return E_NOTIMPL; }
  HRESULT CopyFrom(IProximityReader*, ECopyFlags, VARIANT_BOOL, VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT Search(ESearchFlags, VARIANT, VARIANT, VARIANT, VARIANT, VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT CancelSearch() override { return E_NOTIMPL; }
  HRESULT get_SearchResults(ICollection**) override { return E_NOTIMPL; }
  HRESULT get_SearchStatus(ESearchStatus*) override { return E_NOTIMPL; }
  HRESULT ClearSearchResults(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT GetSerialNumber(VARIANT_BOOL, LONG*) override { return E_NOTIMPL; }
  HRESULT get_Locate(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT put_Locate(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT get_Holidays(ICollection**) override { return E_NOTIMPL; }
  HRESULT RemoveHolidays() override { return E_NOTIMPL; }
  HRESULT AddHolidays(ICollection*) override { return E_NOTIMPL; }
  HRESULT get_TimeSchemes(ICollection**) override { return E_NOTIMPL; }
  HRESULT CreateTimeScheme(ITimeScheme**) override { return E_NOTIMPL; }
  HRESULT RemoveTimeScheme(ITimeScheme*) override { return E_NOTIMPL; }
  HRESULT FindTimeScheme(LONG, ITimeScheme**) override { return E_NOTIMPL; }
  HRESULT _OnTimeSchemeSaved(ITimeScheme*) override { return E_NOTIMPL; }
};
