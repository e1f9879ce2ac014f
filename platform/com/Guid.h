// GUIDs (IIDs, CLSIDs) and the way interfaces carry their IIDs.
//
// Each interface names its IID with QUARN_COM_INTERFACE_ID(Interface, "xxxxxxxx-xxxx-xxxx-xxxx-
// xxxxxxxxxxxx") next to its declaration, in the interface's own namespace. Code reads it with
// quarn::com::uuid_of<I>() (a constant expression). A missing declaration is a compile error,
// never the IID of a base interface. The standard interfaces also have IID_xxx constants.
#pragma once

#include "platform/base/Types.h"

#include <cstring>
#include <string>

struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using LPGUID = GUID*;
using LPIID = IID*;
using LPCLSID = CLSID*;

inline constexpr GUID GUID_NULL{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr IID IID_NULL = GUID_NULL;
inline constexpr CLSID CLSID_NULL = GUID_NULL;

constexpr bool IsEqualGUID(REFGUID a, REFGUID b)
{
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
    return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i])
      return false;
  return true;
}
constexpr bool IsEqualIID(REFIID a, REFIID b)
{
  return IsEqualGUID(a, b);
}
constexpr bool IsEqualCLSID(REFCLSID a, REFCLSID b)
{
  return IsEqualGUID(a, b);
}
constexpr bool operator==(REFGUID a, REFGUID b)
{
  return IsEqualGUID(a, b);
}

// Strict ordering so GUIDs can key ordered containers.
bool operator<(REFGUID a, REFGUID b);

using OLECHAR = char16_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;

// Writes "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (upper case, 39 characters with the
// terminator). Returns the characters written including the terminator, 0 if cchMax is too small.
int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int cchMax);
// Parses the braced form (case-insensitive). CO_E_CLASSSTRING / CO_E_IIDSTRING when malformed.
HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid);
HRESULT IIDFromString(LPCOLESTR text, LPIID iid);

namespace quarn::com {

// Braced upper-case text of a GUID.
std::u16string GuidToString(REFGUID guid);
// Parses a braced or bare GUID text; false when malformed.
bool GuidFromString(std::u16string_view text, GUID* guid);

namespace detail {
constexpr int HexDigit(char c)
{
  return (c >= '0' && c <= '9')   ? c - '0'
         : (c >= 'a' && c <= 'f') ? c - 'a' + 10
         : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                  : -1;
}
constexpr unsigned long long HexField(const char* s, int n)
{
  unsigned long long v = 0;
  for (int i = 0; i < n; ++i) {
    int d = HexDigit(s[i]);
    if (d < 0)
      throw "malformed GUID text";  // compile-time error when used in a constant expression
    v = v * 16 + static_cast<unsigned>(d);
  }
  return v;
}
}  // namespace detail

// GUID from "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" (no braces) at compile time.
template <std::size_t N>
constexpr GUID MakeGuid(const char (&s)[N])
{
  static_assert(N == 37, "a GUID text has the form xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx");
  if (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-')
    throw "malformed GUID text";
  GUID g{};
  g.Data1 = static_cast<DWORD>(detail::HexField(s, 8));
  g.Data2 = static_cast<WORD>(detail::HexField(s + 9, 4));
  g.Data3 = static_cast<WORD>(detail::HexField(s + 14, 4));
  g.Data4[0] = static_cast<BYTE>(detail::HexField(s + 19, 2));
  g.Data4[1] = static_cast<BYTE>(detail::HexField(s + 21, 2));
  for (int i = 0; i < 6; ++i)
    g.Data4[2 + i] = static_cast<BYTE>(detail::HexField(s + 24 + 2 * i, 2));
  return g;
}

// Tag through which uuid_of<I>() finds the IID declared for I by argument-dependent lookup.
template <class I>
struct IidTag {
};

template <class I>
constexpr IID uuid_of()
{
  return quarn_com_iid_of(IidTag<I>{});
}

}  // namespace quarn::com

// Declares the IID of an interface; use it in the namespace of the interface.
#define QUARN_COM_INTERFACE_ID(Interface, text)                   \
  constexpr IID quarn_com_iid_of(::quarn::com::IidTag<Interface>) \
  {                                                               \
    return ::quarn::com::MakeGuid(text);                          \
  }
