// CProximityReader: changing the reader's file system, and copying another reader's content.
#include "ProximityReader.h"
#include "ProximityReaderImpl.h"

#include "ApiTiming.h"
#include "Collection.h"
#include "ForEachItem.h"
#include "ObjectHelpers.h"
#include "QR9Message.h"
#include "ReportError.h"

#include "platform/base/Text.h"
#include "platform/base/Time.h"
#include "platform/registry/Registry.h"
#include "platform/registry/SettingsRoot.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>

namespace {

using quarn::api::IsTrue;
using quarn::api::kDefaultTries;

}  // namespace

// ---- file system and copying --------------------------------------------------------------------

namespace {

// The parameters that a file-system change keeps: installer and user password, name, and
// (written back last) the operational mode.
constexpr LONG kKeptParameters[] = {nvpInstallerLevelPassword, nvpUserLevelPassword, nvpDeviceName, nvpOperationalMode};

HRESULT ReadParameter(IParameterDatabase* database, LONG number, VARIANT* value)
{
  CComPtr<IParameter> parameter;
  HRESULT hr = database->FindParameter(static_cast<ENVP>(number), &parameter);
  if (FAILED(hr) || !parameter)
    return FAILED(hr) ? hr : E_FAIL;
  return parameter->get_Value(value);
}

// Writes a kept value back; S_OK when there was nothing to write (a value that could not
// be read, or one the reader holds already) or it was saved.
HRESULT WriteParameter(IParameterDatabase* database, LONG number, const VARIANT& value)
{
  if (value.vt == VT_EMPTY)
    return S_OK;
  CComPtr<IParameter> parameter;
  HRESULT hr = database->FindParameter(static_cast<ENVP>(number), &parameter);
  if (FAILED(hr) || !parameter)
    return FAILED(hr) ? hr : E_FAIL;
  hr = parameter->put_Value(value);
  if (FAILED(hr))
    return hr;
  VARIANT_BOOL saved = VARIANT_FALSE;
  hr = parameter->Save(VARIANT_FALSE, &saved);
  if (FAILED(hr))
    return hr;
  return hr == S_FALSE || saved == VARIANT_TRUE ? S_OK : E_FAIL;
}

LONG ItemCount(ICollection* collection)
{
  LONG count = 0;
  if (collection)
    collection->get_Count(&count);
  return count;
}

}  // namespace

LONG CProximityReader::GetTimeSchemeCode(LONG scheme)
{
  const std::u16string path = quarn::settings::KeyPath(quarn::settings::kTimeSchemesKey,
                                                       quarn::platform::Utf8ToUtf16(std::to_string(scheme)));
  CRegistry key;
  DWORD code = 0;
  if (key.Open(HKEY_LOCAL_MACHINE, path.c_str()) != ERROR_SUCCESS || key.QueryDWORD(u"Code", code) != ERROR_SUCCESS)
    return -1;
  return static_cast<LONG>(code);
}

HRESULT CProximityReader::CopyCollection(ICollection* from, CComPtr<ICollection>& to)
{
  to.Release();
  HRESULT hr = NewCollection(to);
  if (FAILED(hr))
    return hr;
  CComVariant item;
  for (HRESULT walk = from->get_FirstItem(&item); walk == S_OK; walk = from->get_NextItem(&item)) {
    CComVariant key;
    if (SUCCEEDED(from->get_CurrentIndex(&key)))
      to->Insert(key, item);
    item.Clear();
  }
  return S_OK;
}

// What a file-system change keeps across the new layout.
struct CProximityReader::FileSystemContent {
  // The values of kKeptParameters (EMPTY: not read).
  CComVariant kept[std::size(kKeptParameters)];
  // With restoring: copies of the reader's parameters, users and holidays.
  CComPtr<ICollection> parameters, users, holidays;
};

HRESULT CProximityReader::SetFileSystem(SHORT sFileSystem, VARIANT_BOOL fSetAsync,
                                        VARIANT_BOOL fRestoreUsersAndParameters)
{
  SHORT previous = 0;
  {
    CComVariant value;
    if (SUCCEEDED(GetProperty(CComBSTR(u"FileSystem"), &value)) && SUCCEEDED(value.ChangeType(VT_I2)))
      previous = value.iVal;
  }
  if (previous == sFileSystem)
    return S_FALSE;

  if (IsTrue(fSetAsync)) {
    VARIANT args[3];
    for (VARIANT& a : args) {
      VariantInit(&a);
      a.vt = VT_I2;
    }
    args[0].iVal = sFileSystem;
    args[1].iVal = VARIANT_FALSE;
    args[2].iVal = fRestoreUsersAndParameters;
    return StartAsyncMethod(kSlotSetFileSystem, u"SetFileSystem", args, 3, ptSettingFileSystem, nullptr);
  }
  const bool restore = IsTrue(fRestoreUsersAndParameters);

  put_EnableRFID(VARIANT_FALSE);
  Fire_OnProcessStarted(ptSettingFileSystem);
  const auto finish = [this](HRESULT hr) {
    Fire_OnProcessFinished(ptSettingFileSystem, hr);
    return hr;
  };

  CComPtr<IParameterDatabase> parameters;
  if (FAILED(get_ParameterDatabase(&parameters)))
    parameters.Release();
  FileSystemContent content;
  // With restoring, what cannot be saved first would be lost: the layout stays as it is.
  HRESULT hr = SaveForFileSystem(parameters, restore, content);
  if (FAILED(hr)) {
    put_EnableRFID(VARIANT_TRUE);
    return finish(Report(hr,
                         u"Error, failed to save the users, parameters and holidays before "
                         u"the file system change."));
  }
  ErrorText failureText(u"");
  hr = SendFileSystem(sFileSystem, failureText);
  if (FAILED(hr)) {
    put_EnableRFID(VARIANT_TRUE);
    return finish(Report(hr, failureText));
  }

  hr = StartFileSystem(parameters, content);
  if (hr != S_OK)
    return finish(hr);
  // Logged on again as before; with restoring, failing that fails the call.
  bool loggedOnBefore;
  {
    ObjectLock lock(this);
    loggedOnBefore = m_lPassword != -1 || m_fAutoAuthorize;
  }
  const HRESULT logon = ReLogon();
  SetErrorInfo(0, nullptr);
  {
    ObjectLock lock(this);
    m_sFileSystem = sFileSystem;
  }
  if (restore) {
    ErrorText restoreText(u"");
    const HRESULT restored = RestoreAfterFileSystem(parameters, content, previous, sFileSystem,
                                                    loggedOnBefore ? logon : S_OK, restoreText);
    if (FAILED(restored)) {
      Report(restored, restoreText);
      return finish(restored);
    }
  }
  SetErrorInfo(0, nullptr);
  return finish(S_OK);
}

HRESULT CProximityReader::SaveForFileSystem(IParameterDatabase* parameters, bool restore, FileSystemContent& content)
{
  HRESULT saveFailure = S_OK;
  auto noteSave = [&](HRESULT hr) {
    if (SUCCEEDED(saveFailure) && FAILED(hr))
      saveFailure = hr;
  };
  if (parameters) {
    for (std::size_t i = 0; i < std::size(kKeptParameters); ++i)
      if (FAILED(ReadParameter(parameters, kKeptParameters[i], &content.kept[i])))
        content.kept[i].Clear();
    if (restore) {
      LONG count = 0;
      CComPtr<ICollection> live;
      HRESULT hr = parameters->CollectParameters(VARIANT_FALSE, static_cast<ENVP>(0), static_cast<ENVP>(60), &count);
      if (SUCCEEDED(hr))
        hr = parameters->get_Parameters(&live);
      if (SUCCEEDED(hr) && live)
        CopyCollection(live, content.parameters);  // the database drops its own when the reader restarts
      noteSave(SUCCEEDED(hr) && !content.parameters ? E_FAIL : hr);
    }
  }
  if (!restore)
    return S_OK;
  CComPtr<IUserDatabase> users;
  HRESULT hr = get_UserDatabase(&users);
  noteSave(hr);
  if (hr == S_OK && users) {
    LONG count = 0;
    CComPtr<ICollection> live;
    hr = users->CollectUsers(VARIANT_FALSE, ulNormalUser, static_cast<EUserLevel>(12), VARIANT_TRUE, &count);
    if (SUCCEEDED(hr))
      hr = users->get_Users(&live);
    if (SUCCEEDED(hr) && live)
      CopyCollection(live, content.users);
    noteSave(SUCCEEDED(hr) && !content.users ? E_FAIL : hr);
  }
  if (SUCCEEDED(CheckHolidaySupport())) {
    CComPtr<ICollection> holidays;
    hr = get_Holidays(&holidays);
    if (SUCCEEDED(hr) && holidays)
      CopyCollection(holidays, content.holidays);
    // A holiday storage that is not set up holds no holidays; the new layout sets it up.
    if (hr != E_GENERALERROR4)
      noteSave(SUCCEEDED(hr) && !content.holidays ? E_FAIL : hr);
  }
  return saveFailure;
}

HRESULT CProximityReader::SendFileSystem(SHORT fileSystem, ErrorText& failureText)
{
  // The reader formats its memory and answers busy meanwhile.
  CQR9MessageSetFileSystem message(static_cast<BYTE>(fileSystem));
  BYTE reply[QR9_FRAME_BUFFER_SIZE];
  HRESULT hr = Transact(reply, message, TRUE, kDefaultTries, atTimeoutNormal);
  failureText = u"Error, failed set the file system.";  // reported at the place it was chosen
  if (hr == S_INPROGRESS) {
    failureText = u"Error, failed while polling to get result of the file system.";
    const LONG interval = std::max<LONG>(1, GetApiTimeout(atPollInterval));
    const LONG polls = std::max<LONG>(1, GetApiTimeout(atTimeoutVeryLong) / interval);
    for (LONG i = 1; i <= polls && hr == S_INPROGRESS; ++i) {
      hr = GetNetworkPtr()->Poll(reply);
      if (hr == S_INPROGRESS) {
        Sleep(static_cast<DWORD>(interval));
        FireProgressInfo(ptSettingFileSystem, i, polls);
      }
    }
    if (hr == S_INPROGRESS) {
      GetNetworkPtr()->ResetStatus();
      hr = E_TIMEOUT;
    }
  }
  // The reader's result 1, whether at once or after formatting: it has no such layout.
  if (hr == E_GENERALERROR) {
    failureText = u"Error, invalid file system number.";
    return E_INVALIDARG;
  }
  return hr;
}

HRESULT CProximityReader::StartFileSystem(IParameterDatabase* parameters, const FileSystemContent& content)
{
  // The passwords and the name go back before the restart, the operational mode last.
  if (parameters) {
    parameters->_InternalReset();
    for (std::size_t i = 0; i < 3; ++i)
      WriteParameter(parameters, kKeptParameters[i], content.kept[i]);
  }
  put_EnableRFID(VARIANT_TRUE);
  return ResetAndWait(smApplication, -1, 20000, false, false, true, false);
}

HRESULT CProximityReader::RestoreAfterFileSystem(IParameterDatabase* parameters, const FileSystemContent& content,
                                                 SHORT previous, SHORT fileSystem, HRESULT logon,
                                                 ErrorText& failureText)
{
  // Every write-back that fails is the call's failure; the others still run. The text keeps
  // the place of the statement that noted the failure, which the report names.
  HRESULT restoreFailure = S_OK;
  auto noteRestore = [&](HRESULT hr, ErrorText text) {
    if (hr != S_OK && SUCCEEDED(restoreFailure)) {
      restoreFailure = FAILED(hr) ? hr : E_FAIL;
      failureText = text;
    }
  };
  noteRestore(logon, u"Error, failed to log on again after the file system change.");
  if (parameters && content.parameters)
    noteRestore(parameters->put_Parameters(content.parameters),
                u"Error, failed to restore the parameters of the reader.");
  CComPtr<IUserDatabase> users;
  if (get_UserDatabase(&users) == S_OK && users && content.users && ItemCount(content.users) > 0) {
    // From layout 11 to one with user groups, with the default schemes as registered: the
    // users of levels 0-2 go to the groups of those schemes, the others to the default group.
    bool defaults = previous == 11 && (fileSystem == 16 || fileSystem == 17);
    for (LONG n = 0; defaults && n < 3; ++n)
      defaults = GetTimeSchemeCode(n) == static_cast<LONG>(kDefaultTimeSchemeCodes[n]);
    if (defaults) {
      LONG defaultGroup = 0;
      CComVariant value;
      if (parameters && SUCCEEDED(ReadParameter(parameters, nvpDefaultUserGroup, &value)) &&
          SUCCEEDED(value.ChangeType(VT_I4)))
        defaultGroup = value.lVal;
      quarn::api::ForEachItem<IUser>(content.users, [&](IUser* user) {
        EUserLevel level = ulNormalUser;
        if (FAILED(user->get_Level(&level)))
          return;
        user->put_UserGroupID(level == ulNormalUser || level == ulSpecialUser || level == ulNightLockOnlyUser
                                  ? static_cast<LONG>(level)
                                  : defaultGroup);
      });
    }
    noteRestore(users->put_Users(content.users), u"Error, failed to restore the users of the reader.");
  } else if (content.users && ItemCount(content.users) > 0) {
    noteRestore(E_FAIL, u"Error, failed to restore the users of the reader.");
  }
  if (content.holidays && ItemCount(content.holidays) > 0)
    noteRestore(AddHolidays(content.holidays), u"Error, failed to restore the holidays of the reader.");
  if (parameters)
    noteRestore(WriteParameter(parameters, nvpOperationalMode, content.kept[3]),
                u"Error, failed to restore the parameters of the reader.");
  ResetAndWait(smApplication, -1, 20000, false, false, true, false);
  return restoreFailure;
}

HRESULT CProximityReader::CopyFrom(IProximityReader* pintfSourceReader, ECopyFlags eFlags, VARIANT_BOOL fCopyAsync,
                                   VARIANT_BOOL* /*pfSucceeded: the result code tells the outcome*/)
{
  if (!pintfSourceReader)
    return E_INVALIDARG;
  if (IsTrue(fCopyAsync)) {
    VARIANT args[3];
    for (VARIANT& a : args)
      VariantInit(&a);
    args[0].vt = VT_DISPATCH;
    args[0].pdispVal = pintfSourceReader;  // copied (counted) by the start
    args[1].vt = VT_I4;
    args[1].lVal = eFlags;
    args[2].vt = VT_I2;
    args[2].iVal = VARIANT_FALSE;
    return StartAsyncMethod(kSlotCopyFrom, u"CopyFrom", args, 3, ptCopyFrom, nullptr);
  }

  Fire_OnProcessStarted(ptCopyFrom);
  bool complete = true;
  auto fail = [&](HRESULT hr, ErrorText text) {
    Fire_OnProcessFinished(ptCopyFrom, hr);
    return Report(hr, text);
  };

  if (eFlags & cfFileSystem) {
    CComVariant value;
    if (pintfSourceReader->GetProperty(CComBSTR(u"FileSystem"), &value) == S_OK && SUCCEEDED(value.ChangeType(VT_I2))) {
      HRESULT hr = SetFileSystem(value.iVal, VARIANT_FALSE, VARIANT_FALSE);
      if (FAILED(hr))
        return fail(hr, u"Error, failed set the filesystem of other reader.");
    }
  }

  if (eFlags & cfParameters) {
    CComPtr<IParameterDatabase> source, target;
    if (FAILED(pintfSourceReader->get_ParameterDatabase(&source)) || !source)
      return fail(E_NOTSUPPORTED, u"Error, failed to get the parameter database of the source reader!");
    if (FAILED(get_ParameterDatabase(&target)) || !target)
      return fail(E_NOTSUPPORTED, u"Error, failed to get the parameter database of the destination reader!");
    CComPtr<ICollection> live, copy;
    HRESULT hr = source->get_Parameters(&live);
    if (SUCCEEDED(hr) && !live)
      hr = E_NOTSUPPORTED;
    if (SUCCEEDED(hr))
      hr = CopyCollection(live, copy);
    if (FAILED(hr))
      return fail(hr, u"Error, failed to get the parameters of the source reader!");
    // This reader keeps its own name and address; the source's collection stays whole.
    copy->Remove(CComVariant(static_cast<int>(nvpDeviceName)));
    copy->Remove(CComVariant(static_cast<int>(nvpNetworkAddress)));
    hr = target->put_Parameters(copy);
    if (FAILED(hr))
      return fail(hr, u"Error, failed SET the parameters.");
    if (hr == S_FALSE)
      complete = false;
  }

  if (eFlags & cfUsers) {
    CComPtr<IUserDatabase> source, target;
    if (FAILED(pintfSourceReader->get_UserDatabase(&source)) || !source)
      return fail(E_NOTSUPPORTED, u"Error, failed to get the user database of the source reader!");
    if (FAILED(get_UserDatabase(&target)) || !target)
      return fail(E_NOTSUPPORTED, u"Error, failed to get the user database of the destination reader!");
    if ((eFlags & cfClearUsers) && !(eFlags & cfFileSystem)) {
      HRESULT hr = target->Clear(VARIANT_FALSE, 1);
      if (FAILED(hr))
        return fail(hr, u"Error, failed to clear the userdatabase!");
    }
    CComPtr<ICollection> users;
    HRESULT hr = source->get_Users(&users);
    if (SUCCEEDED(hr) && !users)
      hr = E_NOTSUPPORTED;
    if (FAILED(hr))
      return fail(hr, u"Error, failed to get the users of the source reader!");
    hr = target->put_Users(users);
    if (FAILED(hr))
      return fail(hr, u"Error, failed SET the users.");
    if (hr == S_FALSE)
      complete = false;
  }

  if (eFlags & cfHolidays) {
    CComPtr<ICollection> holidays;
    HRESULT hr = pintfSourceReader->get_Holidays(&holidays);
    if (SUCCEEDED(hr) && !holidays)
      hr = E_NOTSUPPORTED;
    if (FAILED(hr))
      return fail(hr, u"Error, failed to get the holidays of the source reader!");
    LONG count = 0;
    holidays->get_Count(&count);
    const HRESULT removed = RemoveHolidays();
    if (count == 0) {
      // A source without holidays is copied by the removal alone: its failure is the copy's,
      // and an empty list to add is no holiday left out.
      if (FAILED(removed))
        return fail(removed, u"Error, failed SET the holidays.");
    } else {
      hr = AddHolidays(holidays);
      if (FAILED(hr))
        return fail(hr, u"Error, failed SET the holidays.");
      if (hr == S_FALSE)
        complete = false;
    }
  }

  if (eFlags & cfParameters)
    Reset(VARIANT_FALSE, VARIANT_FALSE, VARIANT_FALSE, nullptr);

  const HRESULT result = complete ? S_OK : S_FALSE;
  Fire_OnProcessFinished(ptCopyFrom, result);
  return result;
}
