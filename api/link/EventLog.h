// Writer of the API's event-log entries (source "QuarnAPI"), and the registration of
// the event source.
#pragma once

#include "platform/base/Types.h"
#include "platform/eventlog/EventLog.h"

#include <optional>
#include <string>

// Event identifiers of the API's message table (the text of each is its one
// insertion string).
constexpr DWORD MSG_QUARNAPI_SUCCESS = 0x20020004u;
constexpr DWORD MSG_QUARNAPI_INFORMATION = 0x60020002u;
constexpr DWORD MSG_QUARNAPI_WARNING = 0xA0020003u;
constexpr DWORD MSG_QUARNAPI_ERROR = 0xE0020001u;

// The system's English text of an HRESULT or of a Win32 error code, empty when the
// system has none.
std::u16string GetSystemMessageText(HRESULT hr);
std::u16string GetWin32MessageText(DWORD error);

// The event source name of the API module.
inline constexpr char16_t kQuarnApiEventSource[] = u"QuarnAPI";

// Every report registers the source, writes one entry and deregisters again; nothing
// stays open between reports, so an object may live on any thread's stack.
class CEventLog {
public:
  // serverName null: the local computer.
  CEventLog(LPCWSTR sourceName, LPCWSTR serverName = nullptr);
  ~CEventLog() {}
  CEventLog(const CEventLog&) = delete;
  CEventLog& operator=(const CEventLog&) = delete;

  // Creates or opens HKLM SYSTEM\CurrentControlSet\Services\EventLog\Application\<source>
  // and sets "EventMessageFile" (REG_EXPAND_SZ, the module path) and "TypesSupported"
  // (REG_DWORD 7). FALSE when a step fails.
  BOOL Register(LPCWSTR modulePath);

  BOOL ReportId(DWORD eventId, WORD type, WORD category = 0, PSID userSid = nullptr);
  // One entry with one insertion string: the operation the API uses.
  BOOL ReportString(DWORD eventId, LPCWSTR text, WORD type, WORD category = 0, PSID userSid = nullptr);
  // FALSE without writing when count is 0 but strings are given, or count is not 0 but
  // no strings are given.
  BOOL ReportStrings(DWORD eventId, LPCWSTR* strings, WORD count, LPVOID data, DWORD dataSize, WORD type,
                     WORD category = 0, PSID userSid = nullptr);
  BOOL ReportData(DWORD eventId, DWORD dataSize, LPVOID data, WORD type, WORD category = 0, PSID userSid = nullptr);
  // ReportString with EVENTLOG_INFORMATION_TYPE, category 0, no user.
  BOOL ReportInfo(DWORD eventId, LPCWSTR text);
  // An error entry naming a Win32 error and its system text; functionName may be null.
  BOOL ReportWin32Error(LPCWSTR functionName, DWORD eventId, DWORD error);

private:
  BOOL Report(DWORD eventId, WORD type, WORD category, PSID userSid, WORD count, LPCWSTR* strings, DWORD dataSize,
              LPVOID data);

  HANDLE m_hEventSource = nullptr;  // only during a report
  std::u16string m_sourceName;
  std::optional<std::u16string> m_serverName;
};
