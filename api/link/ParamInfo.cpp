/*
 * Builds a fixed table of parameter descriptors and answers lookups by number. LoadParamInfoTable
 * first gives each entry its language texts, then walks the registry by category and parameter to
 * add flags, named values and texts still absent. Texts are copied in during the build, so the
 * language module has to be loaded first. Lookups take no lock and return pointers into the table,
 * which FreeParamInfoTable invalidates.
 */
#include "ParamInfo.h"

#include "ApiTextIds.h"
#include "LanguageLibrary.h"

#include "platform/base/Format.h"
#include "platform/base/Text.h"
#include "platform/registry/SettingsRoot.h"

#include <memory>

namespace {

constexpr DWORD kMaxText = 259;  // characters, terminator not counted

std::u16string QueryDefaultString(HKEY key)
{
  WCHAR buffer[kMaxText + 1] = {};
  DWORD type = 0;
  // The size is in bytes and holds back one character, so the zeroed last element terminates data
  // stored without a terminator.
  DWORD size = sizeof buffer - sizeof(WCHAR);
  if (RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    return {};
  return std::u16string(buffer, std::char_traits<char16_t>::length(buffer));
}

// The table: descriptor n at index n. Built and freed on the module's load and unload
// thread before and after any object exists; only read in between.
std::vector<std::unique_ptr<CParamInfo>>& Table()
{
  // Entries are held by pointer, so a descriptor's address stays the same while the vector grows.
  static std::vector<std::unique_ptr<CParamInfo>> table;
  return table;
}

constexpr DWORD kMaxKeyName = 256;

// A registry name read as a decimal number: leading blanks, an optional sign, then digits;
// a name without digits reads as 0. Saturates instead of overflowing.
long long DecimalOf(const char16_t* text)
{
  while (*text == u' ' || *text == u'\t')
    ++text;
  bool negative = false;
  if (*text == u'-' || *text == u'+')
    negative = *text++ == u'-';
  long long value = 0;
  // Digits after the value reaches 2^40 are skipped, which keeps it far below the long long limit.
  // Reading stops at the first other character: "12ab" gives 12.
  for (; *text >= u'0' && *text <= u'9'; ++text)
    if (value < (1LL << 40))
      value = value * 10 + (*text - u'0');
  return negative ? -value : value;
}

// Fills the named values and the flags of a descriptor from its parameter key.
void LoadValues(CParamInfo& info, CRegistry& key)
{
  for (DWORD index = 0;; ++index) {
    WCHAR name[kMaxKeyName] = {};
    // EnumValue takes the capacity in and may change it, so it is set again on each pass.
    DWORD nameSize = kMaxKeyName;
    if (key.EnumValue(index, name, &nameSize) != ERROR_SUCCESS)
      break;
    DWORD data = 0;
    if (key.QueryDWORD(name, data) != ERROR_SUCCESS)
      continue;
    if (lstrcmpiW(name, u"Flags") == 0) {
      info.flags = data;
      continue;
    }
    CParamValueInfo value;
    // The value's data is the parameter value and its name is the text id: name "2501" with data 3
    // gives value 3 and text 2501, or the text "3" when that text is empty. Data 0xFFFFFFFF
    // becomes -1.
    value.value = static_cast<LONG>(data);
    value.reserved = 0;
    value.textId = static_cast<DWORD>(DecimalOf(name));
    std::u16string text = LoadLanguageString(value.textId, kMaxText + 1);
    if (text.empty())
      FormatW(text, u"%ld", value.value);
    SplitLanguageText(text, value.longText, value.shortText);
    info.values.push_back(std::move(value));
  }
}

}  // namespace

int LoadParamInfoTable()
{
  auto& table = Table();
  // A second build would append another set of descriptors and break the match between index and
  // number.
  if (!table.empty())
    return 1;
  for (LONG number = 0; number < kParamInfoTableSize; ++number) {
    auto info = std::make_unique<CParamInfo>();
    info->number = number;
    info->flags = 0;
    info->textId = quarn::api::text::kParameterTextBase + static_cast<DWORD>(number);
    CParamInfo::LoadTexts(*info, nullptr);
    table.push_back(std::move(info));
  }

  CRegistry root;
  if (root.Open(HKEY_LOCAL_MACHINE, quarn::settings::kParametersKey) != ERROR_SUCCESS)
    return 0;
  for (DWORD categoryIndex = 0;; ++categoryIndex) {
    WCHAR categoryName[kMaxKeyName] = {};
    DWORD categorySize = kMaxKeyName;
    if (root.EnumKey(categoryIndex, categoryName, &categorySize) != ERROR_SUCCESS)
      break;
    const std::u16string categoryPath = std::u16string(quarn::settings::kParametersKey) + u"\\" + categoryName;
    CRegistry category;
    // A category that cannot be opened is passed over, while a failed enumeration ends the loop.
    if (category.Open(HKEY_LOCAL_MACHINE, categoryPath.c_str()) != ERROR_SUCCESS)
      continue;
    for (DWORD parameterIndex = 0;; ++parameterIndex) {
      WCHAR parameterName[kMaxKeyName] = {};
      DWORD parameterSize = kMaxKeyName;
      if (category.EnumKey(parameterIndex, parameterName, &parameterSize) != ERROR_SUCCESS)
        break;
      const long long number = DecimalOf(parameterName);
      // Tested while still signed and wide, before the cast to an index: 59 is accepted, 60 and -1
      // are skipped.
      if (number < 0 || number >= static_cast<long long>(table.size()))
        continue;
      const std::u16string parameterPath = categoryPath + u"\\" + parameterName;
      CRegistry key;
      if (key.Open(HKEY_LOCAL_MACHINE, parameterPath.c_str()) != ERROR_SUCCESS)
        continue;
      // Keys with the same number, such as "7" and "07" or one in two categories, share a
      // descriptor: the later "Flags" replaces the earlier one, and the named values add up.
      CParamInfo& info = *table[static_cast<std::size_t>(number)];
      if (info.longText.empty())
        CParamInfo::LoadTexts(info, key);
      LoadValues(info, key);
    }
  }
  return 0;
}

int FreeParamInfoTable()
{
  auto& table = Table();
  // Destroys the descriptors; with the table empty, LoadParamInfoTable can build it again.
  table.clear();
  table.shrink_to_fit();
  return 0;
}

LONG GetParamInfoCount()
{
  return static_cast<LONG>(Table().size());
}

const CParamInfo* GetParamInfoEntry(LONG number)
{
  const auto& table = Table();
  // The sign is tested first because a negative number cast to size_t would turn into a huge
  // index.
  if (number < 0 || static_cast<std::size_t>(number) >= table.size())
    return nullptr;
  return table[static_cast<std::size_t>(number)].get();
}

DWORD GetParamInfoFlags(LONG number)
{
  const CParamInfo* info = GetParamInfoEntry(number);
  return info ? info->flags : 0;
}

void SplitLanguageText(const std::u16string& text, std::u16string& longText, std::u16string& shortText)
{
  // "Baud rate\nBaud" gives "Baud rate" and "Baud"; further line feeds stay in the short text. The
  // text must not be the same object as longText, which is overwritten before the second part is
  // cut.
  const size_t lf = text.find(u'\n');
  if (lf == std::u16string::npos) {
    longText = text;
    shortText = text;
  } else {
    longText = text.substr(0, lf);
    shortText = text.substr(lf + 1);
  }
}

// Needs info.number set beforehand, since both the text id and the printed fallback come from it.
// Only the branch with a key falls back to the number; an empty language text stays empty, which
// tells LoadParamInfoTable to try the registry.
bool CParamInfo::LoadTexts(CParamInfo& info, HKEY key)
{
  info.longText.clear();
  info.shortText.clear();
  std::u16string text;
  if (key) {
    text = QueryDefaultString(key);
    if (text.empty())
      FormatW(text, u"%ld", info.number);
  } else {
    text = LoadLanguageString(quarn::api::text::kParameterTextBase + static_cast<UINT>(info.number), kMaxText + 1);
  }
  SplitLanguageText(text, info.longText, info.shortText);
  return true;
}
