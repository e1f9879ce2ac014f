// The time side of a simulated reader: its real-time clock, its restart through the boot
// loader into the application, and the small state commands around them.
#include "SimReader.h"

#include "SimProtocol.h"

#include "platform/base/Time.h"

namespace quarn::sim {

namespace {

constexpr std::uint64_t kNsPerMs = 1000000u;
constexpr std::uint64_t kNsPerSecond = 1000000000u;
constexpr BYTE kResultGeneralError = 0x02;

std::uint64_t NowNs()
{
  return quarn::platform::Clock().NowNs();
}

DWORD ReadU32LE(const std::vector<BYTE>& bytes, std::size_t at)
{
  return static_cast<DWORD>(bytes[at]) | static_cast<DWORD>(bytes[at + 1]) << 8 |
         static_cast<DWORD>(bytes[at + 2]) << 16 | static_cast<DWORD>(bytes[at + 3]) << 24;
}

}  // namespace

void CSimReader::Restart()
{
  ++restarts;
  logon = SimLogon::None;
  rfidMode = 256;
  m_fPending = false;
  bootloaderActivated = false;
  // The cursors of reading and searching as readings says (by default they live in working
  // memory, which a restart loses: reading starts again at the oldest record, and a "find
  // next" without a new first request finds nothing it had passed).
  if (readings.readCursor == SimReadings::AtRestart::Reset)
    events.readCursor = 0;
  if (readings.searchCursor == SimReadings::AtRestart::Reset)
    events.search.Lose(events.records.size(), [&](std::size_t i) { return events.KeyOf(i, readings.order); });
  if (readings.userCursors == SimReadings::AtRestart::Reset) {
    const auto keyOf = [&](std::size_t i) { return users.KeyOf(i, readings.order); };
    users.levelRun.Lose(users.users.size(), keyOf);
    users.advancedRun.Lose(users.users.size(), keyOf);
  }
  users.hasLast = false;
  ApplyLineParameters();
  parameters.ApplyAtRestart(address);
  // The reader tells the versions of the firmware it now holds: after an upload, the new one's.
  if (memory.filled) {
    const std::vector<BYTE>& flash = memory.flash;
    if (memory.AreaIntact(0) && flash[SimReaderMemory::kOSStart] == 1)
      versions.os = flash[SimReaderMemory::kOSStart + 4];
    if (memory.AreaIntact(1) && flash[SimReaderMemory::kApplicationStart] == 2)
      versions.application = flash[SimReaderMemory::kApplicationStart + 4];
  }
  softwareMode = kSoftwareModeBootloader;
  m_fBooting = true;
  m_silentUntilNs = NowNs() + bootMs * kNsPerMs;
  m_bootloaderUntilNs = m_silentUntilNs + bootloaderWindowMs * kNsPerMs;
}

bool CSimReader::Booting()
{
  if (!m_fBooting)
    return false;
  const std::uint64_t now = NowNs();
  if (now < m_silentUntilNs)
    return true;
  // A reader whose flash holds no intact firmware stays in its boot loader.
  if (bootloaderActivated || now < m_bootloaderUntilNs || !memory.ApplicationRuns()) {
    softwareMode = kSoftwareModeBootloader;
    return false;
  }
  softwareMode = kSoftwareModeApplication;
  m_fBooting = false;
  return false;
}

DWORD CSimReader::ClockSeconds() const
{
  return m_clockSeconds + static_cast<DWORD>((NowNs() - m_clockSetNs) / kNsPerSecond);
}

void CSimReader::SetClockSeconds(DWORD seconds)
{
  m_clockSeconds = seconds;
  m_clockSetNs = NowNs();
}

void CSimReader::OnGetRTCTime(const SimRequest&, Outcome& outcome)
{
  const DWORD seconds = ClockSeconds();
  for (int i = 0; i < 4; ++i)
    outcome.data.push_back(static_cast<BYTE>(seconds >> (8 * i)));
}

void CSimReader::OnSetRTCTime(const SimRequest& request, Outcome& outcome)
{
  if (request.payload.size() != 4) {
    outcome.result = kResultGeneralError;
    return;
  }
  SetClockSeconds(ReadU32LE(request.payload, 0));
}

void CSimReader::OnGetReaderInformation(const SimRequest& request, Outcome& outcome)
{
  if (request.payload.size() != 1 || request.payload[0] >= readerInformation.size()) {
    outcome.result = kResultGeneralError;
    return;
  }
  outcome.data = {readerInformation[request.payload[0]]};
}

void CSimReader::OnSetRFIDInterfaceMode(const SimRequest& request, Outcome& outcome)
{
  // [type][mode: u16 big-endian]
  if (request.payload.size() != 3) {
    outcome.result = kResultGeneralError;
    return;
  }
  rfidMode = static_cast<WORD>(request.payload[1] << 8 | request.payload[2]);
}

}  // namespace quarn::sim
