#include "LanguageTestSupport.h"

#include "link/CheckUserGroupSupport.h"
#include "link/EventLog.h"

#include "QuarnAPI.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/OleAuto.h"

namespace {

// Fakes of a reader and its user database: only what the check reads is real, every
// other method answers E_NOTIMPL.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
template <class I>
class FakeObject : public I {
public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override
  {
    if (!ppv)
      return E_POINTER;
    *ppv = nullptr;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, IID_IEventBase) ||
        IsEqualIID(riid, IID_IXMLBase) || IsEqualIID(riid, ::quarn::com::uuid_of<I>())) {
      *ppv = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override { return --m_refs; }  // lives on the test's stack
  HRESULT GetTypeInfoCount(UINT* count) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* dispids) override
  {
    return E_NOTIMPL;
  }
  HRESULT Invoke(DISPID dispid, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excepInfo, UINT* argErr) override
  {
    return E_NOTIMPL;
  }
  HRESULT AttachEvent(VARIANT vtEvent, VARIANT vtFunctionPointer, VARIANT_BOOL* pfSucceeded) override { return E_NOTIMPL; }
  HRESULT DetachEvent(VARIANT vtEvent, VARIANT vtFunctionPointer, VARIANT_BOOL* pfSucceeded) override { return E_NOTIMPL; }
  HRESULT _FireEvent(VARIANT vtDispID, LONG lNumberOfArguments, VARIANT vtVar1, VARIANT vtVar2, VARIANT vtVar3, VARIANT vtVar4) override { return E_NOTIMPL; }
  HRESULT get_XMLDomElement(IDispatch** ppintfXMLElement) override { return E_NOTIMPL; }
  HRESULT get_XMLDomElementTyped(IDispatch** ppintfXMLElement) override { return E_NOTIMPL; }
  HRESULT put_XMLDomElement(IDispatch* pintfXMLElement) override { return E_NOTIMPL; }
  HRESULT Download(BSTR Filename, EFileType EFileType) override { return E_NOTIMPL; }
  HRESULT Upload(BSTR Filename, EFileType EFileType, EUploadOptions Options, VARIANT_BOOL UploadAsync) override { return E_NOTIMPL; }
  HRESULT UploadXMLDomElement(IDispatch* pintfXMLElement, EUploadOptions Options, VARIANT_BOOL UploadAsync) override { return E_NOTIMPL; }
  HRESULT GetXMLDomElement(VARIANT_BOOL fTypeInfo, VARIANT_BOOL fSimpleFormat, IDispatch** ppintfXMLElement) override { return E_NOTIMPL; }

  ULONG m_refs = 1;
};

class FakeUserDatabase : public FakeObject<IUserDatabase> {
public:
  HRESULT get_Configuration(EUserConfiguration* configuration) override
  {
    *configuration = m_configuration;
    return m_result;
  }
  HRESULT get_Reader(IProximityReader** ppintfReader) override { return E_NOTIMPL; }
  HRESULT get_Count(LONG* plCount) override { return E_NOTIMPL; }
  HRESULT get_Size(LONG* plSize) override { return E_NOTIMPL; }
  HRESULT get_IsEmpty(VARIANT_BOOL* pfEmpty) override { return E_NOTIMPL; }
  HRESULT CollectUsers(VARIANT_BOOL CollectAsync, EUserLevel LowLevel, EUserLevel HighLevel, VARIANT_BOOL fDisableRFID, LONG* plUsers) override { return E_NOTIMPL; }
  HRESULT get_IsCollectingUsers(ECollectingStatus* peStatus) override { return E_NOTIMPL; }
  HRESULT CancelCollectingUsers() override { return E_NOTIMPL; }
  HRESULT get_Users(ICollection** ppintfUsers) override { return E_NOTIMPL; }
  HRESULT put_Users(ICollection* pintfUsers) override { return E_NOTIMPL; }
  HRESULT CreateUser(IUser** ppintfUser) override { return E_NOTIMPL; }
  HRESULT Remove(ECardType CardType, BSTR CardNumber, BSTR FacilityCode, VARIANT_BOOL fDisableRFID, VARIANT_BOOL* pfSucceeded) override { return E_NOTIMPL; }
  HRESULT Clear(VARIANT_BOOL ClearAsync, VARIANT_BOOL fDisableRFID) override { return E_NOTIMPL; }
  HRESULT RemoveExpiredUsers(VARIANT_BOOL ClearAsync, VARIANT_BOOL fDisableRFID) override { return E_NOTIMPL; }
  HRESULT FindUser(ECardType CardType, BSTR CardNumber, BSTR FacilityCode, IUser** ppintfUser) override { return E_NOTIMPL; }
  HRESULT SearchUsers(ESearchFlags eFlags, VARIANT User, VARIANT LevelRange, VARIANT Reserved1, VARIANT Reserved2, VARIANT_BOOL fDisableRFID, VARIANT_BOOL* pfSucceeded) override { return E_NOTIMPL; }
  HRESULT CancelSearch() override { return E_NOTIMPL; }
  HRESULT get_SearchResults(ICollection** ppintfResults) override { return E_NOTIMPL; }
  HRESULT get_SearchStatus(ESearchStatus* peStatus) override { return E_NOTIMPL; }
  HRESULT ClearSearchResults(VARIANT_BOOL* pfSucceeded) override { return E_NOTIMPL; }
  HRESULT GetSearchResults(ESearchFlags eFlags, ICollection** ppintfResults) override { return E_NOTIMPL; }
  HRESULT _InternalReset() override { return E_NOTIMPL; }
  HRESULT _OnUserSaved(IUser* pintfUser, VARIANT_BOOL fAdded) override { return E_NOTIMPL; }
  HRESULT get_UserGroups(ICollection** ppintfUserGroups) override { return E_NOTIMPL; }
  HRESULT CreateUserGroup(IUserGroup** ppintfUserGroup) override { return E_NOTIMPL; }
  HRESULT RemoveUserGroup(IUserGroup* pintfUserGroup) override { return E_NOTIMPL; }
  HRESULT _OnUserGroupSaved(IUserGroup* pintfUserGroup) override { return E_NOTIMPL; }
  HRESULT FindUserGroup(LONG ID, IUserGroup** ppintfUserGroup) override { return E_NOTIMPL; }

  EUserConfiguration m_configuration{};
  HRESULT m_result = S_OK;
};

class FakeReader : public FakeObject<IProximityReader> {
public:
  HRESULT get_UserDatabase(IUserDatabase** database) override
  {
    *database = m_database;
    if (m_database)
      m_database->AddRef();
    return m_result;
  }
  HRESULT get_Network(IReaderNetwork** ppintfNetwork) override { return E_NOTIMPL; }
  HRESULT get_Name(BSTR* pbstrName) override { return E_NOTIMPL; }
  HRESULT put_Name(BSTR bstrName) override { return E_NOTIMPL; }
  HRESULT _SetName(BSTR bstrName) override { return E_NOTIMPL; }
  HRESULT get_SerialNumber(LONG* plSerialNumber) override { return E_NOTIMPL; }
  HRESULT get_Time(DATE* pDate) override { return E_NOTIMPL; }
  HRESULT put_Time(DATE Date) override { return E_NOTIMPL; }
  HRESULT get_NetworkAddress(SHORT* psNetworkAddress) override { return E_NOTIMPL; }
  HRESULT _SetNetworkAddress(SHORT NetworkAddress) override { return E_NOTIMPL; }
  HRESULT ChangeNetworkAddress(SHORT NewNetworkAddress, VARIANT_BOOL ResetNow, VARIANT_BOOL ChangeAsync) override { return E_NOTIMPL; }
  HRESULT Logon(ELogonLevel LogonLevel, LONG PinCode, VARIANT_BOOL AutoAuthorize, VARIANT_BOOL* pfSucceeded) override { return E_NOTIMPL; }
  HRESULT ReLogon() override { return E_NOTIMPL; }
  HRESULT Logoff() override { return E_NOTIMPL; }
  HRESULT get_IsLoggedOn(VARIANT_BOOL* pfLoggedOn) override { return E_NOTIMPL; }
  HRESULT get_AutoAuthorize(VARIANT_BOOL* pfStatus) override { return E_NOTIMPL; }
  HRESULT get_LogonLevel(ELogonLevel* peLogonLevel) override { return E_NOTIMPL; }
  HRESULT Reset(VARIANT_BOOL ResetAsync, VARIANT_BOOL ActivateBootloader, VARIANT_BOOL DoNotPoll, VARIANT_BOOL* pfSucceeded) override { return E_NOTIMPL; }
  HRESULT get_IsResetting(ECollectingStatus* peStatus) override { return E_NOTIMPL; }
  HRESULT InterruptBooting(VARIANT_BOOL* pfSucceeded) override { return E_NOTIMPL; }
  HRESULT get_SoftwareMode(ESoftwareMode* peMode) override { return E_NOTIMPL; }
  HRESULT _GetSoftwareMode(ESoftwareMode* Mode, INT* VersionNumber, VARIANT_BOOL Fast) override { return E_NOTIMPL; }
  HRESULT get_ParameterDatabase(IParameterDatabase** ppintfParameterDatabase) override { return E_NOTIMPL; }
  HRESULT get_EventDatabase(IEventDatabase** ppintfEventDatabase) override { return E_NOTIMPL; }
  HRESULT get_MemoryAccess(IMemoryAccess** ppintfMemoryAccess) override { return E_NOTIMPL; }
  HRESULT get_AccessControl(IAccessControl** ppintfAccessControl) override { return E_NOTIMPL; }
  HRESULT get_HardwareControl(IHardwareControl** ppintfHardwareControl) override { return E_NOTIMPL; }
  HRESULT GetVersion(EVersionType VersionType, SHORT* psVersion) override { return E_NOTIMPL; }
  HRESULT get_ExtensionBoardType(EExtensionBoardType* peBoardType) override { return E_NOTIMPL; }
  HRESULT get_EnableRFID(VARIANT_BOOL* pfEnabled) override { return E_NOTIMPL; }
  HRESULT put_EnableRFID(VARIANT_BOOL fEnabled) override { return E_NOTIMPL; }
  HRESULT get_SoftwareConfiguration(ESoftwareConfiguration* peConfiguration) override { return E_NOTIMPL; }
  HRESULT SetFileSystem(SHORT sFileSystem, VARIANT_BOOL fSetAsync, VARIANT_BOOL fRestoreUsersAndParameters) override { return E_NOTIMPL; }
  HRESULT GetProperty(BSTR bstrPropertyName, VARIANT* pvtPropertyValue) override { return E_NOTIMPL; }
  HRESULT SetTurboMode(EBaudrate NewBaudrate) override { return E_NOTIMPL; }
  HRESULT _SetTurboMode(LONG lBaudrate, BYTE bDatabits, BYTE bParity, BYTE bStopbits) override { return E_NOTIMPL; }
  HRESULT CopyFrom(IProximityReader* pintfSourceReader, ECopyFlags eFlags, VARIANT_BOOL fCopyAsync, VARIANT_BOOL* pfSucceeded) override { return E_NOTIMPL; }
  HRESULT Search(ESearchFlags Flags, VARIANT User, VARIANT Range, VARIANT StartDate, VARIANT EndDate, VARIANT_BOOL* pfSucceeded) override { return E_NOTIMPL; }
  HRESULT CancelSearch() override { return E_NOTIMPL; }
  HRESULT get_SearchResults(ICollection** ppintfResults) override { return E_NOTIMPL; }
  HRESULT get_SearchStatus(ESearchStatus* peStatus) override { return E_NOTIMPL; }
  HRESULT ClearSearchResults(VARIANT_BOOL* pfSucceeded) override { return E_NOTIMPL; }
  HRESULT GetSerialNumber(VARIANT_BOOL fRefresh, LONG* plSerialNumber) override { return E_NOTIMPL; }
  HRESULT get_Locate(VARIANT_BOOL* pfEnabled) override { return E_NOTIMPL; }
  HRESULT put_Locate(VARIANT_BOOL fEnabled) override { return E_NOTIMPL; }
  HRESULT get_Holidays(ICollection** ppintfHolidays) override { return E_NOTIMPL; }
  HRESULT RemoveHolidays() override { return E_NOTIMPL; }
  HRESULT AddHolidays(ICollection* pintfHolidays) override { return E_NOTIMPL; }
  HRESULT get_TimeSchemes(ICollection** ppintfTimeSchemes) override { return E_NOTIMPL; }
  HRESULT CreateTimeScheme(ITimeScheme** ppintfTimeScheme) override { return E_NOTIMPL; }
  HRESULT RemoveTimeScheme(ITimeScheme* pintfTimeScheme) override { return E_NOTIMPL; }
  HRESULT FindTimeScheme(LONG ID, ITimeScheme** ppintfTimeScheme) override { return E_NOTIMPL; }
  HRESULT _OnTimeSchemeSaved(ITimeScheme* pintfTimeScheme) override { return E_NOTIMPL; }

  IUserDatabase* m_database = nullptr;
  HRESULT m_result = S_OK;
};
#pragma GCC diagnostic pop

constexpr IID kIid = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x66, 0x66, 0x77, 0x77}};
constexpr CLSID kClsid = {0x21111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x66, 0x66, 0x77, 0x77}};

class CheckUserGroupSupportTest : public quarn::test::TempRegistryTest {};

TEST_F(CheckUserGroupSupportTest, AnswersByTheDatabaseConfiguration)
{
  FakeUserDatabase database;
  FakeReader reader;
  reader.m_database = &database;
  struct Case {
    int configuration;
    HRESULT expected;
  } cases[] = {{ucUserGroups, S_OK}, {ucUserGroups | 0x03, S_OK}, {0x0F, E_FAIL}, {0, E_FAIL}};
  for (const auto& c : cases) {
    database.m_configuration = static_cast<EUserConfiguration>(c.configuration);
    EXPECT_EQ(CheckUserGroupSupport(&reader, kIid, kClsid), c.expected) << c.configuration;
  }
  EXPECT_EQ(database.m_refs, 1u);  // every reference taken was given back
  EXPECT_EQ(reader.m_refs, 1u);
}

TEST_F(CheckUserGroupSupportTest, NoReaderOrNoDatabase)
{
  EXPECT_EQ(CheckUserGroupSupport(nullptr, kIid, kClsid), S_FALSE);
  FakeUserDatabase notAReader;
  EXPECT_EQ(CheckUserGroupSupport(&notAReader, kIid, kClsid), S_FALSE);

  FakeReader reader;  // answers without a database
  EXPECT_EQ(CheckUserGroupSupport(&reader, kIid, kClsid), E_FAIL);
  reader.m_result = S_FALSE;  // a reader configuration without databases
  EXPECT_EQ(CheckUserGroupSupport(&reader, kIid, kClsid), E_FAIL);
}

TEST_F(CheckUserGroupSupportTest, AReaderThatCannotTellItsDatabaseIsNotAnsweringNotWithoutGroups)
{
  quarn::platform::ScopedEventLogCapture capture;
  FakeReader reader;
  reader.m_result = static_cast<HRESULT>(0x800402F3u);  // the reader did not answer
  EXPECT_EQ(CheckUserGroupSupport(&reader, kIid, kClsid), static_cast<HRESULT>(0x800402F3u));
  IErrorInfo* info = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  info->Release();
}

TEST_F(CheckUserGroupSupportTest, AFailedConfigurationReadIsReportedAndReturned)
{
  quarn::platform::ScopedEventLogCapture capture;
  FakeUserDatabase database;
  database.m_result = static_cast<HRESULT>(0x800402F3u);
  FakeReader reader;
  reader.m_database = &database;
  EXPECT_EQ(CheckUserGroupSupport(&reader, kIid, kClsid), static_cast<HRESULT>(0x800402F3u));

  IErrorInfo* info = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  BSTR description = nullptr;
  info->GetDescription(&description);
  EXPECT_NE(std::u16string(description).find(u"\nError, failed to retrieve the userdatabase configuration!\n"),
            std::u16string::npos);
  GUID guid{};
  info->GetGUID(&guid);
  EXPECT_TRUE(IsEqualGUID(guid, kIid));
  SysFreeString(description);
  info->Release();
}

}  // namespace
