// Request frames of the readers' command protocol: one message class per reader command.
//
// A message is a plain value built with the command's arguments. The transaction helper sets
// the bus address and the reply-wanted flag and then asks the message to encode itself.
//
// Command frame:  [address][0x0B][length][code | 0x80 when a reply is wanted][payload][checksum]
//                 length = 1 + payload bytes (the code byte and the payload).
// Short frame:    [address][frame type][payload][checksum]   (no length and no code byte)
// Checksum:       0xFF XOR every preceding byte of the frame.
//
// Multi-byte numbers are little-endian, except the 16-bit memory address of the memory
// commands and the RFID interface mode, which are big-endian. A card ID travels as 5 bytes,
// least significant first.
//
// Encoding never cuts anything silently: a frame whose length byte would overflow, a text
// longer than its field, a card ID beyond 40 bits or a line setting the readers have no code
// for makes Encode fail (-1) with nothing written.
#pragma once

#include "platform/base/Types.h"

#include <array>
#include <cstddef>
#include <string>

constexpr BYTE QR9_FRAME_PRESENCE = 0x02;
constexpr BYTE QR9_FRAME_COMMAND = 0x0B;
constexpr BYTE QR9_FRAME_POLL = 0x0C;
constexpr BYTE QR9_FRAME_SETTINGS = 0x0D;
constexpr DWORD QR9_SHORT_FRAME = 255;  // command code of a short frame
constexpr BYTE QR9_REPLY_BIT = 0x80;
constexpr int QR9_FRAME_BUFFER_SIZE = 260;  // the frame and reply buffers of the link
constexpr int QR9_MAX_FRAME_LENGTH = 259;   // 4 header bytes, 254 payload bytes, checksum
constexpr ULONGLONG QR9_CARD_ID_LIMIT = 1ull << 40;

// Command codes.
enum EQR9Command : BYTE {
  qcLogon = 0,
  qcReset = 1,
  qcActivateBootLoader = 2,
  qcReadProcessorMemory = 3,
  qcReadSerialEEPROM = 4,
  qcReadFlashMemory = 5,
  qcEraseFlashMemory = 6,
  qcWriteProcessorMemory = 7,
  qcWriteSerialEEPROM = 8,
  qcWriteFlashMemory = 9,
  qcVerifyFlashMemory = 10,
  qcGetRTCTime = 11,
  qcSetRTCTime = 12,
  qcSetRFIDInterfaceMode = 13,
  qcTransmitIDs = 14,
  qcEmulatePresentingID = 15,
  qcEmulateRPGKeys = 16,
  qcGetDatabaseInfo = 17,
  qcSearchUserByID = 18,
  qcSearchFirstUserByLevel = 19,
  qcSearchNextUserByLevel = 20,
  qcAddUser = 21,
  qcDeleteUser = 22,
  qcGetEventLogInfo = 23,
  qcReadNextEvent = 24,
  qcEraseEventLog = 25,
  qcGetInputStatus = 26,
  qcSetOutputStatus = 27,
  qcGetNVP = 28,
  qcSetNVP = 29,
  qcSetFileSystem = 30,
  qcGetQR9Name = 32,
  qcGetQR9SerialNumber = 33,
  qcSearchEventAdvanced = 34,
  qcSearchUserAdvanced = 36,
  qcGetVersionInformation = 37,
  qcEraseUserDatabase = 38,
  qcGetOutputStatus = 39,
  qcGetHoliday = 40,
  qcRemoveHolidays = 41,
  qcWriteHoliday = 42,
  qcGetValidPeriod = 43,
  qcSetValidPeriod = 44,
  qcErase = 45,
  qcCreateUserGroup = 46,
  qcRemoveUserGroup = 47,
  qcGetUserGroup = 48,
  qcCreateTimeScheme = 49,
  qcRemoveTimeScheme = 50,
  qcGetTimeScheme = 51,
  qcDoorAction = 52,
  qcGetReaderInformation = 53,
};

// 0xFF XOR every byte of [data, data + length).
BYTE QR9Checksum(const BYTE* data, std::size_t length);

// The readers' code for a line speed: 9600 0x3A, 19200 0x2A, 38400 0x1A, 57600 0x12.
// Any other rate (115200 included) has no code: E_INVALIDARG, *code untouched.
HRESULT QR9BaudCode(LONG baudRate, BYTE* code);
// The readers' code for a character frame, from data bits, parity (0 none, 1 odd, 2 even) and
// the port's stop-bits code (0 one, 2 two): 8N1 0x08, 8N2 0x0C, 7N1 0x00, 7O1 0x20, 7E1 0x30.
// Any other combination: E_INVALIDARG, *code untouched.
HRESULT QR9CharacterFrameCode(BYTE dataBits, BYTE parity, BYTE stopBits, BYTE* code);

// Appends frame bytes to a bounded scratch area; remembers an overflow or a refused value.
class CQR9FrameWriter {
public:
  void Byte(BYTE value);
  void U16LE(WORD value);
  void U16BE(WORD value);
  void U32LE(DWORD value);
  void Bytes(const BYTE* data, std::size_t count);
  void Zeros(std::size_t count);
  // 5 bytes, least significant first; a negative ID or one beyond 40 bits is refused.
  void CardID(LONGLONG cardID);
  // [length][characters]; a text longer than maxLength is refused.
  void CountedText(const std::string& text, std::size_t maxLength);
  // Marks the frame as not encodable.
  void Refuse() { m_fFailed = true; }

  bool Failed() const { return m_fFailed; }
  std::size_t Length() const { return m_nLength; }
  const BYTE* Data() const { return m_data.data(); }
  BYTE* Data() { return m_data.data(); }

private:
  std::array<BYTE, 512> m_data{};
  std::size_t m_nLength = 0;
  bool m_fFailed = false;
};

class CQR9Message {
public:
  // Writes the whole frame into buffer and returns its length, or -1 when the frame does not
  // fit into size bytes or cannot be encoded (nothing is written then).
  virtual int Encode(BYTE* buffer, int size) const;

  BYTE GetAddress() const { return m_bAddress; }
  void SetAddress(BYTE address) { m_bAddress = address; }
  bool GetReplyWanted() const { return m_fReplyWanted; }
  void SetReplyWanted(bool replyWanted) { m_fReplyWanted = replyWanted; }
  DWORD GetFrameType() const { return m_dwFrameType; }
  DWORD GetCode() const { return m_dwCode; }

protected:
  CQR9Message(DWORD frameType, DWORD code, bool replyWanted)
    : m_dwFrameType(frameType), m_dwCode(code), m_fReplyWanted(replyWanted)
  {
  }
  CQR9Message(const CQR9Message&) = default;
  CQR9Message& operator=(const CQR9Message&) = default;
  ~CQR9Message() = default;

  // Appends the payload fields in order.
  virtual void WritePayload(CQR9FrameWriter& writer) const;

private:
  BYTE m_bAddress = 0;
  DWORD m_dwFrameType;
  DWORD m_dwCode;
  bool m_fReplyWanted;
};

// (level << 4) | card type, both 4-bit.
constexpr BYTE QR9LevelTypeByte(BYTE level, BYTE cardType)
{
  return static_cast<BYTE>(((level & 0x0F) << 4) | (cardType & 0x0F));
}

// ---------------------------------------------------------------------------------------------
// Commands without payload.

template <BYTE Code, bool Reply = true>
class CQR9MessageNoPayload : public CQR9Message {
public:
  CQR9MessageNoPayload() : CQR9Message(QR9_FRAME_COMMAND, Code, Reply) {}
};

class CQR9MessageReset final : public CQR9MessageNoPayload<qcReset, false> {};
class CQR9MessageActivateBootLoader final : public CQR9MessageNoPayload<qcActivateBootLoader> {};
class CQR9MessageGetRTCTime final : public CQR9MessageNoPayload<qcGetRTCTime> {};
class CQR9MessageGetDatabaseInfo final : public CQR9MessageNoPayload<qcGetDatabaseInfo> {};
class CQR9MessageGetEventLogInfo final : public CQR9MessageNoPayload<qcGetEventLogInfo> {};
class CQR9MessageEraseEventLog final : public CQR9MessageNoPayload<qcEraseEventLog> {};
class CQR9MessageGetQR9Name final : public CQR9MessageNoPayload<qcGetQR9Name> {};
class CQR9MessageGetQR9SerialNumber final : public CQR9MessageNoPayload<qcGetQR9SerialNumber> {};
class CQR9MessageGetVersionInformation final : public CQR9MessageNoPayload<qcGetVersionInformation> {};
class CQR9MessageEraseUserDatabase final : public CQR9MessageNoPayload<qcEraseUserDatabase> {};
class CQR9MessageRemoveHolidays final : public CQR9MessageNoPayload<qcRemoveHolidays> {};

// ---------------------------------------------------------------------------------------------
// Commands whose payload is a fixed sequence of bytes.

template <BYTE Code, std::size_t N, bool Reply = true>
class CQR9MessageBytes : public CQR9Message {
protected:
  explicit CQR9MessageBytes(std::array<BYTE, N> payload)
    : CQR9Message(QR9_FRAME_COMMAND, Code, Reply), m_payload(payload)
  {
  }
  void WritePayload(CQR9FrameWriter& writer) const override { writer.Bytes(m_payload.data(), N); }

private:
  std::array<BYTE, N> m_payload;
};

// ELogonLevel: llUser 1, llInstaller 2.
constexpr LONG QR9_LOGON_LEVEL_INSTALLER = 2;

// [0][1 for the installer level, else 0][PIN code: i32]
class CQR9MessageLogon final : public CQR9Message {
public:
  CQR9MessageLogon(LONG logonLevel, LONG pinCode)
    : CQR9Message(QR9_FRAME_COMMAND, qcLogon, true), m_lLevel(logonLevel), m_lPinCode(pinCode)
  {
  }

protected:
  void WritePayload(CQR9FrameWriter& writer) const override;

private:
  LONG m_lLevel;
  LONG m_lPinCode;
};

// [1][level byte][0][0][0][0]
class CQR9MessageLogoff final : public CQR9MessageBytes<qcLogon, 6> {
public:
  explicit CQR9MessageLogoff(LONG logonLevel) : CQR9MessageBytes({1, static_cast<BYTE>(logonLevel), 0, 0, 0, 0}) {}
};

class CQR9MessageEraseFlashMemory final : public CQR9MessageBytes<qcEraseFlashMemory, 1, false> {
public:
  explicit CQR9MessageEraseFlashMemory(BYTE area) : CQR9MessageBytes({area}) {}
};
class CQR9MessageVerifyFlashMemory final : public CQR9MessageBytes<qcVerifyFlashMemory, 1> {
public:
  explicit CQR9MessageVerifyFlashMemory(BYTE area) : CQR9MessageBytes({area}) {}
};
class CQR9MessageSearchFirstUserByLevel final : public CQR9MessageBytes<qcSearchFirstUserByLevel, 3> {
public:
  CQR9MessageSearchFirstUserByLevel(BYTE lowLevel, BYTE highLevel) : CQR9MessageBytes({0, lowLevel, highLevel}) {}
};
class CQR9MessageSearchNextUserByLevel final : public CQR9MessageBytes<qcSearchNextUserByLevel, 3> {
public:
  CQR9MessageSearchNextUserByLevel(BYTE lowLevel, BYTE highLevel) : CQR9MessageBytes({0, lowLevel, highLevel}) {}
};
class CQR9MessageReadNextEvent final : public CQR9MessageBytes<qcReadNextEvent, 2> {
public:
  CQR9MessageReadNextEvent(bool first, bool second)
    : CQR9MessageBytes({static_cast<BYTE>(first ? 1 : 0), static_cast<BYTE>(second ? 1 : 0)})
  {
  }
};
class CQR9MessageGetInputStatus final : public CQR9MessageBytes<qcGetInputStatus, 2> {
public:
  CQR9MessageGetInputStatus() : CQR9MessageBytes({7, 0}) {}
};
class CQR9MessageGetNVP final : public CQR9MessageBytes<qcGetNVP, 2> {
public:
  explicit CQR9MessageGetNVP(BYTE parameter) : CQR9MessageBytes({parameter, 0}) {}
};
class CQR9MessageSetFileSystem final : public CQR9MessageBytes<qcSetFileSystem, 1> {
public:
  explicit CQR9MessageSetFileSystem(BYTE fileSystem) : CQR9MessageBytes({fileSystem}) {}
};
class CQR9MessageGetOutputStatus final : public CQR9MessageBytes<qcGetOutputStatus, 1> {
public:
  CQR9MessageGetOutputStatus() : CQR9MessageBytes({1}) {}
};
class CQR9MessageGetHoliday final : public CQR9MessageBytes<qcGetHoliday, 1> {
public:
  explicit CQR9MessageGetHoliday(bool first) : CQR9MessageBytes({static_cast<BYTE>(first ? 1 : 0)}) {}
};
class CQR9MessageErase final : public CQR9MessageBytes<qcErase, 1> {
public:
  explicit CQR9MessageErase(BYTE option) : CQR9MessageBytes({option}) {}
};
class CQR9MessageRemoveUserGroup final : public CQR9MessageBytes<qcRemoveUserGroup, 2> {
public:
  explicit CQR9MessageRemoveUserGroup(BYTE groupID) : CQR9MessageBytes({0, groupID}) {}
};
class CQR9MessageRemoveTimeScheme final : public CQR9MessageBytes<qcRemoveTimeScheme, 2> {
public:
  explicit CQR9MessageRemoveTimeScheme(BYTE schemeID) : CQR9MessageBytes({0, schemeID}) {}
};
class CQR9MessageGetTimeScheme final : public CQR9MessageBytes<qcGetTimeScheme, 3> {
public:
  CQR9MessageGetTimeScheme(BYTE schemeID, BYTE day) : CQR9MessageBytes({0, schemeID, day}) {}
};
class CQR9MessageDoorAction final : public CQR9MessageBytes<qcDoorAction, 1> {
public:
  explicit CQR9MessageDoorAction(BYTE action) : CQR9MessageBytes({action}) {}
};
class CQR9MessageGetReaderInformation final : public CQR9MessageBytes<qcGetReaderInformation, 1> {
public:
  explicit CQR9MessageGetReaderInformation(BYTE index) : CQR9MessageBytes({index}) {}
};

// [mode] then [group ID] when mode bit 0 is set
class CQR9MessageGetUserGroup final : public CQR9Message {
public:
  CQR9MessageGetUserGroup(BYTE mode, BYTE groupID)
    : CQR9Message(QR9_FRAME_COMMAND, qcGetUserGroup, true), m_bMode(mode), m_bGroupID(groupID)
  {
  }

protected:
  void WritePayload(CQR9FrameWriter& writer) const override;

private:
  BYTE m_bMode;
  BYTE m_bGroupID;
};

// ---------------------------------------------------------------------------------------------
// Memory commands: the 16-bit memory address is big-endian.

class CQR9MessageReadMemory : public CQR9Message {
public:
  CQR9MessageReadMemory(BYTE code, BYTE count, WORD address)
    : CQR9Message(QR9_FRAME_COMMAND, code, true), m_bCount(count), m_wAddress(address)
  {
  }

protected:
  void WritePayload(CQR9FrameWriter& writer) const override;

private:
  BYTE m_bCount;
  WORD m_wAddress;
};

class CQR9MessageReadProcessorMemory final : public CQR9MessageReadMemory {
public:
  CQR9MessageReadProcessorMemory(BYTE count, WORD address)
    : CQR9MessageReadMemory(qcReadProcessorMemory, count, address)
  {
  }
};
class CQR9MessageReadSerialEEPROM final : public CQR9MessageReadMemory {
public:
  CQR9MessageReadSerialEEPROM(BYTE count, WORD address) : CQR9MessageReadMemory(qcReadSerialEEPROM, count, address) {}
};
class CQR9MessageReadFlashMemory final : public CQR9MessageReadMemory {
public:
  CQR9MessageReadFlashMemory(BYTE count, WORD address) : CQR9MessageReadMemory(qcReadFlashMemory, count, address) {}
};

// [count][address: u16 big-endian][16 data bytes: the first count bytes, the rest 0].
// A count above 16 cannot be carried and is refused.
class CQR9MessageWriteMemory : public CQR9Message {
public:
  static constexpr std::size_t kBlockSize = 16;
  CQR9MessageWriteMemory(BYTE code, BYTE count, WORD address, const BYTE* data);

protected:
  void WritePayload(CQR9FrameWriter& writer) const override;

private:
  BYTE m_bCount;
  WORD m_wAddress;
  std::array<BYTE, kBlockSize> m_data{};
};

class CQR9MessageWriteProcessorMemory final : public CQR9MessageWriteMemory {
public:
  CQR9MessageWriteProcessorMemory(BYTE count, WORD address, const BYTE* data)
    : CQR9MessageWriteMemory(qcWriteProcessorMemory, count, address, data)
  {
  }
};
class CQR9MessageWriteSerialEEPROM final : public CQR9MessageWriteMemory {
public:
  CQR9MessageWriteSerialEEPROM(BYTE count, WORD address, const BYTE* data)
    : CQR9MessageWriteMemory(qcWriteSerialEEPROM, count, address, data)
  {
  }
};
class CQR9MessageWriteFlashMemory final : public CQR9MessageWriteMemory {
public:
  CQR9MessageWriteFlashMemory(BYTE count, WORD address, const BYTE* data)
    : CQR9MessageWriteMemory(qcWriteFlashMemory, count, address, data)
  {
  }
};

// ---------------------------------------------------------------------------------------------
// Clock and hardware.

class CQR9MessageSetRTCTime final : public CQR9Message {
public:
  explicit CQR9MessageSetRTCTime(DWORD time) : CQR9Message(QR9_FRAME_COMMAND, qcSetRTCTime, true), m_dwTime(time) {}

protected:
  void WritePayload(CQR9FrameWriter& writer) const override { writer.U32LE(m_dwTime); }

private:
  DWORD m_dwTime;
};

// [type: low byte of the Type argument][mode: u16 big-endian]
class CQR9MessageSetRFIDInterfaceMode final : public CQR9Message {
public:
  CQR9MessageSetRFIDInterfaceMode(LONG type, WORD mode)
    : CQR9Message(QR9_FRAME_COMMAND, qcSetRFIDInterfaceMode, true), m_lType(type), m_wMode(mode)
  {
  }

protected:
  void WritePayload(CQR9FrameWriter& writer) const override;

private:
  LONG m_lType;
  WORD m_wMode;
};

// [key count][19 key codes: the first count codes, the rest 0]; more than 19 keys are refused.
class CQR9MessageEmulateRPGKeys final : public CQR9Message {
public:
  static constexpr std::size_t kMaxKeys = 19;
  CQR9MessageEmulateRPGKeys(BYTE count, const BYTE* keys);

protected:
  void WritePayload(CQR9FrameWriter& writer) const override;

private:
  BYTE m_bCount;
  std::array<BYTE, kMaxKeys> m_keys{};
};

// [mask][LEDs if bit 0][I/O contacts if bit 1][relay if bit 2][buzzer if bit 3]
class CQR9MessageSetOutputStatus final : public CQR9Message {
public:
  CQR9MessageSetOutputStatus(BYTE mask, BYTE leds, BYTE ioContacts, BYTE relay, BYTE buzzer)
    : CQR9Message(QR9_FRAME_COMMAND, qcSetOutputStatus, true), m_bMask(mask), m_values{leds, ioContacts, relay, buzzer}
  {
  }

protected:
  void WritePayload(CQR9FrameWriter& writer) const override;

private:
  BYTE m_bMask;
  std::array<BYTE, 4> m_values;
};

// ---------------------------------------------------------------------------------------------
// Card commands: [0][card ID: 5 bytes][card type or level/type byte] (+ extra fields).

class CQR9MessageCard : public CQR9Message {
public:
  CQR9MessageCard(BYTE code, LONGLONG cardID, BYTE typeByte)
    : CQR9Message(QR9_FRAME_COMMAND, code, true), m_llCardID(cardID), m_bType(typeByte)
  {
  }

protected:
  void WritePayload(CQR9FrameWriter& writer) const override;

private:
  LONGLONG m_llCardID;
  BYTE m_bType;
};

class CQR9MessageEmulatePresentingID final : public CQR9MessageCard {
public:
  CQR9MessageEmulatePresentingID(LONGLONG cardID, BYTE cardType)
    : CQR9MessageCard(qcEmulatePresentingID, cardID, cardType)
  {
  }
};
class CQR9MessageSearchUserByID final : public CQR9MessageCard {
public:
  CQR9MessageSearchUserByID(LONGLONG cardID, BYTE cardType) : CQR9MessageCard(qcSearchUserByID, cardID, cardType) {}
};
class CQR9MessageDeleteUser final : public CQR9MessageCard {
public:
  CQR9MessageDeleteUser(LONGLONG cardID, BYTE cardType) : CQR9MessageCard(qcDeleteUser, cardID, cardType) {}
};
class CQR9MessageGetValidPeriod final : public CQR9MessageCard {
public:
  CQR9MessageGetValidPeriod(LONGLONG cardID, BYTE level, BYTE cardType)
    : CQR9MessageCard(qcGetValidPeriod, cardID, QR9LevelTypeByte(level, cardType))
  {
  }
};

// [0][card ID][card type][NumberOfTimes: u16]
class CQR9MessageTransmitIDs final : public CQR9MessageCard {
public:
  CQR9MessageTransmitIDs(LONGLONG cardID, BYTE cardType, WORD numberOfTimes)
    : CQR9MessageCard(qcTransmitIDs, cardID, cardType), m_wTimes(numberOfTimes)
  {
  }

protected:
  void WritePayload(CQR9FrameWriter& writer) const override;

private:
  WORD m_wTimes;
};

// [0][card ID][level/type byte][start: u32][end: u32]
class CQR9MessageSetValidPeriod final : public CQR9MessageCard {
public:
  CQR9MessageSetValidPeriod(LONGLONG cardID, BYTE level, BYTE cardType, DWORD start, DWORD end)
    : CQR9MessageCard(qcSetValidPeriod, cardID, QR9LevelTypeByte(level, cardType)), m_dwStart(start), m_dwEnd(end)
  {
  }

protected:
  void WritePayload(CQR9FrameWriter& writer) const override;

private:
  DWORD m_dwStart;
  DWORD m_dwEnd;
};

// EUserConfiguration bits that shape an AddUser frame.
constexpr DWORD QR9_UC_ID = 0x01;
constexpr DWORD QR9_UC_PINCODE = 0x02;
constexpr DWORD QR9_UC_NAME = 0x04;
// Names of users and of the advanced searches live in a 40-byte field on the reader.
constexpr std::size_t QR9_MAX_NAME_LENGTH = 39;

// Sections by the database configuration: ID [group & 0x0F][card ID][level/type byte];
// PIN code [((PIN << 2) | 3) & 0xFF][(PIN >> 6) & 0xFF]; name [length][characters].
class CQR9MessageAddUser final : public CQR9Message {
public:
  CQR9MessageAddUser(LONGLONG cardID, BYTE cardType, BYTE level, LONG pinCode, const char* name, DWORD configuration,
                     BYTE userGroupID);

protected:
  void WritePayload(CQR9FrameWriter& writer) const override;

private:
  LONGLONG m_llCardID;
  BYTE m_bCardType;
  BYTE m_bLevel;
  LONG m_lPinCode;
  std::string m_strName;
  DWORD m_dwConfiguration;
  BYTE m_bUserGroupID;
};

// [flags][range low][range high][start time: u32] then, with flags bit 3: [name length][name],
// else [card ID][card type].
class CQR9MessageSearchEventAdvanced final : public CQR9Message {
public:
  CQR9MessageSearchEventAdvanced(BYTE flags, BYTE rangeLow, BYTE rangeHigh, DWORD startTime, const char* name,
                                 LONGLONG cardID, BYTE cardType);

protected:
  void WritePayload(CQR9FrameWriter& writer) const override;

private:
  BYTE m_bFlags;
  BYTE m_bRangeLow;
  BYTE m_bRangeHigh;
  DWORD m_dwStartTime;
  std::string m_strName;
  LONGLONG m_llCardID;
  BYTE m_bCardType;
};

// [flags] then: bit 1: [name length][name]; else bit 2: [low level][high level];
// else [card ID][card type].
class CQR9MessageSearchUserAdvanced final : public CQR9Message {
public:
  CQR9MessageSearchUserAdvanced(BYTE flags, const char* name, BYTE lowLevel, BYTE highLevel, LONGLONG cardID,
                                BYTE cardType);

protected:
  void WritePayload(CQR9FrameWriter& writer) const override;

private:
  BYTE m_bFlags;
  std::string m_strName;
  BYTE m_bLowLevel;
  BYTE m_bHighLevel;
  LONGLONG m_llCardID;
  BYTE m_bCardType;
};

// ---------------------------------------------------------------------------------------------
// Parameters, holidays, user groups, time schemes.

// ENVPType: ntUnsignedNumber 0, ntBitflags 1, ntString 2.
constexpr LONG QR9_NVP_STRING = 2;

// [parameter number][value: size bytes]. A string value sends the low byte of each UTF-16
// character, 0 once the string is exhausted; a number goes least significant byte first
// (bytes beyond the fourth are 0). A size above 253 does not fit a frame and is refused.
class CQR9MessageSetNVP final : public CQR9Message {
public:
  CQR9MessageSetNVP(BYTE parameter, LONG type, DWORD size, DWORD value, const char16_t* stringValue);

protected:
  void WritePayload(CQR9FrameWriter& writer) const override;

private:
  BYTE m_bParameter;
  LONG m_lType;
  DWORD m_dwSize;
  DWORD m_dwValue;
  std::u16string m_strValue;
};

// [start: u32][end: u32][description, zero bytes up to 25 when shorter]; at most 30 characters.
class CQR9MessageWriteHoliday final : public CQR9Message {
public:
  static constexpr std::size_t kMinField = 25;
  static constexpr std::size_t kMaxDescription = 30;
  CQR9MessageWriteHoliday(DWORD start, DWORD end, const char* description);

protected:
  void WritePayload(CQR9FrameWriter& writer) const override;

private:
  DWORD m_dwStart;
  DWORD m_dwEnd;
  std::string m_strDescription;
};

// Descriptions of user groups and time schemes: exactly 21 bytes, cut and zero-padded.
constexpr std::size_t QR9_DESCRIPTION_FIELD = 21;

// [0][group ID][flags][time scheme ID][code: u32][description: 21 bytes]
class CQR9MessageCreateUserGroup final : public CQR9Message {
public:
  CQR9MessageCreateUserGroup(BYTE groupID, BYTE flags, BYTE timeSchemeID, DWORD code, const char* description);

protected:
  void WritePayload(CQR9FrameWriter& writer) const override;

private:
  BYTE m_bGroupID;
  BYTE m_bFlags;
  BYTE m_bTimeSchemeID;
  DWORD m_dwCode;
  std::string m_strDescription;
};

// [0][scheme ID][day] then, for days 0-6, six u16 minutes (start1, end1, start2, end2, start3,
// end3); for day 0xFF [code: u32][description: 21 bytes].
class CQR9MessageCreateTimeScheme final : public CQR9Message {
public:
  static constexpr BYTE kDescriptionDay = 0xFF;
  CQR9MessageCreateTimeScheme(BYTE schemeID, BYTE day, WORD start1, WORD end1, WORD start2, WORD end2, WORD start3,
                              WORD end3);
  CQR9MessageCreateTimeScheme(BYTE schemeID, BYTE day, const char* description, DWORD code);

protected:
  void WritePayload(CQR9FrameWriter& writer) const override;

private:
  BYTE m_bSchemeID;
  BYTE m_bDay;
  std::array<WORD, 6> m_minutes{};
  std::string m_strDescription;
  DWORD m_dwCode = 0;
};

// ---------------------------------------------------------------------------------------------
// Short frames.

// [address][0x02][0x0C][checksum]: asks a reader for its software mode and version.
class CQR9MessageReportPresence final : public CQR9Message {
public:
  CQR9MessageReportPresence() : CQR9Message(QR9_FRAME_PRESENCE, QR9_SHORT_FRAME, true) {}

protected:
  void WritePayload(CQR9FrameWriter& writer) const override { writer.Byte(0x0C); }
};

// [address][0x0C][checksum]: fetches the result of a command the reader is working on.
class CQR9MessagePoll final : public CQR9Message {
public:
  CQR9MessagePoll() : CQR9Message(QR9_FRAME_POLL, QR9_SHORT_FRAME, true) {}
};

// [address][0x0D][baud code][character-frame code][time value / 4: u16]. A line setting for
// which the readers have no code makes the frame fail to encode (IsValid tells beforehand).
class CQR9MessageChangeSettings final : public CQR9Message {
public:
  CQR9MessageChangeSettings(LONG baudRate, BYTE dataBits, BYTE parity, BYTE stopBits, DWORD timeValue);
  // S_OK, or E_INVALIDARG when the readers have no code for the speed or the character frame.
  HRESULT IsValid() const;

protected:
  void WritePayload(CQR9FrameWriter& writer) const override;

private:
  LONG m_lBaudRate;
  BYTE m_bDataBits;
  BYTE m_bParity;
  BYTE m_bStopBits;
  DWORD m_dwTimeValue;
};
