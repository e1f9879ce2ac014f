// Plugs the wizards and dialogs of this layer into the program's dialog launcher.
#pragma once

namespace quarn::shell {
class AppContext;
class CDialogTable;
}  // namespace quarn::shell

// The reader logon dialog (its reader: the request's record) and the reader name dialog
// (the request's record, or the current reader), the add-user and remove-user wizards and the
// configuration wizard (1 Finish, 2 cancelled), the network settings wizard (1 Finish, 0
// Cancel), run modally with the context's state.
void PlugWizardDialogs(quarn::shell::CDialogTable& table, quarn::shell::AppContext& context);
