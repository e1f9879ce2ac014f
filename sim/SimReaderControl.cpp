// The control commands of a simulated reader: inputs, outputs, the door, the RFID emulation.
#include "SimReader.h"

#include "SimProtocol.h"

namespace quarn::sim {

namespace {

// Every handler checks the payload first and, when it does not fit, sets the result and returns
// before touching any state, so a refused request changes nothing. Accepted requests work on the
// shared control struct: a presented card and the outputs set are stored there, and the two status
// handlers pack them into the answer later.
constexpr BYTE kResultGeneralError = 0x02;

// Puts the ID together least significant byte first: 01 02 00 00 00 gives 0x0201. Nothing is
// checked here, so the caller must make sure that five bytes follow at.
ULONGLONG ReadCardID(const std::vector<BYTE>& bytes, std::size_t at)
{
  ULONGLONG id = 0;
  for (std::size_t i = 0; i < 5; ++i)
    id |= static_cast<ULONGLONG>(bytes[at + i]) << (8 * i);
  return id;
}

}  // namespace

void CSimReader::OnGetInputStatus(const SimRequest& request, Outcome& outcome)
{
  // [7][0]
  if (request.payload.size() != 2) {
    outcome.result = kResultGeneralError;
    return;
  }
  for (int i = 0; i < 5; ++i)
    outcome.data.push_back(static_cast<BYTE>(control.lastCardID >> (8 * i)));
  // One byte carries two values: bit 7 is the carrier and the low seven bits are the card type, so
  // type 2 with a card in the field answers 0x82.
  outcome.data.push_back(static_cast<BYTE>((control.carrierInField ? 0x80 : 0) | (control.lastCardType & 0x7F)));
  outcome.data.push_back(control.ioInputs);
  outcome.data.push_back(control.tamperCovered ? 1 : 0);
}

void CSimReader::OnSetOutputStatus(const SimRequest& request, Outcome& outcome)
{
  // [mask][LEDs][I/O contacts][relay][buzzer], each value only when its mask bit is set.
  if (request.payload.empty()) {
    outcome.result = kResultGeneralError;
    return;
  }
  const BYTE mask = request.payload[0];
  // One byte for the mask itself plus one for each of its four low bits that is set: mask 0x05
  // needs three bytes, the mask, the LEDs and the relay.
  std::size_t expected = 1;
  for (int bit = 0; bit < 4; ++bit)
    expected += (mask >> bit) & 1;
  if (request.payload.size() != expected || (mask & 0xF0)) {
    outcome.result = kResultGeneralError;
    return;
  }
  // Values are packed without gaps, so at moves on only for a set bit and the tests must stay in
  // the order of the bits.
  std::size_t at = 1;
  if (mask & 1) {
    control.leds = request.payload[at++];
    control.ledHistory.push_back(control.leds);
  }
  if (mask & 2)
    control.ioOutputs = request.payload[at++];
  if (mask & 4)
    control.relay = request.payload[at++];
  if (mask & 8) {
    control.buzzer = request.payload[at++];
    control.buzzerHistory.push_back(control.buzzer);
  }
}

void CSimReader::OnGetOutputStatus(const SimRequest& request, Outcome& outcome)
{
  // [1]
  if (request.payload.size() != 1) {
    outcome.result = kResultGeneralError;
    return;
  }
  outcome.data = {control.leds, control.ioOutputs, control.relay, control.buzzer};
}

void CSimReader::OnEmulatePresentingID(const SimRequest& request, Outcome& outcome)
{
  // [0][card ID: 5 bytes][card type]
  if (request.payload.size() != 7) {
    outcome.result = kResultGeneralError;
    return;
  }
  control.lastCardID = ReadCardID(request.payload, 1);
  // Bit 7 is cut off because OnGetInputStatus uses that place for the carrier.
  control.lastCardType = request.payload[6] & 0x7F;
  control.carrierInField = true;
}

void CSimReader::OnEmulateRPGKeys(const SimRequest& request, Outcome& outcome)
{
  // [key count][19 key codes]
  if (request.payload.size() != 20 || request.payload[0] > 19) {
    outcome.result = kResultGeneralError;
    return;
  }
  // The request has room for 19 codes whatever the count; only the first payload[0] are kept, and
  // the limit checked above keeps this range inside the payload.
  control.keysPressed.insert(control.keysPressed.end(), request.payload.begin() + 1,
                             request.payload.begin() + 1 + request.payload[0]);
}

void CSimReader::OnTransmitIDs(const SimRequest& request, Outcome& outcome)
{
  // [0][card ID: 5 bytes][card type][times: u16 little-endian]
  if (request.payload.size() != 9) {
    outcome.result = kResultGeneralError;
    return;
  }
  control.transmittedID = ReadCardID(request.payload, 1);
  control.transmittedType = request.payload[6];
  // Bytes 03 00 mean three times, which at the default 200 per ID makes a busy time of 600.
  control.transmitTimes = static_cast<WORD>(request.payload[7] | request.payload[8] << 8);
  // The transmission keeps the reader busy: the answer waits for a poll after it ended.
  SetCommandBusyTime(command::kTransmitIDs, control.transmitTimes * control.transmitMsPerID);
}

void CSimReader::OnDoorAction(const SimRequest& request, Outcome& outcome)
{
  // [action]; 0 opens the door.
  if (request.payload.size() != 1 || request.payload[0] != 0) {
    outcome.result = kResultGeneralError;
    return;
  }
  ++control.doorOpenings;
}

}  // namespace quarn::sim
