// The local server's wire format: a message's fields read back, each only when the bytes
// left hold it.
#pragma once

#include "platform/com/OleAuto.h"

#include <cstddef>
#include <cstdint>

namespace quarn::com::detail {

class WireReader {
public:
  WireReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  bool U8(uint8_t* v);
  bool U16(uint16_t* v);
  bool U32(uint32_t* v);
  bool U64(uint64_t* v);
  bool F64(double* v);
  // A BSTR (null when sent as null).
  bool Bstr(BSTR* v);
  size_t Remaining() const { return m_size - m_pos; }
  bool AtEnd() const { return m_pos == m_size; }

private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_pos = 0;
};

}  // namespace quarn::com::detail
