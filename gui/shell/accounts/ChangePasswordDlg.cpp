/*
 * Replaces an account's password in two steps that may each run on a worker: the old password is
 * checked, then the new one is hashed and the account saved. Each step ends in a handler that goes
 * on or warns, and a forced change enters at the second step. The caller's account is changed only
 * once the hash is ready, and the dialog closes with Accepted only after the save.
 */
#include "ChangePasswordDlg.h"

#include "AccountDialogLayout.h"
#include "AppContext.h"
#include "DialogText.h"
#include "LogonAccount.h"
#include "MessageBoxService.h"
#include "PasswordWork.h"
#include "ResourceText.h"
#include "TextIds.h"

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
  m_note = AddPasswordWorkNote(this, form, "working", text::kCheckingPassword);
  m_work = std::make_unique<CPasswordWork>(this, m_note);
  LayOutAccountDialog(this, kChangePasswordDialog, form, 250);
  (forced ? m_new : m_old)->setFocus();
}

CChangePasswordDlg::~CChangePasswordDlg() = default;

bool CChangePasswordDlg::IsBusy() const
{
  return m_work->IsRunning();
}

void CChangePasswordDlg::reject()
{
  if (IsBusy())
    return;  // Cancel waits for the password (a moment)
  QDialog::reject();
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
  if (IsBusy())
    return;  // a second OK while a password is checked or hashed
  // Tested first, so that a new password that is too short does not cost one of the tries for the
  // old one.
  if (!AllowShortPasswords() && m_new->text().size() < 5) {
    Warn(text::kPasswordTooShort, m_new, false);
    return;
  }
  if (m_forced) {
    OldPasswordRight();
    return;
  }
  // Set again for each check, as storing leaves another text in the shared note.
  m_note->setText(ResourceString(text::kCheckingPassword));
  const auto checked = [this](bool correct) {
    if (correct) {
      OldPasswordRight();
      return;
    }
    // The count holds the wrong tries before this one: 0 and 1 give the plain warning, 2 the
    // last-try warning, 3 ends the dialog.
    if (m_wrongPasswords >= 3) {
      Warn(text::kWrongOldPasswordEnd, nullptr, false);
      // This is the override, which ignores the call while IsBusy is true, so the work has to be
      // over when the handler runs.
      reject();
      return;
    }
    Warn(m_wrongPasswords < 2 ? text::kWrongOldPassword : text::kWrongOldPasswordLastTry, m_old, true);
    ++m_wrongPasswords;
  };
  const std::u16string old = m_old->text().toStdU16String();
  if (!m_work->Check(m_account, old, checked))
    checked(m_account.CheckPassword(old));
}

void CChangePasswordDlg::OldPasswordRight()
{
  const std::u16string newText = m_new->text().toStdU16String();
  // Compared only after the old password was right, so a wrong one counts as a try even if the new
  // texts differ.
  if (newText != m_confirm->text().toStdU16String()) {
    Warn(text::kNewPasswordsDiffer, m_new, true);
    return;
  }
  // The clear texts leave the dialog now; the account keeps only the hash.
  m_old->clear();
  m_new->clear();
  m_confirm->clear();
  m_note->setText(ResourceString(text::kStoringAccount));
  const auto stored = [this](CLogonAccount& changed, bool hashed) { Stored(changed, hashed); };
  // The false passed here is the must-change flag, so no further change is demanded. If no worker
  // has the job, the hash is made below on a copy.
  if (!m_work->SetPassword(m_account, newText, false, stored)) {
    CLogonAccount changed(m_account);
    stored(changed, changed.SetPassword(newText, false));
  }
}

void CChangePasswordDlg::Stored(CLogonAccount& changed, bool hashed)
{
  if (!hashed) {
    Warn(text::kAccountNotSaved, m_new, false);
    return;
  }
  m_account = changed;
  if (!m_account.Save()) {
    Warn(text::kAccountNotSaved, m_new, false);
    return;
  }
  // The base class's accept, since the override would check the cleared fields again.
  QDialog::accept();
}

}  // namespace quarn::shell
