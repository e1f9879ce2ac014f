/*
 * Turns a result code into a readable description and publishes it as the calling thread's COM
 * error information, and as an event-log entry when the show-errors flag is set. ReportErrorText
 * drives this: it has the description composed from the standard text, caller text and source
 * place, then hands it to COM. The flag is shared by all threads and stays false until
 * LoadShowErrorsSetting or SetShowErrors changes it. Failures while reporting are swallowed, so
 * the caller gets back the code it passed in.
 */
#include "ReportError.h"

#include "EventLog.h"

#include "platform/base/Text.h"
#include "platform/com/Activation.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/OleAuto.h"
#include "platform/registry/Registry.h"
#include "platform/registry/SettingsRoot.h"

#include <atomic>

namespace {

constexpr size_t kCallerTextChars = 259;
constexpr size_t kStandardTextChars = 127;
constexpr size_t kDescriptionChars = 583;

// Atomic because any thread may report while another sets the flag.
std::atomic<bool> g_showErrors{false};

struct StandardText {
  DWORD code;
  const char16_t* text;
};

// The API's result codes (EReaderResults).
constexpr StandardText kReaderResultTexts[] = {
    {0x80040201u, u"A general error 1 has occurred."},
    {0x80040202u, u"A general error 2 has occurred."},
    {0x80040203u, u"A general error 3 has occurred."},
    {0x80040204u, u"A general error 4 has occurred."},
    {0x80040205u, u"A general error 5 has occurred."},
    {0x80040206u, u"A general error 6 has occurred."},
    {0x80040207u, u"A general error 7 has occurred."},
    {0x800402F0u, u"Incorrect checksum on incoming message."},
    {0x800402F1u, u"Wrong hardware mode to perform this action (try bootloader mode)."},
    {0x800402F2u, u"Not connected to a reader."},
    {0x800402F3u, u"A timeout occurred while waiting for a reply from the reader."},
    {0x800402F4u, u"The encoding proces failed (not enough memory?)."},
    {0x800402F5u, u"A file was not found."},
    {0x800402F6u, u"An unknown error has occurred."},
    {0x800402F7u, u"The sub-elements are not yet collected, collect them first before using this method."},
    {0x800402FCu, u"Parameter not available."},
    {0x800402FDu, u"Functionality not supported."},
    {0x800402FEu, u"You are not authorized to perform this action (logon first)."},
    {0x80040300u, u"Another command is busy processing async., wait until that command has finished!"},
};

std::u16string Cut(std::u16string text, size_t chars)
{
  if (text.size() > chars) {
    text.resize(chars);
    // A cut between the halves of a surrogate pair would leave a lone high surrogate. It is
    // dropped too, so a text cut to 259 may end up with 258 units.
    if (text.back() >= 0xD800 && text.back() <= 0xDBFF)
      text.pop_back();
  }
  return text;
}

std::u16string VersionDependentProgID(REFCLSID rclsid)
{
  LPOLESTR progId = nullptr;
  if (FAILED(ProgIDFromCLSID(rclsid, &progId)) || !progId)
    return {};
  std::u16string result(progId);
  // ProgIDFromCLSID allocates the string, and the caller has to free it; the copy above is what is
  // returned.
  CoTaskMemFree(progId);
  return result;
}

// Does its work as far as COM allows and returns nothing: a failure here must not replace the code
// being reported. The description is taken by value because SetDescription wants a writable
// string.
void SetThreadErrorInfo(REFIID riid, REFCLSID rclsid, std::u16string description)
{
  ICreateErrorInfo* create = nullptr;
  if (FAILED(CreateErrorInfo(&create)) || !create)
    return;
  create->SetGUID(riid);
  std::u16string source = VersionDependentProgID(rclsid);
  if (!source.empty())
    create->SetSource(source.data());
  create->SetDescription(description.data());
  IErrorInfo* info = nullptr;
  if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info))) && info) {
    // COM takes its own reference to the object, so both references held here are released.
    SetErrorInfo(0, info);
    info->Release();
  }
  create->Release();
}

}  // namespace

std::u16string GetStandardErrorText(HRESULT hr)
{
  const auto code = static_cast<DWORD>(hr);
  // Codes in this range do not go to the system's message table: 0x80040208 has no entry above and
  // gets the general text.
  if (code >= 0x80040201u && code <= 0x800403FFu) {
    for (const auto& entry : kReaderResultTexts)
      if (entry.code == code)
        return entry.text;
    return u"An unknown error has occurred.";
  }
  return Cut(GetSystemMessageText(hr), kStandardTextChars);
}

std::u16string ComposeErrorDescription(HRESULT hr, std::u16string_view callerText, const char* file, LONG line)
{
  const std::u16string standard = GetStandardErrorText(hr);
  const std::u16string caller = Cut(std::u16string(callerText), kCallerTextChars);
  const std::u16string fileName = quarn::platform::Utf8ToUtf16(file ? file : "");
  std::u16string description;
  if (caller.empty())
    FormatW(description, u"Error 0x%x\n%s\nFile: %s\nLine: %ld", static_cast<DWORD>(hr), standard, fileName, line);
  else
    FormatW(description, u"Error 0x%x: %s\n%s\nFile: %s\nLine: %ld", static_cast<DWORD>(hr), standard, caller, fileName,
            line);
  // The standard and caller texts are already cut, but the file name is not, so the whole is cut
  // again. The line number stands last and is lost first.
  return Cut(std::move(description), kDescriptionChars);
}

HRESULT ReportErrorText(REFIID riid, REFCLSID rclsid, const char* file, LONG line, HRESULT hr,
                        std::u16string_view callerText)
{
  // Tests the low 16 bits, not success: 0x80040000 passes unreported, while the success code
  // 0x000402FF is reported.
  if (HRESULT_CODE(hr) == 0)
    return hr;
  std::u16string description = ComposeErrorDescription(hr, callerText, file, line);
  // The log entry comes first because the description is moved away below.
  if (GetShowErrors())
    CEventLog(kQuarnApiEventSource).ReportString(MSG_QUARNAPI_ERROR, description.c_str(), EVENTLOG_ERROR_TYPE);
  SetThreadErrorInfo(riid, rclsid, std::move(description));
  return hr;
}

void LoadShowErrorsSetting()
{
  bool show = false;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, quarn::settings::kApiKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof value;
    // A value of another type or size is ignored and leaves the setting off.
    if (RegQueryValueExW(key, u"ShowErrors", nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) ==
            ERROR_SUCCESS &&
        type == REG_DWORD && size == sizeof value)
      show = value != 0;
    RegCloseKey(key);
  }
  // Stored on every path, so a missing key or value switches the flag off.
  g_showErrors = show;
}

bool GetShowErrors()
{
  return g_showErrors;
}

void SetShowErrors(bool show)
{
  g_showErrors = show;
}
