// HRESULT codes of the component runtime and of automation.
#pragma once

#include "platform/base/Types.h"

using SCODE = LONG;

namespace quarn::com::detail {
// The codes are written as unsigned because they exceed the positive range of a signed 32-bit
// HRESULT. The top bit makes the result negative, which is what FAILED tests: 0x80020003 is a
// failure with facility 2 and code 3.
constexpr HRESULT Hr(std::uint32_t v)
{
  return static_cast<HRESULT>(v);
}
}  // namespace quarn::com::detail

// Automation (dispatch) errors.
inline constexpr HRESULT DISP_E_UNKNOWNINTERFACE = quarn::com::detail::Hr(0x80020001u);
// For a DISPID the object does not have; a name without a DISPID is DISP_E_UNKNOWNNAME.
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = quarn::com::detail::Hr(0x80020003u);
// Also the scode of a VT_ERROR variant that stands for an omitted optional argument, so it can
// turn up as a value and not just as a result.
inline constexpr HRESULT DISP_E_PARAMNOTFOUND = quarn::com::detail::Hr(0x80020004u);
// The value's type does not fit; CComVariant::CopyTo returns it for any variant that is not a
// VT_BSTR.
inline constexpr HRESULT DISP_E_TYPEMISMATCH = quarn::com::detail::Hr(0x80020005u);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = quarn::com::detail::Hr(0x80020006u);
inline constexpr HRESULT DISP_E_NONAMEDARGS = quarn::com::detail::Hr(0x80020007u);
inline constexpr HRESULT DISP_E_BADVARTYPE = quarn::com::detail::Hr(0x80020008u);
// The callee raised an error and describes it in EXCEPINFO. A caller that passes no EXCEPINFO, as
// FireDispatchEvent does, sees just this code.
inline constexpr HRESULT DISP_E_EXCEPTION = quarn::com::detail::Hr(0x80020009u);
// The type could be converted but the value is out of range, unlike DISP_E_TYPEMISMATCH.
inline constexpr HRESULT DISP_E_OVERFLOW = quarn::com::detail::Hr(0x8002000Au);
inline constexpr HRESULT DISP_E_BADINDEX = quarn::com::detail::Hr(0x8002000Bu);
inline constexpr HRESULT DISP_E_UNKNOWNLCID = quarn::com::detail::Hr(0x8002000Cu);
inline constexpr HRESULT DISP_E_ARRAYISLOCKED = quarn::com::detail::Hr(0x8002000Du);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = quarn::com::detail::Hr(0x8002000Eu);
inline constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = quarn::com::detail::Hr(0x8002000Fu);
inline constexpr HRESULT DISP_E_BADCALLEE = quarn::com::detail::Hr(0x80020010u);
inline constexpr HRESULT DISP_E_NOTACOLLECTION = quarn::com::detail::Hr(0x80020011u);
inline constexpr HRESULT DISP_E_DIVBYZERO = quarn::com::detail::Hr(0x80020012u);

// Type library errors.
inline constexpr HRESULT TYPE_E_LIBNOTREGISTERED = quarn::com::detail::Hr(0x8002801Du);
// Shares facility 2 with the DISP_E codes; only the low 16 bits tell the two groups apart.
inline constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = quarn::com::detail::Hr(0x8002802Bu);
inline constexpr HRESULT TYPE_E_CANTLOADLIBRARY = quarn::com::detail::Hr(0x80029C4Au);

// Connection points.
inline constexpr HRESULT CONNECT_E_NOCONNECTION = quarn::com::detail::Hr(0x80040200u);
// Has the same value as SELFREG_E_CLASS below. Codes of facility 4 get their meaning from the
// interface or function that returned them, so the number alone does not identify the error.
inline constexpr HRESULT CONNECT_E_ADVISELIMIT = quarn::com::detail::Hr(0x80040201u);
// Advise also returns this when neither the event interface nor IDispatch can be made callable
// from other threads.
inline constexpr HRESULT CONNECT_E_CANNOTCONNECT = quarn::com::detail::Hr(0x80040202u);
inline constexpr HRESULT CONNECT_E_OVERRIDDEN = quarn::com::detail::Hr(0x80040203u);

// Class objects.
inline constexpr HRESULT CLASS_E_NOAGGREGATION = quarn::com::detail::Hr(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = quarn::com::detail::Hr(0x80040111u);
inline constexpr HRESULT CLASS_E_NOTLICENSED = quarn::com::detail::Hr(0x80040112u);

// Class registration.
inline constexpr HRESULT REGDB_E_READREGDB = quarn::com::detail::Hr(0x80040150u);
inline constexpr HRESULT REGDB_E_WRITEREGDB = quarn::com::detail::Hr(0x80040151u);
inline constexpr HRESULT REGDB_E_KEYMISSING = quarn::com::detail::Hr(0x80040152u);
inline constexpr HRESULT REGDB_E_INVALIDVALUE = quarn::com::detail::Hr(0x80040153u);
// The class is not registered at all, while CLASS_E_CLASSNOTAVAILABLE comes from a module that was
// asked for a class it does not supply.
inline constexpr HRESULT REGDB_E_CLASSNOTREG = quarn::com::detail::Hr(0x80040154u);
inline constexpr HRESULT REGDB_E_IIDNOTREG = quarn::com::detail::Hr(0x80040155u);

// Runtime.
inline constexpr HRESULT CO_E_NOTINITIALIZED = quarn::com::detail::Hr(0x800401F0u);
inline constexpr HRESULT CO_E_ALREADYINITIALIZED = quarn::com::detail::Hr(0x800401F1u);
inline constexpr HRESULT CO_E_CANTDETERMINECLASS = quarn::com::detail::Hr(0x800401F2u);
inline constexpr HRESULT CO_E_CLASSSTRING = quarn::com::detail::Hr(0x800401F3u);
inline constexpr HRESULT CO_E_IIDSTRING = quarn::com::detail::Hr(0x800401F4u);
inline constexpr HRESULT CO_E_APPNOTFOUND = quarn::com::detail::Hr(0x800401F5u);
inline constexpr HRESULT CO_E_DLLNOTFOUND = quarn::com::detail::Hr(0x800401F8u);
inline constexpr HRESULT CO_E_ERRORINDLL = quarn::com::detail::Hr(0x800401F9u);
inline constexpr HRESULT CO_E_OBJNOTREG = quarn::com::detail::Hr(0x800401FBu);
// Facility 0, unlike the CO_E codes above it, which have facility 4; a test by facility would not
// group them together.
inline constexpr HRESULT CO_E_NOT_SUPPORTED = quarn::com::detail::Hr(0x80004021u);
inline constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = quarn::com::detail::Hr(0x80080005u);

// Calls between apartments.
inline constexpr HRESULT RPC_E_SERVERFAULT = quarn::com::detail::Hr(0x80010105u);
// The thread already has the other threading model. A CoInitializeEx that fails this way must not
// be paired with CoUninitialize.
inline constexpr HRESULT RPC_E_CHANGED_MODE = quarn::com::detail::Hr(0x80010106u);
inline constexpr HRESULT RPC_E_DISCONNECTED = quarn::com::detail::Hr(0x80010108u);
inline constexpr HRESULT RPC_E_CANTCALLOUT_ININPUTSYNCCALL = quarn::com::detail::Hr(0x8001010Du);
// An interface pointer was used on a thread outside the apartment it belongs to.
inline constexpr HRESULT RPC_E_WRONG_THREAD = quarn::com::detail::Hr(0x8001010Eu);
inline constexpr HRESULT RPC_E_TIMEOUT = quarn::com::detail::Hr(0x8001011Fu);

// Class registration through a module's entry point.
inline constexpr HRESULT SELFREG_E_CLASS = quarn::com::detail::Hr(0x80040201u);
