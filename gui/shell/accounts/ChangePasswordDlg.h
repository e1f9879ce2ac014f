// CChangePasswordDlg: a new password for an account, checked against the old one (unless the
// change is forced at logon). The fourth wrong old password ends the dialog with Cancel. The
// old password is checked and the new one hashed on a worker (CPasswordWork): meanwhile the
// dialog says so, takes no second OK, and Cancel waits.
#pragma once

#include <QDialog>

#include <memory>

class CLogonAccount;
class QLabel;
class QLineEdit;

namespace quarn::shell {

class AppContext;
class CPasswordWork;

class CChangePasswordDlg : public QDialog {
  Q_OBJECT
public:
  CChangePasswordDlg(AppContext& context, CLogonAccount& account, bool forced, QWidget* parent = nullptr);
  ~CChangePasswordDlg() override;

  void accept() override;
  void reject() override;
  // While a password is checked or hashed.
  bool IsBusy() const;

private:
  void Warn(unsigned textId, QLineEdit* focus, bool selectAll);
  // What OK does once the old password is known to be right: the confirmation, then the new
  // password hashed and the account stored.
  void OldPasswordRight();
  void Stored(CLogonAccount& changed, bool hashed);

  AppContext& m_context;
  CLogonAccount& m_account;
  bool m_forced;
  int m_wrongPasswords = 0;
  QLineEdit* m_old;
  QLineEdit* m_new;
  QLineEdit* m_confirm;
  QLabel* m_note;
  std::unique_ptr<CPasswordWork> m_work;
};

}  // namespace quarn::shell
