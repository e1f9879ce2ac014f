/*
 * Turns a decoded request into the reader's answer frame and updates the model behind it. Answer
 * lets the boot phases move on first, so a booting reader stays silent, and then branches on the
 * frame type. A command is looked up in a table, checked against the software mode and the logon,
 * and run; its handler fills an Outcome that either goes out at once or is parked in the pending
 * fields. A later poll reads those fields and hands the parked outcome over once. Times come from
 * the injectable clock.
 */
#include "SimReader.h"

#include "SimProtocol.h"

#include "platform/base/Time.h"

#include <algorithm>

namespace quarn::sim {

CSimReader::CSimReader(BYTE readerAddress) : address(readerAddress)
{
  // The defaults derive from the address so that readers on one bus can be told apart: address 5
  // gives "Reader 5" and serial number 100005.
  name = "Reader " + std::to_string(readerAddress);
  serialNumber = 100000u + readerAddress;
  SetClockSeconds(0);
}

// Takes the code without the reply bit; codes of 64 and above lie outside the array and are
// ignored. The time is looked up when a command arrives, so a change does not affect one already
// pending.
void CSimReader::SetCommandBusyTime(BYTE code, DWORD milliseconds)
{
  if (code < m_busyTime.size())
    m_busyTime[code] = milliseconds;
}

void CSimReader::SetNeedsLogon(BYTE code, bool needsLogon)
{
  if (code < m_needsLogon.size())
    m_needsLogon[code] = needsLogon;
}

// The table is built once, on first use, and is indexed by command code. Codes left out keep a
// null handler, which AnswerCommand reports as not supported. The reset code is absent because
// Answer deals with it before any lookup. The flag beside each handler says whether the command
// also runs outside the application.
const std::array<CSimReader::Command, 64>& CSimReader::Commands()
{
  static const std::array<Command, 64> table = [] {
    std::array<Command, 64> t{};
    t[command::kLogon] = {&CSimReader::OnLogon, false};
    t[command::kGetName] = {&CSimReader::OnGetName, false};
    // The boot loader still tells its serial number and its versions.
    t[command::kGetSerialNumber] = {&CSimReader::OnGetSerialNumber, true};
    t[command::kGetVersionInformation] = {&CSimReader::OnGetVersionInformation, true};
    t[command::kActivateBootLoader] = {&CSimReader::OnActivateBootLoader, true};
    t[command::kGetNVP] = {&CSimReader::OnGetNVP, false};
    t[command::kSetNVP] = {&CSimReader::OnSetNVP, false};
    t[command::kGetRTCTime] = {&CSimReader::OnGetRTCTime, false};
    t[command::kSetRTCTime] = {&CSimReader::OnSetRTCTime, false};
    t[command::kGetReaderInformation] = {&CSimReader::OnGetReaderInformation, false};
    t[command::kSetRFIDInterfaceMode] = {&CSimReader::OnSetRFIDInterfaceMode, false};
    t[command::kGetInputStatus] = {&CSimReader::OnGetInputStatus, false};
    t[command::kSetOutputStatus] = {&CSimReader::OnSetOutputStatus, false};
    t[command::kGetOutputStatus] = {&CSimReader::OnGetOutputStatus, false};
    t[command::kEmulatePresentingID] = {&CSimReader::OnEmulatePresentingID, false};
    t[command::kEmulateRPGKeys] = {&CSimReader::OnEmulateRPGKeys, false};
    t[command::kTransmitIDs] = {&CSimReader::OnTransmitIDs, false};
    t[command::kDoorAction] = {&CSimReader::OnDoorAction, false};
    t[command::kGetHoliday] = {&CSimReader::OnGetHoliday, false};
    t[command::kRemoveHolidays] = {&CSimReader::OnRemoveHolidays, false};
    t[command::kWriteHoliday] = {&CSimReader::OnWriteHoliday, false};
    t[command::kCreateUserGroup] = {&CSimReader::OnCreateUserGroup, false};
    t[command::kRemoveUserGroup] = {&CSimReader::OnRemoveUserGroup, false};
    t[command::kGetUserGroup] = {&CSimReader::OnGetUserGroup, false};
    t[command::kCreateTimeScheme] = {&CSimReader::OnCreateTimeScheme, false};
    t[command::kRemoveTimeScheme] = {&CSimReader::OnRemoveTimeScheme, false};
    t[command::kGetTimeScheme] = {&CSimReader::OnGetTimeScheme, false};
    // The three memories share one handler for reading and one for writing; the request passed
    // along still carries the code that tells them apart.
    t[command::kReadProcessorMemory] = {&CSimReader::OnReadMemory, true};
    t[command::kReadSerialEEPROM] = {&CSimReader::OnReadMemory, true};
    t[command::kReadFlashMemory] = {&CSimReader::OnReadMemory, true};
    t[command::kWriteProcessorMemory] = {&CSimReader::OnWriteMemory, true};
    t[command::kWriteSerialEEPROM] = {&CSimReader::OnWriteMemory, true};
    t[command::kWriteFlashMemory] = {&CSimReader::OnWriteMemory, true};
    t[command::kEraseFlashMemory] = {&CSimReader::OnEraseFlashMemory, true};
    t[command::kVerifyFlashMemory] = {&CSimReader::OnVerifyFlashMemory, true};
    t[command::kGetDatabaseInfo] = {&CSimReader::OnGetDatabaseInfo, false};
    t[command::kSearchUserByID] = {&CSimReader::OnSearchUserByID, false};
    t[command::kSearchFirstUserByLevel] = {&CSimReader::OnSearchFirstUserByLevel, false};
    t[command::kSearchNextUserByLevel] = {&CSimReader::OnSearchNextUserByLevel, false};
    t[command::kSearchUserAdvanced] = {&CSimReader::OnSearchUserAdvanced, false};
    t[command::kAddUser] = {&CSimReader::OnAddUser, false};
    t[command::kDeleteUser] = {&CSimReader::OnDeleteUser, false};
    t[command::kGetValidPeriod] = {&CSimReader::OnGetValidPeriod, false};
    t[command::kSetValidPeriod] = {&CSimReader::OnSetValidPeriod, false};
    t[command::kEraseUserDatabase] = {&CSimReader::OnEraseUserDatabase, false};
    t[command::kErase] = {&CSimReader::OnErase, false};
    t[command::kGetEventLogInfo] = {&CSimReader::OnGetEventLogInfo, false};
    t[command::kReadNextEvent] = {&CSimReader::OnReadNextEvent, false};
    t[command::kEraseEventLog] = {&CSimReader::OnEraseEventLog, false};
    t[command::kSearchEventAdvanced] = {&CSimReader::OnSearchEventAdvanced, false};
    t[command::kSetFileSystem] = {&CSimReader::OnSetFileSystem, false};
    return t;
  }();
  return table;
}

std::vector<BYTE> CSimReader::DataAnswer(BYTE readerAddress, BYTE command, BYTE result, const std::vector<BYTE>& data)
{
  // Sized up front: address, type, length, command, result, data, checksum.
  std::vector<BYTE> frame(kAnswerDataIndex + data.size() + 1);
  frame[0] = readerAddress;
  frame[1] = kAnswerData;
  // Counts command byte, result byte and data, so 4 data bytes give 6 in a frame of 10. The field
  // is a single byte, which limits the data to 253 bytes.
  frame[2] = static_cast<BYTE>(kAnswerDataIndex - kAnswerCommandIndex + data.size());
  frame[kAnswerCommandIndex] = command;
  frame[kAnswerResultIndex] = result;
  std::copy(data.begin(), data.end(), frame.begin() + kAnswerDataIndex);
  frame.back() = Checksum(frame.data(), frame.size() - 1);
  return frame;
}

// Booting comes first because it may change the software mode that the presence and command
// answers depend on. Reset is taken before the command path, so neither a running command, the
// software mode nor a missing logon holds it back.
std::vector<BYTE> CSimReader::Answer(const SimRequest& request)
{
  if (Booting())
    return {};
  if (request.frameType == kFrameCommand && request.code == command::kReset) {
    Restart();  // the reader restarts without an answer
    return {};
  }
  switch (request.frameType) {
  case kFramePresence:
    return AnswerPresence();
  case kFramePoll:
    return AnswerPoll();
  case kFrameCommand:
    return AnswerCommand(request);
  case kFrameSettings:
    return AnswerSettings(request);
  default:
    return {};
  }
}

// Leaves the logon, the stored data and any pending command alone, but a booting reader is silent
// here too. A short frame has no code byte, so its frame type stands in as the command byte.
std::vector<BYTE> CSimReader::Refusal(const SimRequest& request)
{
  if (Booting())
    return {};
  const BYTE codeByte = request.frameType == kFrameCommand
                            ? static_cast<BYTE>(request.code | (request.replyWanted ? kReplyWanted : 0))
                            : request.frameType;
  return DataAnswer(address, codeByte, kResultNotAuthorised, {});
}

std::vector<BYTE> CSimReader::AnswerPresence() const
{
  // The version fields are single bytes, so the high byte sent is 0: application version 150 goes
  // out as 0x00 0x96.
  const WORD version = softwareMode == kSoftwareModeBootloader ? versions.bootloader : versions.application;
  std::vector<BYTE> frame{address, kAnswerPresence, softwareMode, static_cast<BYTE>(version >> 8),
                          static_cast<BYTE>(version)};
  frame.push_back(Checksum(frame.data(), frame.size()));
  return frame;
}

std::vector<BYTE> CSimReader::AnswerPoll()
{
  // Choice: with nothing pending a poll gets result 0 without data.
  if (!m_fPending)
    return DataAnswer(address, kFramePoll, kResultOk, {});
  if (quarn::platform::Clock().NowNs() < m_pendingDoneNs)
    return DataAnswer(address, m_pending.command, kResultBusy, {});
  // Cleared before answering, so the result is delivered once; the next poll finds nothing
  // pending.
  m_fPending = false;
  return DataAnswer(address, m_pending.command, m_pending.result, m_pending.data);
}

std::vector<BYTE> CSimReader::AnswerCommand(const SimRequest& request)
{
  // Rebuilds the code byte as it came: code 37 with the reply bit gives 0xA5.
  const BYTE codeByte = static_cast<BYTE>(request.code | (request.replyWanted ? kReplyWanted : 0));
  // Choice: a command that arrives while another one runs is answered busy and dropped.
  if (m_fPending && quarn::platform::Clock().NowNs() < m_pendingDoneNs)
    return DataAnswer(address, codeByte, kResultBusy, {});

  // The checks run from unknown code to wrong mode to missing logon, and the first that fails sets
  // the result. The logon array may be indexed unchecked there, since a code with a handler is
  // below 64.
  Outcome outcome;
  outcome.command = codeByte;
  const Command command = request.code < Commands().size() ? Commands()[request.code] : Command{};
  if (command.handler == nullptr)
    outcome.result = kResultNotSupported;
  else if (softwareMode != kSoftwareModeApplication && !command.inBootloader)
    outcome.result = kResultWrongMode;
  else if (m_needsLogon[request.code] && logon == SimLogon::None)
    outcome.result = kResultNotAuthorised;
  else
    (this->*command.handler)(request, outcome);

  // The handler has already changed the model by now; a busy time delays only the answer, refusals
  // included.
  const DWORD busyMs = request.code < m_busyTime.size() ? m_busyTime[request.code] : 0;
  if (busyMs == 0 && request.replyWanted)
    return DataAnswer(address, outcome.command, outcome.result, outcome.data);
  // Choice: without the reply bit, or for a long command, the reader acknowledges with busy
  // and keeps the answer for the poll that comes once the work is done.
  m_fPending = true;
  // A finished answer nobody polled for is overwritten here. The command byte is still readable
  // below because moving a BYTE copies it; the data must not be used after the move.
  m_pending = std::move(outcome);
  // Widened before multiplying, as 32 bits would overflow beyond 4294 ms. With a busy time of 0
  // the very next poll already gets the result.
  m_pendingDoneNs = quarn::platform::Clock().NowNs() + static_cast<std::uint64_t>(busyMs) * 1000000u;
  return DataAnswer(address, outcome.command, kResultBusy, {});
}

// --- Handlers --------------------------------------------------------------------------------

void CSimReader::OnLogon(const SimRequest& request, Outcome& outcome)
{
  // [0][level byte][PIN: i32] logs on; [1][level][0 0 0 0] logs off.
  if (request.payload.size() != 6) {
    outcome.result = 0x02;  // choice: a malformed request is a general error
    return;
  }
  // Logging off ignores the level and the PIN; any first byte other than 1 counts as a logon.
  if (request.payload[0] == 1) {
    logon = SimLogon::None;
    return;
  }
  const bool installer = request.payload[1] == 1;
  // Least significant byte first: D2 04 00 00 is PIN 1234. The top byte is shifted as a DWORD to
  // keep it out of the sign bit of an int.
  const LONG pin = static_cast<LONG>(request.payload[2] | (request.payload[3] << 8) | (request.payload[4] << 16) |
                                     (static_cast<DWORD>(request.payload[5]) << 24));
  if (pin != (installer ? installerPin : userPin)) {
    // A wrong PIN also ends a logon that was in force.
    logon = SimLogon::None;
    outcome.result = 0x01;  // password refused
    return;
  }
  logon = installer ? SimLogon::Installer : SimLogon::User;
}

void CSimReader::OnGetName(const SimRequest&, Outcome& outcome)
{
  // Choice: the name field holds 30 characters, blank-padded, and ends with a zero byte, so
  // the length byte is the name's 30 characters plus three (command, result, terminator).
  std::string field = name.substr(0, 30);
  // Cut first, then padded, so the field has 30 characters for any name: "Reader 5" gains 22
  // blanks.
  field.resize(30, ' ');
  outcome.data.assign(field.begin(), field.end());
  outcome.data.push_back(0);
}

void CSimReader::OnGetSerialNumber(const SimRequest&, Outcome& outcome)
{
  // Least significant byte first: 100005 goes out as A5 86 01 00.
  for (int i = 0; i < 4; ++i)
    outcome.data.push_back(static_cast<BYTE>(serialNumber >> (8 * i)));
}

void CSimReader::OnGetVersionInformation(const SimRequest&, Outcome& outcome)
{
  // The order is the wire order. All four versions are sent whichever software is running, unlike
  // the presence answer.
  outcome.data = {versions.hardware, versions.bootloader, versions.os, versions.application};
}

}  // namespace quarn::sim
