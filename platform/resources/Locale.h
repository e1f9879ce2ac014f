// The user's language as a Windows language id, from the POSIX locale of the process
// environment (LC_ALL, then LC_MESSAGES, then LANG), so the language module of the
// user's language can be chosen.
#pragma once

#include "platform/base/Types.h"

#include <string_view>

using LANGID = WORD;
using LCID = DWORD;

constexpr LANGID MAKELANGID(WORD primary, WORD sub)
{
  return static_cast<LANGID>((sub << 10) | primary);
}
constexpr WORD PRIMARYLANGID(LANGID id)
{
  return id & 0x3FF;
}
constexpr WORD SUBLANGID(LANGID id)
{
  return id >> 10;
}
constexpr WORD SUBLANG_DEFAULT = 1;

// English (United States) when the locale is unset, "C", "POSIX" or not in the table.
LCID GetUserDefaultLCID();
LANGID GetUserDefaultLangID();

namespace quarn::platform {

// "nl_BE.UTF-8@euro" -> 0x0813; a language without a known territory gets its default
// sublanguage; 0 for an unknown language, "C" and "POSIX".
LANGID LanguageIdFromLocaleName(std::string_view locale);

}  // namespace quarn::platform
