#include "platform/eventlog/EventLog.h"

#include <gtest/gtest.h>

using namespace quarn::platform;

namespace {

TEST(EventLog, ReportsEntryWithSourceTypeIdCategoryAndStrings)
{
  ScopedEventLogCapture capture;
  HANDLE h = RegisterEventSourceW(nullptr, u"QuarnAPI");
  ASSERT_NE(h, nullptr);
  LPCWSTR strings[] = {u"first", u"second\nline"};
  BYTE data[] = {0xDE, 0xAD};
  ASSERT_TRUE(ReportEventW(h, EVENTLOG_WARNING_TYPE, 3, 0xA0020003u, nullptr, 2, 2, strings, data));
  ASSERT_TRUE(DeregisterEventSource(h));

  auto entries = capture.Entries();
  ASSERT_EQ(entries.size(), 1u);
  const auto& e = entries[0];
  EXPECT_EQ(e.source, u"QuarnAPI");
  EXPECT_EQ(e.type, EVENTLOG_WARNING_TYPE);
  EXPECT_EQ(e.category, 3);
  EXPECT_EQ(e.eventId, 0xA0020003u);
  EXPECT_FALSE(e.hasUserSid);
  EXPECT_EQ(e.strings, (std::vector<std::u16string>{u"first", u"second\nline"}));
  EXPECT_EQ(e.data, (std::vector<BYTE>{0xDE, 0xAD}));
  EXPECT_EQ(FormatEventLogEntry(e),
            "warning event 0xA0020003 category 3: first second\nline data: DE AD");
}

TEST(EventLog, RefusesBadArgumentsWithoutWriting)
{
  ScopedEventLogCapture capture;
  EXPECT_EQ(RegisterEventSourceW(u"otherhost", u"QuarnAPI"), nullptr);
  EXPECT_EQ(RegisterEventSourceW(nullptr, u""), nullptr);
  EXPECT_EQ(RegisterEventSourceW(nullptr, nullptr), nullptr);

  HANDLE h = RegisterEventSourceW(u"", u"QuarnAPI");  // empty server = local computer
  ASSERT_NE(h, nullptr);
  LPCWSTR withNull[] = {u"a", nullptr};
  EXPECT_FALSE(ReportEventW(h, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 1, 0, nullptr, nullptr));
  EXPECT_FALSE(ReportEventW(h, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 2, 0, withNull, nullptr));
  EXPECT_FALSE(ReportEventW(h, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 0, 4, nullptr, nullptr));
  EXPECT_FALSE(ReportEventW(nullptr, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 0, 0, nullptr, nullptr));
  EXPECT_TRUE(DeregisterEventSource(h));
  // A closed handle is no longer usable, nor closable twice.
  EXPECT_FALSE(ReportEventW(h, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 0, 0, nullptr, nullptr));
  EXPECT_FALSE(DeregisterEventSource(h));
  EXPECT_TRUE(capture.Entries().empty());
}

TEST(EventLog, BackendFailureIsReportedAsFailure)
{
  ScopedEventLogCapture capture;
  capture.Log().SetFailWrites(true);
  HANDLE h = RegisterEventSourceW(nullptr, u"QuarnAPI");
  EXPECT_FALSE(ReportEventW(h, EVENTLOG_INFORMATION_TYPE, 0, 0x60020002u, nullptr, 0, 0, nullptr, nullptr));
  DeregisterEventSource(h);
}

TEST(EventLog, EntryTextNamesTypeAndEscapesControlCharacters)
{
  struct Case {
    WORD type;
    std::u16string text;
    const char* expected;
  } cases[] = {
      {EVENTLOG_ERROR_TYPE, u"Error 0x800402f3", "error event 0x00000007 category 0: Error 0x800402f3"},
      {EVENTLOG_INFORMATION_TYPE, u"tab\there", "information event 0x00000007 category 0: tab\there"},
      {EVENTLOG_SUCCESS, u"a\rb\x1b[31m", "success event 0x00000007 category 0: a\\x0Db\\x1B[31m"},
      {EVENTLOG_AUDIT_FAILURE, u"caf\u00e9 \U0001F511", "audit failure event 0x00000007 category 0: caf\xC3\xA9 \xF0\x9F\x94\x91"},
      {EVENTLOG_AUDIT_SUCCESS, std::u16string(1, u'\xD800') + u"x", "audit success event 0x00000007 category 0: \xEF\xBF\xBDx"},
      {0x40, u"%s%n", "type 64 event 0x00000007 category 0: %s%n"},
  };
  for (const auto& c : cases) {
    EventLogEntry e;
    e.type = c.type;
    e.eventId = 7;
    e.strings = {c.text};
    EXPECT_EQ(FormatEventLogEntry(e), c.expected);
  }
}

TEST(EventLog, SyslogBackendAcceptsEntries)
{
  // Without a capture the entry goes to syslog; writing must succeed even when no
  // syslog daemon listens.
  auto previous = SetEventLogBackend(nullptr);
  HANDLE h = RegisterEventSourceW(nullptr, u"QuarnAPITest");
  LPCWSTR strings[] = {u"%s %n test entry"};
  EXPECT_TRUE(ReportEventW(h, EVENTLOG_INFORMATION_TYPE, 0, 0x60020002u, nullptr, 1, 0, strings, nullptr));
  DeregisterEventSource(h);
  SetEventLogBackend(previous);
}

}  // namespace
