/*
 * Checks the event log functions at three levels: the Windows-style calls, the text made from an
 * entry, and the syslog backend that sends it. The API tests put a ScopedEventLogCapture in place
 * and then read back what ReportEventW handed over. The formatting test builds entries by hand.
 * The last test binds its own datagram socket as the daemon and counts the process's sockets, to
 * show that one connection is kept and replaced when the daemon returns.
 */
#include "platform/eventlog/EventLog.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

using namespace quarn::platform;

namespace {

TEST(EventLog, ReportsEntryWithSourceTypeIdCategoryAndStrings)
{
  ScopedEventLogCapture capture;
  HANDLE h = RegisterEventSourceW(nullptr, u"QuarnAPI");
  ASSERT_NE(h, nullptr);
  LPCWSTR strings[] = {u"first", u"second\nline"};
  BYTE data[] = {0xDE, 0xAD};
  // After the null user SID come the two counts, 2 strings and 2 data bytes, and they must match
  // the arrays that follow.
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
  // The strings are joined by a space, the newline inside the second one stays, and the data bytes
  // follow in hexadecimal.
  EXPECT_EQ(FormatEventLogEntry(e), "warning event 0xA0020003 category 3: first second\nline data: DE AD");
}

TEST(EventLog, RefusesBadArgumentsWithoutWriting)
{
  ScopedEventLogCapture capture;
  EXPECT_EQ(RegisterEventSourceW(u"otherhost", u"QuarnAPI"), nullptr);
  EXPECT_EQ(RegisterEventSourceW(nullptr, u""), nullptr);
  EXPECT_EQ(RegisterEventSourceW(nullptr, nullptr), nullptr);

  HANDLE h = RegisterEventSourceW(u"", u"QuarnAPI");  // empty server = local computer
  ASSERT_NE(h, nullptr);
  // Used with a count of 2, so the null is met at the second string. The calls around it announce
  // one string or four data bytes and pass no array at all.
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
  // The handle is still valid here, so the FALSE below can only come from the backend's failed
  // write.
  capture.Log().SetFailWrites(true);
  HANDLE h = RegisterEventSourceW(nullptr, u"QuarnAPI");
  EXPECT_FALSE(ReportEventW(h, EVENTLOG_INFORMATION_TYPE, 0, 0x60020002u, nullptr, 0, 0, nullptr, nullptr));
  DeregisterEventSource(h);
}

TEST(EventLog, EntryTextNamesTypeAndEscapesControlCharacters)
{
  // Tab stays as it is, while carriage return and escape become text such as \x0D and \x1B.
  // Characters outside ASCII come out as UTF-8, and a lone surrogate turns into U+FFFD, the bytes
  // EF BF BD. A type without a name is printed as its number, so 0x40 gives "type 64".
  struct Case {
    WORD type;
    std::u16string text;
    const char* expected;
  } cases[] = {
      {EVENTLOG_ERROR_TYPE, u"Error 0x800402f3", "error event 0x00000007 category 0: Error 0x800402f3"},
      {EVENTLOG_INFORMATION_TYPE, u"tab\there", "information event 0x00000007 category 0: tab\there"},
      {EVENTLOG_SUCCESS, u"a\rb\x1b[31m", "success event 0x00000007 category 0: a\\x0Db\\x1B[31m"},
      {EVENTLOG_AUDIT_FAILURE, u"caf\u00e9 \U0001F511",
       "audit failure event 0x00000007 category 0: caf\xC3\xA9 \xF0\x9F\x94\x91"},
      {EVENTLOG_AUDIT_SUCCESS, std::u16string(1, u'\xD800') + u"x",
       "audit success event 0x00000007 category 0: \xEF\xBF\xBDx"},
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
  // The percent signs are part of the message and must not be taken as printf directives on the
  // way to syslog.
  LPCWSTR strings[] = {u"%s %n test entry"};
  EXPECT_TRUE(ReportEventW(h, EVENTLOG_INFORMATION_TYPE, 0, 0x60020002u, nullptr, 1, 0, strings, nullptr));
  DeregisterEventSource(h);
  // Puts the earlier backend back, since the setting outlives this test.
  SetEventLogBackend(previous);
}

}  // namespace

namespace {

// Counts this process's open sockets through the links in /proc/self/fd, whose targets read like
// "socket:[1234]". The error code overload skips a descriptor whose link can't be read instead of
// throwing.
int SocketCount()
{
  int sockets = 0;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(fd.path(), ec);
    if (!ec && target.string().rfind("socket:", 0) == 0)
      ++sockets;
  }
  return sockets;
}

// Plays the syslog daemon on a Unix datagram socket at a path of the test's choosing. Start and
// Stop can be repeated on the same path to act out a restart.
class SyslogDaemon {
public:
  explicit SyslogDaemon(std::string path) : m_path(std::move(path)) { Start(); }
  ~SyslogDaemon() { Stop(); }
  void Start()
  {
    m_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure is zeroed and the copy stops one byte short, so the path stays terminated; a
    // longer path would be cut.
    std::strncpy(address.sun_path, m_path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  }
  void Stop()
  {
    close(m_fd);
    // Closing a bound socket leaves its file behind, and a later bind to the same path would fail.
    unlink(m_path.c_str());
  }
  // The next datagram, or "" when none is waiting.
  std::string Receive()
  {
    char buffer[2048];
    // One call takes one datagram, cut at the buffer's 2048 bytes; MSG_DONTWAIT keeps an empty
    // queue from blocking the test.
    const ssize_t n = recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  }

private:
  std::string m_path;
  int m_fd = -1;
};

// The syslog backend keeps one connection of its own: openlog() is never called, so a host
// program's ident stays, and every entry carries its source as the tag.
TEST(SyslogBackend, WritesEveryEntryOverOneConnectionTaggedWithItsSource)
{
  char pattern[] = "/tmp/quarn-syslog-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string socketPath = std::string(pattern) + "/log";
  SyslogDaemon daemon(socketPath);
  SyslogBackend backend(socketPath);
  EventLogEntry entry;
  entry.source = u"QuarnAPI";
  entry.type = EVENTLOG_WARNING_TYPE;
  entry.eventId = 7;
  entry.strings = {u"port lost"};

  // Taken while the daemon's socket is already open, so the difference after the first write is
  // the backend's connection alone.
  const int before = SocketCount();
  ASSERT_TRUE(backend.Write(entry));
  const int open = SocketCount();
  EXPECT_EQ(open, before + 1);
  const std::string tag = " QuarnAPI[" + std::to_string(getpid()) + "]: ";
  std::string first = daemon.Receive();
  EXPECT_EQ(first.rfind("<12>", 0), 0u) << first;  // LOG_USER | LOG_WARNING
  EXPECT_NE(first.find(tag + FormatEventLogEntry(entry)), std::string::npos) << first;

  entry.source = u"Other Source";
  entry.type = EVENTLOG_ERROR_TYPE;
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(backend.Write(entry));
  EXPECT_EQ(SocketCount(), open);
  for (int i = 0; i < 3; ++i) {
    const std::string next = daemon.Receive();
    // The priority is the facility LOG_USER, 8, plus the severity LOG_ERR, 3.
    EXPECT_EQ(next.rfind("<11>", 0), 0u) << next;
    EXPECT_NE(next.find(" Other Source[" + std::to_string(getpid()) + "]: "), std::string::npos) << next;
  }

  // A daemon that went away and came back gets the next entry over a new connection.
  daemon.Stop();
  EXPECT_TRUE(backend.Write(entry));  // dropped: nobody listens
  daemon.Start();
  ASSERT_TRUE(backend.Write(entry));
  EXPECT_NE(daemon.Receive(), "");
  // The daemon's socket and the backend's connection were both replaced, so an unchanged count
  // shows that the old connection was closed.
  EXPECT_EQ(SocketCount(), open);
  std::filesystem::remove_all(pattern);
}

}  // namespace
