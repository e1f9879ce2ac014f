/*
 * Converts GUIDs to and from text at run time and orders them. The two text-to-ID functions share
 * GuidFromString and differ only in their error code; StringFromGUID2 copies what GuidToString
 * formats.
 */
#include "Guid.h"

#include "ComErrors.h"

#include <cstdio>

bool operator<(REFGUID a, REFGUID b)
{
  // Orders by bytes in memory, not by text: on a little-endian machine 00000100 sorts before
  // 00000001. GUID has no padding, so equal GUIDs compare equal here too.
  return std::memcmp(&a, &b, sizeof(GUID)) < 0;
}

int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int cchMax)
{
  std::u16string text = quarn::com::GuidToString(guid);
  // The text is 38 characters, so cchMax must be at least 39; with 38 nothing is written.
  if (!buffer || cchMax < static_cast<int>(text.size()) + 1)
    return 0;
  std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(OLECHAR));
  return static_cast<int>(text.size()) + 1;
}

HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid)
{
  if (!clsid)
    return E_INVALIDARG;
  // Null text counts as the null CLSID and succeeds.
  if (!text) {
    *clsid = CLSID_NULL;
    return S_OK;
  }
  std::u16string_view t(text);
  // The length test rejects the bare 36-character form that GuidFromString would accept. On
  // failure *clsid keeps its old value.
  if (t.size() != 38 || t.front() != u'{' || !quarn::com::GuidFromString(t, clsid))
    return CO_E_CLASSSTRING;
  return S_OK;
}

HRESULT IIDFromString(LPCOLESTR text, LPIID iid)
{
  if (!iid)
    return E_INVALIDARG;
  if (!text) {
    *iid = IID_NULL;
    return S_OK;
  }
  std::u16string_view t(text);
  if (t.size() != 38 || t.front() != u'{' || !quarn::com::GuidFromString(t, iid))
    return CO_E_IIDSTRING;
  return S_OK;
}

namespace quarn::com {

std::u16string GuidToString(REFGUID g)
{
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return std::u16string(buf, buf + 38);
}

bool GuidFromString(std::u16string_view t, GUID* guid)
{
  // Strips the braces, so the positions below hold for both forms.
  if (t.size() == 38) {
    if (t.front() != u'{' || t.back() != u'}')
      return false;
    t = t.substr(1, 36);
  }
  if (t.size() != 36 || t[8] != u'-' || t[13] != u'-' || t[18] != u'-' || t[23] != u'-')
    return false;
  auto field = [&](std::size_t pos, int n, unsigned long long* out) {
    unsigned long long v = 0;
    for (int i = 0; i < n; ++i) {
      char16_t c = t[pos + static_cast<std::size_t>(i)];
      // Without the range test the cast would turn U+0141 into 0x41, the digit 'A'.
      int d = c < 128 ? detail::HexDigit(static_cast<char>(c)) : -1;
      if (d < 0)
        return false;
      v = v * 16 + static_cast<unsigned>(d);
    }
    *out = v;
    return true;
  };
  // Filled locally, so *guid changes only when the whole text parses.
  GUID g{};
  unsigned long long v;
  if (!field(0, 8, &v))
    return false;
  g.Data1 = static_cast<DWORD>(v);
  if (!field(9, 4, &v))
    return false;
  g.Data2 = static_cast<WORD>(v);
  if (!field(14, 4, &v))
    return false;
  g.Data3 = static_cast<WORD>(v);
  for (int i = 0; i < 2; ++i) {
    if (!field(19 + 2 * static_cast<std::size_t>(i), 2, &v))
      return false;
    g.Data4[i] = static_cast<BYTE>(v);
  }
  for (int i = 0; i < 6; ++i) {
    if (!field(24 + 2 * static_cast<std::size_t>(i), 2, &v))
      return false;
    g.Data4[2 + i] = static_cast<BYTE>(v);
  }
  *guid = g;
  return true;
}

}  // namespace quarn::com
