/*
 * Drives CEventLog inside a ScopedEventLogCapture and compares the captured entries, field by
 * field and in call order, with what the report calls were given. The registration tests instead
 * read back the registry values that Register writes, using the private registry of the fixture.
 * Refused calls must return false and leave no entry behind.
 */
#include "LanguageTestSupport.h"

#include "link/EventLog.h"

using quarn::platform::EventLogEntry;
using quarn::platform::ScopedEventLogCapture;

namespace {

class CEventLogTest : public quarn::test::TempRegistryTest {};

TEST_F(CEventLogTest, ReportsWriteOneEntryEach)
{
  ScopedEventLogCapture capture;
  CEventLog log(u"QuarnAPI");
  BYTE data[] = {1, 2, 3};
  LPCWSTR two[] = {u"a", u"b"};
  EXPECT_TRUE(log.ReportString(MSG_QUARNAPI_ERROR, u"Error 0x800402f3", EVENTLOG_ERROR_TYPE));
  EXPECT_TRUE(log.ReportInfo(MSG_QUARNAPI_INFORMATION, u"12 events archived.\n"));
  // The last argument is the category. It is 2 here so that it can be told apart from the 0
  // expected of the other entries.
  EXPECT_TRUE(log.ReportId(MSG_QUARNAPI_WARNING, EVENTLOG_WARNING_TYPE, 2));
  EXPECT_TRUE(log.ReportData(MSG_QUARNAPI_SUCCESS, sizeof data, data, EVENTLOG_SUCCESS));
  EXPECT_TRUE(log.ReportStrings(MSG_QUARNAPI_ERROR, two, 2, nullptr, 0, EVENTLOG_ERROR_TYPE));
  // Strings and count must agree.
  EXPECT_FALSE(log.ReportStrings(MSG_QUARNAPI_ERROR, two, 0, nullptr, 0, EVENTLOG_ERROR_TYPE));
  EXPECT_FALSE(log.ReportStrings(MSG_QUARNAPI_ERROR, nullptr, 1, nullptr, 0, EVENTLOG_ERROR_TYPE));

  const auto entries = capture.Entries();
  // Seven calls were made, but the two with disagreeing strings and count must add nothing. The
  // assertion also keeps the loop below within the expected table.
  ASSERT_EQ(entries.size(), 5u);
  struct Expected {
    WORD type;
    // The top two bits of an event ID are its severity and match the entry type: 0xE0020001 starts
    // with binary 11 for error, 0xA0020003 with 10 for warning, 0x60020002 with 01 for information
    // and 0x20020004 with 00 for success.
    DWORD id;
    WORD category;
    std::vector<std::u16string> strings;
    std::vector<BYTE> data;
  } expected[] = {
      {EVENTLOG_ERROR_TYPE, 0xE0020001u, 0, {u"Error 0x800402f3"}, {}},
      {EVENTLOG_INFORMATION_TYPE, 0x60020002u, 0, {u"12 events archived.\n"}, {}},
      {EVENTLOG_WARNING_TYPE, 0xA0020003u, 2, {}, {}},
      {EVENTLOG_SUCCESS, 0x20020004u, 0, {}, {1, 2, 3}},
      {EVENTLOG_ERROR_TYPE, 0xE0020001u, 0, {u"a", u"b"}, {}},
  };
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(entries[i].source, u"QuarnAPI");
    EXPECT_EQ(entries[i].type, expected[i].type);
    EXPECT_EQ(entries[i].eventId, expected[i].id);
    EXPECT_EQ(entries[i].category, expected[i].category);
    EXPECT_EQ(entries[i].strings, expected[i].strings);
    EXPECT_EQ(entries[i].data, expected[i].data);
  }
}

TEST_F(CEventLogTest, Win32ErrorEntriesNameTheFunctionAndTheSystemText)
{
  ScopedEventLogCapture capture;
  CEventLog log(u"QuarnAPI");
  EXPECT_TRUE(log.ReportWin32Error(u"CreateFile", MSG_QUARNAPI_ERROR, 5));
  EXPECT_TRUE(log.ReportWin32Error(nullptr, MSG_QUARNAPI_ERROR, 2));
  EXPECT_TRUE(log.ReportWin32Error(u"Poll", MSG_QUARNAPI_ERROR, 59999));  // no system text
  EXPECT_TRUE(log.ReportWin32Error(nullptr, MSG_QUARNAPI_ERROR, 59999));
  const auto entries = capture.Entries();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].type, EVENTLOG_ERROR_TYPE);
  EXPECT_EQ(entries[0].strings, std::vector<std::u16string>{
                                    u"Function: CreateFile returned Win32 Error: 5 Description: Access is denied."});
  // System texts can differ in wording, so only the start is fixed; rfind with position 0 matches
  // nowhere else. The size check then proves that some description follows.
  EXPECT_EQ(entries[1].strings.at(0).rfind(u"Win32 Error: 2 Description: ", 0), 0u);
  EXPECT_GT(entries[1].strings.at(0).size(), std::u16string(u"Win32 Error: 2 Description: ").size());
  EXPECT_EQ(entries[2].strings,
            std::vector<std::u16string>{u"Function: Poll returned Win32 Error: 59999, Unknown Error"});
  EXPECT_EQ(entries[3].strings, std::vector<std::u16string>{u"Win32 Error: 59999, Unknown Error"});
}

TEST_F(CEventLogTest, ARemoteServerIsRefused)
{
  ScopedEventLogCapture capture;
  CEventLog log(u"QuarnAPI", u"otherhost");
  EXPECT_FALSE(log.ReportInfo(MSG_QUARNAPI_INFORMATION, u"x"));
  // The refusal must not fall back to writing the entry locally.
  EXPECT_TRUE(capture.Entries().empty());
}

TEST_F(CEventLogTest, RegisterWritesTheEventSourceKey)
{
  CEventLog log(u"QuarnAPI");
  ASSERT_TRUE(log.Register(u"/usr/lib/quarn/libQuarnAPI.so"));
  ASSERT_TRUE(log.Register(u"/opt/quarn/libQuarnAPI.so"));  // an existing key is updated

  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\QuarnAPI",
                          0, KEY_READ, &key),
            ERROR_SUCCESS);
  char16_t path[64] = {};
  // The size is in bytes and goes both ways: capacity in, stored length out.
  DWORD type = 0, size = sizeof path;
  ASSERT_EQ(RegQueryValueExW(key, u"EventMessageFile", nullptr, &type, reinterpret_cast<LPBYTE>(path), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, REG_EXPAND_SZ);
  EXPECT_EQ(std::u16string(path), u"/opt/quarn/libQuarnAPI.so");
  // 25 characters and the terminator at two bytes each give 52. The first path was longer, so this
  // also shows that nothing of it is left.
  EXPECT_EQ(size, sizeof(u"/opt/quarn/libQuarnAPI.so"));  // with its terminator
  DWORD types = 0;
  // The query above left 52 here; without the reset the call would believe that the four-byte
  // variable has that much room.
  size = sizeof types;
  ASSERT_EQ(RegQueryValueExW(key, u"TypesSupported", nullptr, &type, reinterpret_cast<LPBYTE>(&types), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  // Error 1, warning 2 and information 4 combined.
  EXPECT_EQ(types, 7u);
  RegCloseKey(key);

  // A source name is one key name.
  EXPECT_FALSE(CEventLog(u"..\\Quarn").Register(u"/x"));
}

TEST_F(CEventLogTest, RegisterFailsWhenTheStoreRefusesWrites)
{
  quarn::platform::SetRegistryReadOnly(true);
  // EXPECT rather than ASSERT, because a fatal failure would return before writes are allowed
  // again and would disturb later tests.
  EXPECT_FALSE(CEventLog(u"QuarnAPI").Register(u"/x"));
  quarn::platform::SetRegistryReadOnly(false);
}

}  // namespace
