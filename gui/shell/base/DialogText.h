// The texts of the program's dialogs that are not numbered texts (captions, labels, check
// boxes): the language module's resource DIALOG/<dialog id> holds them as lines
// "<control id><TAB><text>" (the string table's format), control id 0 for the caption.
#pragma once

#include "platform/base/Types.h"

#include <QString>

// The text of that control of that dialog; a null QString when the module, the dialog or
// the control's text is missing.
QString DialogText(UINT dialogId, UINT controlId);

// The control ids of a dialog's accept and reject buttons: their texts are the dialog's too
// (OK, Cancel, Close, Exit as the dialog names them).
inline constexpr UINT IDOK = 1;
inline constexpr UINT IDCANCEL = 2;
