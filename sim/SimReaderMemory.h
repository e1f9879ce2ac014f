// The memories of a simulated reader: processor memory, serial EEPROM and flash, 64 KB each
// at 16-bit addresses, and the boot loader's flash commands.
//
// Choices of the simulator (the readers' documentation leaves them open):
//   - The memories are filled on their first use from the reader's model: the system area (the
//     first 32 bytes of the EEPROM) from its serial number, hardware version, address and line
//     parameters, the version records (processor memory 0x0040, 0x2000, 0x8000) from its
//     versions; the rest of the EEPROM reads 0xFF and the rest of processor memory 0.
//   - Processor memory 0x2000 to 0xEFFE is the flash seen through the processor: it reads the
//     flash and refuses writes (result 2).
//   - The flash holds the operating system at 0x2000-0x7FFF and the application at
//     0x8000-0xEFFE. An area is intact when the 16-bit sum of its bytes but the last two equals
//     the little-endian word in those two; the filled images are intact, an erased area is not.
//   - Erasing and writing the flash need the boot loader (0xF1 in the application). Writing
//     flash only clears bits, as flash cells do: what was not erased first comes out wrong.
//   - An erase takes eraseMs: the reader answers busy and finishes on a poll.
//   - VerifyFlashMemory answers 0 for an intact area and 3 for one that is not.
//   - The reader starts its application only when both areas are intact; otherwise it stays
//     in the boot loader after a restart.
//   - At a restart the reader takes its operating-system and application versions (the low
//     byte) from the version records of its intact areas, so after an upload it tells the new
//     firmware's versions.
#pragma once

#include "platform/base/Types.h"

#include <array>
#include <cstddef>
#include <vector>

namespace quarn::sim {

class CSimReader;

struct SimReaderMemory {
  static constexpr std::size_t kSize = 0x10000;
  static constexpr WORD kOSStart = 0x2000;
  static constexpr WORD kApplicationStart = 0x8000;
  static constexpr WORD kFlashEnd = 0xEFFF;  // first address past the application area

  std::vector<BYTE> processor = std::vector<BYTE>(kSize, 0);
  std::vector<BYTE> eeprom = std::vector<BYTE>(kSize, 0xFF);
  std::vector<BYTE> flash = std::vector<BYTE>(kSize, 0xFF);
  bool filled = false;
  // Fields of the system area the reader model does not hold.
  BYTE softwareConfiguration = 2;
  BYTE extensionBoard = 0;
  // How long an erase takes (injectable clock), and the erases taken per area (0 OS, 1 app).
  DWORD eraseMs = 2500;
  std::array<int, 2> erases{};

  // Fills the memories from the reader's model once (see above).
  void Fill(const CSimReader& reader);
  // Area 0 the operating system, 1 the application.
  bool AreaIntact(int area) const;
  // True when the reader can start its application (both areas intact, or never touched).
  bool ApplicationRuns() const { return !filled || (AreaIntact(0) && AreaIntact(1)); }
  // Makes an area intact again after its bytes were changed (a test's firmware image).
  void SealArea(int area);
};

}  // namespace quarn::sim
