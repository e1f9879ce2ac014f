/*
 * Registers two openers with the dialog table, each running its dialog modally and turning the
 * outcome into 1 or 2. Both keep a reference to the context, which must outlive the table's
 * entries.
 */
#include "OptionsPlug.h"

#include "DlgArchiveProgress.h"
#include "OptionsDlg.h"
#include "ScheduledTasks.h"

#include "gui/shell/services/DialogTable.h"

#include <QApplication>

#include <memory>
#include <utility>

void PlugOptionsDialogs(quarn::shell::CDialogTable& table, quarn::shell::AppContext& context)
{
  using quarn::shell::DialogId;
  using quarn::shell::DialogRequest;
  table.Plug(DialogId::Options, [&context](QWidget* owner, const DialogRequest& request) {
    // A page outside 0 to 2 gives 2, the same answer as a cancelled sheet, before any scheduler is
    // created.
    const auto page = request.flags[0];
    if (page < 0 || page > 2)
      return 2;
    std::shared_ptr<quarn::panes::ITaskScheduler> scheduler = quarn::panes::CreateUserTaskScheduler();
    quarn::panes::COptionsDlg sheet(context, std::move(scheduler), request.text, static_cast<int>(page),
                                    owner ? owner : QApplication::activeWindow());
    return sheet.exec() == QDialog::Accepted ? 1 : 2;
  });
  table.Plug(DialogId::ArchiveProgress, [&context](QWidget* owner, const DialogRequest&) {
    quarn::panes::CDlgArchiveProgress dialog(context, nullptr, owner ? owner : QApplication::activeWindow());
    return dialog.exec() == 1 ? 1 : 2;
  });
}
