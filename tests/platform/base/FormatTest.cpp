#include "platform/base/Format.h"
#include "platform/base/Text.h"

#include <gtest/gtest.h>

namespace {

std::string Narrow(const std::u16string& s)
{
  return quarn::platform::Utf16ToUtf8(s);
}

TEST(Format, Conversions)
{
  std::string narrow = "n\xC3\xA4";
  std::u16string wide = u"wide";
  struct Case {
    std::u16string out;
    HRESULT hr;
  };
  auto run = [](auto&&... args) {
    Case c;
    c.hr = FormatW(c.out, args...);
    return c;
  };
  const Case cases[] = {
      {run(u"%s|%S|%c|%%", u"w", narrow, u'c')},
      {run(u"%d %i %ld %u %lu", -5, 7, LONG(-1), 3u, DWORD(4000000000u))},
      {run(u"%x %X %lx %08lX", 255, 255u, DWORD(0xABCDEF), DWORD(0x1A))},
      {run(u"[%5d][%-5d][%05d][%05d]", 42, 42, 42, -42)},
      {run(u"[%6s][%-6s][%.2s]", wide, wide, wide)},
      {run(u"%d %u %x", DWORD(0xFFFFFFFFu), -1, -1)},
      {run(u"%I64d %I64u %#x", -5000000000LL, 18446744073709551615ull, 26)},
      {run(u"%s %S", static_cast<const char16_t*>(nullptr), static_cast<const char*>(nullptr))},
      {run(u"%hs %ls %c", "n", wide, 65)},
      {run(u"%c%C%c", 'a', u'\u00E9', '\xE9')},  // characters of either width; narrow ones are ANSI
  };
  const char16_t* expected[] = {
      u"w|n\u00E4|c|%",
      u"-5 7 -1 3 4000000000",
      u"ff FF abcdef 0000001A",
      u"[   42][42   ][00042][-0042]",
      u"[  wide][wide  ][wi]",
      u"-1 4294967295 ffffffff",
      u"-5000000000 18446744073709551615 0x1a",
      u"(null) (null)",
      u"n wide A",
      u"a\u00E9\u00E9",
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].hr, S_OK) << i;
    EXPECT_EQ(Narrow(cases[i].out), Narrow(expected[i])) << i;
  }
}

TEST(Format, MismatchedArgumentsAreRefused)
{
  std::u16string out = u"kept";
  std::string narrow = "n";
  const HRESULT results[] = {
      FormatW(out, u"%s", 5),             // number for a string
      FormatW(out, u"%s", narrow),        // narrow string for a wide one
      FormatW(out, u"%S", u"wide"),       // wide string for a narrow one
      FormatW(out, u"%d", u"text"),       // string for a number
      FormatW(out, u"%d %d", 1),          // too few
      FormatW(out, u"%d", 1, 2),          // too many
      FormatW(out, u"plain", 1),          // too many
      FormatW(out, u"%q", 1),             // unknown conversion
      FormatW(out, u"%", 1),              // unfinished
      FormatW(out, u"%5", 1),             // unfinished
      FormatW(out, u"%d", 5000000000LL),  // does not fit a 32-bit conversion
      FormatW(out, u"%I64s", u"x"),       // size prefix on a string
      FormatW(out, u"%99999d", 1),        // absurd width
      FormatW(out, u"%c", -1),
  };
  for (size_t i = 0; i < std::size(results); ++i)
    EXPECT_EQ(results[i], E_INVALIDARG) << i;
  EXPECT_EQ(out, u"kept");
}

}  // namespace
