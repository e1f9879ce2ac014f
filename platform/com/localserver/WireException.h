// The exception of a failed call on the local server's wire.
#pragma once

#include "platform/com/Interfaces.h"
#include "WireWriter.h"

namespace quarn::com::detail {

// Writes whether a call failed with an exception (DISP_E_EXCEPTION with info, or another
// failure with the thread's error info), and then its fields.
void WriteException(WireWriter& w, HRESULT hr, EXCEPINFO& info);
// Frees the exception's texts and empties it.
void ClearExcepInfo(EXCEPINFO& info);

}  // namespace quarn::com::detail
