// Plugs the shell's own dialogs into the program's dialog launcher: the account list, the
// About box and the change-password dialog of the account logged on.
#pragma once

namespace quarn::shell {

class AppContext;
class CDialogTable;

void PlugShellDialogs(CDialogTable& table, AppContext& context);

}  // namespace quarn::shell
