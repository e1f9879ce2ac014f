/*
 * Turns reader commands into byte frames. Encode writes the header into a scratch CQR9FrameWriter,
 * lets the derived message append its fields through WritePayload, then fills in length and
 * checksum and copies the result to the caller. The writer's failure flag is never cleared, so
 * payload code can append without checking and Encode tests the flag afterwards. Two lookup
 * functions translate line settings into the codes a settings frame carries.
 */
#include "QR9Message.h"

#include <algorithm>
#include <cstring>

BYTE QR9Checksum(const BYTE* data, std::size_t length)
{
  // A poll frame for address 1 gives 0xFF ^ 0x01 ^ 0x0C = 0xF2; zero length gives 0xFF.
  BYTE sum = 0xFF;
  for (std::size_t i = 0; i < length; ++i)
    sum ^= data[i];
  return sum;
}

HRESULT QR9BaudCode(LONG baudRate, BYTE* code)
{
  BYTE value;
  switch (baudRate) {
  case 9600:
    value = 0x3A;
    break;
  case 19200:
    value = 0x2A;
    break;
  case 38400:
    value = 0x1A;
    break;
  case 57600:
    value = 0x12;
    break;
  default:
    // Sending some other code and then switching the port would lose every reader.
    return E_INVALIDARG;
  }
  // A null pointer turns the call into a pure validity test, which is how IsValid uses it.
  if (code)
    *code = value;
  return S_OK;
}

HRESULT QR9CharacterFrameCode(BYTE dataBits, BYTE parity, BYTE stopBits, BYTE* code)
{
  constexpr BYTE kOneStopBit = 0, kTwoStopBits = 2;
  BYTE value;
  if (dataBits == 8 && parity == 0 && stopBits == kOneStopBit)
    value = 0x08;
  else if (dataBits == 8 && parity == 0 && stopBits == kTwoStopBits)
    value = 0x0C;
  else if (dataBits == 7 && parity == 0 && stopBits == kOneStopBit)
    value = 0x00;
  else if (dataBits == 7 && parity == 1 && stopBits == kOneStopBit)
    value = 0x20;
  else if (dataBits == 7 && parity == 2 && stopBits == kOneStopBit)
    value = 0x30;
  else
    return E_INVALIDARG;
  if (code)
    *code = value;
  return S_OK;
}

// --- CQR9FrameWriter ---------------------------------------------------------------------------

void CQR9FrameWriter::Byte(BYTE value)
{
  // A full scratch area drops the byte, and the flag then fails the whole frame instead of letting
  // a shortened one out.
  if (m_nLength >= m_data.size()) {
    m_fFailed = true;
    return;
  }
  m_data[m_nLength++] = value;
}

void CQR9FrameWriter::U16LE(WORD value)
{
  Byte(static_cast<BYTE>(value));
  Byte(static_cast<BYTE>(value >> 8));
}

void CQR9FrameWriter::U16BE(WORD value)
{
  Byte(static_cast<BYTE>(value >> 8));
  Byte(static_cast<BYTE>(value));
}

void CQR9FrameWriter::U32LE(DWORD value)
{
  for (int i = 0; i < 4; ++i)
    Byte(static_cast<BYTE>(value >> (8 * i)));
}

void CQR9FrameWriter::Bytes(const BYTE* data, std::size_t count)
{
  for (std::size_t i = 0; i < count; ++i)
    Byte(data[i]);
}

void CQR9FrameWriter::Zeros(std::size_t count)
{
  for (std::size_t i = 0; i < count; ++i)
    Byte(0);
}

void CQR9FrameWriter::CardID(LONGLONG cardID)
{
  // A refused ID still appends its five bytes, which Encode discards because of the flag. ID
  // 0x0102030405 goes out as 05 04 03 02 01.
  if (cardID < 0 || static_cast<ULONGLONG>(cardID) >= QR9_CARD_ID_LIMIT)
    m_fFailed = true;
  for (int i = 0; i < 5; ++i)
    Byte(static_cast<BYTE>(static_cast<ULONGLONG>(cardID) >> (8 * i)));
}

void CQR9FrameWriter::CountedText(const std::string& text, std::size_t maxLength)
{
  // Tested before the length byte goes in. The size survives the cast to BYTE as long as maxLength
  // is at most 255; empty text gives a single 0 byte.
  if (text.size() > maxLength) {
    m_fFailed = true;
    return;
  }
  Byte(static_cast<BYTE>(text.size()));
  Bytes(reinterpret_cast<const BYTE*>(text.data()), text.size());
}

// --- CQR9Message ---------------------------------------------------------------------------------

void CQR9Message::WritePayload(CQR9FrameWriter&) const {}

int CQR9Message::Encode(BYTE* buffer, int size) const
{
  CQR9FrameWriter writer;
  const bool shortFrame = m_dwCode == QR9_SHORT_FRAME;
  writer.Byte(m_bAddress);
  writer.Byte(static_cast<BYTE>(m_dwFrameType));
  if (!shortFrame) {
    writer.Byte(1);  // length, set below
    writer.Byte(static_cast<BYTE>(m_dwCode | (m_fReplyWanted ? QR9_REPLY_BIT : 0)));
  }
  WritePayload(writer);
  if (writer.Failed())
    return -1;
  if (!shortFrame) {
    // Address, frame type and the length byte itself are not counted: a 3-byte payload makes 7
    // bytes so far, so length 4. The scratch area holds more than a length byte can express, hence
    // the check against 0xFF.
    const std::size_t length = writer.Length() - 3;
    if (length > 0xFF)
      return -1;
    writer.Data()[2] = static_cast<BYTE>(length);
  }
  // Has to follow the length patch, because the checksum covers that byte too.
  writer.Byte(QR9Checksum(writer.Data(), writer.Length()));
  // The flag is tested again because the checksum byte can itself overflow the scratch area. A
  // negative size is rejected before the cast, which would turn it into a huge limit.
  if (writer.Failed() || buffer == nullptr || size < 0 || writer.Length() > static_cast<std::size_t>(size))
    return -1;
  std::memcpy(buffer, writer.Data(), writer.Length());
  return static_cast<int>(writer.Length());
}

// --- Fixed-layout payloads ---------------------------------------------------------------------

void CQR9MessageLogon::WritePayload(CQR9FrameWriter& writer) const
{
  // Logoff uses the same command code with 1 in this position.
  writer.Byte(0);
  writer.Byte(m_lLevel == QR9_LOGON_LEVEL_INSTALLER ? 1 : 0);
  writer.U32LE(static_cast<DWORD>(m_lPinCode));
}

void CQR9MessageGetUserGroup::WritePayload(CQR9FrameWriter& writer) const
{
  writer.Byte(m_bMode);
  if (m_bMode & 0x01)
    writer.Byte(m_bGroupID);
}

void CQR9MessageReadMemory::WritePayload(CQR9FrameWriter& writer) const
{
  writer.Byte(m_bCount);
  writer.U16BE(m_wAddress);
}

CQR9MessageWriteMemory::CQR9MessageWriteMemory(BYTE code, BYTE count, WORD address, const BYTE* data)
  : CQR9Message(QR9_FRAME_COMMAND, code, true), m_bCount(count), m_wAddress(address)
{
  // The copy is capped at the block size, but m_bCount keeps the full count so that WritePayload
  // can refuse it. Null data leaves the block zeroed.
  if (data)
    std::copy_n(data, std::min<std::size_t>(count, kBlockSize), m_data.begin());
}

void CQR9MessageWriteMemory::WritePayload(CQR9FrameWriter& writer) const
{
  if (m_bCount > kBlockSize) {
    writer.Refuse();
    return;
  }
  writer.Byte(m_bCount);
  writer.U16BE(m_wAddress);
  // The whole block is sent whatever the count: 3 data bytes still make a 19-byte payload.
  writer.Bytes(m_data.data(), m_data.size());
}

void CQR9MessageSetRFIDInterfaceMode::WritePayload(CQR9FrameWriter& writer) const
{
  writer.Byte(static_cast<BYTE>(m_lType));
  writer.U16BE(m_wMode);
}

CQR9MessageEmulateRPGKeys::CQR9MessageEmulateRPGKeys(BYTE count, const BYTE* keys)
  : CQR9Message(QR9_FRAME_COMMAND, qcEmulateRPGKeys, true), m_bCount(count)
{
  if (keys)
    std::copy_n(keys, std::min<std::size_t>(count, kMaxKeys), m_keys.begin());
}

void CQR9MessageEmulateRPGKeys::WritePayload(CQR9FrameWriter& writer) const
{
  if (m_bCount > kMaxKeys) {
    writer.Refuse();
    return;
  }
  writer.Byte(m_bCount);
  writer.Bytes(m_keys.data(), m_keys.size());
}

void CQR9MessageSetOutputStatus::WritePayload(CQR9FrameWriter& writer) const
{
  writer.Byte(m_bMask);
  // Values follow in bit order without gaps: mask 0x05 sends the mask, the LEDs and the relay, 3
  // bytes in all.
  for (std::size_t bit = 0; bit < m_values.size(); ++bit) {
    if (m_bMask & (1u << bit))
      writer.Byte(m_values[bit]);
  }
}

void CQR9MessageCard::WritePayload(CQR9FrameWriter& writer) const
{
  writer.Byte(0);
  writer.CardID(m_llCardID);
  writer.Byte(m_bType);
}

void CQR9MessageTransmitIDs::WritePayload(CQR9FrameWriter& writer) const
{
  // The qualified call writes the shared card prefix first; an unqualified one would call this
  // override again.
  CQR9MessageCard::WritePayload(writer);
  writer.U16LE(m_wTimes);
}

void CQR9MessageSetValidPeriod::WritePayload(CQR9FrameWriter& writer) const
{
  CQR9MessageCard::WritePayload(writer);
  writer.U32LE(m_dwStart);
  writer.U32LE(m_dwEnd);
}
