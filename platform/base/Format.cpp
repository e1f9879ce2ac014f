/*
 * Expands a printf-style format from a list of typed arguments and refuses whatever does not
 * match. FormatWv walks the format once, fills a fresh Spec for each conversion and passes it with
 * the next argument to FormatOne, which checks the argument's kind, makes the text and hands it to
 * Pad for the width. A false from a helper ends the whole call with E_INVALIDARG. Text collects in
 * a local string that replaces the caller's only after the last check.
 */
#include "Format.h"

#include "Text.h"

#include <limits>

namespace quarn::platform {
namespace {

constexpr unsigned kMaxWidth = 4096;  // far above any real use; bounds a faulty format

struct Spec {
  bool left = false;
  bool zero = false;
  bool alt = false;
  unsigned width = 0;
  int precision = -1;
  enum { Default, Long, Short, Int64 } size = Default;
  char16_t type = 0;
};

bool ParseNumber(std::u16string_view f, size_t& i, unsigned& value)
{
  value = 0;
  while (i < f.size() && f[i] >= u'0' && f[i] <= u'9') {
    value = value * 10 + (f[i] - u'0');
    if (value > kMaxWidth)
      return false;
    ++i;
  }
  return true;
}

// A body longer than the width goes out whole. signLength counts the leading characters (a minus
// or 0x) that stay ahead of the zeros: -42 under %06d has signLength 1 and becomes -00042. Left
// alignment wins over the zero flag.
void Pad(std::u16string& out, std::u16string_view body, const Spec& spec, bool zeroAllowed, size_t signLength = 0)
{
  size_t fill = spec.width > body.size() ? spec.width - body.size() : 0;
  if (spec.left) {
    out += body;
    out.append(fill, u' ');
  } else if (spec.zero && zeroAllowed) {
    out += body.substr(0, signLength);
    out.append(fill, u'0');
    out += body.substr(signLength);
  } else {
    out.append(fill, u' ');
    out += body;
  }
}

// The integer as the conversion sees it; false when the argument is no integer or does
// not fit the conversion's size.
bool IntegerValue(const FormatArg& arg, const Spec& spec, bool isSigned, unsigned long long& magnitude, bool& negative)
{
  if (arg.kind() != FormatArg::Kind::Signed && arg.kind() != FormatArg::Kind::Unsigned)
    return false;
  negative = false;
  if (spec.size == Spec::Int64) {
    if (isSigned) {
      long long v = arg.asSigned();
      if (arg.kind() == FormatArg::Kind::Unsigned &&
          arg.asUnsigned() > static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
        v = static_cast<long long>(arg.asUnsigned());  // reinterpreted, as the 64-bit conversion does
      negative = v < 0;
      // Subtracting from zero in unsigned arithmetic also gives the magnitude of the smallest long
      // long, which a plain negation could not hold.
      magnitude = negative ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    } else {
      magnitude = arg.asUnsigned();
    }
    return true;
  }
  // A 32-bit conversion: the argument must fit in 32 bits, signed or unsigned.
  if (arg.kind() == FormatArg::Kind::Signed) {
    long long v = arg.asSigned();
    // Both readings of 32 bits are let in, -2147483648 up to 4294967295, so -1 under %x prints
    // ffffffff and 4294967295 under %d prints -1.
    if (v < std::numeric_limits<std::int32_t>::min() ||
        v > static_cast<long long>(std::numeric_limits<std::uint32_t>::max()))
      return false;
  } else if (arg.asUnsigned() > std::numeric_limits<std::uint32_t>::max()) {
    return false;
  }
  auto bits = static_cast<std::uint32_t>(arg.asUnsigned());
  // Short drops the upper bits without an error: 65537 under %hd prints 1, and 40000 prints -25536
  // because bit 15 becomes the sign.
  if (spec.size == Spec::Short)
    bits &= 0xFFFF;
  if (isSigned) {
    std::int32_t v = spec.size == Spec::Short ? static_cast<std::int16_t>(bits) : static_cast<std::int32_t>(bits);
    negative = v < 0;
    magnitude = negative ? 0ull - static_cast<unsigned long long>(static_cast<long long>(v))
                         : static_cast<unsigned long long>(v);
  } else {
    magnitude = bits;
  }
  return true;
}

bool FormatOne(std::u16string& out, const Spec& spec, const FormatArg& arg)
{
  switch (spec.type) {
  case u's':
  case u'S': {
    // s is wide unless h narrows it, S is narrow unless l widens it. A narrow string under %s is
    // refused, not converted.
    bool wide = spec.type == u's' ? spec.size != Spec::Short : spec.size == Spec::Long;
    if (arg.kind() != (wide ? FormatArg::Kind::WideString : FormatArg::Kind::NarrowString))
      return false;
    std::u16string text = arg.isNull() ? std::u16string(u"(null)")
                          : wide       ? std::u16string(arg.wide())
                                       : Utf8ToUtf16(arg.narrow());
    // Counts UTF-16 units after the conversion, not UTF-8 bytes, and cuts the text for a null
    // string too.
    if (spec.precision >= 0 && text.size() > static_cast<size_t>(spec.precision))
      text.resize(spec.precision);
    Pad(out, text, spec, false);
    return true;
  }
  case u'c':
  case u'C': {
    bool wide = spec.type == u'c' ? spec.size != Spec::Short : spec.size == Spec::Long;
    char16_t c;
    // A character argument prints as itself whichever width the conversion names.
    if (arg.kind() == FormatArg::Kind::WideChar) {
      c = static_cast<char16_t>(arg.asUnsigned());
    } else if (arg.kind() == FormatArg::Kind::NarrowChar) {
      c = AnsiToUtf16(std::string(1, static_cast<char>(arg.asUnsigned())))[0];
    } else if (arg.kind() == FormatArg::Kind::Signed || arg.kind() == FormatArg::Kind::Unsigned) {
      unsigned long long v = arg.asUnsigned();
      if (arg.kind() == FormatArg::Kind::Signed && arg.asSigned() < 0)
        return false;
      // 300 passes %c but fails %hc.
      if (v > (wide ? 0xFFFFu : 0xFFu))
        return false;
      c = wide ? static_cast<char16_t>(v) : AnsiToUtf16(std::string(1, static_cast<char>(v)))[0];
    } else {
      return false;
    }
    Pad(out, std::u16string_view(&c, 1), spec, false);
    return true;
  }
  case u'd':
  case u'i':
  case u'u':
  case u'x':
  case u'X': {
    bool isSigned = spec.type == u'd' || spec.type == u'i';
    unsigned long long magnitude = 0;
    bool negative = false;
    if (!IntegerValue(arg, spec, isSigned, magnitude, negative))
      return false;
    std::u16string digits;
    unsigned base = (spec.type == u'x' || spec.type == u'X') ? 16 : 10;
    const char* alphabet = spec.type == u'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    // Runs at least once, so that 0 still gives a digit.
    do {
      digits.insert(digits.begin(), static_cast<char16_t>(alphabet[magnitude % base]));
      magnitude /= base;
    } while (magnitude);
    if (spec.precision >= 0 && digits.size() < static_cast<size_t>(spec.precision))
      digits.insert(0, static_cast<size_t>(spec.precision) - digits.size(), u'0');
    std::u16string prefix;
    if (negative)
      prefix = u"-";
    if (spec.alt && base == 16 && (digits != u"0"))
      prefix = spec.type == u'X' ? u"0X" : u"0x";
    // A precision switches zero padding off: 7 under %05d prints 00007, but under %05.3d two
    // spaces and 007.
    Pad(out, prefix + digits, spec, spec.precision < 0, prefix.size());
    return true;
  }
  default:
    return false;
  }
}

}  // namespace

HRESULT FormatWv(std::u16string& out, std::u16string_view f, std::span<const FormatArg> args)
{
  // Arguments hold views, and one may look into out itself; building apart keeps that text intact
  // until the end.
  std::u16string result;
  result.reserve(f.size() + 16 * args.size());
  size_t next = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] != u'%') {
      result += f[i];
      continue;
    }
    if (++i >= f.size())
      return E_INVALIDARG;
    if (f[i] == u'%') {
      result += u'%';
      continue;
    }
    Spec spec;
    // Zeros before the width are taken here, so %08x means the zero flag and width 8.
    for (; i < f.size(); ++i) {
      if (f[i] == u'-')
        spec.left = true;
      else if (f[i] == u'0')
        spec.zero = true;
      else if (f[i] == u'#')
        spec.alt = true;
      else
        break;
    }
    if (!ParseNumber(f, i, spec.width))
      return E_INVALIDARG;
    if (i < f.size() && f[i] == u'.') {
      unsigned precision = 0;
      ++i;
      if (!ParseNumber(f, i, precision))
        return E_INVALIDARG;
      spec.precision = static_cast<int>(precision);
    }
    if (i < f.size() && f[i] == u'l') {
      spec.size = Spec::Long;
      ++i;
    } else if (i < f.size() && f[i] == u'h') {
      spec.size = Spec::Short;
      ++i;
    } else if (f.substr(i, 3) == u"I64") {
      spec.size = Spec::Int64;
      i += 3;
    }
    if (i >= f.size())
      return E_INVALIDARG;
    spec.type = f[i];
    // FormatOne's string and character cases test only for Short and Long, so without this check
    // %I64s would pass as %s.
    if (spec.size == Spec::Int64 && spec.type != u'd' && spec.type != u'i' && spec.type != u'u' && spec.type != u'x' &&
        spec.type != u'X')
      return E_INVALIDARG;
    if (next >= args.size())
      return E_INVALIDARG;
    if (!FormatOne(result, spec, args[next++]))
      return E_INVALIDARG;
  }
  if (next != args.size())
    return E_INVALIDARG;
  out = std::move(result);
  return S_OK;
}

}  // namespace quarn::platform
