// Wide (UTF-16, char16_t) text helpers with Win32 names, and conversions between UTF-8,
// UTF-16 and the 8-bit ANSI code page (fixed as windows-1252).
//
// Case mapping (CharLowerW, CharUpperW, lstrcmpiW): simple one-to-one mapping of ASCII,
// Latin-1, Latin Extended-A, basic Greek and basic Cyrillic letters; other characters are
// left as they are. Comparisons are ordinal on the mapped code units, so they do not
// depend on the process locale.
#pragma once

#include "Types.h"

#include <string>
#include <string_view>

int lstrlenW(LPCWSTR text);                                // 0 for null
int lstrcmpW(LPCWSTR a, LPCWSTR b);                        // <0, 0, >0; null sorts as empty
int lstrcmpiW(LPCWSTR a, LPCWSTR b);                       // case-insensitive (lower-case mapping)
LPWSTR lstrcpynW(LPWSTR dest, LPCWSTR src, int maxChars);  // always terminates
LPWSTR CharLowerW(LPWSTR text);                            // in place, returns text
LPWSTR CharUpperW(LPWSTR text);                            // in place, returns text

constexpr UINT CP_ACP = 0;
constexpr UINT CP_UTF8 = 65001;
constexpr UINT CP_1252 = 1252;

// Win32 semantics: cb/cch -1 = null-terminated input (the terminator is converted too);
// a null or zero-size output asks for the needed size. Returns the characters written
// (or needed), 0 on failure (ERROR_INSUFFICIENT_BUFFER, ERROR_INVALID_PARAMETER).
// Unmappable characters become '?'; invalid UTF-8 becomes U+FFFD.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int cbSrc, LPWSTR dest, int cchDest);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int cchSrc, LPSTR dest, int cbDest, LPCSTR defaultChar,
                        BOOL* usedDefaultChar);

namespace quarn::platform {

// Invalid sequences become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
// windows-1252 through iconv; characters without a mapping become '?'.
std::string Utf16ToAnsi(std::u16string_view text);
std::u16string AnsiToUtf16(std::string_view text);

char16_t ToLower(char16_t c);
char16_t ToUpper(char16_t c);
std::u16string ToLowerCopy(std::u16string_view text);
std::u16string ToUpperCopy(std::u16string_view text);
// <0, 0, >0 like lstrcmpiW.
int CompareNoCase(std::u16string_view a, std::u16string_view b);
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);

}  // namespace quarn::platform
