// Descriptors of the reader parameters and the rule that fills their texts from the
// language module or from a parameter's registry key.
#pragma once

#include "platform/base/Types.h"
#include "platform/registry/Registry.h"

#include <string>
#include <vector>

// Splits a text at its first line feed: long text before it, short text after it;
// without a line feed both are the whole text.
void SplitLanguageText(const std::u16string& text, std::u16string& longText, std::u16string& shortText);

// One named value of a parameter.
struct CParamValueInfo {
  LONG value = 0;
  LONG reserved = 0;  // always 0
  DWORD textId = 0;
  std::u16string longText;
  std::u16string shortText;
};

// One reader parameter.
struct CParamInfo {
  LONG number = 0;
  DWORD flags = 0;
  DWORD textId = 0;  // 2400 + number
  std::u16string longText;
  std::u16string shortText;
  std::vector<CParamValueInfo> values;

  // Sets both texts: with a key, the key's default string value (at most 259
  // characters), or the number printed with "%ld" when that is empty; without a key,
  // language text 2400 + number (empty without a language module). Returns true.
  static bool LoadTexts(CParamInfo& info, HKEY key);
};
