/*
 * Turns error codes into fixed English texts, independent of the system's language. There are two
 * tables, one for Win32 codes and one for plain HRESULTs, each searched from the top. GetErrorText
 * tries the HRESULT table first and then, for a failure that wraps a Win32 code, the Win32 table;
 * a code found in neither is named in a generic text, so the result is never empty.
 */
#include "ErrorText.h"

#include "Format.h"

namespace quarn::platform {
namespace {

struct Entry {
  DWORD code;
  const char16_t* text;
};

// The first match wins, so a code should stand here once; the order is otherwise free.
constexpr Entry kWin32[] = {
    {ERROR_SUCCESS, u"The operation completed successfully."},
    {ERROR_INVALID_FUNCTION, u"Incorrect function."},
    {ERROR_FILE_NOT_FOUND, u"The system cannot find the file specified."},
    {ERROR_PATH_NOT_FOUND, u"The system cannot find the path specified."},
    {ERROR_ACCESS_DENIED, u"Access is denied."},
    {ERROR_INVALID_HANDLE, u"The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, u"Not enough memory resources are available to process this command."},
    {ERROR_INVALID_DATA, u"The data is invalid."},
    {ERROR_OUTOFMEMORY, u"Not enough memory resources are available to complete this operation."},
    {ERROR_WRITE_FAULT, u"The system cannot write to the specified device."},
    {ERROR_READ_FAULT, u"The system cannot read from the specified device."},
    {ERROR_GEN_FAILURE, u"A device attached to the system is not functioning."},
    {ERROR_SHARING_VIOLATION, u"The process cannot access the file because it is being used by another process."},
    {ERROR_NOT_SUPPORTED, u"The request is not supported."},
    {ERROR_BAD_NETPATH, u"The network path was not found."},
    {ERROR_FILE_EXISTS, u"The file exists."},
    {ERROR_INVALID_PARAMETER, u"The parameter is incorrect."},
    {ERROR_INSUFFICIENT_BUFFER, u"The data area passed to a system call is too small."},
    {ERROR_ALREADY_EXISTS, u"Cannot create a file when that file already exists."},
    {ERROR_MORE_DATA, u"More data is available."},
    {ERROR_WAIT_TIMEOUT, u"The wait operation timed out."},
    {ERROR_NO_MORE_ITEMS, u"No more data is available."},
    {ERROR_IO_PENDING, u"Overlapped I/O operation is in progress."},
    {ERROR_BADDB, u"The configuration registry database is corrupt."},
    {ERROR_BADKEY, u"The configuration registry key is invalid."},
    {ERROR_CANTREAD, u"The configuration registry key could not be read."},
    {ERROR_CANTWRITE, u"The configuration registry key could not be written."},
    {ERROR_KEY_DELETED, u"Illegal operation attempted on a registry key that has been marked for deletion."},
    {ERROR_SERVICE_DOES_NOT_EXIST, u"The specified service does not exist as an installed service."},
    {ERROR_TIMEOUT, u"This operation returned because the timeout period expired."},
    {ERROR_UNSUPPORTED_TYPE, u"Data of this type is not supported."},
    {ERROR_INVALID_DATATYPE, u"The specified datatype is invalid."},
};

struct HrEntry {
  HRESULT hr;
  const char16_t* text;
};

// Kept apart from the Win32 table because the numbers overlap: 1 is S_FALSE here but
// ERROR_INVALID_FUNCTION there.
constexpr HrEntry kHresults[] = {
    {S_OK, u"The operation completed successfully."},
    {S_FALSE, u"The operation completed with a negative or empty result."},
    {E_UNEXPECTED, u"Catastrophic failure"},
    {E_NOTIMPL, u"Not implemented"},
    {E_NOINTERFACE, u"No such interface supported"},
    {E_POINTER, u"Invalid pointer"},
    {E_ABORT, u"Operation aborted"},
    {E_FAIL, u"Unspecified error"},
};

}  // namespace

// Expects a bare Win32 code. An unlisted one is named in decimal: 1234 gives "Unknown error 1234."
std::u16string GetWin32ErrorText(DWORD error)
{
  for (const Entry& e : kWin32)
    if (e.code == error)
      return e.text;
  std::u16string text;
  FormatW(text, u"Unknown error %lu.", error);
  return text;
}

// Expects an HRESULT. A bare Win32 code such as 5 has no Win32 facility and ends as "Unknown error
// 0x00000005."
std::u16string GetErrorText(HRESULT hr)
{
  for (const HrEntry& e : kHresults)
    if (e.hr == hr)
      return e.text;
  // Only failures are unwrapped: 0x80070005 has the Win32 facility and code 5, which gives "Access
  // is denied."
  if (HRESULT_FACILITY(hr) == FACILITY_WIN32 && FAILED(hr)) {
    DWORD code = HRESULT_CODE(hr);
    for (const Entry& e : kWin32)
      if (e.code == code)
        return e.text;
  }
  std::u16string text;
  // Names the whole HRESULT, not the code inside it, so an unlisted 0x800704D2 appears with its
  // facility and can be looked up as it is.
  FormatW(text, u"Unknown error 0x%08lX.", static_cast<DWORD>(hr));
  return text;
}

}  // namespace quarn::platform
