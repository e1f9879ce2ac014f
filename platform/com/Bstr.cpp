// BSTR: [UINT32 byte length][characters][terminator], the BSTR points at the characters.
#include "OleAuto.h"

#include <cstdlib>
#include <cstring>

namespace {

// The largest accepted byte count leaves room for the prefix and terminator: 0x7FFFFFF0 + 4 + 2 +
// 1 stays below 2^31, so the size passed to malloc cannot wrap.
constexpr UINT kMaxBytes = 0x7FFFFFF0u;

BSTR AllocBytes(const void* data, UINT bytes)
{
  if (bytes > kMaxBytes)
    return nullptr;
  // Three bytes beyond the prefix and data: with 3 data bytes the block is 4 + 3 + 2 + 1 = 10
  // bytes.
  auto* block = static_cast<unsigned char*>(std::malloc(sizeof(std::uint32_t) + bytes + sizeof(OLECHAR) + 1));
  if (!block)
    return nullptr;
  std::uint32_t length = bytes;
  std::memcpy(block, &length, sizeof length);
  unsigned char* chars = block + sizeof(std::uint32_t);
  if (data)
    std::memcpy(chars, data, bytes);
  else
    std::memset(chars, 0, bytes);
  // Terminator (also after an odd byte length).
  chars[bytes] = 0;
  // After 3 data bytes, index 3 completes the second character and indices 4 and 5 form a whole
  // zero character.
  chars[bytes + 1] = 0;
  chars[bytes + 2] = 0;
  return reinterpret_cast<BSTR>(chars);
}

// Gives back the address malloc returned, so s must be a non-null BSTR made by AllocBytes.
unsigned char* Block(BSTR s)
{
  return reinterpret_cast<unsigned char*>(s) - sizeof(std::uint32_t);
}

std::size_t Length(const OLECHAR* s)
{
  std::size_t n = 0;
  while (s[n])
    ++n;
  return n;
}

}  // namespace

BSTR SysAllocString(const OLECHAR* text)
{
  if (!text)
    return nullptr;
  std::size_t n = Length(text);
  // Checked before the cast to UINT, which could otherwise cut a huge length down to a small one.
  if (n > kMaxBytes / sizeof(OLECHAR))
    return nullptr;
  return AllocBytes(text, static_cast<UINT>(n * sizeof(OLECHAR)));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length)
{
  // Tested by division because the product could wrap: 0x80000000 characters times 2 would become
  // 0 bytes.
  if (length > kMaxBytes / sizeof(OLECHAR))
    return nullptr;
  return AllocBytes(text, length * static_cast<UINT>(sizeof(OLECHAR)));
}

BSTR SysAllocStringByteLen(const char* bytes, UINT length)
{
  return AllocBytes(bytes, length);
}

INT SysReAllocStringLen(BSTR* bstr, const OLECHAR* text, UINT length)
{
  if (!bstr)
    return FALSE;
  // text may point into *bstr: allocate the new string before freeing the old one.
  BSTR s = SysAllocStringLen(text, length);
  // On failure the caller's old string is still in place and still owned by the caller.
  if (!s)
    return FALSE;
  SysFreeString(*bstr);
  *bstr = s;
  return TRUE;
}

INT SysReAllocString(BSTR* bstr, const OLECHAR* text)
{
  if (!bstr)
    return FALSE;
  // Null text is a successful reset to a null BSTR, not an error.
  if (!text) {
    SysFreeString(*bstr);
    *bstr = nullptr;
    return TRUE;
  }
  std::size_t n = Length(text);
  if (n > kMaxBytes / sizeof(OLECHAR))
    return FALSE;
  return SysReAllocStringLen(bstr, text, static_cast<UINT>(n));
}

void SysFreeString(BSTR bstr)
{
  if (bstr)
    std::free(Block(bstr));
}

UINT SysStringByteLen(BSTR bstr)
{
  if (!bstr)
    return 0;
  std::uint32_t length;
  // The length comes from the prefix, so zero characters inside the string count too.
  std::memcpy(&length, Block(bstr), sizeof length);
  return length;
}

UINT SysStringLen(BSTR bstr)
{
  // Rounds down: 5 bytes are 2 characters.
  return SysStringByteLen(bstr) / static_cast<UINT>(sizeof(OLECHAR));
}

void* CoTaskMemAlloc(std::size_t bytes)
{
  // Zero bytes still ask for one, so a null result means only that memory ran out.
  return std::malloc(bytes ? bytes : 1);
}

void* CoTaskMemRealloc(void* block, std::size_t bytes)
{
  return std::realloc(block, bytes ? bytes : 1);
}

void CoTaskMemFree(void* block)
{
  std::free(block);
}
