// Plugs the options dialog and the archive progress dialog into the program's dialog
// launcher.
#pragma once

namespace quarn::shell {
class AppContext;
class CDialogTable;
}  // namespace quarn::shell

// DialogId::Options (flags[0] start page 0 to 2, text the caption; other pages open
// nothing) with the scheduler of the operator's account, and DialogId::ArchiveProgress
// (1 when the archive was written and kept, 2 otherwise) mailing through libcurl.
void PlugOptionsDialogs(quarn::shell::CDialogTable& table, quarn::shell::AppContext& context);
