// The non-volatile parameters of a simulated reader: what GetNVP tells of each parameter
// (size, attributes, range) and the values that SetNVP writes. SetNVP changes a parameter only
// at a logon level its attributes allow; any other write is refused as not authorised.
//
// Some parameters live elsewhere in the reader's model and are only described here: 9 the bus
// address (a written address is taken at the next restart), 24 and 25 the user and installer
// PIN codes, 38 the name, 46 and 47 the line's speed and character-frame codes.
#pragma once

#include "platform/base/Types.h"

#include <map>
#include <string>

namespace quarn::sim {

struct SimParameter {
  // Attribute bits as GetNVP sends them: bits 0-1 the type (0 number, 1 bit flags, 2 text).
  static constexpr BYTE kNumber = 0x00;
  static constexpr BYTE kBitFlags = 0x01;
  static constexpr BYTE kText = 0x02;
  static constexpr BYTE kReadOnly = 0x08;
  static constexpr BYTE kUser = 0x10;       // changeable at user level
  static constexpr BYTE kInstaller = 0x20;  // changeable at installer level
  static constexpr BYTE kResetRequired = 0x40;
  static constexpr BYTE kRange = 0x80;  // minimum, maximum and default follow

  BYTE size = 1;
  BYTE attributes = kInstaller;
  DWORD minimum = 0;
  DWORD maximum = 0;
  DWORD byDefault = 0;
  DWORD value = 0;
  std::string text;  // the value of a text parameter

  BYTE Type() const { return attributes & 0x03; }
};

class SimReaderParameters {
public:
  // The reader's table as it leaves the factory: parameters 0 to 49.
  SimReaderParameters();

  // The parameters the reader knows, by number.
  std::map<BYTE, SimParameter> table;
  // A bus address written through parameter 9, taken at the next restart; -1 for none.
  int storedAddress = -1;

  // The value of a numeric parameter kept in the table (0 for one the reader does not know).
  DWORD Value(BYTE number) const;
  void SetValue(BYTE number, DWORD value);
  // A restart takes the stored bus address.
  void ApplyAtRestart(BYTE& address);
};

}  // namespace quarn::sim
