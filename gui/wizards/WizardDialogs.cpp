#include "WizardDialogs.h"

#include "AddUserWizard.h"
#include "ChangeReaderNameDlg.h"
#include "ClearDatabaseDlg.h"
#include "ConfigWizard.h"
#include "ReaderLogonDlg.h"
#include "ReaderTimeDlg.h"
#include "RemoveUserWizard.h"
#include "ResetReaderDlg.h"
#include "SetAddressDlg.h"
#include "SwitchLevelDlg.h"
#include "UploadFirmwareWizard.h"

#include "gui/shell/AppContext.h"
#include "gui/shell/DialogTable.h"

#include <QApplication>

namespace {

QWidget* Owner(QWidget* owner)
{
  return owner ? owner : QApplication::activeWindow();
}

}  // namespace

void PlugWizardDialogs(quarn::shell::CDialogTable& table, quarn::shell::AppContext& context)
{
  using quarn::shell::DialogId;
  using quarn::shell::DialogRequest;
  table.Plug(DialogId::ReaderLogon, [&context](QWidget* owner, const DialogRequest& request) {
    if (!request.reader)
      return -1;
    CReaderLogonDlg dialog(context, *request.reader, Owner(owner));
    return dialog.exec() == QDialog::Accepted ? 1 : 2;
  });
  table.Plug(DialogId::ChangeReaderName, [&context](QWidget* owner, const DialogRequest& request) {
    CChangeReaderNameDlg dialog(context, request.reader, Owner(owner));
    return dialog.exec() == QDialog::Accepted ? 1 : 2;
  });

  // The user wizards: the holder to edit (or none) and the edit flag; the holders to remove
  // and the all-readers flag.
  table.Plug(DialogId::AddUserWizard, [&context](QWidget* owner, const DialogRequest& request) {
    return RunAddUserWizard(context, Owner(owner), request.user, request.flags[0] != 0);
  });
  table.Plug(DialogId::RemoveUserWizard, [&context](QWidget* owner, const DialogRequest& request) {
    return RunRemoveUserWizard(context, Owner(owner), request.user, request.flags[0] != 0);
  });

  // The configuration wizard: flags show simple, run unattended, confirm on cancel.
  table.Plug(DialogId::ConfigurationWizard, [&context](QWidget* owner, const DialogRequest& request) {
    return RunConfigurationWizard(context, Owner(owner), request.flags[0] != 0, request.flags[1] != 0,
                                  request.flags[2] != 0);
  });

  // The firmware upload wizard: no arguments.
  table.Plug(DialogId::UploadFirmwareWizard, [&context](QWidget* owner, const DialogRequest&) {
    return RunUploadFirmwareWizard(context, Owner(owner));
  });

  // Reader operations and the clear-database dialog.
  table.Plug(DialogId::ResetReader, [&context](QWidget* owner, const DialogRequest& request) {
    CResetReaderDlg dialog(context, request.flags[0] != 0, request.flags[1] != 0, Owner(owner));
    return dialog.exec() == QDialog::Accepted ? 1 : 2;
  });
  table.Plug(DialogId::SwitchLevel, [&context](QWidget* owner, const DialogRequest&) {
    CSwitchLevelDlg dialog(context, Owner(owner));
    return dialog.exec() == QDialog::Accepted ? 1 : 2;
  });
  table.Plug(DialogId::SetAddress, [&context](QWidget* owner, const DialogRequest& request) {
    CSetAddressDlg dialog(context, request.reader, Owner(owner));
    return dialog.exec() == QDialog::Accepted ? 1 : 2;
  });
  table.Plug(DialogId::ReaderTime, [&context](QWidget* owner, const DialogRequest&) {
    CReaderTimeDlg dialog(context, Owner(owner));
    return dialog.exec() == QDialog::Accepted ? 1 : 2;
  });
  table.Plug(DialogId::ClearDatabase, [&context](QWidget* owner, const DialogRequest& request) {
    CDlgClearDatabase dialog(context, request.flags[0] != 0, request.flags[1] != 0, request.flags[2] != 0, Owner(owner));
    return dialog.exec() == CDlgClearDatabase::ClosedItself ? 1 : 2;
  });
}
