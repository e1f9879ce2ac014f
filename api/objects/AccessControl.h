// CAccessControl: the door and access-control settings of one reader as typed properties
// (coclass AccessControl), and the door opened on request. It stores nothing of its own:
// every property is one numbered reader parameter, read and written through the reader's
// parameter database, converted between the parameter's value and the property's type.
// The reader's AccessControl property creates it and binds it to the reader; binding
// fetches the reader's parameter database.
//
// Free-threaded; the object's lock covers only the look-up of a parameter.
#pragma once

#include "ErrorReport.h"
#include "InitializeImpl.h"
#include "QuarnAPIModule.h"

#include "QuarnAPI.h"

#include "platform/com/Com.h"
#include "platform/com/DispatchImpl.h"
#include "platform/com/ObjectSafety.h"
#include "platform/com/TypeInfo.h"

class CAccessControl
  : public CComObjectRootEx<CComMultiThreadModel>,
    public CComCoClass<CAccessControl, &CLSID_AccessControl>,
    public ISupportErrorInfoImpl<&IID_IAccessControl>,
    public CErrorReport<&IID_IAccessControl, &CLSID_AccessControl>,
    public IDispatchImpl<IAccessControl, &IID_IAccessControl, &LIBID_QuarnAPILib>,
    public IProvideClassInfo2Impl<&CLSID_AccessControl, &IID_IAccessControl>,
    public IObjectSafetyImpl<CAccessControl, INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA>,
    public IInitializeImpl {
public:
  CAccessControl() = default;

  DECLARE_QUARNAPI_REGISTRY(AccessControl)

  BEGIN_COM_MAP(CAccessControl)
    COM_INTERFACE_ENTRY(IAccessControl)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    COM_INTERFACE_ENTRY(_IInitialize)
    COM_INTERFACE_ENTRY(IObjectSafety)
    COM_INTERFACE_ENTRY2(IProvideClassInfo, IProvideClassInfo2)
    COM_INTERFACE_ENTRY(IProvideClassInfo2)
  END_COM_MAP()

  // ---- IAccessControl ------------------------------------------------------------------------
  HRESULT get_Reader(IProximityReader** ppintfReader) override;
  HRESULT get_OperationalMode(EOperationalMode* peMode) override;
  HRESULT get_AntiPassbackMode(VARIANT_BOOL* pfEnabled) override;
  HRESULT put_AntiPassbackMode(VARIANT_BOOL fEnabled) override;
  HRESULT get_AntiPassbackTime(SHORT* psTime) override;
  HRESULT put_AntiPassbackTime(SHORT sTime) override;
  HRESULT get_DayToNightTime(DATE* pTime) override;
  HRESULT put_DayToNightTime(DATE Time) override;
  HRESULT get_NightToDayTime(DATE* pTime) override;
  HRESULT put_NightToDayTime(DATE Time) override;
  HRESULT get_TimezoneWeekScheme(EWeekScheme* peWeekScheme) override;
  HRESULT put_TimezoneWeekScheme(EWeekScheme eWeekScheme) override;
  HRESULT get_UnlockToLockTime(DATE* pTime) override;
  HRESULT put_UnlockToLockTime(DATE Time) override;
  HRESULT get_LockToUnlockTime(DATE* pTime) override;
  HRESULT put_LockToUnlockTime(DATE Time) override;
  HRESULT get_UnlockzoneWeekScheme(EWeekScheme* peWeekScheme) override;
  HRESULT put_UnlockzoneWeekScheme(EWeekScheme eWeekScheme) override;
  HRESULT get_DoorOpenTime(SHORT* psTime) override;
  HRESULT put_DoorOpenTime(SHORT sTime) override;
  HRESULT get_DoorCloseTime(SHORT* psTime) override;
  HRESULT put_DoorCloseTime(SHORT sTime) override;
  HRESULT get_LockType(ELockType* peLockType) override;
  HRESULT put_LockType(ELockType eLockType) override;
  HRESULT OpenDoor() override;

  // A time of day in minutes (0-1440) <-> an automation DATE holding only that time. The
  // date part of a DATE is dropped; seconds are cut off.
  static DATE MinutesToTime(double minutes);
  static LONG TimeToMinutes(DATE time);

protected:
  // Fetches the reader's parameter database; its result is the binding's result.
  HRESULT OnInitialize(LONG lParam) override;

private:
  // The parameter of that number, found under the object's lock: E_FAIL without a
  // parameter database, else FindParameter's result.
  HRESULT FindParameter(ENVP nvp, IParameter** parameter);
  // The parameter's value converted to vt; S_OK, or the failure leaving *value empty.
  HRESULT GetValue(ENVP nvp, VARTYPE vt, VARIANT* value);
  // Sets the parameter's value and saves it: S_OK written, S_FALSE unchanged, or a failure.
  HRESULT SetValue(ENVP nvp, const VARIANT& value);

  // The parameter's value as it stands: S_OK, or the failure.
  HRESULT GetRawValue(ENVP nvp, CComVariant& raw);

  // The getters below check and clear their out-parameter first, and fill it only on S_OK.
  HRESULT GetLong(ENVP nvp, LONG* value);
  HRESULT GetUShort(ENVP nvp, SHORT* value);
  HRESULT GetTime(ENVP nvp, DATE* time);
  // An enumeration held as a number; `unknown` when the parameter cannot be read.
  template <class E>
  HRESULT GetEnum(ENVP nvp, E* value, E unknown)
  {
    if (!value)
      return E_POINTER;
    *value = unknown;
    LONG raw = 0;
    HRESULT hr = GetLong(nvp, &raw);
    if (hr == S_OK)
      *value = static_cast<E>(raw);
    return hr;
  }
  HRESULT SetLong(ENVP nvp, LONG value);
  HRESULT SetShort(ENVP nvp, SHORT value);
  HRESULT SetTime(ENVP nvp, DATE time);

  CComPtr<IParameterDatabase> m_pParameterDatabase;
};
