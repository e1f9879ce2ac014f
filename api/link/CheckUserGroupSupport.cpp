/*
 * Asks a reader for its user database and tests one flag of that database's configuration. Failed
 * calls to the reader are reported through one shared lambda, while plain negative answers return
 * without a report.
 */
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
  auto fail = [&](HRESULT hr) {
    return ReportError(riid, rclsid, hr, u"Error, failed to retrieve the userdatabase configuration!");
  };
  // A reader that cannot be asked (silent, busy) is that failure, not a reader without groups.
  CComPtr<IUserDatabase> database;
  HRESULT hr = proximityReader->get_UserDatabase(&database);
  if (FAILED(hr))
    return fail(hr);
  // The call succeeded but gave no database: a negative answer, so nothing is reported.
  if (!database)
    return E_FAIL;
  EUserConfiguration configuration{};
  hr = database->get_Configuration(&configuration);
  if (FAILED(hr))
    return fail(hr);
  return (configuration & ucUserGroups) ? S_OK : E_FAIL;
}
