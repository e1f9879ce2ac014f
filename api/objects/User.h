// CUser: one card holder of a reader's user database (coclass User). The user database
// makes users from the reader's records (_Decode) and for new card holders (CreateUser); a
// client changes the properties and writes the user back with Save, which tells the user
// database through _OnUserSaved.
//
// Free-threaded: the fields are guarded by the object's lock, which is never held while
// the reader is asked anything.
#pragma once

#include "InitializeImpl.h"
#include "LinkAnchor.h"
#include "QuarnAPIModule.h"
#include "XMLBaseImpl.h"

#include "QuarnAPI.h"

#include "platform/com/Com.h"

class CUser;
using CUserXML = IXMLBaseImpl<CUser, &CLSID_User, IUser, &IID_IUser>;

class CUser : public CUserXML,
              public CComCoClass<CUser, &CLSID_User>,
              public ISupportErrorInfoImpl<&IID_IUser>,
              public IInitializeImpl {
public:
  CUser() = default;
  ~CUser() override = default;

  DECLARE_QUARNAPI_REGISTRY(User)

  BEGIN_COM_MAP(CUser)
    COM_INTERFACE_ENTRY(IUser)
    COM_INTERFACE_ENTRY2(IDispatch, IUser)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    COM_INTERFACE_ENTRY(_IInitialize)
    COM_INTERFACE_ENTRY_CHAIN(CUserXML)
  END_COM_MAP()

  // ---- IUser -------------------------------------------------------------------------------
  HRESULT get_UserDatabase(IUserDatabase** ppintfUserDatabase) override;
  HRESULT get_Name(BSTR* pbstrName) override;
  HRESULT put_Name(BSTR bstrName) override;
  HRESULT get_CardNumber(BSTR* pbstrCardNumber) override;
  HRESULT put_CardNumber(BSTR bstrCardNumber) override;
  HRESULT get_FacilityCode(BSTR* pbstrFacilityCode) override;
  HRESULT put_FacilityCode(BSTR bstrFacilityCode) override;
  HRESULT get_CardType(ECardType* peCardType) override;
  HRESULT put_CardType(ECardType eCardType) override;
  HRESULT get_CardTypeDescription(BSTR* pbstrDescription) override;
  HRESULT get_Level(EUserLevel* peLevel) override;
  HRESULT put_Level(EUserLevel eLevel) override;
  HRESULT get_LevelDescription(BSTR* pbstrDescription) override;
  HRESULT get__ID(BSTR* pbstrID) override;
  HRESULT get__PinCode(LONG* plPinCode) override;
  HRESULT ValidatePinCode(LONG PinCode, VARIANT_BOOL* pfValid) override;
  HRESULT SetPinCode(LONG OldPinCode, LONG NewPinCode, VARIANT_BOOL* pfSucceeded) override;
  HRESULT Save(VARIANT_BOOL fDisableRFID, VARIANT_BOOL* pfSucceeded) override;
  HRESULT _Decode(EUserConfiguration eConfiguration, BYTE* pbBuffer, INT nLength, LONG lStart, LONG lEnd) override;
  HRESULT _Init(ECardType CardType, BSTR CardNumber, BSTR FacilityCode, EUserLevel Level, BSTR Name,
                LONG PinCode) override;
  HRESULT get_HasValidPeriod(VARIANT_BOOL* pfHasValidPeriod) override;
  HRESULT get_StartDate(DATE* pStartDate) override;
  HRESULT get_EndDate(DATE* pEndDate) override;
  HRESULT SetValidPeriod(DATE StartDate, DATE EndDate) override;
  HRESULT get_UserGroup(IUserGroup** ppintfUserGroup) override;
  HRESULT put_UserGroup(IUserGroup* pintfUserGroup) override;
  HRESULT get_UserGroupID(LONG* plUserGroupID) override;
  HRESULT put_UserGroupID(LONG lUserGroupID) override;
  HRESULT get_NumberOfPinAttemptsLeft(SHORT* psAttemptsLeft) override;
  HRESULT get__ID64(ULONGLONG* pullID) override;

  // ---- XML element hooks -------------------------------------------------------------------
  HRESULT GenerateXML(bool fSimpleFormat) override;
  HRESULT ParseXML() override;

  // ---- internal ----------------------------------------------------------------------------
  // The user database that made this user: asked first by get_UserDatabase (held without a
  // reference; the database holds its users).
  void SetUserDatabase(IUserDatabase* database) { m_database.Set(database); }

  // Valid-period dates on the wire: seconds since 2000-01-01 00:00:00, 0 and 0xFFFFFFFF
  // meaning no date.
  static DATE WireToDate(DWORD seconds);
  // The nearest whole second; false for a date the reader's 32 bits cannot hold.
  static bool DateToWire(DATE date, DWORD* seconds);
  // The value of the reader's parameter nvpDefaultUserGroup, -1 when it cannot be read.
  static SHORT DefaultUserGroup(IProximityReader* reader);

  // The checks Save makes before it sends anything, for a reader whose records have the
  // fields of `configuration`: S_OK when the record can be stored, else the failure Save
  // would give (reported), without a word to the reader.
  HRESULT CheckRecord(DWORD configuration);

private:
  // The record's fields as Save sends them (a user programmer goes out as level 10).
  struct RecordFields {
    ECardType type = ctUnknown;
    LONG level = 0;
    LONG pin = -1;
    SHORT group = -1;
    CComBSTR name, facility, number;
    DATE start = 0.0, end = 0.0;
    bool periodChanged = false;
  };
  RecordFields Fields();
  // The card, level and PIN; *id the card's ID.
  HRESULT CheckCard(const RecordFields& fields, LONGLONG* id);
  // What depends on the record layout: the name's length and the valid period's dates, whose
  // wire values are given back.
  HRESULT CheckLayout(const RecordFields& fields, DWORD configuration, DWORD* startSeconds, DWORD* endSeconds);
  HRESULT Transact(BYTE* reply, CQR9Message& message, BOOL noReply, WORD timeoutIndex, LONG* length = nullptr);

  CComBSTR m_bstrCardNumber;
  CComBSTR m_bstrFacilityCode;
  CComBSTR m_bstrName;
  ECardType m_eCardType = ctUnknown;
  EUserLevel m_eLevel = ulNormalUser;
  LONG m_lPinCode = -1;
  bool m_fModified = false;
  bool m_fCardChanged = false;
  bool m_fPeriodChanged = false;
  DATE m_dtStart = 0.0;
  bool m_fStartValid = true;
  DATE m_dtEnd = 0.0;
  bool m_fEndValid = true;
  SHORT m_sUserGroup = -1;
  SHORT m_sPinAttemptsLeft = -1;
  bool m_fHasValidPeriod = false;
  ULONGLONG m_ullCardID = ~0ull;
  CUpwardLink<IUserDatabase> m_database;
};
