// The standard texts of the HRESULTs and Win32 error codes the system uses, from a table
// of our own. Unknown codes get a generic text that names the code.
#pragma once

#include "Types.h"

#include <string>

namespace quarn::platform {

// HRESULT_FROM_WIN32 codes are looked up as their Win32 code.
std::u16string GetErrorText(HRESULT hr);
std::u16string GetWin32ErrorText(DWORD error);

}  // namespace quarn::platform
