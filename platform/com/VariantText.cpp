/*
 * Turns scalar variants into locale-neutral text and reads such text back as numbers, booleans and
 * dates. Formatting goes through FormatValue, which picks a form by the variant's type and hands
 * dates to FormatDate. The parsers first pass their text through Narrow, which trims it and
 * rejects non-ASCII, then check it against a strict grammar before converting. Date text is cut
 * into a day and a time part, and DateFromParts does the final range check. The functions share no
 * state.
 */
#include "VariantText.h"

#include "VariantAccess.h"
#include "VariantTime.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace quarn::com::detail {

namespace {

// The cast through unsigned char keeps bytes of 128 and up from being sign-extended into the
// 0xFF80-0xFFFF range.
std::u16string Widen(const char* s)
{
  std::u16string out;
  out.reserve(std::strlen(s));
  for (; *s; ++s)
    out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*s)));
  return out;
}

// ASCII copy of trimmed text; false when a character is not ASCII.
bool Narrow(std::u16string_view text, std::string* out)
{
  std::size_t b = 0, e = text.size();
  while (b < e && (text[b] == u' ' || text[b] == u'\t'))
    ++b;
  while (e > b && (text[e - 1] == u' ' || text[e - 1] == u'\t'))
    --e;
  out->clear();
  for (std::size_t i = b; i < e; ++i) {
    // On failure *out may hold the characters copied so far. Blank text succeeds with an empty
    // string, so callers that need content test for that themselves.
    if (text[i] >= 128 || text[i] == 0)
      return false;
    out->push_back(static_cast<char>(text[i]));
  }
  return true;
}

// digits counts significant digits: 7 for a float and 15 for a double hide binary noise, so 0.1 +
// 0.2 prints as 0.3.
std::u16string FormatReal(double d, int digits)
{
  // Negative zero also compares equal to 0, so it prints without the sign that %G would give it.
  if (d == 0)
    return u"0";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*G", digits, d);
  // Exponent without leading zeros: 1E-05 -> 1E-5.
  std::string s(buf);
  std::size_t e = s.find('E');
  if (e != std::string::npos) {
    // Skips the E and its sign. The loop bound keeps at least one exponent digit.
    std::size_t digitsAt = e + 2;
    while (digitsAt + 1 < s.size() && s[digitsAt] == '0')
      s.erase(digitsAt, 1);
  }
  return Widen(s.c_str());
}

// Checks the half-open range [b, e); an empty range is not a number.
bool IsDigits(const std::string& s, std::size_t b, std::size_t e)
{
  if (b >= e)
    return false;
  for (std::size_t i = b; i < e; ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i])))
      return false;
  return true;
}

// Validates the decimal grammar: [sign] digits [. digits] [E [sign] digits] (at least one digit).
bool IsDecimal(const std::string& s)
{
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-'))
    ++i;
  // Counts digits on both sides of the point, so "5." and ".5" pass while "." and "+" fail.
  std::size_t mantissa = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
    ++i;
    ++mantissa;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
      ++i;
      ++mantissa;
    }
  }
  if (mantissa == 0)
    return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
      ++i;
    std::size_t b = i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])))
      ++i;
    // An exponent mark needs at least one digit after it: "1E+" is rejected.
    if (i == b)
      return false;
  }
  return i == s.size();
}

bool ParseHex(const std::string& s, long double* value)
{
  // &Hxxxx: up to 8 digits, a 16-bit or 32-bit two's-complement value as VB writes it.
  if (s.size() < 3 || s[0] != '&' || (s[1] != 'H' && s[1] != 'h') || s.size() > 10)
    return false;
  unsigned long v = 0;
  for (std::size_t i = 2; i < s.size(); ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(s[i])))
      return false;
    v = v * 16 + static_cast<unsigned long>(std::isdigit(static_cast<unsigned char>(s[i]))
                                                ? s[i] - '0'
                                                : std::tolower(static_cast<unsigned char>(s[i])) - 'a' + 10);
  }
  // The number of digits written, not the value, picks the width: &HFFFF is a 16-bit -1, while
  // &H0FFFF has five digits and gives 65535.
  std::size_t digits = s.size() - 2;
  if (digits <= 4)
    *value = static_cast<SHORT>(static_cast<USHORT>(v));
  else
    *value = static_cast<LONG>(static_cast<ULONG>(v));
  return true;
}

// Splits "a<sep>b<sep>c" into numbers; returns the count (0 on a malformed field).
int SplitNumbers(const std::string& s, char sep, int* out, int max, int* widths)
{
  int n = 0;
  std::size_t b = 0;
  while (true) {
    std::size_t e = s.find(sep, b);
    if (e == std::string::npos)
      e = s.size();
    // Refuses a field beyond max, an empty one as in "1//2", and one over four digits, which also
    // keeps atoi within int.
    if (n == max || !IsDigits(s, b, e) || e - b > 4)
      return 0;
    widths[n] = static_cast<int>(e - b);
    out[n++] = std::atoi(s.substr(b, e - b).c_str());
    if (e == s.size())
      return n;
    b = e + 1;
  }
}

// Takes its own copy of the text because the suffix and the fraction are cut off it. The suffix
// goes first: otherwise "1:02:03.5 PM" would fail the digit check on its fraction.
bool ParseTime(std::string s, int* h, int* m, int* sec)
{
  // Optional AM/PM suffix.
  int ampm = 0;
  auto upper = [](std::string t) {
    for (char& c : t)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return t;
  };
  std::string u = upper(s);
  for (const char* suffix : {"AM", "PM", "A", "P"}) {
    std::string suf(suffix);
    // The text must be longer than the suffix, so a bare "PM" is not cut down to nothing.
    if (u.size() > suf.size() && u.compare(u.size() - suf.size(), suf.size(), suf) == 0) {
      ampm = suf[0] == 'A' ? 1 : 2;
      s.erase(s.size() - suf.size());
      while (!s.empty() && s.back() == ' ')
        s.pop_back();
      break;
    }
  }
  // Fractional seconds are dropped.
  std::size_t dot = s.find('.');
  if (dot != std::string::npos) {
    if (!IsDigits(s, dot + 1, s.size()))
      return false;
    s.erase(dot);
  }
  int parts[3] = {0, 0, 0}, widths[3];
  int n = SplitNumbers(s, ':', parts, 3, widths);
  // Minutes and seconds need two digits, the hour one or two. widths[2] is read only when n is 3,
  // as it is unset otherwise.
  if (n < 2 || widths[1] != 2 || (n == 3 && widths[2] != 2) || widths[0] > 2)
    return false;
  *h = parts[0];
  *m = parts[1];
  *sec = parts[2];
  // With a suffix the hour must be 1 to 12. The remainder turns 12 into 0 before the afternoon's
  // 12 is added: 12 AM is 0, 12 PM is 12 and 1 PM is 13.
  if (ampm) {
    if (*h < 1 || *h > 12)
      return false;
    *h = (*h % 12) + (ampm == 2 ? 12 : 0);
  }
  return *h <= 23 && *m <= 59 && *sec <= 59;
}

// The width of the first field decides the order, not the separator: 2024-3-5 and 3/5/2024 name
// the same day. Month and day ranges are left to DateFromParts.
bool ParseDay(const std::string& s, int* y, int* m, int* d)
{
  char sep = s.find('/') != std::string::npos ? '/' : s.find('-') != std::string::npos ? '-' : 0;
  if (!sep)
    return false;
  int parts[3], widths[3];
  if (SplitNumbers(s, sep, parts, 3, widths) != 3)
    return false;
  if (widths[0] == 4) {  // year first
    *y = parts[0];
    *m = parts[1];
    *d = parts[2];
    return widths[1] <= 2 && widths[2] <= 2;
  }
  if (widths[0] > 2 || widths[1] > 2 || widths[2] == 3)
    return false;
  *m = parts[0];
  *d = parts[1];
  *y = parts[2];
  // Only a year written with one or two digits gets a century: 29 becomes 2029, 30 becomes 1930,
  // and 0029 stays 29, which DateFromParts then refuses.
  if (widths[2] <= 2)
    *y += *y < 30 ? 2000 : 1900;
  return true;
}

}  // namespace

// A whole day prints without a time and day 0 without a day: 2.25 gives "1/1/1900 6:00:00 AM", 2
// gives "1/1/1900" and 0 gives "12:00:00 AM". *text is untouched on failure.
bool FormatDate(DATE date, std::u16string* text)
{
  DateParts p;
  if (!PartsFromDate(date, &p))
    return false;
  // Written into one buffer, without the printf machinery: a list of dates formats each
  // without a string of its own. "M/D/YYYY h:mm:ss AM".
  char out[96];
  char* at = out;
  auto number = [&](int value, bool twoDigits) {
    if (twoDigits && value >= 0 && value < 10)
      *at++ = '0';
    // to_chars writes no terminator; the last byte of out is held back for it.
    at = std::to_chars(at, out + sizeof out - 1, value).ptr;
  };
  bool hasDay = std::trunc(date) != 0;
  bool hasTime = p.hour || p.minute || p.second;
  if (hasDay) {
    number(p.month, false);
    *at++ = '/';
    number(p.day, false);
    *at++ = '/';
    number(p.year, false);
  }
  if (hasTime || !hasDay) {
    if (at != out)
      *at++ = ' ';
    // Hours 0 and 12 both show as 12, and 13 shows as 1.
    number(p.hour % 12 == 0 ? 12 : p.hour % 12, false);
    *at++ = ':';
    number(p.minute, true);
    *at++ = ':';
    number(p.second, true);
    *at++ = ' ';
    *at++ = p.hour < 12 ? 'A' : 'P';
    *at++ = 'M';
  }
  *at = '\0';
  *text = Widen(out);
  return true;
}

HRESULT FormatValue(const VARIANT& v, USHORT flags, std::u16string* text)
{
  char buf[64];
  switch (v.vt) {
  case VT_EMPTY:
    text->clear();
    return S_OK;
  case VT_BSTR:
    text->assign(quarn::com::BstrView(v.bstrVal));
    return S_OK;
  case VT_BOOL:
    if (flags & (VARIANT_ALPHABOOL | VARIANT_LOCALBOOL))
      *text = v.boolVal ? u"True" : u"False";
    else
      *text = v.boolVal ? u"-1" : u"0";
    return S_OK;
  case VT_R4:
    *text = FormatReal(v.fltVal, 7);
    return S_OK;
  case VT_R8:
    *text = FormatReal(v.dblVal, 15);
    return S_OK;
  case VT_DATE:
    return FormatDate(v.date, text) ? S_OK : DISP_E_OVERFLOW;
  // Kept apart from the default case because the upper half of the unsigned range does not fit the
  // signed long long used there.
  case VT_UI8:
    std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(v.ullVal));
    *text = Widen(buf);
    return S_OK;
  default:
    if (!IsNumeric(v.vt))
      return DISP_E_TYPEMISMATCH;
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(NumberOf(v)));
    *text = Widen(buf);
    return S_OK;
  }
}

bool ParseNumberText(std::u16string_view text, long double* value)
{
  std::string s;
  if (!Narrow(text, &s) || s.empty())
    return false;
  if (ParseHex(s, value))
    return true;
  // strtold alone would also take "inf", "nan", "0x10" and trailing junk, so the grammar is
  // checked first.
  if (!IsDecimal(s))
    return false;
  *value = std::strtold(s.c_str(), nullptr);
  return true;
}

// Same grammar as ParseNumberText, but decimal text goes straight to strtod: rounding to long
// double and then to double could differ in the last bit. A value such as 1E400 succeeds as
// infinity.
bool ParseDoubleText(std::u16string_view text, double* value)
{
  std::string s;
  if (!Narrow(text, &s) || s.empty())
    return false;
  long double hex;
  if (ParseHex(s, &hex)) {
    *value = static_cast<double>(hex);
    return true;
  }
  if (!IsDecimal(s))
    return false;
  *value = std::strtod(s.c_str(), nullptr);
  return true;
}

int ParseBoolText(std::u16string_view text)
{
  std::string s;
  if (!Narrow(text, &s))
    return -1;
  for (char& c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (s == "true" || s == "#true#")
    return 1;
  if (s == "false" || s == "#false#")
    return 0;
  return -1;
}

bool ParseDateText(std::u16string_view text, DATE* date)
{
  std::string s;
  if (!Narrow(text, &s) || s.empty())
    return false;
  std::string dayPart, timePart;
  // The T lets "2024-03-05T06:07:08" split like the form with a space.
  std::size_t split = s.find_first_of(" T");
  if (split == std::string::npos) {
    (s.find(':') != std::string::npos ? timePart : dayPart) = s;
  } else {
    std::string first = s.substr(0, split);
    std::string rest = s.substr(split + 1);
    while (!rest.empty() && rest.front() == ' ')
      rest.erase(0, 1);
    // A colon before the split means there is no day, and the space belongs to the AM/PM suffix,
    // so the whole text is the time.
    if (first.find(':') != std::string::npos) {
      timePart = s;  // "h:mm AM"
    } else {
      dayPart = first;
      timePart = rest;
    }
  }
  // 30 December 1899 is day 0, so a time alone becomes a pure fraction: "6:00" gives 0.25.
  DateParts p{1899, 12, 30, 0, 0, 0, 0};
  if (!dayPart.empty() && !ParseDay(dayPart, &p.year, &p.month, &p.day))
    return false;
  if (!timePart.empty() && !ParseTime(timePart, &p.hour, &p.minute, &p.second))
    return false;
  return DateFromParts(p, date);
}

}  // namespace quarn::com::detail
