// Fuzz entry: the registry tree that describes the reader parameters
// (Software\Tarvelo\Quarn\Parameters\<category>\<number> with a default text, "Flags" and
// named values). The input is a registrar script body written below that key; whatever it
// holds, the table has one descriptor per parameter number, in order.
#include "FuzzTargets.h"

#include "ParamInfo.h"

#include "platform/base/Text.h"
#include "platform/com/Registrar.h"
#include "platform/registry/Registry.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

int FuzzParameterTree(const std::uint8_t* data, std::size_t size)
{
  // The stores live in a folder of their own, removed when the program ends.
  struct Folder {
    Folder()
    {
      char pattern[] = "/tmp/quarn-fuzz-parameters-XXXXXX";
      FuzzCheck(mkdtemp(pattern) != nullptr);
      path = pattern;
    }
    ~Folder()
    {
      quarn::platform::SetRegistryDirectory("");
      std::filesystem::remove_all(path);
    }
    std::string path;
  };
  static const Folder folder;
  quarn::platform::SetRegistryDirectory(folder.path);
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\Tarvelo\\Quarn\\Parameters");
  const std::u16string body = quarn::platform::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data), size));
  CRegObject registrar;
  registrar.StringRegister(u"HKLM { NoRemove Software { NoRemove Tarvelo { NoRemove Quarn { Parameters {\n" + body +
                           u"\n} } } } }");
  LoadParamInfoTable();
  FuzzCheck(GetParamInfoCount() == kParamInfoTableSize);
  for (LONG number = 0; number < kParamInfoTableSize; ++number) {
    const CParamInfo* info = GetParamInfoEntry(number);
    FuzzCheck(info && info->number == number && info->textId == 2400u + static_cast<DWORD>(number));
    FuzzCheck(info->longText.size() <= 259 && info->shortText.size() <= 259);
    for (const CParamValueInfo& value : info->values)
      FuzzCheck(value.reserved == 0);
  }
  FuzzCheck(GetParamInfoEntry(kParamInfoTableSize) == nullptr);
  FreeParamInfoTable();
  return 0;
}
