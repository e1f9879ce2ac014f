// Basic Win32-style types and status codes used throughout Quarn.
// Our own declarations of the concepts the system relies on; values match the
// codes peers and stored settings use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using ULONG = std::uint32_t;
using LONG = std::int32_t;
using SHORT = std::int16_t;
using USHORT = std::uint16_t;
using INT = std::int32_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using BOOL = std::int32_t;
using BOOLEAN = std::uint8_t;
using WCHAR = char16_t;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPSTR = char*;
using LPCSTR = const char*;
using LPVOID = void*;
using LPCVOID = const void*;
using HANDLE = void*;
using HRESULT = std::int32_t;
using DWORD_PTR = std::uintptr_t;
using ULONG_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using LPBYTE = BYTE*;
using LPDWORD = DWORD*;
using PVOID = void*;
using LSTATUS = LONG;

// 100-nanosecond intervals since 1601-01-01 (UTC).
struct FILETIME {
  // Low half of the 64-bit count. Widen the high half to 64 bits before shifting it left by 32,
  // then OR this in.
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

// Wide strings are UTF-16 (wchar_t is 32-bit on Linux, so never used for them).
using wstring16 = std::u16string;
using wstring16_view = std::u16string_view;

#ifndef TRUE
// BOOL is a 32-bit integer, so test for nonzero rather than comparing with TRUE.
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Only the sign bit decides, so S_FALSE (1) counts as success too.
constexpr bool SUCCEEDED(HRESULT hr)
{
  return hr >= 0;
}
constexpr bool FAILED(HRESULT hr)
{
  return hr < 0;
}

// The parts are not masked: sev must be 0 or 1 and code must fit in 16 bits, or they spill into
// each other. MAKE_HRESULT(1, 7, 5) gives 0x80070005, the value of E_ACCESSDENIED.
constexpr HRESULT MAKE_HRESULT(unsigned sev, unsigned fac, unsigned code)
{
  return static_cast<HRESULT>((static_cast<std::uint32_t>(sev) << 31) | (static_cast<std::uint32_t>(fac) << 16) |
                              static_cast<std::uint32_t>(code));
}
constexpr unsigned HRESULT_FACILITY(HRESULT hr)
{
  // The cast to unsigned keeps the sign bit from being copied down by the shift. For 0x80070057
  // this leaves 0x8007, and the mask removes the severity bit to give 7.
  return (static_cast<std::uint32_t>(hr) >> 16) & 0x1FFF;
}
constexpr unsigned HRESULT_CODE(HRESULT hr)
{
  return static_cast<std::uint32_t>(hr) & 0xFFFF;
}

constexpr unsigned FACILITY_ITF = 4;
constexpr unsigned FACILITY_WIN32 = 7;
constexpr unsigned FACILITY_DISPATCH = 2;

constexpr HRESULT HRESULT_FROM_WIN32(DWORD err)
{
  // Zero stays S_OK, and a value with the top bit set is taken as an HRESULT already and passes
  // unchanged. Other codes are wrapped: 2 becomes 0x80070002. Only the low 16 bits of the code are
  // kept.
  return static_cast<HRESULT>(err) <= 0 ? static_cast<HRESULT>(err) : MAKE_HRESULT(1, FACILITY_WIN32, err & 0xFFFF);
}

// Standard HRESULTs.
constexpr HRESULT S_OK = 0;
// Passes SUCCEEDED, so code that must tell it from S_OK has to compare the value itself.
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
// This and the three constants below equal HRESULT_FROM_WIN32 of codes 5, 6, 14 and 87.
constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
constexpr HRESULT E_HANDLE = static_cast<HRESULT>(0x80070006u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);

// Win32 error codes the system uses.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_INVALID_FUNCTION = 1;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_INVALID_DATA = 13;
constexpr DWORD ERROR_OUTOFMEMORY = 14;
constexpr DWORD ERROR_WRITE_FAULT = 29;
constexpr DWORD ERROR_READ_FAULT = 30;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_BAD_NETPATH = 53;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD ERROR_WAIT_TIMEOUT = 258;
constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
constexpr DWORD ERROR_IO_PENDING = 997;
constexpr DWORD ERROR_BADDB = 1009;
constexpr DWORD ERROR_BADKEY = 1010;
constexpr DWORD ERROR_CANTREAD = 1012;
constexpr DWORD ERROR_CANTWRITE = 1013;
constexpr DWORD ERROR_KEY_DELETED = 1018;
constexpr DWORD ERROR_SERVICE_DOES_NOT_EXIST = 1060;
constexpr DWORD ERROR_UNSUPPORTED_TYPE = 1630;
constexpr DWORD ERROR_TIMEOUT = 1460;
constexpr DWORD ERROR_INVALID_DATATYPE = 1804;

// Waits.
constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_ABANDONED_0 = 0x80;
// Same value as ERROR_WAIT_TIMEOUT, but this one is a wait result, not a last-error code.
constexpr DWORD WAIT_TIMEOUT = 258;
// Shares its bits with INFINITE; one is a result and the other a timeout argument.
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

// Not constexpr, because reinterpret_cast is not allowed in a constant expression. It differs from
// null, and DeleteTimerQueueTimer gives the two different meanings.
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));
