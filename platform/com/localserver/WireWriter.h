// The local server's wire format: a message's fields written little-endian.
#pragma once

#include <cstdint>
#include <vector>

namespace quarn::com::detail {

class WireWriter {
public:
  void U8(uint8_t v) { m_data.push_back(v); }
  void U16(uint16_t v);
  void U32(uint32_t v);
  void U64(uint64_t v);
  void F64(double v);
  void Text(const char16_t* s, uint32_t length);
  void Null16();  // a null string
  const std::vector<uint8_t>& Data() const { return m_data; }
  std::vector<uint8_t>& Data() { return m_data; }

private:
  std::vector<uint8_t> m_data;
};

}  // namespace quarn::com::detail
