// The API's central error reporter. A failing method ends with
//   return ReportError(IID_IUser, CLSID_User, __FILE__, __LINE__, hr, u"Error while ...", args...);
// which sets the thread's COM error information (source: the class's version-dependent
// ProgID, description below), writes the description to the event log when
// "ShowErrors" is set, and returns hr unchanged.
//
// Description: "Error 0x%x: %s\n%s\nFile: %s\nLine: %ld" (code, standard text, caller
// text, file, line), or "Error 0x%x\n%s\nFile: %s\nLine: %ld" with an empty caller
// text. The caller text is cut to 259 characters, the standard text to 127, the
// description to 583.
#pragma once

#include "platform/base/Format.h"
#include "platform/base/Types.h"
#include "platform/com/Guid.h"

#include <string>
#include <string_view>

// The English standard text of a code: the API's own texts for 0x80040201 to
// 0x800403FF, otherwise the system's text (empty when it has none).
std::u16string GetStandardErrorText(HRESULT hr);

// Composes the description (without reporting it).
std::u16string ComposeErrorDescription(HRESULT hr, std::u16string_view callerText, const char* file, LONG line);

// The reporter behind ReportError, with the caller text already formatted.
HRESULT ReportErrorText(REFIID riid, REFCLSID rclsid, const char* file, LONG line, HRESULT hr,
                        std::u16string_view callerText);

// Does nothing but return hr when the low 16 bits of hr are 0 (S_OK among others). A
// format that does not match its arguments is used as the caller text as it stands.
template <class... Args>
HRESULT ReportError(REFIID riid, REFCLSID rclsid, const char* file, LONG line, HRESULT hr,
                    std::u16string_view format, const Args&... args)
{
  if (HRESULT_CODE(hr) == 0)
    return hr;
  std::u16string callerText;
  if (FAILED(FormatW(callerText, format, args...)))
    callerText = format;
  return ReportErrorText(riid, rclsid, file, line, hr, callerText);
}

// The "ShowErrors" setting: HKLM Software\Tarvelo\Quarn\API, REG_DWORD, default 0. Read
// once when the API module loads; non-zero makes every report an event-log entry too.
void LoadShowErrorsSetting();
bool GetShowErrors();
void SetShowErrors(bool show);
