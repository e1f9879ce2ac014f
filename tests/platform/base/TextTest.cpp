/*
 * Checks the platform layer's text functions: conversion between UTF-8, UTF-16 and Windows-1252,
 * case mapping and comparison, and the messages for error codes. The tests share no state; they
 * feed short literals in and compare the exact output, error code or returned length. Non-ASCII
 * text is written as escapes, so the expected values do not depend on how the source is encoded.
 */
#include "platform/base/ErrorText.h"
#include "platform/base/Sync.h"
#include "platform/base/Text.h"

#include <gtest/gtest.h>

using namespace quarn::platform;

namespace {

TEST(Text, Utf8AndUtf16)
{
  const std::string utf8 = "A\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80";  // A, a-umlaut, euro, an emoji
  std::u16string wide = Utf8ToUtf16(utf8);
  // The emoji U+1F600 needs a surrogate pair: 0x1F600 - 0x10000 = 0xF600, whose upper ten bits
  // 0x3D give 0xD83D and lower ten bits 0x200 give 0xDE00.
  EXPECT_EQ(wide, (std::u16string{u'A', 0xE4, 0x20AC, 0xD83D, 0xDE00}));
  EXPECT_EQ(Utf16ToUtf8(wide), utf8);

  // Broken input never passes through as data: each bad sequence becomes U+FFFD.
  EXPECT_EQ(Utf8ToUtf16("a\xFF"
                        "b"),
            u"a\uFFFDb");
  EXPECT_EQ(Utf8ToUtf16("\xC0\xAF"), u"\uFFFD\uFFFD");            // overlong
  // Replacement goes byte by byte here: three bytes in, three U+FFFD out.
  EXPECT_EQ(Utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");  // an encoded surrogate
  EXPECT_EQ(Utf8ToUtf16("\xE2\x82"), u"\uFFFD\uFFFD");            // cut short
  EXPECT_EQ(Utf16ToUtf8(std::u16string{u'x', 0xD800}), "x\xEF\xBF\xBD");
}

TEST(Text, AnsiIsWindows1252)
{
  EXPECT_EQ(Utf16ToAnsi(u"\u20AC\u00E4\u0141z"), "\x80\xE4?z");  // euro, a-umlaut; L-stroke has no mapping
  EXPECT_EQ(Utf16ToAnsi(std::u16string{0xD83D, 0xDE00}), "?");   // one character, one '?'
  // Windows-1252 assigns no character to 0x81; it maps to U+0081 so that the loop below can
  // round-trip all 256 bytes.
  EXPECT_EQ(AnsiToUtf16("\x80\x9F\xE4\x81"), u"\u20AC\u0178\u00E4\u0081");
  for (int b = 0; b < 256; ++b) {
    // Built with an explicit length, because b = 0 must give a string holding one NUL and not an
    // empty one.
    std::string one(1, static_cast<char>(b));
    EXPECT_EQ(Utf16ToAnsi(AnsiToUtf16(one)), one) << b;
  }
  char16_t buffer[8];
  // A length of -1 means NUL-terminated input and counts the terminator: euro, x and NUL make 3. A
  // buffer size of 0 only asks for the length.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "\x80x", -1, nullptr, 0), 3);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "\x80x", -1, buffer, 8), 3);
  EXPECT_EQ(std::u16string(buffer),
            u"\u20AC"
            u"x");
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, buffer, 2), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  char narrow[8];
  BOOL usedDefault = FALSE;
  // Both characters come out as '?', but only the first is a substitution, and the flag reports
  // it.
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u0141?", -1, narrow, 8, nullptr, &usedDefault), 3);
  EXPECT_STREQ(narrow, "??");
  EXPECT_TRUE(usedDefault);
}

TEST(Text, CaseMappingAndComparison)
{
  char16_t text[] = u"Ab\u00C4\u00DF\u0141\u0178\u0391\u0416\u0130!";
  CharLowerW(text);
  // U+00DF and U+0130 stay as they are in both directions, while U+0178 leaves its block for
  // U+00FF and comes back.
  EXPECT_EQ(std::u16string(text), u"ab\u00E4\u00DF\u0142\u00FF\u03B1\u0436\u0130!");
  CharUpperW(text);
  EXPECT_EQ(std::u16string(text), u"AB\u00C4\u00DF\u0141\u0178\u0391\u0416\u0130!");

  EXPECT_EQ(lstrcmpiW(u"Software\\\u00C4", u"SOFTWARE\\\u00E4"), 0);
  // Case is folded before ordering: by raw code units 'a' (0x61) would sort after 'A' (0x41) and
  // turn the result round.
  EXPECT_LT(lstrcmpiW(u"abc", u"ABD"), 0);
  EXPECT_GT(lstrcmpiW(u"abcd", u"ABC"), 0);
  EXPECT_NE(lstrcmpW(u"abc", u"ABC"), 0);
  EXPECT_EQ(lstrcmpW(nullptr, u""), 0);
  EXPECT_EQ(lstrlenW(nullptr), 0);
  EXPECT_EQ(lstrlenW(u"abc"), 3);
  char16_t small[4];
  // The count includes the terminator, so 4 leaves room for three characters.
  EXPECT_EQ(std::u16string(lstrcpynW(small, u"abcdef", 4)), u"abc");
}

TEST(Text, ErrorTexts)
{
  EXPECT_EQ(GetWin32ErrorText(ERROR_FILE_NOT_FOUND), u"The system cannot find the file specified.");
  EXPECT_EQ(GetErrorText(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)), u"Access is denied.");
  EXPECT_EQ(GetErrorText(E_INVALIDARG), u"The parameter is incorrect.");
  EXPECT_EQ(GetErrorText(E_NOTIMPL), u"Not implemented");
  // Unknown HRESULTs are shown in hexadecimal, unknown Win32 codes in decimal.
  EXPECT_EQ(GetErrorText(static_cast<HRESULT>(0x80041234u)), u"Unknown error 0x80041234.");
  EXPECT_EQ(GetWin32ErrorText(99999), u"Unknown error 99999.");
}

}  // namespace
