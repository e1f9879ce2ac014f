#include "ParamInfo.h"

#include "LanguageLibrary.h"

#include "platform/base/Format.h"

namespace {

constexpr DWORD kMaxText = 259;  // characters, terminator not counted

std::u16string QueryDefaultString(HKEY key)
{
  WCHAR buffer[kMaxText + 1] = {};
  DWORD type = 0;
  DWORD size = sizeof buffer - sizeof(WCHAR);
  if (RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    return {};
  return std::u16string(buffer, std::char_traits<char16_t>::length(buffer));
}

}  // namespace

void SplitLanguageText(const std::u16string& text, std::u16string& longText, std::u16string& shortText)
{
  const size_t lf = text.find(u'\n');
  if (lf == std::u16string::npos) {
    longText = text;
    shortText = text;
  } else {
    longText = text.substr(0, lf);
    shortText = text.substr(lf + 1);
  }
}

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
    text = LoadLanguageString(2400 + static_cast<UINT>(info.number), kMaxText + 1);
  }
  SplitLanguageText(text, info.longText, info.shortText);
  return true;
}
