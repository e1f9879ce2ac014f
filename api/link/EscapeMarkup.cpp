/*
 * Replaces the five markup characters by references, either into a new string or within a fixed
 * buffer. Both forms take their replacements from Reference, where an empty result means the
 * character stays.
 */
#include "EscapeMarkup.h"

namespace {

std::u16string_view Reference(char16_t c)
{
  switch (c) {
  case u'&':
    return u"&amp;";
  case u'<':
    return u"&lt;";
  case u'>':
    return u"&gt;";
  case u'"':
    return u"&quot;";
  case u'\'':
    return u"&#39;";
  default:
    return {};
  }
}

}  // namespace

std::u16string EscapeMarkup(std::u16string_view text)
{
  std::u16string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    const auto ref = Reference(c);
    if (ref.empty())
      out += c;
    else
      out += ref;
  }
  return out;
}

LPWSTR EscapeMarkup(LPWSTR text, size_t cchBuffer)
{
  if (!text || cchBuffer == 0)
    return text;
  const std::u16string_view original(text, std::char_traits<char16_t>::length(text));
  if (original.find_first_of(u"&<>\"'") == std::u16string_view::npos)
    return text;
  // Built apart from the buffer, because references are longer than their characters and would
  // overwrite text not yet read.
  std::u16string out;
  bool cut = false;
  for (char16_t c : original) {
    auto ref = Reference(c);
    if (ref.empty())
      ref = std::u16string_view(&c, 1);
    // One place stays reserved for the terminator: with a buffer of 8, "abc<de" becomes "abc&lt;"
    // and stops before the d.
    if (out.size() + ref.size() > cchBuffer - 1) {
      cut = true;
      break;
    }
    out += ref;
  }
  // Never leave the first half of a surrogate pair at a cut.
  if (cut && !out.empty() && out.back() >= 0xD800 && out.back() <= 0xDBFF)
    out.pop_back();
  std::char_traits<char16_t>::copy(text, out.data(), out.size());
  text[out.size()] = 0;
  return text;
}
