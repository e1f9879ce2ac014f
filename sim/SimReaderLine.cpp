// The line side of a simulated reader: the speed and character frame it listens on, the
// parameters that hold them across a restart, the immediate switch of the settings frame,
// and the boot loader's activation.
#include "SimReader.h"

#include "QR9Message.h"

namespace quarn::sim {

namespace {

// The readers' speed codes; 0 for a code the readers do not have.
DWORD SpeedOfCode(BYTE code)
{
  switch (code) {
  case 0x3A: return 9600;
  case 0x2A: return 19200;
  case 0x1A: return 38400;
  case 0x12: return 57600;
  default: return 0;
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
  // [baud code][frame code][time: u16]. Choice: the reader switches at once, for the running
  // session only (the parameters stay), and does not answer: its answer would go out on a
  // line the PC has not switched yet.
  if (request.payload.size() < 2 || softwareMode != kSoftwareModeApplication)
    return {};
  const DWORD speed = SpeedOfCode(request.payload[0]);
  if (speed == 0 || !KnownFrameCode(request.payload[1]))
    return {};
  lineSpeed = speed;
  lineTwoStopBits = request.payload[1] == 0x0C;
  return {};
}

void CSimReader::OnActivateBootLoader(const SimRequest&, Outcome& outcome)
{
  // Choice: only the boot loader takes the command (the application refuses it with 0xF1)
  // and answers with its version as one data byte, so the answer is six bytes long.
  if (softwareMode != kSoftwareModeBootloader) {
    outcome.result = 0xF1;
    return;
  }
  bootloaderActivated = true;
  outcome.data = {versions.bootloader};
}

}  // namespace quarn::sim
