// The memory side of a simulated reader: memory reads and writes, and the boot loader's flash
// erase, write and verification.
#include "SimReader.h"

#include "SimProtocol.h"

#include <algorithm>

namespace quarn::sim {

namespace {

// Serves the memory read, write, erase and verify commands of the simulated reader from three byte
// arrays. Each handler checks the payload, makes sure the arrays have been filled from the
// reader's model, and then works on them by address, reporting a refusal through the result byte.
// Both flash areas end in a checksum word: sealing writes it and the intact test recomputes it, so
// the two must go on using the same sum.
constexpr BYTE kResultGeneralError = 0x02;
constexpr BYTE kResultAreaNotIntact = 0x03;
constexpr std::size_t kBlock = 16;

struct Area {
  WORD start;
  WORD end;  // first address past the area
};
constexpr Area kAreas[2] = {{SimReaderMemory::kOSStart, SimReaderMemory::kApplicationStart},
                            {SimReaderMemory::kApplicationStart, SimReaderMemory::kFlashEnd}};

// Stops before the last two bytes, because they hold the stored sum and cannot be part of it. In
// the first area the last byte added is at 0x7FFD and the word sits at 0x7FFE and 0x7FFF. The sum
// wraps at 16 bits.
WORD AreaSum(const std::vector<BYTE>& flash, const Area& area)
{
  WORD sum = 0;
  for (std::size_t a = area.start; a + 2 < area.end; ++a)
    sum = static_cast<WORD>(sum + flash[a]);
  return sum;
}

bool InFlashWindow(std::size_t address)
{
  return address >= SimReaderMemory::kOSStart && address < SimReaderMemory::kFlashEnd;
}

// [count][address high][address low]: false when malformed.
bool Range(const SimRequest& request, std::size_t payload, BYTE* count, WORD* address)
{
  // The length is tested first so that the header bytes exist when they are read. A count of 0
  // passes and leads to an empty but successful transfer.
  if (request.payload.size() != payload || request.payload[0] > kBlock)
    return false;
  *count = request.payload[0];
  *address = static_cast<WORD>(request.payload[1] << 8 | request.payload[2]);
  return true;
}

}  // namespace

void SimReaderMemory::Fill(const CSimReader& reader)
{
  // Later changes to the reader's model do not reach the arrays, and bytes written by commands are
  // not overwritten by a second fill.
  if (filled)
    return;
  filled = true;
  // System area.
  BYTE* sa = eeprom.data();
  std::fill(sa, sa + 32, BYTE{0});
  for (int i = 0; i < 4; ++i)
    sa[i] = static_cast<BYTE>(reader.serialNumber >> (8 * i));
  sa[4] = reader.versions.hardware;
  sa[5] = reader.address;
  sa[7] = 1250 & 0xFF;
  sa[8] = 1250 >> 8;
  sa[9] = reader.nvpBaudCode;
  sa[10] = reader.nvpFrameCode;
  sa[19] = extensionBoard;
  sa[20] = softwareConfiguration;
  BYTE sum = 0;
  for (int i = 0; i < 31; ++i)
    sum = static_cast<BYTE>(sum + sa[i]);
  // Makes all 32 bytes add up to 0 modulo 256: a sum of 0x30 stores 0xD0, and a sum of 0 stores 0.
  sa[31] = static_cast<BYTE>(0x100 - sum);
  // Version records: [kind][3 bytes][version: u16 little-endian][10 bytes].
  auto record = [](BYTE* at, BYTE kind, WORD version) {
    std::fill(at, at + 16, BYTE{0});
    at[0] = kind;
    at[4] = static_cast<BYTE>(version);
    at[5] = static_cast<BYTE>(version >> 8);
  };
  record(processor.data() + 0x0040, 0, reader.versions.bootloader);
  record(flash.data() + kOSStart, 1, reader.versions.os);
  record(flash.data() + kApplicationStart, 2, reader.versions.application);
  // Sealing comes after the version records are in place, since they lie inside the summed bytes.
  SealArea(0);
  SealArea(1);
}

// The area number indexes kAreas directly, so it must be 0 or 1; the command handlers reject other
// values beforehand.
bool SimReaderMemory::AreaIntact(int area) const
{
  const Area& a = kAreas[area];
  const WORD stored = static_cast<WORD>(flash[a.end - 2] | flash[a.end - 1] << 8);
  return AreaSum(flash, a) == stored;
}

void SimReaderMemory::SealArea(int area)
{
  const Area& a = kAreas[area];
  const WORD sum = AreaSum(flash, a);
  flash[a.end - 2] = static_cast<BYTE>(sum);
  flash[a.end - 1] = static_cast<BYTE>(sum >> 8);
}

void CSimReader::OnReadMemory(const SimRequest& request, Outcome& outcome)
{
  BYTE count = 0;
  WORD address = 0;
  if (!Range(request, 3, &count, &address)) {
    outcome.result = kResultGeneralError;
    return;
  }
  memory.Fill(*this);
  for (std::size_t i = 0; i < count; ++i) {
    // A block that runs past the top continues at address 0: 0xFFFF is followed by 0x0000.
    const std::size_t at = (address + i) & 0xFFFF;
    switch (request.code) {
    case command::kReadProcessorMemory:
      outcome.data.push_back(InFlashWindow(at) ? memory.flash[at] : memory.processor[at]);
      break;
    case command::kReadFlashMemory:
      outcome.data.push_back(memory.flash[at]);
      break;
    default:
      outcome.data.push_back(memory.eeprom[at]);
      break;
    }
  }
}

void CSimReader::OnWriteMemory(const SimRequest& request, Outcome& outcome)
{
  BYTE count = 0;
  WORD address = 0;
  if (!Range(request, 3 + kBlock, &count, &address)) {
    outcome.result = kResultGeneralError;
    return;
  }
  memory.Fill(*this);
  if (request.code == command::kWriteFlashMemory && softwareMode != kSoftwareModeBootloader) {
    outcome.result = kResultWrongMode;
    return;
  }
  // Every address is checked before anything is stored, so a refused block leaves memory
  // unchanged. A processor write of two bytes at 0x1FFF fails as a whole because its second byte
  // falls in the flash window.
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = (address + i) & 0xFFFF;
    if ((request.code == command::kWriteProcessorMemory || request.code == command::kWriteFlashMemory) &&
        InFlashWindow(at) != (request.code == command::kWriteFlashMemory)) {
      outcome.result = kResultGeneralError;  // flash only through the flash commands
      return;
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = (address + i) & 0xFFFF;
    const BYTE value = request.payload[3 + i];
    switch (request.code) {
    case command::kWriteProcessorMemory:
      memory.processor[at] = value;
      break;
    case command::kWriteFlashMemory:
      // Bits can only go from 1 to 0: writing 0x3C over 0xF0 leaves 0x30, while an erased 0xFF
      // takes any value exactly.
      memory.flash[at] &= value;
      break;
    default:
      memory.eeprom[at] = value;
      break;
    }
  }
}

void CSimReader::OnEraseFlashMemory(const SimRequest& request, Outcome& outcome)
{
  if (request.payload.size() != 1 || request.payload[0] > 1) {
    outcome.result = kResultGeneralError;
    return;
  }
  if (softwareMode != kSoftwareModeBootloader) {
    outcome.result = kResultWrongMode;
    return;
  }
  memory.Fill(*this);
  const int area = request.payload[0];
  // The version record and the checksum word are erased too. The first area then sums to 0x9E02
  // while its stored word reads 0xFFFF, so it no longer counts as intact.
  std::fill(memory.flash.begin() + kAreas[area].start, memory.flash.begin() + kAreas[area].end, BYTE{0xFF});
  ++memory.erases[static_cast<std::size_t>(area)];
  SetCommandBusyTime(command::kEraseFlashMemory, memory.eraseMs);
}

// Unlike erasing, verification does not depend on the software mode.
void CSimReader::OnVerifyFlashMemory(const SimRequest& request, Outcome& outcome)
{
  if (request.payload.size() != 1 || request.payload[0] > 1) {
    outcome.result = kResultGeneralError;
    return;
  }
  memory.Fill(*this);
  if (!memory.AreaIntact(request.payload[0]))
    outcome.result = kResultAreaNotIntact;
}

}  // namespace quarn::sim
