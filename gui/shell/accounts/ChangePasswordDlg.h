// CChangePasswordDlg: a new password for an account, checked against the old one (unless the
// change is forced at logon). The fourth wrong old password ends the dialog with Cancel.
#pragma once

#include <QDialog>

class CLogonAccount;
class QLineEdit;

namespace quarn::shell {

class AppContext;

class CChangePasswordDlg : public QDialog {
  Q_OBJECT
public:
  CChangePasswordDlg(AppContext& context, CLogonAccount& account, bool forced, QWidget* parent = nullptr);

  void accept() override;

private:
  void Warn(unsigned textId, QLineEdit* focus, bool selectAll);

  AppContext& m_context;
  CLogonAccount& m_account;
  bool m_forced;
  int m_wrongPasswords = 0;
  QLineEdit* m_old;
  QLineEdit* m_new;
  QLineEdit* m_confirm;
};

}  // namespace quarn::shell
