// The parameter side of a simulated reader: its parameter table and the commands GetNVP and
// SetNVP.
#include "SimReaderParameters.h"

#include "SimReader.h"

#include "SimProtocol.h"

namespace quarn::sim {

namespace {

using P = SimParameter;

// Result bytes of the parameter commands. Choice: 1 the reader has no such parameter, 2 the
// parameter cannot be written, 3 the value lies outside the range, 4 a malformed request.
constexpr BYTE kNoSuchParameter = 0x01;
constexpr BYTE kNotWritable = 0x02;
constexpr BYTE kOutOfRange = 0x03;
constexpr BYTE kMalformed = 0x04;

// Choice: the name parameter holds as many characters as the name field of GetName.
constexpr BYTE kNameSize = 30;

P Number(BYTE size, BYTE attributes, DWORD value)
{
  P p;
  p.size = size;
  p.attributes = static_cast<BYTE>(P::kNumber | attributes);
  p.value = value;
  return p;
}

P Ranged(BYTE size, BYTE attributes, DWORD minimum, DWORD maximum, DWORD byDefault)
{
  P p = Number(size, static_cast<BYTE>(attributes | P::kRange), byDefault);
  p.minimum = minimum;
  p.maximum = maximum;
  p.byDefault = byDefault;
  return p;
}

P Flags(BYTE size, BYTE attributes, DWORD value)
{
  P p = Number(size, attributes, value);
  p.attributes = static_cast<BYTE>(P::kBitFlags | attributes);
  return p;
}

void PutLittleEndian(std::vector<BYTE>& out, DWORD value, BYTE size)
{
  for (BYTE i = 0; i < size; ++i)
    out.push_back(i < 4 ? static_cast<BYTE>(value >> (8 * i)) : 0);
}

}  // namespace

SimReaderParameters::SimReaderParameters()
{
  constexpr BYTE kUI = P::kUser | P::kInstaller;
  constexpr BYTE kI = P::kInstaller;
  constexpr BYTE kRO = P::kReadOnly;
  constexpr BYTE kIR = P::kInstaller | P::kResetRequired;
  // Choice: the values of a reader fresh from the factory; numbers without a documented
  // meaning are plain installer bytes.
  for (BYTE n = 0; n < 50; ++n)
    table[n] = Number(1, kI, 0);
  table[0] = Number(1, kRO, 1);
  table[1] = Number(1, kRO, 0);
  table[2] = Number(1, kRO, 0);              // extension board type: none
  table[3] = Number(2, kRO, 0);              // extension board version
  table[7] = Ranged(1, kIR, 1, 3, 3);        // software configuration: stand-alone
  table[9] = Ranged(1, kIR, 0, 255, 0);      // bus address (kept by the reader model)
  table[10] = Number(1, kI, 1);              // operational mode
  table[11] = Number(1, kRO, 0);             // logon level (0 none)
  table[12] = Ranged(1, kI, 0, 2, 0);        // lock type
  table[13] = Ranged(1, kUI, 1, 60, 5);      // door open time, seconds
  table[14] = Ranged(1, kUI, 1, 60, 10);     // door close time, seconds
  table[15] = Ranged(1, kUI, 0, 255, 30);    // auto-logoff timer
  table[16] = Flags(1, kUI, 0);              // user options
  table[17] = Flags(1, kI, 0);               // installer options
  table[18] = Flags(1, kI, 0);               // alarm options
  table[20] = Flags(1, kI, 0);               // PIN keypad options
  table[21] = Number(4, kUI, 0);             // PIN keypad alarm code
  table[22] = Number(4, kUI, 0);             // PIN access code
  table[23] = Number(4, kUI, 0);             // PIN code change code
  table[24] = Number(4, kUI, 0);             // user level PIN (kept by the reader model)
  table[25] = Number(4, kI, 0);              // installer level PIN (kept by the reader model)
  table[26] = Ranged(1, kI, 0, 1, 0);        // event log mode
  table[27] = Flags(1, kI, 0);               // event log options
  table[28] = Ranged(2, kI, 0, 1439, 480);   // unlock: lock-to-unlock marker, minutes
  table[29] = Ranged(2, kI, 0, 1439, 1080);  // unlock: unlock-to-lock marker
  table[30] = Flags(1, kI, 0);               // unlock week scheme
  table[33] = Ranged(1, kI, 0, 1, 0);        // anti-passback mode
  table[34] = Ranged(1, kI, 0, 255, 0);      // anti-passback time, minutes
  table[35] = Ranged(2, kI, 0, 1439, 420);   // time zones: night-to-day marker
  table[36] = Ranged(2, kI, 0, 1439, 1140);  // time zones: day-to-night marker
  table[37] = Flags(1, kI, 0x1F);            // time zones week scheme: Monday to Friday
  table[38].size = kNameSize;                // name (kept by the reader model)
  table[38].attributes = P::kText | kI;
  table[39] = Number(1, kRO, 16);       // current file system
  table[46] = Number(1, kIR, 0x3A);     // baud code (kept by the reader model)
  table[47] = Number(1, kIR, 0x0C);     // character frame (kept by the reader model)
  table[48] = Ranged(1, kI, 0, 15, 0);  // default user group
}

DWORD SimReaderParameters::Value(BYTE number) const
{
  const auto it = table.find(number);
  return it == table.end() ? 0 : it->second.value;
}

void SimReaderParameters::SetValue(BYTE number, DWORD value)
{
  const auto it = table.find(number);
  if (it != table.end())
    it->second.value = value;
}

void SimReaderParameters::ApplyAtRestart(BYTE& address)
{
  if (storedAddress >= 0 && storedAddress <= 255)
    address = static_cast<BYTE>(storedAddress);
  storedAddress = -1;
}

void CSimReader::OnGetNVP(const SimRequest& request, Outcome& outcome)
{
  // [parameter][0] -> [parameter][size][attributes][minimum maximum default][value]
  if (request.payload.size() < 1) {
    outcome.result = kMalformed;
    return;
  }
  const BYTE number = request.payload[0];
  const auto it = parameters.table.find(number);
  if (it == parameters.table.end()) {
    outcome.result = kNoSuchParameter;
    return;
  }
  const SimParameter& p = it->second;
  DWORD value = p.value;
  std::string text = p.text;
  switch (number) {
  case 9:
    value = parameters.storedAddress >= 0 ? static_cast<DWORD>(parameters.storedAddress) : address;
    break;
  case 24:
    value = static_cast<DWORD>(userPin);
    break;
  case 25:
    value = static_cast<DWORD>(installerPin);
    break;
  case 38:
    text = name;
    break;
  case 46:
    value = nvpBaudCode;
    break;
  case 47:
    value = nvpFrameCode;
    break;
  default:
    break;
  }
  outcome.data = {number, p.size, p.attributes};
  if (p.attributes & SimParameter::kRange) {
    PutLittleEndian(outcome.data, p.minimum, p.size);
    PutLittleEndian(outcome.data, p.maximum, p.size);
    PutLittleEndian(outcome.data, p.byDefault, p.size);
  }
  if (p.Type() == SimParameter::kText) {
    // Choice: a shorter text is padded with zero bytes.
    for (BYTE i = 0; i < p.size; ++i)
      outcome.data.push_back(i < text.size() ? static_cast<BYTE>(text[i]) : 0);
  } else {
    PutLittleEndian(outcome.data, value, p.size);
  }
}

void CSimReader::OnSetNVP(const SimRequest& request, Outcome& outcome)
{
  // [parameter][value bytes, least significant first; the characters of a text]. Choice: more
  // bytes than the parameter's size are cut off, fewer are a malformed request.
  if (request.payload.size() < 2) {
    outcome.result = kMalformed;
    return;
  }
  const BYTE number = request.payload[0];
  const auto it = parameters.table.find(number);
  if (it == parameters.table.end()) {
    outcome.result = kNoSuchParameter;
    return;
  }
  SimParameter& p = it->second;
  if (p.attributes & SimParameter::kReadOnly) {
    outcome.result = kNotWritable;
    return;
  }
  // The attributes tell which logon level may change the parameter: bit 4 the user level,
  // bit 5 the installer level. Without a logon nothing may be changed.
  const BYTE right = logon == SimLogon::User        ? SimParameter::kUser
                     : logon == SimLogon::Installer ? SimParameter::kInstaller
                                                    : 0;
  if ((p.attributes & right) == 0) {
    outcome.result = kResultNotAuthorised;
    return;
  }
  if (request.payload.size() - 1 < p.size) {
    outcome.result = kMalformed;
    return;
  }
  if (p.Type() == SimParameter::kText) {
    std::string text;
    for (BYTE i = 0; i < p.size && request.payload[1 + i] != 0; ++i)
      text.push_back(static_cast<char>(request.payload[1 + i]));
    if (number == 38)
      name = text;
    else
      p.text = text;
    return;
  }
  DWORD value = 0;
  for (BYTE i = 0; i < p.size && i < 4; ++i)
    value |= static_cast<DWORD>(request.payload[1 + i]) << (8 * i);
  if (p.Type() == SimParameter::kNumber && (p.attributes & SimParameter::kRange) &&
      (value < p.minimum || value > p.maximum)) {
    outcome.result = kOutOfRange;
    return;
  }
  switch (number) {
  case 9:
    parameters.storedAddress = static_cast<int>(value);
    break;
  case 24:
    userPin = static_cast<LONG>(value);
    break;
  case 25:
    installerPin = static_cast<LONG>(value);
    break;
  case 46:
    nvpBaudCode = static_cast<BYTE>(value);
    break;
  case 47:
    nvpFrameCode = static_cast<BYTE>(value);
    break;
  default:
    p.value = value;
    break;
  }
}

}  // namespace quarn::sim
