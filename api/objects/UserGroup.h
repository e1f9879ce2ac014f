// CUserGroup: one of a reader's user groups (coclass UserGroup): its ID 0-15 (-1 until the
// reader allocated one), flags (EUserGroupFlags), the ID of the time scheme that governs its
// members, a description and a change-detection code (as a time scheme's, with the same
// entry code). The user database lists, finds, creates and removes groups; a group writes
// itself with Save and tells the database through _OnUserGroupSaved.
//
// Free-threaded: the fields are guarded by the object's lock, which is not held during a
// reader command or a call into the user database.
#pragma once

#include "InitializeImpl.h"
#include "QuarnAPIModule.h"
#include "ScheduleCode.h"
#include "XMLBaseImpl.h"

#include "QuarnAPI.h"

#include "platform/com/Com.h"
#include "platform/com/ErrorInfo.h"

class CUserGroup;
using CUserGroupXml = IXMLBaseImpl<CUserGroup, &CLSID_UserGroup, IUserGroup, &IID_IUserGroup>;

class CUserGroup : public CUserGroupXml,
                   public CComCoClass<CUserGroup, &CLSID_UserGroup>,
                   public ISupportErrorInfoImpl<&IID_IUserGroup>,
                   public IInitializeImpl {
public:
  static constexpr std::size_t kMaxDescription = 25;

  CUserGroup();
  ~CUserGroup() override;

  DECLARE_QUARNAPI_REGISTRY(UserGroup)

  BEGIN_COM_MAP(CUserGroup)
    COM_INTERFACE_ENTRY(IUserGroup)
    COM_INTERFACE_ENTRY2(IDispatch, IUserGroup)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    COM_INTERFACE_ENTRY(_IInitialize)
    COM_INTERFACE_ENTRY_CHAIN(CUserGroupXml)
  END_COM_MAP()

  // Fails the creation when the empty description cannot be allocated.
  HRESULT FinalConstruct() { return m_bstrDescription ? S_OK : E_OUTOFMEMORY; }

  // ---- IUserGroup ---------------------------------------------------------------------------
  HRESULT get_UserDatabase(IUserDatabase** ppintfUserDatabase) override;
  HRESULT _Initialize(LONG ID, EUserGroupFlags Flags, LONG TimeSchemeID, BSTR Description) override;
  HRESULT _Decode(BYTE* pbBuffer, INT nLength) override;
  HRESULT get_ID(LONG* plID) override;
  HRESULT get_Description(BSTR* pbstrDescription) override;
  HRESULT put_Description(BSTR bstrDescription) override;
  HRESULT get_Flags(EUserGroupFlags* peFlags) override;
  HRESULT put_Flags(EUserGroupFlags eFlags) override;
  HRESULT get_TimeSchemeID(LONG* plTimeSchemeID) override;
  HRESULT put_TimeSchemeID(LONG lTimeSchemeID) override;
  HRESULT get_TimeScheme(ITimeScheme** ppintfTimeScheme) override;
  HRESULT put_TimeScheme(ITimeScheme* pintfTimeScheme) override;
  HRESULT get_Users(ICollection** ppintfUsers) override;
  HRESULT Save(VARIANT_BOOL* pfSucceeded) override;
  HRESULT _ValidateCode(LONG lCode) override;
  HRESULT _SetCode(LONG lEntryCode, LONG lCode) override;

  // ---- XML hooks ----------------------------------------------------------------------------
  HRESULT GenerateXML(bool fSimpleFormat) override;
  HRESULT ParseXML() override;

private:
  LONG m_lID = -1;
  EUserGroupFlags m_eFlags = ugfNone;
  LONG m_lTimeSchemeID = -1;
  CComBSTR m_bstrDescription;
  bool m_fDirty = false;
  CScheduleCode m_code;
};
