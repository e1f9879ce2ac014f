#include "ShellDialogs.h"

#include "AboutDlg.h"
#include "AppContext.h"
#include "ChangePasswordDlg.h"
#include "DialogTable.h"
#include "LogonAccount.h"
#include "LogonAccountsDlg.h"

#include <QApplication>

namespace quarn::shell {

namespace {

QWidget* Owner(QWidget* owner)
{
  return owner ? owner : QApplication::activeWindow();
}

}  // namespace

void PlugShellDialogs(CDialogTable& table, AppContext& context)
{
  // The account list ends with Close (1) or Cancel (2).
  table.Plug(DialogId::AccountList, [&context](QWidget* owner, const DialogRequest&) {
    CLogonAccountsDlg dialog(context, Owner(owner));
    return dialog.exec() == QDialog::Accepted ? 1 : 2;
  });
  table.Plug(DialogId::About, [&context](QWidget* owner, const DialogRequest&) {
    CAboutDlg dialog(context, Owner(owner));
    return dialog.exec() == QDialog::Accepted ? 1 : 2;
  });
  // Without an account logged on there is no password to change.
  table.Plug(DialogId::ChangePassword, [&context](QWidget* owner, const DialogRequest&) {
    if (!context.currentAccount)
      return 2;
    CChangePasswordDlg dialog(context, *context.currentAccount, false, Owner(owner));
    return dialog.exec() == QDialog::Accepted ? 1 : 2;
  });
}

}  // namespace quarn::shell
