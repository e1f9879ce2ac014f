// The readers' frames as the simulator reads them from the protocol's description, apart from
// the API's own encoding: a packing rule that the API gets wrong must not hold here as well.
//
// Requests the reader hears:
//   command   [address][0x0B][length][code, | 0x80 when a reply is wanted][payload][checksum]
//             length = 1 + payload bytes (the code byte and the payload)
//   poll      [address][0x0C][checksum]
//   presence  [address][0x02][0x0C][checksum]
//   settings  [address][0x0D][baud code][character-frame code][time / 4: u16][checksum]
// Answers it gives:
//   data      [address][0xFB][n][command byte][result][data][checksum]; n counts the command
//             byte, the result byte and the data
//   presence  [address][0xFD][software mode][version high][version low][checksum]
// Checksum: 0xFF XOR every byte before it, the address included. Numbers are little-endian; a
// card ID is 5 bytes, least significant first; a level/type byte is (level << 4) | card type.
#pragma once

#include "platform/base/Types.h"

#include <cstddef>

namespace quarn::sim {

// Frame types of requests.
constexpr BYTE kFramePresence = 0x02;
constexpr BYTE kFrameCommand = 0x0B;
constexpr BYTE kFramePoll = 0x0C;
constexpr BYTE kFrameSettings = 0x0D;

// The code byte's flag of a command that wants its answer at once.
constexpr BYTE kReplyWanted = 0x80;
// SimRequest::code of a short frame (poll, presence, settings), which has no code byte.
constexpr BYTE kShortFrame = 0xFF;

// Answer types.
constexpr BYTE kAnswerData = 0xFB;
constexpr BYTE kAnswerPresence = 0xFD;

// Result bytes of a data answer with a meaning of their own.
constexpr BYTE kResultOk = 0x00;
constexpr BYTE kResultNone = 0x01;  // nothing (more) found: the commands' general error
constexpr BYTE kResultWrongMode = 0xF1;
constexpr BYTE kResultNotSupported = 0xFD;
constexpr BYTE kResultNotAuthorised = 0xFE;
constexpr BYTE kResultBusy = 0xFF;

// Command codes.
namespace command {
constexpr BYTE kLogon = 0;  // also the logoff
constexpr BYTE kReset = 1;
constexpr BYTE kActivateBootLoader = 2;
constexpr BYTE kReadProcessorMemory = 3;
constexpr BYTE kReadSerialEEPROM = 4;
constexpr BYTE kReadFlashMemory = 5;
constexpr BYTE kEraseFlashMemory = 6;
constexpr BYTE kWriteProcessorMemory = 7;
constexpr BYTE kWriteSerialEEPROM = 8;
constexpr BYTE kWriteFlashMemory = 9;
constexpr BYTE kVerifyFlashMemory = 10;
constexpr BYTE kGetRTCTime = 11;
constexpr BYTE kSetRTCTime = 12;
constexpr BYTE kSetRFIDInterfaceMode = 13;
constexpr BYTE kTransmitIDs = 14;
constexpr BYTE kEmulatePresentingID = 15;
constexpr BYTE kEmulateRPGKeys = 16;
constexpr BYTE kGetDatabaseInfo = 17;
constexpr BYTE kSearchUserByID = 18;
constexpr BYTE kSearchFirstUserByLevel = 19;
constexpr BYTE kSearchNextUserByLevel = 20;
constexpr BYTE kAddUser = 21;
constexpr BYTE kDeleteUser = 22;
constexpr BYTE kGetEventLogInfo = 23;
constexpr BYTE kReadNextEvent = 24;
constexpr BYTE kEraseEventLog = 25;
constexpr BYTE kGetInputStatus = 26;
constexpr BYTE kSetOutputStatus = 27;
constexpr BYTE kGetNVP = 28;
constexpr BYTE kSetNVP = 29;
constexpr BYTE kSetFileSystem = 30;
constexpr BYTE kGetName = 32;
constexpr BYTE kGetSerialNumber = 33;
constexpr BYTE kSearchEventAdvanced = 34;
constexpr BYTE kSearchUserAdvanced = 36;
constexpr BYTE kGetVersionInformation = 37;
constexpr BYTE kEraseUserDatabase = 38;
constexpr BYTE kGetOutputStatus = 39;
constexpr BYTE kGetHoliday = 40;
constexpr BYTE kRemoveHolidays = 41;
constexpr BYTE kWriteHoliday = 42;
constexpr BYTE kGetValidPeriod = 43;
constexpr BYTE kSetValidPeriod = 44;
constexpr BYTE kErase = 45;
constexpr BYTE kCreateUserGroup = 46;
constexpr BYTE kRemoveUserGroup = 47;
constexpr BYTE kGetUserGroup = 48;
constexpr BYTE kCreateTimeScheme = 49;
constexpr BYTE kRemoveTimeScheme = 50;
constexpr BYTE kGetTimeScheme = 51;
constexpr BYTE kDoorAction = 52;
constexpr BYTE kGetReaderInformation = 53;
}  // namespace command

// 0xFF XOR every byte of [data, data + length).
inline BYTE Checksum(const BYTE* data, std::size_t length)
{
  BYTE sum = 0xFF;
  for (std::size_t i = 0; i < length; ++i)
    sum ^= data[i];
  return sum;
}

// (level << 4) | card type, both 4-bit.
constexpr BYTE LevelTypeByte(BYTE level, BYTE cardType)
{
  return static_cast<BYTE>(((level & 0x0F) << 4) | (cardType & 0x0F));
}

}  // namespace quarn::sim
