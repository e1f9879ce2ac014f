/*
 * Puts factory and runner lambdas into the shell's tables, so that a pane or dialog is built only
 * when asked for by its kind or id. The lambdas hold the context by reference, so it must outlive
 * the entries in both tables.
 */
#include "UsersPanePlug.h"

#include "FindDlg.h"
#include "FindProgressDlg.h"
#include "PageUsers.h"

#include "gui/shell/startup/AppContext.h"
#include "gui/shell/services/DialogTable.h"

#include <QApplication>

void PlugUsersPane(quarn::shell::CPaneTable& table, quarn::shell::AppContext& context)
{
  table.Plug(
      quarn::shell::PaneKind::Users,
      [&context](bool allReaders) { return std::make_unique<quarn::panes::CPageUsers>(context, allReaders, -1); },
      [](quarn::shell::CPaneBase& pane, int value) {
        // A pane of another type gives null here and the value is dropped.
        if (auto* users = dynamic_cast<quarn::panes::CPageUsers*>(&pane))
          users->SetUserGroup(value);
      });
}

void PlugFindDialogs(quarn::shell::CDialogTable& table, quarn::shell::AppContext& context)
{
  using quarn::shell::DialogId;
  using quarn::shell::DialogRequest;
  table.Plug(DialogId::Find, [&context](QWidget* owner, const DialogRequest& request) {
    quarn::panes::CFindDlg sheet(context, static_cast<int>(request.flags[0]),
                                 owner ? owner : QApplication::activeWindow());
    const int result = sheet.exec() == QDialog::Accepted ? 1 : 2;
    // The flag carries an address, so the caller's SearchCriteria must stay alive until the dialog
    // closes; after a cancel it is left untouched.
    if (result == 1 && request.flags[1])
      *reinterpret_cast<quarn::panes::SearchCriteria*>(request.flags[1]) = sheet.Criteria();
    return result;
  });
  table.Plug(DialogId::FindProgress, [&context](QWidget* owner, const DialogRequest& request) {
    const auto* criteria = reinterpret_cast<const quarn::panes::SearchCriteria*>(request.flags[0]);
    // -1 is also the table's answer for an id nobody plugged in.
    if (!criteria)
      return -1;
    quarn::panes::CFindProgressDlg dialog(context, *criteria, owner ? owner : QApplication::activeWindow());
    const int result = dialog.exec();
    return result == 1 ? 1 : 2;
  });
}
