/*
 * Checks how the support test for user groups answers, using fake COM objects in place of a reader
 * and its database. The call under test gets an object, asks it for the reader interface, fetches
 * the database and reads its configuration. Each test makes one of these steps fail or answer
 * differently and compares the result. The fakes count references, and two tests also look at the
 * COM error object left on the thread.
 */
#include "LanguageTestSupport.h"

#include "link/CheckUserGroupSupport.h"
#include "link/EventLog.h"

#include "QuarnAPI.h"
#include "QuarnAPINotImpl.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/OleAuto.h"

namespace {

// Fakes of a reader and its user database: only what the check reads is real, every
// other method answers E_NOTIMPL.
template <class I, class NotImplemented>
class FakeObject : public NotImplemented {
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

  // Starts at 1 for the test's own reference. Release never deletes, so a count back at 1 proves
  // that the calls were balanced.
  ULONG m_refs = 1;
};

class FakeUserDatabase : public FakeObject<IUserDatabase, IUserDatabaseNotImpl<>> {
public:
  HRESULT get_Configuration(EUserConfiguration* configuration) override
  {
    *configuration = m_configuration;
    return m_result;
  }

  EUserConfiguration m_configuration{};
  HRESULT m_result = S_OK;
};

class FakeReader : public FakeObject<IProximityReader, IProximityReaderNotImpl<>> {
public:
  HRESULT get_UserDatabase(IUserDatabase** database) override
  {
    *database = m_database;
    // The caller receives its own reference and has to release it.
    if (m_database)
      m_database->AddRef();
    return m_result;
  }

  IUserDatabase* m_database = nullptr;
  HRESULT m_result = S_OK;
};

// The two IDs differ in their first digit only, enough to tell which one ends up in the error
// object.
constexpr IID kIid = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x66, 0x66, 0x77, 0x77}};
constexpr CLSID kClsid = {0x21111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x66, 0x66, 0x77, 0x77}};

class CheckUserGroupSupportTest : public quarn::test::TempRegistryTest {};

TEST_F(CheckUserGroupSupportTest, AnswersByTheDatabaseConfiguration)
{
  FakeUserDatabase database;
  FakeReader reader;
  reader.m_database = &database;
  struct Case {
    // The ucUserGroups bit decides: further bits beside it do no harm, and 0x0F without it fails.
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
  // S_FALSE counts as success in COM, so it is the null database that leads to E_FAIL here.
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
  // GetErrorInfo returns S_OK only when an error object was set, so this proves the failure was
  // reported. It also hands the object over, hence the Release.
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  info->Release();
}

TEST_F(CheckUserGroupSupportTest, AFailedConfigurationReadIsReportedAndReturned)
{
  quarn::platform::ScopedEventLogCapture capture;
  FakeUserDatabase database;
  // Now the database is found and the next step, reading its configuration, fails.
  database.m_result = static_cast<HRESULT>(0x800402F3u);
  FakeReader reader;
  reader.m_database = &database;
  EXPECT_EQ(CheckUserGroupSupport(&reader, kIid, kClsid), static_cast<HRESULT>(0x800402F3u));

  IErrorInfo* info = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  BSTR description = nullptr;
  info->GetDescription(&description);
  // The message is searched for inside the description, which may hold more text around it.
  EXPECT_NE(std::u16string(description).find(u"\nError, failed to retrieve the userdatabase configuration!\n"),
            std::u16string::npos);
  GUID guid{};
  info->GetGUID(&guid);
  // The error object must name the interface ID passed in, not the class ID.
  EXPECT_TRUE(IsEqualGUID(guid, kIid));
  SysFreeString(description);
  info->Release();
}

}  // namespace
