/*
 * Writes event-log entries and registers their source in the registry. The public report methods
 * only shape their arguments; they all end in the private Report, which opens the source, writes
 * and closes it again. Register is separate, and no report calls it. The two message-text
 * functions turn error codes into descriptions, and ReportWin32Error uses the Win32 one to build
 * its entry.
 */
#include "EventLog.h"

#include "platform/base/ErrorText.h"
#include "platform/base/Format.h"
#include "platform/registry/Registry.h"

namespace {

constexpr char16_t kEventSourceKey[] = u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";
constexpr DWORD kTypesSupported = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;

}  // namespace

// The base layer names codes it has no text for ("Unknown error ..."); here such a code
// has no text.
std::u16string GetSystemMessageText(HRESULT hr)
{
  std::u16string text = quarn::platform::GetErrorText(hr);
  std::u16string generic;
  // Rebuilds the base layer's fallback sentence for this code and compares it whole. The wording
  // here must match that layer's exactly, or the fallback would pass for a real system text.
  FormatW(generic, u"Unknown error 0x%08lX.", static_cast<DWORD>(hr));
  return text == generic ? std::u16string() : text;
}

std::u16string GetWin32MessageText(DWORD error)
{
  std::u16string text = quarn::platform::GetWin32ErrorText(error);
  std::u16string generic;
  FormatW(generic, u"Unknown error %lu.", error);
  return text == generic ? std::u16string() : text;
}

CEventLog::CEventLog(LPCWSTR sourceName, LPCWSTR serverName) : m_sourceName(sourceName ? sourceName : u"")
{
  if (serverName)
    m_serverName = serverName;
}

BOOL CEventLog::Register(LPCWSTR modulePath)
{
  // The source becomes one key name: a separator would move the key elsewhere.
  if (!modulePath || m_sourceName.empty() || m_sourceName.find(u'\\') != std::u16string::npos)
    return FALSE;
  // The prefix ends in a separator, so the source name becomes the last key of the path.
  const std::u16string keyPath = kEventSourceKey + m_sourceName;
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr,
                      &key, nullptr) != ERROR_SUCCESS)
    return FALSE;
  const std::u16string path(modulePath);
  const DWORD types = kTypesSupported;
  // The size is in bytes and includes the terminating null, as registry strings require. The
  // second value is written only if the first succeeded; a failure leaves whatever was already
  // written, and the key is closed either way.
  const bool ok = RegSetValueExW(key, u"EventMessageFile", 0, REG_EXPAND_SZ,
                                 reinterpret_cast<const BYTE*>(path.c_str()),
                                 static_cast<DWORD>((path.size() + 1) * sizeof(WCHAR))) == ERROR_SUCCESS &&
                  RegSetValueExW(key, u"TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types),
                                 sizeof types) == ERROR_SUCCESS;
  RegCloseKey(key);
  return ok ? TRUE : FALSE;
}

BOOL CEventLog::Report(DWORD eventId, WORD type, WORD category, PSID userSid, WORD count, LPCWSTR* strings,
                       DWORD dataSize, LPVOID data)
{
  m_hEventSource = RegisterEventSourceW(m_serverName ? m_serverName->c_str() : nullptr, m_sourceName.c_str());
  if (!m_hEventSource)
    return FALSE;
  // The outcome is held in a local so that the handle is released whether or not the entry was
  // written.
  const BOOL result = ReportEventW(m_hEventSource, type, category, eventId, userSid, count, dataSize, strings, data);
  DeregisterEventSource(m_hEventSource);
  m_hEventSource = nullptr;
  return result;
}

BOOL CEventLog::ReportId(DWORD eventId, WORD type, WORD category, PSID userSid)
{
  return Report(eventId, type, category, userSid, 0, nullptr, 0, nullptr);
}

BOOL CEventLog::ReportString(DWORD eventId, LPCWSTR text, WORD type, WORD category, PSID userSid)
{
  if (!text)
    return FALSE;
  LPCWSTR strings[] = {text};
  return Report(eventId, type, category, userSid, 1, strings, 0, nullptr);
}

BOOL CEventLog::ReportStrings(DWORD eventId, LPCWSTR* strings, WORD count, LPVOID data, DWORD dataSize, WORD type,
                              WORD category, PSID userSid)
{
  // No strings with a count of 0 is allowed and writes an entry that has no insertion strings.
  if ((count == 0 && strings) || (count != 0 && !strings))
    return FALSE;
  return Report(eventId, type, category, userSid, count, strings, dataSize, data);
}

BOOL CEventLog::ReportData(DWORD eventId, DWORD dataSize, LPVOID data, WORD type, WORD category, PSID userSid)
{
  return Report(eventId, type, category, userSid, 0, nullptr, dataSize, data);
}

BOOL CEventLog::ReportInfo(DWORD eventId, LPCWSTR text)
{
  return ReportString(eventId, text, EVENTLOG_INFORMATION_TYPE, 0, nullptr);
}

BOOL CEventLog::ReportWin32Error(LPCWSTR functionName, DWORD eventId, DWORD error)
{
  // An empty description selects the "Unknown Error" wording, and a null function name drops the
  // "Function:" part, which makes four forms. With a name f and code 5, the entry begins
  // "Function: f returned Win32 Error: 5 Description:". The code is printed as signed, so one
  // above 0x7FFFFFFF appears negative, though its text is looked up with the unsigned value.
  const std::u16string description = GetWin32MessageText(error);
  std::u16string text;
  HRESULT hr;
  if (description.empty())
    hr = functionName ? FormatW(text, u"Function: %s returned Win32 Error: %d, Unknown Error", functionName,
                                static_cast<LONG>(error))
                      : FormatW(text, u"Win32 Error: %d, Unknown Error", static_cast<LONG>(error));
  else
    hr = functionName ? FormatW(text, u"Function: %s returned Win32 Error: %d Description: %s", functionName,
                                static_cast<LONG>(error), description)
                      : FormatW(text, u"Win32 Error: %d Description: %s", static_cast<LONG>(error), description);
  // If formatting fails, no entry is written at all, rather than one with an incomplete text.
  if (FAILED(hr))
    return FALSE;
  return ReportString(eventId, text.c_str(), EVENTLOG_ERROR_TYPE, 0, nullptr);
}
