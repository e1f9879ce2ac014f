// Answer frames of the readers, as they arrive in the link's 260-byte reply buffer.
//
//   0xFB data answer  [address][0xFB][n][n bytes][checksum]; the n bytes are the command byte
//                     (byte 3), the reader's result byte (byte 4) and the reader's own data
//                     (from byte 5)
//   0xFC              [address][0xFC][4 bytes][checksum]
//   0xFD presence     [address][0xFD][software mode][version high][version low][checksum]
//   any other type    [address][type][checksum]
//
// The checksum is 0xFF XOR every preceding byte, as for requests.
#pragma once

#include "platform/base/Types.h"

#include <cstddef>

constexpr BYTE QR9_ANSWER_DATA = 0xFB;
constexpr BYTE QR9_ANSWER_FC = 0xFC;
constexpr BYTE QR9_ANSWER_PRESENCE = 0xFD;

// Reader result bytes with a meaning of their own.
constexpr BYTE QR9_RESULT_OK = 0x00;
constexpr BYTE QR9_RESULT_BUSY = 0xFF;
constexpr BYTE QR9_RESULT_NOTAUTHORIZED = 0xFE;
constexpr BYTE QR9_RESULT_TIMEOUT = 0xF3;
constexpr BYTE QR9_RESULT_CHECKSUM = 0xF0;

class CQR9Reply {
public:
  static constexpr std::size_t kHeaderLength = 3;
  static constexpr std::size_t kCommandIndex = 3;
  static constexpr std::size_t kResultIndex = 4;
  static constexpr std::size_t kDataIndex = 5;
  static constexpr std::size_t kMaxLength = 3 + 255 + 1;

  // The number of bytes behind the first three, given the answer type and the third byte.
  static std::size_t RestLength(BYTE type, BYTE third);
  // The result a reader's result byte stands for: 0x00 S_OK, 0xFF S_INPROGRESS (0x000402FF),
  // 0xFE E_NOTAUTHORIZED, 0xF3 E_TIMEOUT, any other r 0x80040200 + r.
  static HRESULT ResultFromByte(BYTE result);
  // The result byte of a whole answer frame: byte 4 of a data answer that holds one; 0 for a
  // data answer too short to carry it and for every other answer type. The command byte is
  // not compared with the request's: whether its echo carries the reply bit is not fixed.
  static BYTE ResultByteOf(const BYTE* frame);

  CQR9Reply() = default;
  // Takes a complete answer frame (it is not copied: the bytes must outlive the reply).
  // S_OK for a well-formed frame; E_FAIL when the length does not match the answer type;
  // E_INCORRECTCHECKSUM (0x800402F0) when the checksum is wrong. Only a frame taken with S_OK
  // can be read.
  HRESULT Assign(const BYTE* frame, std::size_t length);

  bool IsValid() const { return m_pFrame != nullptr; }
  std::size_t Length() const { return m_nLength; }
  BYTE Address() const { return m_pFrame[0]; }
  BYTE Type() const { return m_pFrame[1]; }
  bool IsDataAnswer() const { return IsValid() && Type() == QR9_ANSWER_DATA; }
  // The result byte of a data answer; one too short to carry it counts as result 0.
  BYTE ResultByte() const;
  // ResultFromByte of the result byte; S_OK for every frame that is no data answer.
  HRESULT Result() const;

  // Frame bytes by position counted from 0: [0] address, [1] type, [2] n, [3] command byte and
  // [4] result byte of a data answer, [5...] the reader's data. False, and *value untouched, when the frame holds no
  // such byte (the checksum is not readable as data).
  bool GetByte(std::size_t index, BYTE* value) const;
  bool GetU16LE(std::size_t index, WORD* value) const;
  bool GetU32LE(std::size_t index, DWORD* value) const;
  // The reader's data of a data answer (behind the result byte) and their count.
  const BYTE* Data() const;
  std::size_t DataLength() const;

private:
  const BYTE* m_pFrame = nullptr;
  std::size_t m_nLength = 0;
};
