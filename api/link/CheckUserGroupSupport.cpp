#include "CheckUserGroupSupport.h"

#include "ReportError.h"

#include "QuarnAPI.h"
#include "platform/com/ComPtr.h"

HRESULT CheckUserGroupSupport(IUnknown* reader, REFIID riid, REFCLSID rclsid)
{
  if (!reader)
    return S_FALSE;
  CComPtr<IProximityReader> proximityReader;
  if (FAILED(reader->QueryInterface(IID_IProximityReader, reinterpret_cast<void**>(&proximityReader))) ||
      !proximityReader)
    return S_FALSE;
  CComPtr<IUserDatabase> database;
  if (FAILED(proximityReader->get_UserDatabase(&database)) || !database)
    return E_FAIL;
  EUserConfiguration configuration{};
  const HRESULT hr = database->get_Configuration(&configuration);
  if (FAILED(hr))
    return ReportError(riid, rclsid, __FILE__, __LINE__, hr, u"Error, failed to retrieve the userdatabase configuration!");
  return (configuration & ucUserGroups) ? S_OK : E_FAIL;
}
