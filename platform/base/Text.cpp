/*
 * Converts text between UTF-8, UTF-16 and windows-1252, and maps letter case by fixed ranges of
 * code units. The functions in quarn::platform do the work on string views. The Win32-named
 * functions after them turn pointers and lengths into views, call those functions, and add the
 * buffer checks and last-error codes. The windows-1252 tables are the only shared state: they are
 * built on first use and only read afterwards, so conversions need no lock.
 */
#include "Text.h"

#include "Sync.h"

#include <array>
#include <cerrno>
#include <iconv.h>
#include <unordered_map>

namespace quarn::platform {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

// windows-1252 both ways, built once through iconv. Bytes that the code page leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the control characters of the same
// value, as the platform's own conversion does.
struct AnsiTables {
  std::array<char16_t, 256> toWide{};
  std::unordered_map<char16_t, char> toAnsi;

  AnsiTables()
  {
    // The identity is already right below 0x80 and from 0xA0 up. It also stays in place for a byte
    // that iconv rejects, and for the whole table if iconv_open fails.
    for (int b = 0; b < 256; ++b)
      toWide[b] = static_cast<char16_t>(b);
    // Naming the byte order keeps iconv from writing a byte order mark and fixes how the two
    // output bytes are joined below.
    iconv_t cd = iconv_open("UTF-16LE", "WINDOWS-1252");
    if (cd != reinterpret_cast<iconv_t>(-1)) {
      for (int b = 0x80; b < 0xA0; ++b) {
        char in = static_cast<char>(b);
        unsigned char out[4] = {};
        char* pin = &in;
        char* pout = reinterpret_cast<char*>(out);
        size_t inLeft = 1, outLeft = sizeof(out);
        // Only a result of exactly one UTF-16 unit is taken. Byte 0x80 yields AC 20, joined as
        // 0xAC | 0x20 << 8 = 0x20AC.
        if (iconv(cd, &pin, &inLeft, &pout, &outLeft) != static_cast<size_t>(-1) && outLeft == 2)
          toWide[b] = static_cast<char16_t>(out[0] | (out[1] << 8));
        // Resets the conversion state, so a rejected byte cannot affect the next one.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
      }
      iconv_close(cd);
    }
    // Runs downwards so that the lowest byte would win if two bytes shared a character, since the
    // last write stays.
    for (int b = 255; b >= 0; --b)
      toAnsi[toWide[b]] = static_cast<char>(b);
  }
};

const AnsiTables& Ansi()
{
  static const AnsiTables tables;
  return tables;
}

// The lead byte gives the length and each further byte carries six bits: U+20AC becomes E2 82 AC.
// Nothing is checked here, so the caller must have replaced lone surrogates already.
void AppendUtf8(std::string& out, char32_t cp)
{
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Blocks whose capitals sit at a fixed distance from their small letters are shifted; the
// exceptions inside a block are tested first. UpperOf repeats the same ranges in reverse, so a
// change here usually needs its counterpart there.
char16_t LowerOf(char16_t c)
{
  if (c < 0x80)
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
  // 0xD7 is the multiplication sign, which sits among the capitals but has no case.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
    return static_cast<char16_t>(c + 32);
  if (c >= 0x100 && c <= 0x17F) {
    // These have no partner within the block, and the parity rule below would turn them into
    // unrelated letters.
    if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F)
      return c;
    if (c == 0x178)
      return 0xFF;
    // Capital and small letters alternate here, but which of them is odd changes between runs.
    // 0x100 (even) maps to 0x101, while 0x139 (odd) maps to 0x13A.
    bool upperIsOdd = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    bool isOdd = c & 1;
    return isOdd == upperIsOdd ? static_cast<char16_t>(c + 1) : c;
  }
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2)
    return static_cast<char16_t>(c + 32);
  if (c == 0x386)
    return 0x3AC;
  if (c >= 0x388 && c <= 0x38A)
    return static_cast<char16_t>(c + 37);
  if (c == 0x38C)
    return 0x3CC;
  if (c == 0x38E || c == 0x38F)
    return static_cast<char16_t>(c + 63);
  if (c >= 0x410 && c <= 0x42F)
    return static_cast<char16_t>(c + 32);
  if (c >= 0x400 && c <= 0x40F)
    return static_cast<char16_t>(c + 80);
  return c;
}

char16_t UpperOf(char16_t c)
{
  if (c < 0x80)
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7)
    return static_cast<char16_t>(c - 32);
  if (c == 0xFF)
    return 0x178;
  if (c >= 0x100 && c <= 0x17F) {
    if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F || c == 0x178)
      return c;
    bool upperIsOdd = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    bool isOdd = c & 1;
    return isOdd != upperIsOdd ? static_cast<char16_t>(c - 1) : c;
  }
  // Final sigma 0x3C2 shares the capital 0x3A3 with 0x3C3; subtracting 32 would give the
  // unassigned 0x3A2. LowerOf turns 0x3A3 into 0x3C3, so final sigma does not survive a round
  // trip.
  if (c >= 0x3B1 && c <= 0x3C9)
    return c == 0x3C2 ? 0x3A3 : static_cast<char16_t>(c - 32);
  if (c == 0x3AC)
    return 0x386;
  if (c >= 0x3AD && c <= 0x3AF)
    return static_cast<char16_t>(c - 37);
  if (c == 0x3CC)
    return 0x38C;
  if (c == 0x3CD || c == 0x3CE)
    return static_cast<char16_t>(c - 63);
  if (c >= 0x430 && c <= 0x44F)
    return static_cast<char16_t>(c - 32);
  if (c >= 0x450 && c <= 0x45F)
    return static_cast<char16_t>(c - 80);
  return c;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text)
{
  std::u16string out;
  // UTF-16 never needs more units than UTF-8 has bytes, so this reservation is enough.
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    unsigned char b = *p;
    if (b < 0x80) {
      out += static_cast<char16_t>(b);
      ++p;
      continue;
    }
    // Number of continuation bytes, or -1 for a byte that cannot start a sequence. 0xC0 and 0xC1
    // are left out because they could only begin overlong forms. Bytes above 0xF4 fall into the
    // two-byte case here and are corrected next.
    int extra = b >= 0xF0 && b <= 0xF4 ? 3 : b >= 0xE0 ? 2 : b >= 0xC2 && b < 0xE0 ? 1 : -1;
    if (b > 0xF4)
      extra = -1;
    char32_t cp = extra == 3 ? (b & 0x07) : extra == 2 ? (b & 0x0F) : (b & 0x1F);
    // Checks that the whole sequence lies inside the input before any continuation byte is read.
    bool ok = extra > 0 && end - p > extra;
    for (int i = 1; ok && i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80)
        ok = false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    if (ok) {
      // Rejects overlong forms, values above U+10FFFF and encoded surrogates. E0 80 AF, for
      // example, decodes to 0x2F, which is below 0x800.
      ok = !(extra == 2 && cp < 0x800) && !(extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) &&
           !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    // Only one byte is skipped, so decoding resumes at the next possible lead byte. A truncated E2
    // 82 at the end therefore gives two replacement characters.
    if (!ok) {
      out += kReplacement;
      ++p;
      continue;
    }
    // U+1F600 less 0x10000 is 0xF600; its upper ten bits give 0xD83D and its lower ten 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    p += extra + 1;
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text)
{
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // Rejoins a pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra increment
      // skips the low half.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::string Utf16ToAnsi(std::u16string_view text)
{
  const AnsiTables& t = Ansi();
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    auto it = t.toAnsi.find(c);
    out += it != t.toAnsi.end() ? it->second : '?';
    // A surrogate pair is one character.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
      ++i;
  }
  return out;
}

std::u16string AnsiToUtf16(std::string_view text)
{
  const AnsiTables& t = Ansi();
  std::u16string out;
  out.reserve(text.size());
  // Where char is signed, byte 0xE9 would index as -23 without the cast to unsigned char.
  for (char c : text)
    out += t.toWide[static_cast<unsigned char>(c)];
  return out;
}

char16_t ToLower(char16_t c)
{
  return LowerOf(c);
}

char16_t ToUpper(char16_t c)
{
  return UpperOf(c);
}

std::u16string ToLowerCopy(std::u16string_view text)
{
  std::u16string out(text);
  for (auto& c : out)
    c = LowerOf(c);
  return out;
}

std::u16string ToUpperCopy(std::u16string_view text)
{
  std::u16string out(text);
  for (auto& c : out)
    c = UpperOf(c);
  return out;
}

// Compares lower-cased units by value; if one text is a prefix of the other, the shorter sorts
// first.
int CompareNoCase(std::u16string_view a, std::u16string_view b)
{
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    char16_t x = LowerOf(a[i]), y = LowerOf(b[i]);
    if (x != y)
      return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b)
{
  // Case mapping keeps the length, so texts of different sizes cannot be equal and need no
  // comparison.
  return a.size() == b.size() && CompareNoCase(a, b) == 0;
}

}  // namespace quarn::platform

namespace {

// Turns null into an empty view, so the functions built on it need no null checks of their own.
std::u16string_view View(LPCWSTR text)
{
  return text ? std::u16string_view(text) : std::u16string_view();
}

}  // namespace

int lstrlenW(LPCWSTR text)
{
  return static_cast<int>(View(text).size());
}

int lstrcmpW(LPCWSTR a, LPCWSTR b)
{
  int r = View(a).compare(View(b));
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}

int lstrcmpiW(LPCWSTR a, LPCWSTR b)
{
  return quarn::platform::CompareNoCase(View(a), View(b));
}

// Copies at most maxChars - 1 units and then the terminator: with maxChars 4, "abcdef" becomes
// "abc". A null src gives an empty string; with maxChars of 0 or less, dest is left untouched.
LPWSTR lstrcpynW(LPWSTR dest, LPCWSTR src, int maxChars)
{
  if (!dest || maxChars <= 0)
    return dest;
  int i = 0;
  for (; src && i < maxChars - 1 && src[i]; ++i)
    dest[i] = src[i];
  dest[i] = 0;
  return dest;
}

LPWSTR CharLowerW(LPWSTR text)
{
  for (LPWSTR p = text; p && *p; ++p)
    *p = quarn::platform::ToLower(*p);
  return text;
}

LPWSTR CharUpperW(LPWSTR text)
{
  for (LPWSTR p = text; p && *p; ++p)
    *p = quarn::platform::ToUpper(*p);
  return text;
}

int MultiByteToWideChar(UINT codePage, DWORD, LPCSTR src, int cbSrc, LPWSTR dest, int cchDest)
{
  if (!src || cbSrc < -1 || cchDest < 0 || (codePage != CP_ACP && codePage != CP_UTF8 && codePage != CP_1252)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // With -1 the terminator is part of the input and is counted in the result. With an explicit
  // length no terminator is added, so the caller must not expect one.
  std::string_view in = cbSrc == -1 ? std::string_view(src, std::char_traits<char>::length(src) + 1)
                                    : std::string_view(src, static_cast<size_t>(cbSrc));
  std::u16string out = codePage == CP_UTF8 ? quarn::platform::Utf8ToUtf16(in) : quarn::platform::AnsiToUtf16(in);
  if (!dest || cchDest == 0)
    return static_cast<int>(out.size());
  // The text is converted in full before the size check, so dest is either filled completely or
  // not touched.
  if (out.size() > static_cast<size_t>(cchDest)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::char_traits<char16_t>::copy(dest, out.data(), out.size());
  return static_cast<int>(out.size());
}

int WideCharToMultiByte(UINT codePage, DWORD, LPCWSTR src, int cchSrc, LPSTR dest, int cbDest, LPCSTR,
                        BOOL* usedDefaultChar)
{
  if (!src || cchSrc < -1 || cbDest < 0 || (codePage != CP_ACP && codePage != CP_UTF8 && codePage != CP_1252)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string_view in = cchSrc == -1 ? std::u16string_view(src, std::char_traits<char16_t>::length(src) + 1)
                                        : std::u16string_view(src, static_cast<size_t>(cchSrc));
  std::string out = codePage == CP_UTF8 ? quarn::platform::Utf16ToUtf8(in) : quarn::platform::Utf16ToAnsi(in);
  if (usedDefaultChar) {
    *usedDefaultChar = FALSE;
    if (codePage != CP_UTF8) {
      // Unmappable characters show up as question marks beyond those in the input. "?" followed by
      // one unmappable character has one mark going in and two coming out, so the flag is TRUE.
      size_t questionMarks = 0;
      for (char16_t c : in)
        questionMarks += c == u'?';
      size_t outMarks = 0;
      for (char c : out)
        outMarks += c == '?';
      *usedDefaultChar = outMarks > questionMarks;
    }
  }
  if (!dest || cbDest == 0)
    return static_cast<int>(out.size());
  if (out.size() > static_cast<size_t>(cbDest)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::char_traits<char>::copy(dest, out.data(), out.size());
  return static_cast<int>(out.size());
}
