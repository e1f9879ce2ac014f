/*
 * Turns Win32-style event reports into entries and hands them to one process-wide backend. A
 * handle is the address of a Source listed in g_sources, and ReportEventW checks it there before
 * it copies the name and the caller's data into an EventLogEntry. The backend is created as syslog
 * on first need, or swapped through SetEventLogBackend. Sources and backend have separate locks,
 * and neither is held while an entry is written; each backend guards its own state.
 */
#include "platform/eventlog/EventLog.h"

#include "platform/base/Text.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>

namespace quarn::platform {
namespace {

// Control characters other than line feed and tab are written as \xNN, so an
// insertion string cannot disguise itself as log structure.
void AppendVisible(std::string& out, const std::string& text)
{
  // The unsigned type matters: UTF-8 bytes from 0x80 up would be negative in a signed char and
  // count as below 0x20. Here they pass through unchanged, while an escape byte becomes the four
  // characters \x1B.
  for (unsigned char c : text) {
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
}

int SyslogPriority(WORD type)
{
  switch (type) {
  case EVENTLOG_ERROR_TYPE:
    return LOG_ERR;
  case EVENTLOG_WARNING_TYPE:
  case EVENTLOG_AUDIT_FAILURE:
    return LOG_WARNING;
  case EVENTLOG_AUDIT_SUCCESS:
    return LOG_NOTICE;
  // Success, information and unknown types all end here, so an unusual type is still logged.
  default:
    return LOG_INFO;
  }
}

struct Source {
  std::u16string name;
};

std::mutex g_backendLock;
std::shared_ptr<IEventLogBackend> g_backend;

// Returns a shared reference, not a bare pointer, so a backend replaced by another thread stays
// alive until the write using it has ended.
std::shared_ptr<IEventLogBackend> CurrentBackend()
{
  std::lock_guard<std::mutex> guard(g_backendLock);
  if (!g_backend)
    g_backend = std::make_shared<SyslogBackend>();
  return g_backend;
}

std::mutex g_sourcesLock;
// Holds the handles now open. Looking up an address here does not dereference it, so an unknown
// handle can be refused without touching its memory.
std::set<Source*> g_sources;

}  // namespace

SyslogBackend::SyslogBackend(std::string socketPath) : m_socketPath(std::move(socketPath)) {}

SyslogBackend::~SyslogBackend()
{
  if (m_fd >= 0)
    ::close(m_fd);
}

// Leaves m_fd either connected or -1. The caller must hold m_lock, because the descriptor is
// shared by all writers.
bool SyslogBackend::Connect()
{
  if (m_fd >= 0)
    return true;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The terminating zero must fit too: with the 108-byte sun_path of Linux, the longest path
  // accepted has 107 bytes.
  if (m_socketPath.size() >= sizeof address.sun_path)
    return false;
  std::memcpy(address.sun_path, m_socketPath.c_str(), m_socketPath.size() + 1);
  m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (m_fd < 0)
    return false;
  if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(m_fd);
    m_fd = -1;
    return false;
  }
  return true;
}

bool SyslogBackend::Write(const EventLogEntry& entry)
{
  // "<priority>Mmm dd hh:mm:ss tag[pid]: text", the form the local syslog socket takes.
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  char head[64];
  // The number in angle brackets joins facility and severity: LOG_USER is 8 and LOG_ERR is 3, so
  // an error entry starts with <11>.
  std::snprintf(head, sizeof head, "<%d>%s %2d %02d:%02d:%02d ", LOG_USER | SyslogPriority(entry.type),
                kMonths[local.tm_mon % 12], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::string tag;
  AppendVisible(tag, Utf16ToUtf8(entry.source));
  const std::string message = head + tag + "[" + std::to_string(getpid()) + "]: " + FormatEventLogEntry(entry);

  // The message is built before the lock is taken, so threads wait for each other only while
  // connecting and sending.
  std::lock_guard<std::mutex> guard(m_lock);
  // One connection for every entry; it is opened again only when the daemon went away.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!Connect())
      return true;  // no syslog daemon: the entry is dropped, as syslog(3) drops it
    // MSG_NOSIGNAL turns a broken connection into an error result instead of a SIGPIPE that could
    // end the process. A failed send closes the socket, and the second pass connects afresh; after
    // two failures the entry is dropped and still reported as written.
    if (::send(m_fd, message.data(), message.size(), MSG_NOSIGNAL) >= 0)
      return true;
    ::close(m_fd);
    m_fd = -1;
  }
  return true;
}

// The value must match exactly: a combination such as 0x0003 gives null, and the caller has to
// test for that before printing the name.
const char* EventTypeName(WORD type)
{
  switch (type) {
  case EVENTLOG_SUCCESS:
    return "success";
  case EVENTLOG_ERROR_TYPE:
    return "error";
  case EVENTLOG_WARNING_TYPE:
    return "warning";
  case EVENTLOG_INFORMATION_TYPE:
    return "information";
  case EVENTLOG_AUDIT_SUCCESS:
    return "audit success";
  case EVENTLOG_AUDIT_FAILURE:
    return "audit failure";
  default:
    return nullptr;
  }
}

// For an error with id 7, category 2, strings "a" and "b" and one data byte 0x0A, the result is
// "error event 0x00000007 category 2: a b data: 0A".
std::string FormatEventLogEntry(const EventLogEntry& entry)
{
  char head[96];
  const char* name = EventTypeName(entry.type);
  if (name)
    std::snprintf(head, sizeof head, "%s event 0x%08X category %u:", name, static_cast<unsigned>(entry.eventId),
                  static_cast<unsigned>(entry.category));
  else
    std::snprintf(head, sizeof head, "type %u event 0x%08X category %u:", static_cast<unsigned>(entry.type),
                  static_cast<unsigned>(entry.eventId), static_cast<unsigned>(entry.category));
  std::string text = head;
  for (const auto& s : entry.strings) {
    text += ' ';
    AppendVisible(text, Utf16ToUtf8(s));
  }
  if (!entry.data.empty()) {
    text += " data:";
    char byte[4];
    for (BYTE b : entry.data) {
      std::snprintf(byte, sizeof byte, " %02X", b);
      text += byte;
    }
  }
  return text;
}

// The result is null when no backend was installed or used yet. Handing that null back later is
// valid, since CurrentBackend then creates a syslog backend on the next report.
std::shared_ptr<IEventLogBackend> SetEventLogBackend(std::shared_ptr<IEventLogBackend> backend)
{
  std::lock_guard<std::mutex> guard(g_backendLock);
  auto previous = std::move(g_backend);
  g_backend = std::move(backend);
  return previous;
}

bool CapturingEventLog::Write(const EventLogEntry& entry)
{
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_failWrites)
    return false;
  m_entries.push_back(entry);
  return true;
}

// Returns a copy made under the lock, so the caller can read it while other threads go on writing.
std::vector<EventLogEntry> CapturingEventLog::Entries() const
{
  std::lock_guard<std::mutex> guard(m_lock);
  return m_entries;
}

void CapturingEventLog::Clear()
{
  std::lock_guard<std::mutex> guard(m_lock);
  m_entries.clear();
}

void CapturingEventLog::SetFailWrites(bool fail)
{
  std::lock_guard<std::mutex> guard(m_lock);
  m_failWrites = fail;
}

// m_capture is declared before m_previous, so it already exists when the second initializer
// installs it. Nested captures must end in reverse order, or an earlier backend is restored too
// soon.
ScopedEventLogCapture::ScopedEventLogCapture()
  : m_capture(std::make_shared<CapturingEventLog>()), m_previous(SetEventLogBackend(m_capture))
{
}

ScopedEventLogCapture::~ScopedEventLogCapture()
{
  SetEventLogBackend(std::move(m_previous));
}

}  // namespace quarn::platform

using namespace quarn::platform;

HANDLE RegisterEventSourceW(LPCWSTR serverName, LPCWSTR sourceName)
{
  if (serverName && *serverName)
    return nullptr;
  if (!sourceName || !*sourceName)
    return nullptr;
  auto* source = new Source{sourceName};
  std::lock_guard<std::mutex> guard(g_sourcesLock);
  g_sources.insert(source);
  return source;
}

BOOL DeregisterEventSource(HANDLE eventLog)
{
  auto* source = static_cast<Source*>(eventLog);
  {
    // Erasing the handle decides who owns it: of two calls with the same handle, only the one that
    // removed it goes on to delete the Source.
    std::lock_guard<std::mutex> guard(g_sourcesLock);
    if (!source || g_sources.erase(source) == 0)
      return FALSE;
  }
  delete source;
  return TRUE;
}

BOOL ReportEventW(HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID userSid, WORD numStrings,
                  DWORD dataSize, LPCWSTR* strings, LPVOID rawData)
{
  if ((numStrings > 0 && !strings) || (dataSize > 0 && !rawData))
    return FALSE;
  EventLogEntry entry;
  {
    // The name is copied under the lock because DeregisterEventSource may delete the Source as
    // soon as the lock is free.
    std::lock_guard<std::mutex> guard(g_sourcesLock);
    auto* source = static_cast<Source*>(eventLog);
    if (!source || g_sources.count(source) == 0)
      return FALSE;
    entry.source = source->name;
  }
  entry.type = type;
  entry.category = category;
  entry.eventId = eventId;
  entry.hasUserSid = userSid != nullptr;
  // Strings are copied one by one, and a null among them ends the call before the backend has seen
  // the entry.
  for (WORD i = 0; i < numStrings; ++i) {
    if (!strings[i])
      return FALSE;
    entry.strings.emplace_back(strings[i]);
  }
  if (dataSize > 0) {
    const auto* bytes = static_cast<const BYTE*>(rawData);
    entry.data.assign(bytes, bytes + dataSize);
  }
  return CurrentBackend()->Write(entry) ? TRUE : FALSE;
}
