// CAccountPropertiesDlg: adds or edits one logon account. The password fields start empty:
// left empty they keep a stored account's password. With lock-administrator set the
// administrator box cannot be changed (the only administrator keeps the right). A new
// password is hashed on a worker (CPasswordWork): meanwhile the dialog says so, takes no
// second OK, and Cancel waits.
#pragma once

#include <QDialog>

#include <memory>

class CLogonAccount;
class QCheckBox;
class QLineEdit;

namespace quarn::shell {

class AppContext;
class CPasswordWork;

class CAccountPropertiesDlg : public QDialog {
  Q_OBJECT
public:
  CAccountPropertiesDlg(AppContext& context, CLogonAccount& account, bool lockAdministrator, QWidget* parent = nullptr);
  ~CAccountPropertiesDlg() override;

  void accept() override;
  void reject() override;
  // While the new password is hashed.
  bool IsBusy() const;

private:
  void Warn(unsigned textId, QWidget* focus);
  // Stores the account once its password is set (or kept).
  void Store();

  AppContext& m_context;
  CLogonAccount& m_account;
  QLineEdit* m_name;
  QLineEdit* m_password;
  QLineEdit* m_confirm;
  QCheckBox* m_user;
  QCheckBox* m_installer;
  QCheckBox* m_administrator;
  QCheckBox* m_mustChange;
  std::unique_ptr<CPasswordWork> m_work;
};

}  // namespace quarn::shell
