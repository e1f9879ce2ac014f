// The line side of a simulated reader: the speed and character frame it listens on, the
// parameters that hold them across a restart, the switch of the settings frame, and the boot
// loader's activation.
#include "SimReader.h"

#include "SimProtocol.h"

namespace quarn::sim {

namespace {

// The readers' speed codes; 0 for a code the readers do not have.
DWORD SpeedOfCode(BYTE code)
{
  switch (code) {
  case 0x3A:
    return 9600;
  case 0x2A:
    return 19200;
  case 0x1A:
    return 38400;
  case 0x12:
    return 57600;
  default:
    return 0;
  }
}

// Character-frame codes: only 8N2 (0x0C) has two stop bits; 8N1 0x08, 7N1 0x00, 7O1 0x20 and
// 7E1 0x30 have one. Any other code is none the reader knows.
bool KnownFrameCode(BYTE code)
{
  return code == 0x0C || code == 0x08 || code == 0x00 || code == 0x20 || code == 0x30;
}

}  // namespace

bool CSimReader::Hears(DWORD speed, bool twoStopBits) const
{
  if (lineSpeed == 0)
    return true;
  return speed == lineSpeed && twoStopBits == lineTwoStopBits;
}

void CSimReader::ApplyLineParameters()
{
  // Choice: a stored code the reader does not know leaves that setting as it was.
  if (const DWORD speed = SpeedOfCode(nvpBaudCode))
    lineSpeed = speed;
  if (KnownFrameCode(nvpFrameCode)) {
    lineTwoStopBits = nvpFrameCode == 0x0C;
    if (lineSpeed == 0)
      lineSpeed = 9600;
  }
}

std::vector<BYTE> CSimReader::AnswerSettings(const SimRequest& request)
{
  // [baud code][frame code][time: u16]. The reader answers on the line the request came on,
  // then switches, for the running session only (the parameters stay). Choices: the boot
  // loader refuses the frame as a wrong mode, and a code the reader does not know is refused
  // as a general error; a refused frame changes nothing.
  BYTE result = kResultOk;
  DWORD speed = 0;
  if (softwareMode != kSoftwareModeApplication)
    result = kResultWrongMode;
  else if (request.payload.size() < 2 || (speed = SpeedOfCode(request.payload[0])) == 0 ||
           !KnownFrameCode(request.payload[1]))
    result = 0x02;
  if (result == kResultOk) {
    lineSpeed = speed;
    lineTwoStopBits = request.payload[1] == 0x0C;
  }
  return DataAnswer(address, kFrameSettings, result, {});
}

void CSimReader::OnActivateBootLoader(const SimRequest&, Outcome& outcome)
{
  // Choice: only the boot loader takes the command (the application refuses it with 0xF1).
  // The answer carries the result only: six bytes.
  if (softwareMode != kSoftwareModeBootloader) {
    outcome.result = kResultWrongMode;
    return;
  }
  bootloaderActivated = true;
}

}  // namespace quarn::sim
