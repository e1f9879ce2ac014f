/*
 * Exposes a reader's access-control settings as COM properties backed by its parameter database,
 * and sends the command that opens the door. OnInitialize must have fetched the database first;
 * until then FindParameter returns E_FAIL. The number and time getters read through GetRawValue,
 * while the setters end in SetValue, which puts a value and then saves it. Times of day are
 * written as minutes and shown to callers as the fraction of a day that a DATE holds. OpenDoor
 * uses no parameter: it exchanges a frame over the network link.
 */
#include "AccessControl.h"

#include "ApiTiming.h"
#include "BoundObject.h"
#include "ObjectHelpers.h"
#include "QR9Message.h"

#include <cmath>

namespace {

using quarn::api::kMinutesPerDay;
constexpr double kSecondsPerDay = 86400.0;
constexpr BYTE kDoorActionOpen = 0;

}  // namespace

// ---- binding ------------------------------------------------------------------------------------

HRESULT CAccessControl::OnInitialize(LONG)
{
  CComPtr<IProximityReader> reader = GetReaderLink();
  if (!reader)
    return E_UNEXPECTED;
  ObjectLock lock(this);
  // The out parameter below would overwrite a held pointer without releasing it. If the fetch then
  // fails, the database of an earlier binding is not kept in use.
  m_pParameterDatabase.Release();
  return reader->get_ParameterDatabase(&m_pParameterDatabase);
}

HRESULT CAccessControl::get_Reader(IProximityReader** ppintfReader)
{
  return GetBoundReader(*this, ppintfReader);
}

// ---- conversions ------------------------------------------------------------------------------

DATE CAccessControl::MinutesToTime(double minutes)
{
  // 1110 minutes give 1110 / 1440 = 0.7708, which is 18:30 with no date part.
  return minutes / kMinutesPerDay;
}

// Drops the date and the seconds. In a negative DATE the fraction still counts forward from
// midnight, hence fabs: -1.25 is 6:00, and 0.25 * 86400 = 21600 seconds give 360 minutes.
LONG CAccessControl::TimeToMinutes(DATE time)
{
  double whole = 0;
  const double fraction = std::modf(std::fabs(time), &whole);
  // Whole seconds first, so that a time like 18:30, which a DATE holds a hair below its
  // minute, does not lose that minute when the seconds are cut off.
  const auto seconds = static_cast<LONG>(std::llround(fraction * kSecondsPerDay));
  return seconds / 60;
}

// ---- parameter access -------------------------------------------------------------------------

HRESULT CAccessControl::FindParameter(ENVP nvp, IParameter** parameter)
{
  // Held during the lookup as well, so that OnInitialize cannot release the database in the middle
  // of it.
  ObjectLock lock(this);
  if (!m_pParameterDatabase)
    return E_FAIL;
  return m_pParameterDatabase->FindParameter(nvp, parameter);
}

HRESULT CAccessControl::GetRawValue(ENVP nvp, CComVariant& raw)
{
  CComPtr<IParameter> parameter;
  HRESULT hr = FindParameter(nvp, &parameter);
  // Compared with S_OK and not tested with FAILED, so another success code from the lookup also
  // ends here and reaches the caller as it is.
  if (hr != S_OK)
    return hr;
  if (!parameter)
    return E_FAIL;
  hr = parameter->get_Value(&raw);
  // Other success codes become S_OK, because the callers take the value on S_OK alone.
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CAccessControl::GetValue(ENVP nvp, VARTYPE vt, VARIANT* value)
{
  // VariantInit does not free what the variant held, so callers must pass an empty one, as GetLong
  // and GetUShort do.
  VariantInit(value);
  CComVariant raw;
  HRESULT hr = GetRawValue(nvp, raw);
  if (hr != S_OK)
    return hr;
  hr = VariantChangeType(value, &raw, 0, vt);
  // After a failed conversion the caller finds an empty variant.
  if (FAILED(hr))
    VariantInit(value);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CAccessControl::SetValue(ENVP nvp, const VARIANT& value)
{
  CComPtr<IParameter> parameter;
  HRESULT hr = FindParameter(nvp, &parameter);
  if (hr != S_OK)
    return hr;
  if (!parameter)
    return E_FAIL;
  hr = parameter->put_Value(value);
  if (FAILED(hr))
    return hr;  // refused by the parameter (range, type): nothing is written
  // The put above changes the parameter object; Save is the separate step that follows it, and its
  // result is the setter's result.
  return parameter->Save(VARIANT_FALSE, nullptr);
}

// The output is set to 0 before the lookup, so it is defined on every failure except a null
// pointer.
HRESULT CAccessControl::GetLong(ENVP nvp, LONG* value)
{
  if (!value)
    return E_POINTER;
  *value = 0;
  CComVariant v;
  HRESULT hr = GetValue(nvp, VT_I4, &v);
  if (hr == S_OK)
    *value = v.lVal;
  return hr;
}

HRESULT CAccessControl::GetUShort(ENVP nvp, SHORT* value)
{
  if (!value)
    return E_POINTER;
  *value = 0;
  CComVariant v;
  // Converted as unsigned, since VT_I2 would refuse values above 32767. The cast keeps the 16
  // bits, so 40000 reaches the caller as -25536.
  HRESULT hr = GetValue(nvp, VT_UI2, &v);
  if (hr == S_OK)
    *value = static_cast<SHORT>(v.uiVal);
  return hr;
}

// Accepts both forms a parameter may deliver: the date 45000.25 gives 360 minutes and the plain
// number 360 is used directly, and both come out as 0.25.
HRESULT CAccessControl::GetTime(ENVP nvp, DATE* time)
{
  if (!time)
    return E_POINTER;
  *time = 0;
  CComVariant raw;
  HRESULT hr = GetRawValue(nvp, raw);
  if (hr != S_OK)
    return hr;
  // A marker parameter gives its minutes as a time of day on some date: only the time is
  // taken (divided as a number, the date would become days of a wrong time). A plain number
  // is the minutes themselves.
  if (raw.vt == VT_DATE) {
    *time = MinutesToTime(TimeToMinutes(raw.date));
    return S_OK;
  }
  CComVariant minutes;
  // Converted to a double, so numeric types and numeric strings all work and fractions of a minute
  // survive.
  hr = VariantChangeType(&minutes, &raw, 0, VT_R8);
  if (FAILED(hr))
    return hr;
  *time = MinutesToTime(minutes.dblVal);
  return S_OK;
}

HRESULT CAccessControl::SetLong(ENVP nvp, LONG value)
{
  CComVariant v;
  v.vt = VT_I4;
  v.lVal = value;
  return SetValue(nvp, v);
}

HRESULT CAccessControl::SetShort(ENVP nvp, SHORT value)
{
  CComVariant v;
  v.vt = VT_I2;
  v.iVal = value;
  return SetValue(nvp, v);
}

// What is written is whole minutes: 18:30:45 on any date becomes 1110, and reading it back gives
// 18:30.
HRESULT CAccessControl::SetTime(ENVP nvp, DATE time)
{
  return SetLong(nvp, TimeToMinutes(time));
}

// ---- IAccessControl ---------------------------------------------------------------------------

HRESULT CAccessControl::get_OperationalMode(EOperationalMode* peMode)
{
  return GetEnum(nvpOperationalMode, peMode, omAccess);
}

HRESULT CAccessControl::get_AntiPassbackMode(VARIANT_BOOL* pfEnabled)
{
  if (!pfEnabled)
    return E_POINTER;
  *pfEnabled = VARIANT_FALSE;
  LONG value = 0;
  HRESULT hr = GetLong(nvpAntiPassbackMode, &value);
  // Any positive value counts as enabled; 0, a negative value and a failed read give
  // VARIANT_FALSE.
  if (hr == S_OK)
    *pfEnabled = value > 0 ? VARIANT_TRUE : VARIANT_FALSE;
  return hr;
}

HRESULT CAccessControl::put_AntiPassbackMode(VARIANT_BOOL fEnabled)
{
  return SetLong(nvpAntiPassbackMode, fEnabled == VARIANT_TRUE ? 1 : 0);
}

HRESULT CAccessControl::get_AntiPassbackTime(SHORT* psTime)
{
  return GetUShort(nvpAntiPassbackTime, psTime);
}

HRESULT CAccessControl::put_AntiPassbackTime(SHORT sTime)
{
  return SetShort(nvpAntiPassbackTime, sTime);
}

HRESULT CAccessControl::get_DayToNightTime(DATE* pTime)
{
  return GetTime(nvpTimezoneDayToNightMarker, pTime);
}

HRESULT CAccessControl::put_DayToNightTime(DATE Time)
{
  return SetTime(nvpTimezoneDayToNightMarker, Time);
}

HRESULT CAccessControl::get_NightToDayTime(DATE* pTime)
{
  return GetTime(nvpTimezoneNightToDayMarker, pTime);
}

HRESULT CAccessControl::put_NightToDayTime(DATE Time)
{
  return SetTime(nvpTimezoneNightToDayMarker, Time);
}

HRESULT CAccessControl::get_TimezoneWeekScheme(EWeekScheme* peWeekScheme)
{
  return GetEnum(nvpTimezoneWeekscheme, peWeekScheme, wsUnknown);
}

HRESULT CAccessControl::put_TimezoneWeekScheme(EWeekScheme eWeekScheme)
{
  return SetLong(nvpTimezoneWeekscheme, eWeekScheme);
}

HRESULT CAccessControl::get_UnlockToLockTime(DATE* pTime)
{
  return GetTime(nvpUnlockzoneUnlockToLockMarker, pTime);
}

HRESULT CAccessControl::put_UnlockToLockTime(DATE Time)
{
  return SetTime(nvpUnlockzoneUnlockToLockMarker, Time);
}

HRESULT CAccessControl::get_LockToUnlockTime(DATE* pTime)
{
  return GetTime(nvpUnlockzoneLockToUnlockMarker, pTime);
}

HRESULT CAccessControl::put_LockToUnlockTime(DATE Time)
{
  return SetTime(nvpUnlockzoneLockToUnlockMarker, Time);
}

HRESULT CAccessControl::get_UnlockzoneWeekScheme(EWeekScheme* peWeekScheme)
{
  return GetEnum(nvpUnlockzoneWeekscheme, peWeekScheme, wsUnknown);
}

HRESULT CAccessControl::put_UnlockzoneWeekScheme(EWeekScheme eWeekScheme)
{
  return SetLong(nvpUnlockzoneWeekscheme, eWeekScheme);
}

HRESULT CAccessControl::get_DoorOpenTime(SHORT* psTime)
{
  return GetUShort(nvpDoorOpenTime, psTime);
}

HRESULT CAccessControl::put_DoorOpenTime(SHORT sTime)
{
  // 0 is caught here to give the caller a clear text. Other values go on to the parameter, and if
  // it refuses one, SetValue returns that error before saving.
  if (sTime == 0)
    return Report(E_INVALIDARG, u"0 cannot be specified. Use values from 1 to 255.");
  return SetShort(nvpDoorOpenTime, sTime);
}

HRESULT CAccessControl::get_DoorCloseTime(SHORT* psTime)
{
  return GetUShort(nvpDoorCloseTime, psTime);
}

HRESULT CAccessControl::put_DoorCloseTime(SHORT sTime)
{
  // Unlike the open time, 0 is passed on to the parameter here.
  return SetShort(nvpDoorCloseTime, sTime);
}

HRESULT CAccessControl::get_LockType(ELockType* peLockType)
{
  return GetEnum(nvpLockType, peLockType, ltUnknown);
}

HRESULT CAccessControl::put_LockType(ELockType eLockType)
{
  return SetLong(nvpLockType, eLockType);
}

// Opens the door with a single exchange. Without a reader the result is E_UNEXPECTED; with a
// reader but no network it is E_NOTCONNECTED. Both are reported below in the same way as a failed
// exchange.
HRESULT CAccessControl::OpenDoor()
{
  // The reader and its network are held for the exchange.
  CComPtr<IProximityReader> reader = GetReaderLink();
  CComPtr<_ICommunication> network = GetNetworkLink();
  HRESULT hr = E_UNEXPECTED;
  if (reader && !network)
    hr = E_NOTCONNECTED;
  if (reader && network) {
    CQR9MessageDoorAction message(kDoorActionOpen);
    BYTE reply[QR9_FRAME_BUFFER_SIZE];
    // The reply buffer is not examined here: success or failure rests on the code Transact
    // returns.
    hr = GetNetworkPtr()->Transact(reply, message, FALSE, -1, atTimeoutNormal);
  }
  // Report records the error text and returns hr unchanged, so the caller still sees the original
  // code.
  if (FAILED(hr))
    return Report(hr, u"Error, door open failed!");
  return S_OK;  // the reader locks the door again after its door-open time
}
