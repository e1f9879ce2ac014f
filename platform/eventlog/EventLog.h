// Event log in place of the Win32 event-log API.
//
// RegisterEventSourceW / ReportEventW / DeregisterEventSource keep the Win32 shapes.
// Entries go to syslog (facility LOG_USER, tag = the event source) over a connection of
// the event log's own, so a host program's own syslog settings stay as it made them; tests
// install a capturing backend that records every entry instead.
#pragma once

#include "platform/base/Types.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

using PSID = void*;

// Event types.
constexpr WORD EVENTLOG_SUCCESS = 0x0000;
constexpr WORD EVENTLOG_ERROR_TYPE = 0x0001;
constexpr WORD EVENTLOG_WARNING_TYPE = 0x0002;
constexpr WORD EVENTLOG_INFORMATION_TYPE = 0x0004;
constexpr WORD EVENTLOG_AUDIT_SUCCESS = 0x0008;
constexpr WORD EVENTLOG_AUDIT_FAILURE = 0x0010;

// Opens an event source on the local computer. A non-empty server name is refused
// (null result): entries are never sent to another machine.
HANDLE RegisterEventSourceW(LPCWSTR serverName, LPCWSTR sourceName);
BOOL DeregisterEventSource(HANDLE eventLog);
// Writes one entry. FALSE for a null or unknown handle, for numStrings > 0 without
// strings, for a null string among them, for dataSize > 0 without data, or when the
// backend fails to write.
BOOL ReportEventW(HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID userSid, WORD numStrings,
                  DWORD dataSize, LPCWSTR* strings, LPVOID rawData);

namespace quarn::platform {

struct EventLogEntry {
  std::u16string source;
  WORD type = 0;
  WORD category = 0;
  DWORD eventId = 0;
  bool hasUserSid = false;
  std::vector<std::u16string> strings;
  std::vector<BYTE> data;
};

// Name of an event type as written into the entry's text ("error", "warning",
// "information", "success", "audit success", "audit failure"; "type N" otherwise).
const char* EventTypeName(WORD type);

// The text of an entry as the syslog backend writes it (UTF-8, one line per insertion
// string line): "<type> event 0x<id> category <n>: <strings joined by a blank>".
std::string FormatEventLogEntry(const EventLogEntry& entry);

class IEventLogBackend {
public:
  virtual ~IEventLogBackend() = default;
  virtual bool Write(const EventLogEntry& entry) = 0;
};

// The process-wide backend (syslog unless another was installed). Passing nullptr
// restores syslog. Returns the previous backend.
std::shared_ptr<IEventLogBackend> SetEventLogBackend(std::shared_ptr<IEventLogBackend> backend);

// Writes entries to the local syslog socket over one connection, opened with the first entry
// and again only after the daemon went away; openlog() and the process's syslog ident are
// never touched. Each entry is tagged with its source and the process id. Entries are
// dropped when no daemon listens, as syslog(3) drops them. Thread-safe.
class SyslogBackend final : public IEventLogBackend {
public:
  explicit SyslogBackend(std::string socketPath = "/dev/log");
  ~SyslogBackend() override;
  SyslogBackend(const SyslogBackend&) = delete;
  SyslogBackend& operator=(const SyslogBackend&) = delete;
  bool Write(const EventLogEntry& entry) override;

private:
  bool Connect();
  std::mutex m_lock;
  std::string m_socketPath;
  int m_fd = -1;
};

// Keeps every written entry in memory (tests). Thread-safe.
class CapturingEventLog final : public IEventLogBackend {
public:
  bool Write(const EventLogEntry& entry) override;
  std::vector<EventLogEntry> Entries() const;
  void Clear();
  // Makes the next writes fail (FALSE from ReportEventW).
  void SetFailWrites(bool fail);

private:
  mutable std::mutex m_lock;
  std::vector<EventLogEntry> m_entries;
  bool m_failWrites = false;
};

// Installs a CapturingEventLog for the lifetime of the object and restores the
// previous backend afterwards.
class ScopedEventLogCapture {
public:
  ScopedEventLogCapture();
  ~ScopedEventLogCapture();
  ScopedEventLogCapture(const ScopedEventLogCapture&) = delete;
  ScopedEventLogCapture& operator=(const ScopedEventLogCapture&) = delete;

  CapturingEventLog& Log() { return *m_capture; }
  std::vector<EventLogEntry> Entries() const { return m_capture->Entries(); }

private:
  std::shared_ptr<CapturingEventLog> m_capture;
  std::shared_ptr<IEventLogBackend> m_previous;
};

}  // namespace quarn::platform
