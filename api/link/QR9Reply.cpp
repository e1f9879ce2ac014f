/*
 * Checks an answer frame and gives bounds-checked access to its bytes. Assign must accept a frame
 * before the readers return anything from it; they then work on the caller's buffer. The result
 * byte is mapped to an HRESULT separately, so a well-formed frame can still carry a reader's
 * error.
 */
#include "QR9Reply.h"

#include "QR9Message.h"

namespace {
constexpr HRESULT kInProgress = static_cast<HRESULT>(0x000402FFu);
constexpr HRESULT kNotAuthorized = static_cast<HRESULT>(0x800402FEu);
constexpr HRESULT kTimeout = static_cast<HRESULT>(0x800402F3u);
constexpr HRESULT kIncorrectChecksum = static_cast<HRESULT>(0x800402F0u);
}  // namespace

std::size_t CQR9Reply::RestLength(BYTE type, BYTE third)
{
  switch (type) {
  case QR9_ANSWER_DATA:
    // The third byte is n, and the checksum follows the n bytes: n = 2 leaves 3 to read, 6 in the
    // whole frame.
    return static_cast<std::size_t>(third) + 1;
  case QR9_ANSWER_FC:
    return 4;
  case QR9_ANSWER_PRESENCE:
    return 3;
  default:
    // The third byte is already the checksum, so nothing is left to read.
    return 0;
  }
}

HRESULT CQR9Reply::ResultFromByte(BYTE result)
{
  switch (result) {
  case QR9_RESULT_OK:
    return S_OK;
  case QR9_RESULT_BUSY:
    return kInProgress;
  case QR9_RESULT_NOTAUTHORIZED:
    return kNotAuthorized;
  case QR9_RESULT_TIMEOUT:
    return kTimeout;
  default:
    return static_cast<HRESULT>(0x80040200u + result);
  }
}

HRESULT CQR9Reply::Assign(const BYTE* frame, std::size_t length)
{
  // Cleared first, so that a refused frame leaves the reply invalid and not on the previous frame.
  m_pFrame = nullptr;
  m_nLength = 0;
  if (frame == nullptr || length < kHeaderLength)
    return E_FAIL;
  if (kHeaderLength + RestLength(frame[1], frame[2]) != length)
    return E_FAIL;
  // The length was matched to the type above, so the last byte is the checksum.
  if (QR9Checksum(frame, length - 1) != frame[length - 1])
    return kIncorrectChecksum;
  m_pFrame = frame;
  m_nLength = length;
  return S_OK;
}

BYTE CQR9Reply::ResultByteOf(const BYTE* frame)
{
  // With n below 2 there is no result byte, and byte 4 would be the checksum or lie behind the
  // frame.
  if (frame[1] != QR9_ANSWER_DATA || frame[2] < kDataIndex - kCommandIndex)
    return QR9_RESULT_OK;
  return frame[kResultIndex];
}

BYTE CQR9Reply::ResultByte() const
{
  return IsValid() ? ResultByteOf(m_pFrame) : QR9_RESULT_OK;
}

HRESULT CQR9Reply::Result() const
{
  return ResultFromByte(ResultByte());
}

bool CQR9Reply::GetByte(std::size_t index, BYTE* value) const
{
  // The checksum is not a data byte.
  if (!IsValid() || index + 1 >= m_nLength)
    return false;
  *value = m_pFrame[index];
  return true;
}

bool CQR9Reply::GetU16LE(std::size_t index, WORD* value) const
{
  BYTE lo, hi;
  // Both halves are read into locals first, so *value stays untouched when the second is missing.
  if (!GetByte(index, &lo) || !GetByte(index + 1, &hi))
    return false;
  *value = static_cast<WORD>(lo | (hi << 8));
  return true;
}

bool CQR9Reply::GetU32LE(std::size_t index, DWORD* value) const
{
  WORD lo, hi;
  if (!GetU16LE(index, &lo) || !GetU16LE(index + 2, &hi))
    return false;
  *value = static_cast<DWORD>(lo) | (static_cast<DWORD>(hi) << 16);
  return true;
}

const BYTE* CQR9Reply::Data() const
{
  return DataLength() ? m_pFrame + kDataIndex : nullptr;
}

std::size_t CQR9Reply::DataLength() const
{
  constexpr std::size_t header = kDataIndex - kCommandIndex;  // the command and result bytes
  // n = 7 gives 5 data bytes. The comparison keeps the unsigned subtraction from wrapping when n
  // is below 2.
  return IsDataAnswer() && m_pFrame[2] > header ? m_pFrame[2] - header : 0;
}
