// COEMInfo: the branding block (names, web address, start page, about image), read from
// HKLM Software\Tarvelo\Quarn\OEM over the built-in defaults.
#pragma once

#include <string>

class COEMInfo {
public:
  COEMInfo();  // the defaults

  // Reads each field's REG_SZ value of the OEM key; a value that is missing, of another
  // type or longer than its field keeps the default.
  void Read();

  std::u16string CompanyName;        // 24 characters
  std::u16string ProductName;        // 24
  std::u16string WebAddress;         // 2047
  std::u16string StartPageLocation;  // 259
  std::u16string StartPage;          // 24
  std::u16string AboutImageFile;     // 259
};
