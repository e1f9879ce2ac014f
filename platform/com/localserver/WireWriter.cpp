/*
 * Splits wider values into halves, low half first, until U8 appends each byte to m_data, so 0x1234
 * becomes 34 12.
 */
#include "WireWriter.h"

#include <cstring>

namespace quarn::com::detail {

void WireWriter::U16(uint16_t v)
{
  U8(static_cast<uint8_t>(v));
  U8(static_cast<uint8_t>(v >> 8));
}
void WireWriter::U32(uint32_t v)
{
  U16(static_cast<uint16_t>(v));
  U16(static_cast<uint16_t>(v >> 16));
}
void WireWriter::U64(uint64_t v)
{
  U32(static_cast<uint32_t>(v));
  U32(static_cast<uint32_t>(v >> 32));
}
void WireWriter::F64(double v)
{
  uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  U64(bits);
}
void WireWriter::Text(const char16_t* s, uint32_t length)
{
  U32(length);
  for (uint32_t i = 0; i < length; ++i)
    U16(static_cast<uint16_t>(s[i]));
}
// The marker stands where Text puts its length, and no characters follow; an empty string has
// length 0 instead.
void WireWriter::Null16()
{
  U32(0xFFFFFFFFu);
}

}  // namespace quarn::com::detail
