#include "ChangePasswordDlg.h"

#include "AccountDialogLayout.h"
#include "AppContext.h"
#include "DialogText.h"
#include "LogonAccount.h"
#include "MessageBoxService.h"
#include "ResourceText.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

namespace quarn::shell {

namespace {

QLineEdit* PasswordEdit(QWidget* parent, const char* name)
{
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::fromLatin1(name));
  edit->setEchoMode(QLineEdit::Password);
  edit->setMaxLength(24);
  return edit;
}

}  // namespace

constexpr UINT kChangePasswordDialog = 449;  // its texts: DIALOG/449

CChangePasswordDlg::CChangePasswordDlg(AppContext& context, CLogonAccount& account, bool forced, QWidget* parent)
    : QDialog(parent), m_context(context), m_account(account), m_forced(forced)
{
  setObjectName(QStringLiteral("changePasswordDlg"));
  setWindowTitle(DialogText(kChangePasswordDialog, 0));
  m_old = PasswordEdit(this, "oldPassword");
  m_new = PasswordEdit(this, "newPassword");
  m_confirm = PasswordEdit(this, "confirmPassword");
  m_old->setEnabled(!forced);

  auto* form = new QFormLayout;
  form->addRow(DialogText(kChangePasswordDialog, 2652), m_old);
  form->addRow(DialogText(kChangePasswordDialog, 2650), m_new);
  form->addRow(DialogText(kChangePasswordDialog, 2651), m_confirm);
  LayOutAccountDialog(this, kChangePasswordDialog, form, 250);
  (forced ? m_new : m_old)->setFocus();
}

void CChangePasswordDlg::Warn(unsigned textId, QLineEdit* focus, bool selectAll)
{
  ShowResourceMessage(*m_context.messageBox, this, textId, MessageIcon::Warning, MessageButtons::Ok);
  if (focus) {
    if (selectAll)
      focus->selectAll();
    focus->setFocus();
  }
}

void CChangePasswordDlg::accept()
{
  const std::u16string oldText = m_old->text().toStdU16String();
  const std::u16string newText = m_new->text().toStdU16String();
  const std::u16string confirmText = m_confirm->text().toStdU16String();
  if (!AllowShortPasswords() && newText.size() < 5) {
    Warn(8011, m_new, false);
    return;
  }
  if (!m_forced && !m_account.CheckPassword(oldText)) {
    if (m_wrongPasswords >= 3) {
      Warn(8573, nullptr, false);
      reject();
      return;
    }
    Warn(m_wrongPasswords < 2 ? 8571 : 8572, m_old, true);
    ++m_wrongPasswords;
    return;
  }
  if (newText != confirmText) {
    Warn(8570, m_new, true);
    return;
  }
  // The clear texts leave the dialog now; the account keeps only the hash.
  m_old->clear();
  m_new->clear();
  m_confirm->clear();
  if (!m_account.SetPassword(newText, false) || !m_account.Save()) {
    Warn(8005, m_new, false);
    return;
  }
  QDialog::accept();
}

}  // namespace quarn::shell
