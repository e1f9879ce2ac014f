// Automation values: BSTR, VARIANT, SAFEARRAY of bytes and of VARIANT, dates, and their functions.
//
// Conversions between strings, numbers and dates use the invariant (English) forms whatever
// the LCID: "." as decimal separator, dates as "M/D/YYYY h:mm:ss AM/PM" on output and
// M/D/YYYY or YYYY-MM-DD with an optional 12- or 24-hour time on input; reals with up to 15
// (VT_R4: 7) significant digits; booleans as "-1"/"0" on output ("True"/"False" with
// VARIANT_ALPHABOOL) and "True"/"False", "#TRUE#"/"#FALSE#" or a number on input.
#pragma once

#include "ComErrors.h"
#include "Guid.h"

#include <string_view>

struct IUnknown;
struct IDispatch;

// A BSTR points at UTF-16 characters, preceded by a 32-bit byte length and followed by a
// terminator. A null BSTR is distinct from an empty one, but both have length 0.
using BSTR = OLECHAR*;
using LPBSTR = BSTR*;
using LCID = DWORD;
using DISPID = LONG;
using MEMBERID = DISPID;
using VARTYPE = USHORT;
using VARIANT_BOOL = SHORT;
using DATE = double;
using DOUBLE = double;
using FLOAT = float;
using CHAR = char;
using LONG64 = std::int64_t;
using ULONG64 = std::uint64_t;

inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

inline constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
inline constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
inline constexpr LCID LOCALE_INVARIANT = 0x007F;
inline constexpr LCID LCID_ENGLISH_US = 0x0409;

enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_DECIMAL = 14,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_VOID = 24,
  VT_HRESULT = 25,
  VT_PTR = 26,
  VT_SAFEARRAY = 27,
  VT_USERDEFINED = 29,
  VT_LPSTR = 30,
  VT_LPWSTR = 31,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
  VT_RESERVED = 0x8000,
  VT_TYPEMASK = 0x0FFF,
};

struct SAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
};

// One-dimensional arrays of bytes or of VARIANT values.
struct SAFEARRAY {
  USHORT cDims;
  USHORT fFeatures;
  ULONG cbElements;
  ULONG cLocks;
  LPVOID pvData;
  SAFEARRAYBOUND rgsabound[1];
};
using LPSAFEARRAY = SAFEARRAY*;

struct VARIANT;
using VARIANTARG = VARIANT;
using LPVARIANT = VARIANT*;
using LPVARIANTARG = VARIANT*;

struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONG64 llVal;
    LONG lVal;
    BYTE bVal;
    SHORT iVal;
    FLOAT fltVal;
    DOUBLE dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    DATE date;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    SAFEARRAY* parray;
    BYTE* pbVal;
    SHORT* piVal;
    LONG* plVal;
    DOUBLE* pdblVal;
    VARIANT_BOOL* pboolVal;
    SCODE* pscode;
    DATE* pdate;
    BSTR* pbstrVal;
    IUnknown** ppunkVal;
    IDispatch** ppdispVal;
    SAFEARRAY** pparray;
    VARIANT* pvarVal;
    void* byref;
    CHAR cVal;
    USHORT uiVal;
    ULONG ulVal;
    ULONG64 ullVal;
    INT intVal;
    UINT uintVal;
  };
};

struct DISPPARAMS {
  VARIANTARG* rgvarg;  // arguments in reverse order
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
};

struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  void* pvReserved;
  HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
  SCODE scode;
};

// Invoke flags.
inline constexpr WORD DISPATCH_METHOD = 0x1;
inline constexpr WORD DISPATCH_PROPERTYGET = 0x2;
inline constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
inline constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;

// Reserved DISPIDs.
inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID DISPID_VALUE = 0;
inline constexpr DISPID DISPID_PROPERTYPUT = -3;
inline constexpr DISPID DISPID_NEWENUM = -4;
inline constexpr DISPID DISPID_EVALUATE = -5;
inline constexpr DISPID DISPID_CONSTRUCTOR = -6;
inline constexpr DISPID DISPID_DESTRUCTOR = -7;
inline constexpr DISPID DISPID_COLLECT = -8;

// VariantChangeType flags.
inline constexpr USHORT VARIANT_NOVALUEPROP = 0x01;
inline constexpr USHORT VARIANT_ALPHABOOL = 0x02;  // booleans become "True"/"False" (else "-1"/"0")
inline constexpr USHORT VARIANT_NOUSEROVERRIDE = 0x04;
inline constexpr USHORT VARIANT_LOCALBOOL = 0x10;

// VarCmp results.
inline constexpr HRESULT VARCMP_LT = 0;
inline constexpr HRESULT VARCMP_EQ = 1;
inline constexpr HRESULT VARCMP_GT = 2;
inline constexpr HRESULT VARCMP_NULL = 3;
// VarCmp flags.
inline constexpr ULONG NORM_IGNORECASE = 0x1;

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;  // 0 = Sunday
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};
using LPSYSTEMTIME = SYSTEMTIME*;

// Strings.
BSTR SysAllocString(const OLECHAR* text);                  // null text -> null BSTR
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);  // null text -> uninitialised, zeroed characters
BSTR SysAllocStringByteLen(const char* bytes, UINT length);
INT SysReAllocString(BSTR* bstr, const OLECHAR* text);
INT SysReAllocStringLen(BSTR* bstr, const OLECHAR* text, UINT length);
void SysFreeString(BSTR bstr);
UINT SysStringLen(BSTR bstr);
UINT SysStringByteLen(BSTR bstr);

// One-dimensional arrays of bytes (VT_UI1) or of VARIANT values (VT_VARIANT, each element
// starts VT_EMPTY and is cleared when the array is destroyed; copies are deep). Any other
// element type gives nullptr.
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements);
HRESULT SafeArrayDestroy(SAFEARRAY* array);  // DISP_E_ARRAYISLOCKED while accessed
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
HRESULT SafeArrayUnaccessData(SAFEARRAY* array);
HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* upper);
HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* lower);
UINT SafeArrayGetDim(SAFEARRAY* array);
UINT SafeArrayGetElemsize(SAFEARRAY* array);
HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt);
HRESULT SafeArrayCopy(SAFEARRAY* source, SAFEARRAY** copy);
// The element at indices[0] (DISP_E_BADINDEX outside the bounds): a BYTE, or a VARIANT
// (Get fills the caller's uninitialised VARIANT with a copy the caller clears; Put keeps a
// copy of the caller's value).
HRESULT SafeArrayGetElement(SAFEARRAY* array, LONG* indices, void* value);
HRESULT SafeArrayPutElement(SAFEARRAY* array, LONG* indices, void* value);

// Variants.
void VariantInit(VARIANTARG* v);
HRESULT VariantClear(VARIANTARG* v);
// Deep copy (strings, arrays duplicated, interfaces AddRef'ed); clears dest first.
HRESULT VariantCopy(VARIANTARG* dest, const VARIANTARG* source);
// As VariantCopy, but a VT_BYREF source is copied as the value it points at.
HRESULT VariantCopyInd(VARIANT* dest, const VARIANTARG* source);
// dest may equal source. Objects convert through their DISPID_VALUE property unless
// VARIANT_NOVALUEPROP is given. DISP_E_TYPEMISMATCH / DISP_E_OVERFLOW on failure, when
// dest is left unchanged.
HRESULT VariantChangeType(VARIANTARG* dest, const VARIANTARG* source, USHORT flags, VARTYPE vt);
HRESULT VariantChangeTypeEx(VARIANTARG* dest, const VARIANTARG* source, LCID lcid, USHORT flags, VARTYPE vt);
// Compares two values: VARCMP_LT/EQ/GT, VARCMP_NULL when either is VT_NULL, or an error.
// Numbers of any type compare by value; strings alphabetically, case-sensitively unless
// NORM_IGNORECASE (lower case first on a tie: "a" < "A" < "b"); a string against a number,
// and objects, give DISP_E_TYPEMISMATCH.
HRESULT VarCmp(VARIANT* left, VARIANT* right, LCID lcid, ULONG flags);

// Dates: days since 30 December 1899, time as the fraction of the day (of its absolute
// value for dates before then). Return TRUE on success.
INT SystemTimeToVariantTime(const SYSTEMTIME* time, DOUBLE* date);
// The computer's current local time (a leap second reads as second 59).
void GetLocalTime(LPSYSTEMTIME time);
INT VariantTimeToSystemTime(DOUBLE date, SYSTEMTIME* time);

// Shared-memory allocator of the runtime.
void* CoTaskMemAlloc(std::size_t bytes);
void* CoTaskMemRealloc(void* block, std::size_t bytes);
void CoTaskMemFree(void* block);

namespace quarn::com {

// The value of a number held in a variant, on one scale: every integer of 64 bits and every
// double is exact in a long double, so equal values of different types meet (2 as a 2-byte
// integer, as a 4-byte one, as 2.0). A BOOL is -1 or 0, EMPTY 0, a CY its count of 1/10000
// scaled; a NaN stays a NaN. A type that holds no number (or one this runtime does not read,
// VT_DECIMAL) is 0.
long double NumberOf(const VARIANT& v);

// The text of a BSTR by its own length (a NUL within it stays); a null BSTR reads as empty.
inline std::u16string_view BstrView(BSTR bstr)
{
  return bstr ? std::u16string_view(bstr, SysStringLen(bstr)) : std::u16string_view();
}

}  // namespace quarn::com
