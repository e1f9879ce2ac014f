// Plugs the users pane into the reader view's pane table and the find dialogs into the
// program's dialog launcher.
#pragma once

namespace quarn::shell {
class AppContext;
class CDialogTable;
class CPaneTable;
}  // namespace quarn::shell

// PaneKind::Users: one pane for all readers or one for the current reader; the folder
// setter passes the folder's filter (-1 every user, a user group or a level).
void PlugUsersPane(quarn::shell::CPaneTable& table, quarn::shell::AppContext& context);

// DialogId::Find (flags[0] start page, flags[1] a SearchCriteria* that receives the
// criteria on OK) and DialogId::FindProgress (flags[0] a const SearchCriteria*).
void PlugFindDialogs(quarn::shell::CDialogTable& table, quarn::shell::AppContext& context);
