// Intel HEX text for tests of firmware files: single records and a firmware package whose
// two flash areas are intact for a simulated reader.
#pragma once

#include "platform/base/Types.h"

#include <cstdio>
#include <string>
#include <vector>

namespace quarn::test {

// One Intel HEX record with its checksum and a line break.
inline std::string HexRecord(WORD address, BYTE type, const std::vector<BYTE>& data)
{
  std::vector<BYTE> bytes{static_cast<BYTE>(data.size()), static_cast<BYTE>(address >> 8), static_cast<BYTE>(address),
                          type};
  bytes.insert(bytes.end(), data.begin(), data.end());
  BYTE sum = 0;
  std::string text = ":";
  char hex[3];
  for (BYTE b : bytes) {
    std::snprintf(hex, sizeof hex, "%02X", b);
    text += hex;
    sum = static_cast<BYTE>(sum + b);
  }
  std::snprintf(hex, sizeof hex, "%02X", static_cast<BYTE>(0x100 - sum));
  return text + hex + "\r\n";
}

inline std::string HexEnd()
{
  return HexRecord(0, 1, {});
}

// A firmware package of that version: the version records of the operating system (0x2000)
// and the application (0x8000), and each area's check word (the 16-bit sum of the erased
// area's bytes before its last two), so that a simulated reader starts it after a reset.
inline std::string FirmwarePackage(BYTE version)
{
  std::string text;
  struct Area {
    WORD start, check;
    BYTE kind;
  };
  for (const Area& area : {Area{0x2000, 0x7FFE, 1}, Area{0x8000, 0xEFFD, 2}}) {
    std::vector<BYTE> record(16, 0);
    record[0] = area.kind;
    record[4] = version;
    WORD sum = 0;
    for (BYTE b : record)
      sum = static_cast<WORD>(sum + b);
    sum = static_cast<WORD>(sum + 0xFF * (area.check - area.start - record.size()));
    text += HexRecord(area.start, 0, record);
    text += HexRecord(area.check, 0, {static_cast<BYTE>(sum), static_cast<BYTE>(sum >> 8)});
  }
  return text + HexEnd();
}

}  // namespace quarn::test
