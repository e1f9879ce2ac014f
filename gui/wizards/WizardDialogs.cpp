#include "WizardDialogs.h"

#include "gui/wizards/adduser/AddUserWizard.h"
#include "gui/wizards/config/ConfigWizard.h"
#include "gui/wizards/network/NetworkSettingsWizard.h"
#include "gui/wizards/removeuser/RemoveUserWizard.h"
#include "gui/wizards/transfer/TransferSettingsWizard.h"
#include "gui/wizards/upload/UploadFirmwareWizard.h"
#include "ChangeReaderNameDlg.h"
#include "ClearDatabaseDlg.h"
#include "FileSystemDlg.h"
#include "ReaderConfigurationDlg.h"
#include "ReaderHolidaysDlg.h"
#include "ReaderLogonDlg.h"
#include "ReaderTimeDlg.h"
#include "ResetReaderDlg.h"
#include "SetAddressDlg.h"
#include "SwitchLevelDlg.h"

#include "gui/shell/startup/AppContext.h"
#include "gui/shell/services/DialogTable.h"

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

  // The transfer-settings wizard: flags[0] the transfer flags, flags[1] the start page, text the
  // settings file, object the XML document.
  table.Plug(DialogId::TransferSettingsWizard, [&context](QWidget* owner, const DialogRequest& request) {
    return RunTransferSettingsWizard(context, Owner(owner), static_cast<DWORD>(request.flags[0]),
                                     request.text.toStdU16String(), request.object, static_cast<int>(request.flags[1]));
  });

  // The configuration wizard: flags show simple, run unattended, confirm on cancel.
  table.Plug(DialogId::ConfigurationWizard, [&context](QWidget* owner, const DialogRequest& request) {
    return RunConfigurationWizard(context, Owner(owner), request.flags[0] != 0, request.flags[1] != 0,
                                  request.flags[2] != 0);
  });

  // The network settings wizard: 1 after Finish, 0 after Cancel.
  table.Plug(DialogId::NetworkSettingsWizard, [&context](QWidget* owner, const DialogRequest&) {
    return RunNetworkSettingsWizard(context, Owner(owner));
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
    CDlgClearDatabase dialog(context, request.flags[0] != 0, request.flags[1] != 0, request.flags[2] != 0,
                             Owner(owner));
    return dialog.exec() == CDlgClearDatabase::ClosedItself ? 1 : 2;
  });

  // The reader's file system (the layout is always read from the reader), its identity and
  // its holidays.
  table.Plug(DialogId::FileSystem, [&context](QWidget* owner, const DialogRequest&) {
    CFileSystemDlg dialog(context, Owner(owner));
    return dialog.exec();
  });
  table.Plug(DialogId::ReaderConfiguration, [&context](QWidget* owner, const DialogRequest& request) {
    CComQIPtr<IProximityReader> reader(request.object);
    CReaderConfigurationDlg dialog(context, reader, Owner(owner));
    if (!dialog.IsReady())
      return 2;
    return dialog.exec() == QDialog::Accepted ? 1 : 2;
  });
  table.Plug(DialogId::ReaderHolidays, [&context](QWidget* owner, const DialogRequest&) {
    CReaderHolidaysDlg dialog(context, Owner(owner));
    // Not to be shown: its holidays could not be read (the read has ended already).
    if (!dialog.IsBusy() && !dialog.IsReady())
      return 2;
    return dialog.exec() == QDialog::Accepted ? 1 : 2;
  });
}
