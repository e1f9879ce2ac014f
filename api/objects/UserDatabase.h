// CUserDatabase: a reader's database of card holders and user groups (coclass
// UserDatabase). The reader creates it on first use of its UserDatabase property and binds
// it to its network and itself:
//   database->_Initialize(network, reader, 0);
// It reads the database's configuration, capacity and count (cached for 10 seconds),
// collects, finds, searches, removes and erases users, adds a client's list of users, keeps
// the user groups, and exchanges its users as XML and CSV.
//
// Free-threaded: the fields and collections are guarded by the object's lock, which is
// never held while the reader is asked anything. Long work runs on the framework's worker
// slots: 0 upload, 1 collect, 2 clear, 3 search, 4 remove expired users.
#pragma once

#include "InitializeImpl.h"
#include "LinkAnchor.h"
#include "QuarnAPIModule.h"
#include "XMLBaseImpl.h"

#include "QuarnAPI.h"

#include "platform/com/Com.h"

#include <vector>

class CUser;

class CUserDatabase;
using CUserDatabaseXML = IXMLBaseImpl<CUserDatabase, &CLSID_UserDatabase, IUserDatabase, &IID_IUserDatabase>;

class CUserDatabase : public CUserDatabaseXML,
                      public CComCoClass<CUserDatabase, &CLSID_UserDatabase>,
                      public ISupportErrorInfoImpl<&IID_IUserDatabase>,
                      public IInitializeImpl,
                      public CLinkAnchorImpl<CUserDatabase>,
                      public _IUserImportClearing {
public:
  CUserDatabase() = default;
  ~CUserDatabase() override;

  DECLARE_QUARNAPI_REGISTRY(UserDatabase)

  BEGIN_COM_MAP(CUserDatabase)
    COM_INTERFACE_ENTRY(IUserDatabase)
    COM_INTERFACE_ENTRY2(IDispatch, IUserDatabase)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    COM_INTERFACE_ENTRY(_IInitialize)
    COM_INTERFACE_ENTRY(_ILinkAnchor)
    COM_INTERFACE_ENTRY(_IUserImportClearing)
    COM_INTERFACE_ENTRY_CHAIN(CUserDatabaseXML)
  END_COM_MAP()

  static constexpr int kSlotCollect = 1;
  static constexpr int kSlotClear = 2;
  static constexpr int kSlotSearch = 3;
  static constexpr int kSlotRemoveExpired = 4;

  // ---- IUserDatabase -------------------------------------------------------------------------
  HRESULT get_Reader(IProximityReader** ppintfReader) override;
  HRESULT get_Count(LONG* plCount) override;
  HRESULT get_Size(LONG* plSize) override;
  HRESULT get_IsEmpty(VARIANT_BOOL* pfEmpty) override;
  HRESULT get_Configuration(EUserConfiguration* peConfiguration) override;
  HRESULT CollectUsers(VARIANT_BOOL CollectAsync, EUserLevel LowLevel, EUserLevel HighLevel, VARIANT_BOOL fDisableRFID,
                       LONG* plUsers) override;
  HRESULT get_IsCollectingUsers(ECollectingStatus* peStatus) override;
  HRESULT CancelCollectingUsers() override;
  HRESULT get_Users(ICollection** ppintfUsers) override;
  HRESULT put_Users(ICollection* pintfUsers) override;
  HRESULT CreateUser(IUser** ppintfUser) override;
  HRESULT Remove(ECardType CardType, BSTR CardNumber, BSTR FacilityCode, VARIANT_BOOL fDisableRFID,
                 VARIANT_BOOL* pfSucceeded) override;
  HRESULT Clear(VARIANT_BOOL ClearAsync, VARIANT_BOOL fDisableRFID) override;
  HRESULT RemoveExpiredUsers(VARIANT_BOOL ClearAsync, VARIANT_BOOL fDisableRFID) override;
  HRESULT FindUser(ECardType CardType, BSTR CardNumber, BSTR FacilityCode, IUser** ppintfUser) override;
  HRESULT SearchUsers(ESearchFlags eFlags, VARIANT User, VARIANT LevelRange, VARIANT Reserved1, VARIANT Reserved2,
                      VARIANT_BOOL fDisableRFID, VARIANT_BOOL* pfSucceeded) override;
  HRESULT CancelSearch() override;
  HRESULT get_SearchResults(ICollection** ppintfResults) override;
  HRESULT get_SearchStatus(ESearchStatus* peStatus) override;
  HRESULT ClearSearchResults(VARIANT_BOOL* pfSucceeded) override;
  HRESULT GetSearchResults(ESearchFlags eFlags, ICollection** ppintfResults) override;
  HRESULT _InternalReset() override;
  HRESULT _OnUserSaved(IUser* pintfUser, VARIANT_BOOL fAdded) override;
  HRESULT get_UserGroups(ICollection** ppintfUserGroups) override;
  HRESULT CreateUserGroup(IUserGroup** ppintfUserGroup) override;
  HRESULT RemoveUserGroup(IUserGroup* pintfUserGroup) override;
  HRESULT _OnUserGroupSaved(IUserGroup* pintfUserGroup) override;
  HRESULT FindUserGroup(LONG ID, IUserGroup** ppintfUserGroup) override;

  // ---- XML element hooks ----------------------------------------------------------------------
  HRESULT GenerateXML(bool fSimpleFormat) override;
  HRESULT ParseXML() override;
  HRESULT ImportFile(BSTR bstrFilename, EUploadOptions eOptions) override;

  // ---- _IUserImportClearing -------------------------------------------------------------------
  void ClearBeforeImport(bool clear) override;

protected:
  HRESULT OnInitialize(LONG lParam) override;

private:
  // Asks the reader for the configuration, capacity and count unless that was done in the
  // last 10 seconds.
  HRESULT RefreshInfo();
  HRESULT Transact(BYTE* reply, CQR9Message& message, BOOL noReply, WORD timeoutIndex, LONG* length = nullptr);
  // A new user bound to this database's network and reader; *object is the user's class.
  HRESULT NewUser(CComPtr<IUser>& user, CUser** object = nullptr);
  // Reads the valid period of the user of a record the reader answered (start and end as on the
  // wire): asked for by the record's card where it holds one.
  HRESULT ReadValidPeriod(DWORD configuration, const BYTE* reply, LONG length, LONG* start, LONG* end);
  // Decodes a record into a new user (no exchange).
  HRESULT DecodeRecord(DWORD configuration, const BYTE* reply, LONG length, CComPtr<IUser>& user);
  // Whether the configuration keeps valid periods and the user decoded has one to read.
  static bool HasValidPeriodToRead(DWORD configuration, IUser* user);
  // Reads the valid period of a record's user into the user decoded from it, when the database
  // keeps one: a failure when the answer is lost or the request not taken (a reader's own error
  // or a busy read leaves the user without).
  HRESULT ReadValidPeriodOf(DWORD configuration, const BYTE* reply, LONG length, IUser* user);
  // Decodes a record into a new user, with its valid period when the database keeps one.
  HRESULT DecodeUser(DWORD configuration, const BYTE* reply, LONG length, CComPtr<IUser>& user);
  // The reader's lists of users as a record walk reads them (UserDatabaseListCursor.h).
  class ListCursor;
  HRESULT Collect(LONG low, LONG high, bool disableRFID);
  // Reports an import that stopped at a line or reader that is gone, with the users stored.
  HRESULT ReportImportStopped(HRESULT hr, LONG stored);
  HRESULT Search(ESearchFlags flags, const VARIANT& user, const VARIANT& levelRange, bool disableRFID);
  HRESULT Erase(bool clear, bool disableRFID);
  HRESULT DeleteUser(LONGLONG cardID, ECardType cardType, IUser* known);
  // The reader's relay of this object's reports, or null.
  CComPtr<_INotifyParent> ReaderNotify();
  HRESULT CheckGroups();
  // The whole import of a CSV user list; clears the database first when asked, the file
  // passed its check and its users can be stored.
  HRESULT ImportCsv(BSTR bstrFilename, bool clearFirst);
  // Before an import stores its users, all built first (null: an entry that holds no user).
  // Without clearFirst: S_OK. With it, every user is checked against the reader's record
  // layout: a user that cannot be stored fails the import (reported), no storable user gives
  // S_FALSE; only then are the reader's users erased (S_OK, or the erase's failure).
  HRESULT PrepareImport(const std::vector<CUser*>& users, bool clearFirst);
  // Saves one imported user. A user the import gives no PIN keeps the PIN that the reader
  // holds for its card (unless the database was just erased).
  HRESULT StoreImported(IUser* user, bool erased);
  // Takes the request of the running upload to clear the database before its import.
  bool TakeClearBeforeImport();

  bool m_fUsersCollected = false;
  CComPtr<ICollection> m_pUsers;
  bool m_fUserGroupsCollected = false;
  CComPtr<ICollection> m_pUserGroups;
  ESearchStatus m_eSearchStatus = ssNoSearchResults;
  CComPtr<ICollection> m_pSearchResults[2];
  LONG m_lConfiguration = 0;
  LONG m_lSize = -1;
  LONG m_lCount = -1;
  DWORD m_dwLastRefresh = 0xFFFFFFFF;
  // What the last request of the database information gave: within the cache time a request
  // that failed still fails, so that its numbers never pass for the reader's.
  HRESULT m_hrLastRefresh = S_OK;
  bool m_fClearBeforeImport = false;
};
