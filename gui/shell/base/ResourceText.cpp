/*
 * Looks texts up in the language module held in one atomic handle, and turns them into views,
 * strings or the calling thread's buffer. FindResourceText is the common root: formatting and the
 * '|' lists start from its view, while ResourceTableText reads a separate table resource and
 * parses it anew on each call.
 */
#include "ResourceText.h"

#include "platform/resources/StringTable.h"

#include <vector>

#include <atomic>

namespace {

std::atomic<HMODULE> g_resourceInstance{nullptr};
thread_local char16_t t_textBuffer[kResourceTextChars];

}  // namespace

HMODULE GetResourceInstance()
{
  return g_resourceInstance.load();
}

HMODULE SetResourceInstance(HMODULE module)
{
  return g_resourceInstance.exchange(module);
}

namespace quarn::shell {

std::optional<std::u16string_view> FindResourceText(UINT id)
{
  HMODULE module = GetResourceInstance();
  if (!module)
    return std::nullopt;
  LPCWSTR text = nullptr;
  // With a buffer size of 0 LoadStringW copies nothing and stores a pointer to the text inside the
  // module. The text need not be terminated there, so the returned length bounds the view, which
  // is valid only while the module stays loaded.
  const int length = LoadStringW(module, id, reinterpret_cast<LPWSTR>(&text), 0);
  if (!text)
    return std::nullopt;
  // The program's texts are at most one buffer long, terminator included.
  return std::u16string_view(text, std::min(length, kResourceTextChars - 1));
}

std::optional<std::u16string> FormatResourceTextV(UINT id, std::span<const quarn::platform::FormatArg> args)
{
  const auto format = FindResourceText(id);
  if (!format)
    return std::nullopt;
  std::u16string out;
  if (FAILED(quarn::platform::FormatWv(out, *format, args)))
    return std::nullopt;
  if (out.size() > static_cast<size_t>(kResourceTextChars - 1))
    out.resize(kResourceTextChars - 1);
  return out;
}

// The text must not lie in this thread's buffer itself, since the copy needs separate ranges. At
// most 2047 characters are copied, which leaves the last place for the terminator.
LPWSTR FillThreadTextBuffer(std::u16string_view text)
{
  const size_t n = std::min(text.size(), static_cast<size_t>(kResourceTextChars - 1));
  std::char_traits<char16_t>::copy(t_textBuffer, text.data(), n);
  t_textBuffer[n] = 0;
  return t_textBuffer;
}

QString ResourceTableText(const char16_t* type, UINT resourceId, UINT entryId)
{
  HMODULE module = GetResourceInstance();
  HRSRC resource = module ? FindResourceW(module, MAKEINTRESOURCEW(resourceId), type) : nullptr;
  HGLOBAL data = resource ? LoadResource(module, resource) : nullptr;
  const auto* bytes = static_cast<const char*>(data ? LockResource(data) : nullptr);
  if (!bytes)
    return {};
  quarn::platform::StringTable table;
  std::vector<quarn::platform::StringTableError> errors;
  quarn::platform::ParseStringTable(std::string_view(bytes, SizeofResource(module, resource)), table, errors);
  auto it = table.find(entryId);
  return it == table.end() ? QString() : QString::fromStdU16String(it->second);
}

}  // namespace quarn::shell

QString quarn::shell::CountText(UINT manyId, UINT oneId, LONG count)
{
  return count == 1 ? ResourceString(oneId) : ResourceString(manyId, count);
}

LPCWSTR LoadResourceStringList(UINT id)
{
  const auto text = quarn::shell::FindResourceText(id);
  if (!text)
    return nullptr;
  LPWSTR buffer = quarn::shell::FillThreadTextBuffer(*text);
  // The step past a replaced '|' comes before the next test, so the new terminator does not end
  // the loop: "XML files|*.xml|" becomes "XML files", "*.xml" and an empty item.
  for (LPWSTR p = buffer; *p; ++p)
    if (*p == u'|')
      *p = 0;
  return buffer;
}
