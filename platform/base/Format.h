// wsprintf-style formatting with the arguments checked against the format.
//
// Conversions: %s %ls (wide string), %S %hs (narrow string, converted from UTF-8), %c %C
// %lc %hc (a character: char16_t, a char taken as ANSI, or a number that fits the
// conversion's width), %d %i %ld %li, %u %lu, %x %X %lx %lX,
// %I64d %I64u %I64x %I64X, %%. Flags '-' (left-align), '0' (zero pad), '#' (0x prefix),
// a width and a precision (digits, or the maximum characters of a string). A null
// string prints as "(null)".
//
// The format must come from the program or a language module, never from outside input.
// A mismatch (an argument of the wrong kind, too few or too many arguments, an unknown or
// unfinished conversion) returns E_INVALIDARG, leaves `out` unchanged and never reads past
// the arguments.
#pragma once

#include "Types.h"

#include <concepts>
#include <span>
#include <string>
#include <string_view>

namespace quarn::platform {

class FormatArg {
public:
  enum class Kind { Signed, Unsigned, WideString, NarrowString, WideChar, NarrowChar };

  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, char16_t> &&
           !std::same_as<T, char32_t> && !std::same_as<T, wchar_t> && !std::same_as<T, char8_t>) FormatArg(T value)
  {
    if constexpr (std::is_signed_v<T>) {
      m_kind = Kind::Signed;
      m_signed = static_cast<long long>(value);
    } else {
      m_kind = Kind::Unsigned;
      m_unsigned = static_cast<unsigned long long>(value);
    }
    m_bits = sizeof(T) * 8;
  }
  FormatArg(char16_t c) : m_kind(Kind::WideChar), m_unsigned(c) {}
  FormatArg(char c) : m_kind(Kind::NarrowChar), m_unsigned(static_cast<unsigned char>(c)) {}
  FormatArg(const char16_t* s) : m_kind(Kind::WideString), m_null(s == nullptr)
  {
    if (s)
      m_wide = std::u16string_view(s);
  }
  FormatArg(char16_t* s) : FormatArg(static_cast<const char16_t*>(s)) {}
  FormatArg(const std::u16string& s) : m_kind(Kind::WideString), m_wide(s) {}
  FormatArg(std::u16string_view s) : m_kind(Kind::WideString), m_wide(s) {}
  FormatArg(const char* s) : m_kind(Kind::NarrowString), m_null(s == nullptr)
  {
    if (s)
      m_narrow = std::string_view(s);
  }
  FormatArg(char* s) : FormatArg(static_cast<const char*>(s)) {}
  FormatArg(const std::string& s) : m_kind(Kind::NarrowString), m_narrow(s) {}
  FormatArg(std::string_view s) : m_kind(Kind::NarrowString), m_narrow(s) {}
  FormatArg(bool) = delete;
  FormatArg(std::nullptr_t) = delete;

  Kind kind() const { return m_kind; }
  long long asSigned() const { return m_kind == Kind::Signed ? m_signed : static_cast<long long>(m_unsigned); }
  unsigned long long asUnsigned() const
  {
    return m_kind == Kind::Signed ? static_cast<unsigned long long>(m_signed) : m_unsigned;
  }
  unsigned bits() const { return m_bits; }
  std::u16string_view wide() const { return m_wide; }
  std::string_view narrow() const { return m_narrow; }
  bool isNull() const { return m_null; }

private:
  Kind m_kind;
  long long m_signed = 0;
  unsigned long long m_unsigned = 0;
  unsigned m_bits = 32;
  std::u16string_view m_wide;
  std::string_view m_narrow;
  bool m_null = false;
};

HRESULT FormatWv(std::u16string& out, std::u16string_view format, std::span<const FormatArg> args);

}  // namespace quarn::platform

// Formats into `out` (replacing its content); S_OK or E_INVALIDARG (see above).
template <class... Args>
HRESULT FormatW(std::u16string& out, std::u16string_view format, const Args&... args)
{
  const quarn::platform::FormatArg list[] = {quarn::platform::FormatArg(args)..., quarn::platform::FormatArg(0)};
  return quarn::platform::FormatWv(out, format, std::span<const quarn::platform::FormatArg>(list, sizeof...(Args)));
}
