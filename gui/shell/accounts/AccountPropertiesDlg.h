// CAccountPropertiesDlg: adds or edits one logon account. The password fields start empty:
// left empty they keep a stored account's password. With lock-administrator set the
// administrator box cannot be changed (the only administrator keeps the right).
#pragma once

#include <QDialog>

class CLogonAccount;
class QCheckBox;
class QLineEdit;

namespace quarn::shell {

class AppContext;

class CAccountPropertiesDlg : public QDialog {
  Q_OBJECT
public:
  CAccountPropertiesDlg(AppContext& context, CLogonAccount& account, bool lockAdministrator,
                        QWidget* parent = nullptr);

  void accept() override;

private:
  void Warn(unsigned textId, QWidget* focus);

  AppContext& m_context;
  CLogonAccount& m_account;
  QLineEdit* m_name;
  QLineEdit* m_password;
  QLineEdit* m_confirm;
  QCheckBox* m_user;
  QCheckBox* m_installer;
  QCheckBox* m_administrator;
  QCheckBox* m_mustChange;
};

}  // namespace quarn::shell
