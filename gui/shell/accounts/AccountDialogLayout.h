// What the logon and account dialogs share: their layout (icon, form, buttons) and the
// machine's rule for short passwords.
#pragma once

class QDialog;
class QDialogButtonBox;
class QFormLayout;
class QLabel;
class QLayout;
class QPushButton;

namespace quarn::shell {

// Lays the dialog out: its icon (48 x 48, icon iconId of the language module; a label named
// "icon") beside the form, and below them a button box with OK ("ok", the default) and a
// reject button ("cancel" or the name given) wired to accept and reject, their texts those of
// controls 1 and 2 of the dialog's resource. Returns the box for further buttons.
QDialogButtonBox* LayOutAccountDialog(QDialog* dialog, unsigned dialogId, QLayout* form, unsigned iconId,
                                      const char* rejectName = "cancel");

// The note a dialog shows while its password is hashed or checked on a worker
// (CPasswordWork): the last row of the form, named as given, hidden at first; the dialog keeps
// its size when it shows.
QLabel* AddPasswordWorkNote(QDialog* dialog, QFormLayout* form, const char* name, unsigned textId);

// HKLM Software\Tarvelo\Quarn "AllowEmptyPasswords": passwords shorter than 5 characters
// are refused unless it is non-zero.
bool AllowShortPasswords();

}  // namespace quarn::shell
