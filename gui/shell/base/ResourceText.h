// The program's texts: every text of the program comes from the language module by id.
//
// The language module is the resource instance: set once at start-up, read from any
// thread. FormatResourceString and its kin return a per-thread buffer of
// kResourceTextChars characters that the next call on the same thread overwrites; copy a
// text before the next call. Formatting goes through the checked formatter: a text whose
// specifiers do not match the arguments (a translation that swapped or dropped one) is
// refused and gives null like a missing text, never a misread argument.
#pragma once

#include "platform/base/Format.h"
#include "platform/base/Types.h"
#include "platform/resources/ResourceModule.h"

#include <QString>

#include <optional>
#include <string>
#include <string_view>

constexpr int kResourceTextChars = 2048;

// The language module all texts come from, or null. The exchange is atomic; the previous
// module is returned to the caller, who keeps it alive while other threads may read it.
HMODULE GetResourceInstance();
HMODULE SetResourceInstance(HMODULE module);

namespace quarn::shell {

// The text with that id, unformatted; nullopt when the module or the text is missing.
std::optional<std::u16string_view> FindResourceText(UINT id);
// Formats text id with the arguments; nullopt when the text is missing or refuses them.
std::optional<std::u16string> FormatResourceTextV(UINT id, std::span<const quarn::platform::FormatArg> args);
// An entry of a text table resource of the module (resources/<type>/<id>, lines
// "<entry id><TAB><text>" as in the string table: dialog and menu texts); a null QString
// when the module, the resource or the entry is missing. A bad line loses only its text.
QString ResourceTableText(const char16_t* type, UINT resourceId, UINT entryId);
// The per-thread buffer, filled with text (cut to the buffer) and terminated.
LPWSTR FillThreadTextBuffer(std::u16string_view text);

template <class... Args>
std::optional<std::u16string> FormatResourceText(UINT id, const Args&... args)
{
  const quarn::platform::FormatArg list[] = {quarn::platform::FormatArg(args)..., quarn::platform::FormatArg(0)};
  return FormatResourceTextV(id, std::span<const quarn::platform::FormatArg>(list, sizeof...(Args)));
}

// Text id formatted as a QString; a null QString when it is missing or refused.
template <class... Args>
QString ResourceString(UINT id, const Args&... args)
{
  const auto text = FormatResourceText(id, args...);
  return text ? QString::fromStdU16String(*text) : QString();
}

// A count for people: text oneId for exactly one ("1 user"), else text manyId formatted
// with the count ("%ld users").
QString CountText(UINT manyId, UINT oneId, LONG count);

}  // namespace quarn::shell

// Text id formatted with the arguments into the per-thread buffer (at most 2047
// characters); null when the text is missing or does not match the arguments. A text
// without specifiers comes back as it stands.
template <class... Args>
LPCWSTR FormatResourceString(UINT id, const Args&... args)
{
  const auto text = quarn::shell::FormatResourceText(id, args...);
  return text ? quarn::shell::FillThreadTextBuffer(*text) : nullptr;
}

// Text id formatted into the caller's buffer of capacity characters (terminator
// included), cut to fit; null when the text is missing or refused (the buffer is then
// emptied when it has room).
template <class... Args>
LPWSTR LoadResourceString(UINT id, LPWSTR buffer, int capacity, const Args&... args)
{
  if (!buffer || capacity <= 0)
    return nullptr;
  const auto text = quarn::shell::FormatResourceText(id, args...);
  const size_t n = text ? std::min(text->size(), static_cast<size_t>(capacity - 1)) : 0;
  if (n)
    std::char_traits<char16_t>::copy(buffer, text->data(), n);
  buffer[n] = 0;
  return text ? buffer : nullptr;
}

// Text id in the per-thread buffer with every '|' turned into a terminator, so a list
// such as a file-dialog filter ("XML files|*.xml|") becomes terminated items ending in
// an empty one; null when the text is missing.
LPCWSTR LoadResourceStringList(UINT id);

// Like FormatResourceString; the text ends before the first cut character (TAB takes a
// menu text without its accelerator). The cut character is not an argument of the
// format, so a text without specifiers is not refused for an argument it does not use.
template <class... Args>
LPCWSTR FormatResourceStringUpTo(UINT id, char16_t cut, const Args&... args)
{
  auto text = quarn::shell::FormatResourceText(id, args...);
  if (!text)
    return nullptr;
  const size_t at = text->find(cut);
  if (at != std::u16string::npos)
    text->erase(at);
  return quarn::shell::FillThreadTextBuffer(*text);
}

namespace quarn::shell {

// Text id as it stands; empty when missing.
inline std::u16string PlainText(UINT id)
{
  return FormatResourceText(id).value_or(std::u16string());
}

// A menu item's text without its accelerator (the text up to its TAB); empty when missing.
inline QString MenuText(UINT id)
{
  LPCWSTR text = FormatResourceStringUpTo(id, u'\t');
  return text ? QString::fromUtf16(text) : QString();
}

}  // namespace quarn::shell
