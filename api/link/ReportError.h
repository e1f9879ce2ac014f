// The API's central error reporter. A failing method ends with
//   return Report(hr, u"Error while saving user %s.", name);
// (the class's reporter, CErrorReport) or, where the interface and class are the caller's
// arguments,
//   return ReportError(riid, rclsid, hr, u"Error while ...", args...);
// which sets the thread's COM error information (source: the class's version-dependent
// ProgID, description below), writes the description to the event log when
// "ShowErrors" is set, and returns hr unchanged. The file and line of the description are
// those of the statement that passed the text (ErrorText takes them there).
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
// format that does not match its arguments is used as the caller text as it stands. The
// place is given: the form below, which code reports through, takes it from its text.
template <class... Args>
HRESULT ReportError(REFIID riid, REFCLSID rclsid, const char* file, LONG line, HRESULT hr, std::u16string_view format,
                    const Args&... args)
{
  if (HRESULT_CODE(hr) == 0)
    return hr;
  std::u16string callerText;
  if (FAILED(FormatW(callerText, format, args...)))
    callerText = format;
  return ReportErrorText(riid, rclsid, file, line, hr, callerText);
}

// A report's caller text (or format) with the place in the source that passed it: made where
// a text becomes an argument of this type, so a helper that takes an ErrorText and hands it on
// reports its caller's statement, not its own.
struct ErrorText {
  // A place in the source; current() as a default argument is the caller's. (Not
  // std::source_location: Debian 12's clang 14 lacks what libstdc++'s needs, so the fuzz
  // programs, built with clang, could not include this header.)
  struct Place {
    static constexpr Place current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE()) noexcept
    {
      return {file, line};
    }
    constexpr const char* file_name() const noexcept { return file; }
    constexpr unsigned line() const noexcept { return at; }

    const char* file;
    unsigned at;
  };

  ErrorText(const char16_t* text, Place where = Place::current()) noexcept : text(text ? text : u""), where(where) {}
  ErrorText(const std::u16string& text, Place where = Place::current()) noexcept : text(text), where(where) {}

  std::u16string_view text;
  Place where;
};

// As above, at the place of `format`.
template <class... Args>
HRESULT ReportError(REFIID riid, REFCLSID rclsid, HRESULT hr, ErrorText format, const Args&... args)
{
  return ReportError(riid, rclsid, format.where.file_name(), static_cast<LONG>(format.where.line()), hr, format.text,
                     args...);
}

// The "ShowErrors" setting: HKLM Software\Tarvelo\Quarn\API, REG_DWORD, default 0. Read
// once when the API module loads; non-zero makes every report an event-log entry too.
void LoadShowErrorsSetting();
bool GetShowErrors();
void SetShowErrors(bool show);
