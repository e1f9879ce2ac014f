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

// ---- The process-wide table of parameter descriptors --------------------------------------
// Built once when the module loads (after the language module), read-only until it unloads.
// Descriptor n describes parameter n (0-59): texts from the language module, or from its key
// under HKLM Software\Tarvelo\Quarn\Parameters\<category>\<number> when the module has none,
// its "Flags" and its named values in the order the registry lists them.

constexpr LONG kParamInfoTableSize = 60;
// Descriptor flag bits.
constexpr DWORD kParamFlagPassword = 0x1;   // value masked in descriptions and exports
constexpr DWORD kParamFlagNotSimple = 0x2;  // left out of the simple export format

// Builds the table. 1, without change, when it already holds descriptors; 0 otherwise (also
// when the registry tree is missing: the descriptors then carry language texts only).
int LoadParamInfoTable();
// Frees every descriptor and empties the table. Always 0.
int FreeParamInfoTable();
// The number of descriptors (0 before the build and after the free).
LONG GetParamInfoCount();
// Descriptor of a parameter number, or null when the number lies outside the table.
const CParamInfo* GetParamInfoEntry(LONG number);
// The descriptor flags of a parameter number; 0 outside the table.
DWORD GetParamInfoFlags(LONG number);
