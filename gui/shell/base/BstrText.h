// A BSTR as a QString.
#pragma once

#include "platform/com/OleAuto.h"

#include <QString>

namespace quarn::shell {

// The text of a BSTR by its own length (a NUL within it stays); a null BSTR is a null QString.
inline QString FromBstr(BSTR text)
{
  return text ? QString::fromUtf16(text, static_cast<qsizetype>(SysStringLen(text))) : QString();
}

}  // namespace quarn::shell
