// The hardware of a simulated reader as its control commands see it: inputs, outputs, the
// door, and what was emulated on it.
//
// Choices of the simulator (the readers' documentation leaves them open):
//   - A presented card (EmulatePresentingID) becomes the last card read, with its type and a
//     carrier in the field; keys pressed (EmulateRPGKeys) are kept in order.
//   - TransmitIDs takes transmitMsPerID for each time the ID goes out: the reader answers busy
//     and finishes on a poll once done.
//   - GetOutputStatus answers the LEDs, the I/O contact outputs, the relay and the buzzer, in
//     this order.
//   - DoorAction 0 opens the door (counted); any other action is refused (result 2).
//   - A request of the wrong length is refused with result 2.
#pragma once

#include "platform/base/Types.h"

#include <vector>

namespace quarn::sim {

struct SimReaderControl {
  // Inputs.
  ULONGLONG lastCardID = 0;  // 40 bits
  BYTE lastCardType = 0;
  bool carrierInField = false;
  BYTE ioInputs = 0;
  bool tamperCovered = true;

  // Outputs.
  BYTE leds = 0;
  BYTE ioOutputs = 0;
  BYTE relay = 1;  // active low: 1 is off
  BYTE buzzer = 0;
  // Every LED state set, in order (locate blinking shows up here).
  std::vector<BYTE> ledHistory;
  std::vector<BYTE> buzzerHistory;

  // Emulation.
  std::vector<BYTE> keysPressed;
  ULONGLONG transmittedID = 0;
  BYTE transmittedType = 0;
  WORD transmitTimes = 0;
  DWORD transmitMsPerID = 200;

  // The door.
  int doorOpenings = 0;
};

}  // namespace quarn::sim
