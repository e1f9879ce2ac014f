// CLogonDlg: the operator's logon. The account is looked up as the name is typed; an
// account with both levels chooses its level in the log-on-as box. Four wrong passwords
// (for any mix of names) end the dialog with Cancel. On OK the context's current account
// is a copy of the account with its logon level set; the password typed is not kept. The
// password is checked on a worker (CPasswordWork): meanwhile the dialog shows it is checking
// and takes no second OK, and Exit waits.
#pragma once

#include <QDialog>

#include <memory>

class CLogonAccount;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace quarn::shell {

class AppContext;
class CPasswordWork;

class CLogonDlg : public QDialog {
  Q_OBJECT
public:
  explicit CLogonDlg(AppContext& context, QWidget* parent = nullptr);
  ~CLogonDlg() override;

  void accept() override;
  void reject() override;
  // While the password typed is checked.
  bool IsChecking() const;

private:
  void OnNameChanged();
  void OnChangePassword();
  void Warn(unsigned textId, unsigned icon = 0);
  // What OK does once the password is checked.
  void Checked(bool correct);

  AppContext& m_context;
  std::unique_ptr<CLogonAccount> m_account;
  // The log-on-as index last chosen on this machine; -1 while none is stored.
  int m_rememberedIndex = -1;
  int m_wrongPasswords = 0;
  bool m_busy = false;
  QLineEdit* m_name;
  QLineEdit* m_password;
  QComboBox* m_level;
  QPushButton* m_changePassword;
  QPushButton* m_ok;
  std::unique_ptr<CPasswordWork> m_check;
};

}  // namespace quarn::shell
