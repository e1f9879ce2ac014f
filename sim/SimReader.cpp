#include "SimReader.h"

#include "QR9Message.h"
#include "QR9Reply.h"

#include "platform/base/Time.h"

#include <algorithm>

namespace quarn::sim {

CSimReader::CSimReader(BYTE readerAddress) : address(readerAddress)
{
  name = "Reader " + std::to_string(readerAddress);
  serialNumber = 100000u + readerAddress;
  SetClockSeconds(0);
}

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

const std::array<CSimReader::Command, 64>& CSimReader::Commands()
{
  static const std::array<Command, 64> table = [] {
    std::array<Command, 64> t{};
    t[qcLogon] = {&CSimReader::OnLogon, false};
    t[qcGetQR9Name] = {&CSimReader::OnGetQR9Name, false};
    // The boot loader still tells its serial number and its versions.
    t[qcGetQR9SerialNumber] = {&CSimReader::OnGetQR9SerialNumber, true};
    t[qcGetVersionInformation] = {&CSimReader::OnGetVersionInformation, true};
    t[qcActivateBootLoader] = {&CSimReader::OnActivateBootLoader, true};
    t[qcGetNVP] = {&CSimReader::OnGetNVP, false};
    t[qcSetNVP] = {&CSimReader::OnSetNVP, false};
    t[qcGetRTCTime] = {&CSimReader::OnGetRTCTime, false};
    t[qcSetRTCTime] = {&CSimReader::OnSetRTCTime, false};
    t[qcGetReaderInformation] = {&CSimReader::OnGetReaderInformation, false};
    t[qcSetRFIDInterfaceMode] = {&CSimReader::OnSetRFIDInterfaceMode, false};
    t[qcGetInputStatus] = {&CSimReader::OnGetInputStatus, false};
    t[qcSetOutputStatus] = {&CSimReader::OnSetOutputStatus, false};
    t[qcGetOutputStatus] = {&CSimReader::OnGetOutputStatus, false};
    t[qcEmulatePresentingID] = {&CSimReader::OnEmulatePresentingID, false};
    t[qcEmulateRPGKeys] = {&CSimReader::OnEmulateRPGKeys, false};
    t[qcTransmitIDs] = {&CSimReader::OnTransmitIDs, false};
    t[qcDoorAction] = {&CSimReader::OnDoorAction, false};
    t[qcGetHoliday] = {&CSimReader::OnGetHoliday, false};
    t[qcRemoveHolidays] = {&CSimReader::OnRemoveHolidays, false};
    t[qcWriteHoliday] = {&CSimReader::OnWriteHoliday, false};
    t[qcCreateUserGroup] = {&CSimReader::OnCreateUserGroup, false};
    t[qcRemoveUserGroup] = {&CSimReader::OnRemoveUserGroup, false};
    t[qcGetUserGroup] = {&CSimReader::OnGetUserGroup, false};
    t[qcCreateTimeScheme] = {&CSimReader::OnCreateTimeScheme, false};
    t[qcRemoveTimeScheme] = {&CSimReader::OnRemoveTimeScheme, false};
    t[qcGetTimeScheme] = {&CSimReader::OnGetTimeScheme, false};
    t[qcReadProcessorMemory] = {&CSimReader::OnReadMemory, true};
    t[qcReadSerialEEPROM] = {&CSimReader::OnReadMemory, true};
    t[qcReadFlashMemory] = {&CSimReader::OnReadMemory, true};
    t[qcWriteProcessorMemory] = {&CSimReader::OnWriteMemory, true};
    t[qcWriteSerialEEPROM] = {&CSimReader::OnWriteMemory, true};
    t[qcWriteFlashMemory] = {&CSimReader::OnWriteMemory, true};
    t[qcEraseFlashMemory] = {&CSimReader::OnEraseFlashMemory, true};
    t[qcVerifyFlashMemory] = {&CSimReader::OnVerifyFlashMemory, true};
    t[qcGetDatabaseInfo] = {&CSimReader::OnGetDatabaseInfo, false};
    t[qcSearchUserByID] = {&CSimReader::OnSearchUserByID, false};
    t[qcSearchFirstUserByLevel] = {&CSimReader::OnSearchFirstUserByLevel, false};
    t[qcSearchNextUserByLevel] = {&CSimReader::OnSearchNextUserByLevel, false};
    t[qcSearchUserAdvanced] = {&CSimReader::OnSearchUserAdvanced, false};
    t[qcAddUser] = {&CSimReader::OnAddUser, false};
    t[qcDeleteUser] = {&CSimReader::OnDeleteUser, false};
    t[qcGetValidPeriod] = {&CSimReader::OnGetValidPeriod, false};
    t[qcSetValidPeriod] = {&CSimReader::OnSetValidPeriod, false};
    t[qcEraseUserDatabase] = {&CSimReader::OnEraseUserDatabase, false};
    t[qcErase] = {&CSimReader::OnErase, false};
    t[qcGetEventLogInfo] = {&CSimReader::OnGetEventLogInfo, false};
    t[qcReadNextEvent] = {&CSimReader::OnReadNextEvent, false};
    t[qcEraseEventLog] = {&CSimReader::OnEraseEventLog, false};
    t[qcSearchEventAdvanced] = {&CSimReader::OnSearchEventAdvanced, false};
    t[qcSetFileSystem] = {&CSimReader::OnSetFileSystem, false};
    return t;
  }();
  return table;
}

std::vector<BYTE> CSimReader::DataAnswer(BYTE readerAddress, BYTE command, BYTE result, const std::vector<BYTE>& data)
{
  // Sized up front: address, type, length, command, result, data, checksum.
  std::vector<BYTE> frame(kAnswerDataIndex + data.size() + 1);
  frame[0] = readerAddress;
  frame[1] = QR9_ANSWER_DATA;
  frame[2] = static_cast<BYTE>(kAnswerDataIndex - kAnswerCommandIndex + data.size());
  frame[kAnswerCommandIndex] = command;
  frame[kAnswerResultIndex] = result;
  std::copy(data.begin(), data.end(), frame.begin() + kAnswerDataIndex);
  frame.back() = QR9Checksum(frame.data(), frame.size() - 1);
  return frame;
}

std::vector<BYTE> CSimReader::Answer(const SimRequest& request)
{
  if (Booting())
    return {};
  if (request.frameType == QR9_FRAME_COMMAND && request.code == qcReset) {
    Restart();  // the reader restarts without an answer
    return {};
  }
  switch (request.frameType) {
  case QR9_FRAME_PRESENCE: return AnswerPresence();
  case QR9_FRAME_POLL: return AnswerPoll();
  case QR9_FRAME_COMMAND: return AnswerCommand(request);
  case QR9_FRAME_SETTINGS: return AnswerSettings(request);
  default: return {};
  }
}

std::vector<BYTE> CSimReader::Refusal(const SimRequest& request)
{
  if (Booting())
    return {};
  const BYTE codeByte = request.frameType == QR9_FRAME_COMMAND
                            ? static_cast<BYTE>(request.code | (request.replyWanted ? 0x80 : 0x00))
                            : request.frameType;
  return DataAnswer(address, codeByte, QR9_RESULT_NOTAUTHORIZED, {});
}

std::vector<BYTE> CSimReader::AnswerPresence() const
{
  const WORD version = softwareMode == kSoftwareModeBootloader ? versions.bootloader : versions.application;
  std::vector<BYTE> frame{address, QR9_ANSWER_PRESENCE, softwareMode, static_cast<BYTE>(version >> 8),
                          static_cast<BYTE>(version)};
  frame.push_back(QR9Checksum(frame.data(), frame.size()));
  return frame;
}

std::vector<BYTE> CSimReader::AnswerPoll()
{
  // Choice: with nothing pending a poll gets result 0 without data.
  if (!m_fPending)
    return DataAnswer(address, QR9_FRAME_POLL, QR9_RESULT_OK, {});
  if (quarn::platform::Clock().NowNs() < m_pendingDoneNs)
    return DataAnswer(address, m_pending.command, QR9_RESULT_BUSY, {});
  m_fPending = false;
  return DataAnswer(address, m_pending.command, m_pending.result, m_pending.data);
}

std::vector<BYTE> CSimReader::AnswerCommand(const SimRequest& request)
{
  const BYTE codeByte = static_cast<BYTE>(request.code | (request.replyWanted ? 0x80 : 0x00));
  // Choice: a command that arrives while another one runs is answered busy and dropped.
  if (m_fPending && quarn::platform::Clock().NowNs() < m_pendingDoneNs)
    return DataAnswer(address, codeByte, QR9_RESULT_BUSY, {});

  Outcome outcome;
  outcome.command = codeByte;
  const Command command = request.code < Commands().size() ? Commands()[request.code] : Command{};
  if (command.handler == nullptr)
    outcome.result = 0xFD;  // not supported
  else if (softwareMode != kSoftwareModeApplication && !command.inBootloader)
    outcome.result = 0xF1;  // wrong mode
  else if (m_needsLogon[request.code] && logon == SimLogon::None)
    outcome.result = QR9_RESULT_NOTAUTHORIZED;
  else
    (this->*command.handler)(request, outcome);

  const DWORD busyMs = request.code < m_busyTime.size() ? m_busyTime[request.code] : 0;
  if (busyMs == 0 && request.replyWanted)
    return DataAnswer(address, outcome.command, outcome.result, outcome.data);
  // Choice: without the reply bit, or for a long command, the reader acknowledges with busy
  // and keeps the answer for the poll that comes once the work is done.
  m_fPending = true;
  m_pending = std::move(outcome);
  m_pendingDoneNs = quarn::platform::Clock().NowNs() + static_cast<std::uint64_t>(busyMs) * 1000000u;
  return DataAnswer(address, outcome.command, QR9_RESULT_BUSY, {});
}

// --- Handlers --------------------------------------------------------------------------------

void CSimReader::OnLogon(const SimRequest& request, Outcome& outcome)
{
  // [0][level byte][PIN: i32] logs on; [1][level][0 0 0 0] logs off.
  if (request.payload.size() != 6) {
    outcome.result = 0x02;  // choice: a malformed request is a general error
    return;
  }
  if (request.payload[0] == 1) {
    logon = SimLogon::None;
    return;
  }
  const bool installer = request.payload[1] == 1;
  const LONG pin = static_cast<LONG>(request.payload[2] | (request.payload[3] << 8) | (request.payload[4] << 16) |
                                     (static_cast<DWORD>(request.payload[5]) << 24));
  if (pin != (installer ? installerPin : userPin)) {
    logon = SimLogon::None;
    outcome.result = 0x01;  // password refused
    return;
  }
  logon = installer ? SimLogon::Installer : SimLogon::User;
}

void CSimReader::OnGetQR9Name(const SimRequest&, Outcome& outcome)
{
  // Choice: the name field holds 30 characters, blank-padded, and ends with a zero byte, so
  // the length byte is the name's 30 characters plus three (command, result, terminator).
  std::string field = name.substr(0, 30);
  field.resize(30, ' ');
  outcome.data.assign(field.begin(), field.end());
  outcome.data.push_back(0);
}

void CSimReader::OnGetQR9SerialNumber(const SimRequest&, Outcome& outcome)
{
  for (int i = 0; i < 4; ++i)
    outcome.data.push_back(static_cast<BYTE>(serialNumber >> (8 * i)));
}

void CSimReader::OnGetVersionInformation(const SimRequest&, Outcome& outcome)
{
  outcome.data = {versions.hardware, versions.bootloader, versions.os, versions.application};
}

}  // namespace quarn::sim
