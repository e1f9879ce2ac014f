/*
 * Reads little-endian fields from a buffer it does not own, which must outlive the reader. The
 * wider integers are built from U16, so the byte order is settled in one place.
 */
#include "WireReader.h"

#include <cstring>
#include <string>

namespace quarn::com::detail {

bool WireReader::U8(uint8_t* v)
{
  if (m_pos >= m_size)
    return false;
  *v = m_data[m_pos++];
  return true;
}
bool WireReader::U16(uint16_t* v)
{
  if (m_size - m_pos < 2)
    return false;
  *v = static_cast<uint16_t>(m_data[m_pos] | (m_data[m_pos + 1] << 8));
  m_pos += 2;
  return true;
}
bool WireReader::U32(uint32_t* v)
{
  uint16_t lo = 0, hi = 0;
  // All four bytes are checked up front, so a short buffer does not lose its first half to a
  // failed read.
  if (m_size - m_pos < 4 || !U16(&lo) || !U16(&hi))
    return false;
  *v = lo | (static_cast<uint32_t>(hi) << 16);
  return true;
}
bool WireReader::U64(uint64_t* v)
{
  uint32_t lo = 0, hi = 0;
  if (m_size - m_pos < 8 || !U32(&lo) || !U32(&hi))
    return false;
  *v = lo | (static_cast<uint64_t>(hi) << 32);
  return true;
}
bool WireReader::F64(double* v)
{
  uint64_t bits = 0;
  if (!U64(&bits))
    return false;
  std::memcpy(v, &bits, sizeof bits);
  return true;
}
bool WireReader::Bstr(BSTR* v)
{
  *v = nullptr;
  uint32_t length = 0;
  if (!U32(&length))
    return false;
  // This length marks a null string, as distinct from length 0, an empty one.
  if (length == 0xFFFFFFFFu)
    return true;
  // Halving avoids the overflow of doubling a 32-bit length: 0x80000000 * 2 would wrap to 0. With
  // 10 bytes left, 5 units pass and 6 fail, so the U16 calls below cannot run short.
  if (length > Remaining() / 2)
    return false;
  std::u16string text(length, u'\0');
  for (auto& c : text) {
    uint16_t unit = 0;
    U16(&unit);
    c = static_cast<char16_t>(unit);
  }
  *v = SysAllocStringLen(text.data(), length);
  return *v != nullptr;
}

}  // namespace quarn::com::detail
