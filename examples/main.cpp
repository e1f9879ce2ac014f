// quarn-example: prints what the libraries offer so far. Reads the registry settings of
// the API, checks a few card fields and reports the base layer's clock.
#include "CardFields.h"
#include "platform/base/ErrorText.h"
#include "platform/base/Format.h"
#include "platform/base/Text.h"
#include "platform/base/Time.h"
#include "platform/registry/Registry.h"

#include <cstdio>
#include <string>

using quarn::platform::Utf16ToUtf8;

namespace {

void Print(const std::u16string& text)
{
  std::printf("%s\n", Utf16ToUtf8(text).c_str());
}

void ShowRegistry()
{
  std::printf("Registry stores:\n  classes  %s\n  machine  %s\n  user     %s\n",
              quarn::platform::RegistryStorePath(HKEY_CLASSES_ROOT).c_str(),
              quarn::platform::RegistryStorePath(HKEY_LOCAL_MACHINE).c_str(),
              quarn::platform::RegistryStorePath(HKEY_CURRENT_USER).c_str());
  CRegistry reg;
  LONG rc = reg.Open(HKEY_LOCAL_MACHINE, u"Software\\Tarvelo\\Quarn");
  std::u16string line;
  if (rc != ERROR_SUCCESS) {
    FormatW(line, u"  machine settings: none yet (%s)", quarn::platform::GetWin32ErrorText(static_cast<DWORD>(rc)));
    Print(line);
    return;
  }
  char16_t name[256];
  for (DWORD i = 0;; ++i) {
    DWORD size = 256;
    if (reg.EnumKey(i, name, &size) != ERROR_SUCCESS) break;
    FormatW(line, u"  machine key: %s", name);
    Print(line);
  }
}

void ShowCardChecks()
{
  struct Sample {
    int type;
    const char16_t* number;
    const char16_t* facility;
  };
  const Sample samples[] = {{0, u"123", u""}, {1, u"65535", u"7"}, {1, u"65536", u"7"}, {9, u"1095216660480", u""}};
  std::printf("Card fields:\n");
  for (const auto& s : samples) {
    std::u16string number = s.number, facility = s.facility, line;
    bool valid = IsValidCardNumber(s.type, number) && IsValidFacilityCode(s.type, facility);
    PadCardField(s.type, number, false);
    if (HasFacilityCode(s.type)) PadCardField(s.type, facility, true);
    FormatW(line, u"  type %d  number %-13s  facility %-6s  %s", s.type, number, facility,
            valid ? u"valid" : u"invalid");
    Print(line);
  }
}

}  // namespace

int main()
{
  std::printf("Quarn example client\n");
  std::printf("Available so far: base layer (clock, threads, text, formatting), registry stores, card-field checks.\n");
  std::u16string line;
  FormatW(line, u"Tick count: %lu ms", GetTickCount());
  Print(line);
  ShowRegistry();
  ShowCardChecks();
  return 0;
}
