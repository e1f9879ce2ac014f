/*
 * Edits one logon account and saves it only after OK has passed the checks. OK tests the fields,
 * puts name and rights into the caller's account, and then either keeps the password or has a new
 * one hashed on a copy. The hash comes back through a handler that copies the result into the
 * account, saves it and closes the dialog. A failure on the way shows a warning and leaves the
 * dialog open.
 */
#include "AccountPropertiesDlg.h"

#include "AppContext.h"
#include "AccountDialogLayout.h"
#include "DialogText.h"
#include "LogonAccount.h"
#include "MessageBoxService.h"
#include "PasswordWork.h"
#include "ResourceText.h"
#include "TextIds.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace quarn::shell {

namespace {

constexpr UINT kAccountPropertiesDialog = 402;  // its texts: DIALOG/402

QCheckBox* Box(QWidget* parent, unsigned controlId, const char* name, bool checked)
{
  auto* box = new QCheckBox(DialogText(kAccountPropertiesDialog, controlId), parent);
  box->setObjectName(QString::fromLatin1(name));
  box->setChecked(checked);
  return box;
}

}  // namespace

CAccountPropertiesDlg::CAccountPropertiesDlg(AppContext& context, CLogonAccount& account, bool lockAdministrator,
                                             QWidget* parent)
  : QDialog(parent), m_context(context), m_account(account)
{
  setObjectName(QStringLiteral("accountPropertiesDlg"));
  setWindowTitle(DialogText(kAccountPropertiesDialog, 0));
  const bool stored = !account.IsNew();
  // A new account starts with the user level ticked, so the level check in accept passes unless
  // the user clears it.
  const DWORD rights = stored ? account.GetRights() : LOGON_RIGHT_USER;
  m_name = new QLineEdit(QString::fromStdU16String(account.GetName()), this);
  m_name->setObjectName(QStringLiteral("name"));
  m_name->setMaxLength(24);
  m_password = new QLineEdit(this);
  m_password->setObjectName(QStringLiteral("password"));
  m_confirm = new QLineEdit(this);
  m_confirm->setObjectName(QStringLiteral("confirm"));
  for (QLineEdit* edit : {m_password, m_confirm}) {
    edit->setEchoMode(QLineEdit::Password);
    edit->setMaxLength(24);
  }
  m_user = Box(this, 1351, "userLevel", rights & LOGON_RIGHT_USER);
  m_installer = Box(this, 1352, "installerLevel", rights & LOGON_RIGHT_INSTALLER);
  m_administrator = Box(this, 1354, "administrator", rights & LOGON_RIGHT_ADMINISTRATOR);
  // A disabled box still reports its tick, so accept writes the administrator right back as it was
  // loaded.
  m_administrator->setEnabled(!lockAdministrator);
  m_mustChange = Box(this, 1357, "mustChangePassword", stored && account.MustChangePassword());
  auto* message = new QLabel(ResourceString(text::kAccountPropertiesNote), this);
  message->setObjectName(QStringLiteral("message"));
  message->setWordWrap(true);

  auto* form = new QFormLayout;
  form->addRow(DialogText(kAccountPropertiesDialog, 1350), m_name);
  form->addRow(DialogText(kAccountPropertiesDialog, 1356), m_password);
  form->addRow(DialogText(kAccountPropertiesDialog, 1358), m_confirm);
  form->addRow(QString(), m_user);
  form->addRow(QString(), m_installer);
  form->addRow(QString(), m_administrator);
  form->addRow(QString(), m_mustChange);
  form->addRow(message);
  m_work = std::make_unique<CPasswordWork>(this, AddPasswordWorkNote(this, form, "storing", text::kStoringAccount));
  LayOutAccountDialog(this, kAccountPropertiesDialog, form, 266);
  setMinimumWidth(400);
}

// Defined here, where CPasswordWork is a complete type: the unique_ptr in the header needs that to
// delete it.
CAccountPropertiesDlg::~CAccountPropertiesDlg() = default;

bool CAccountPropertiesDlg::IsBusy() const
{
  return m_work->IsRunning();
}

void CAccountPropertiesDlg::reject()
{
  if (IsBusy())
    return;  // Cancel waits for the password (a moment)
  QDialog::reject();
}

void CAccountPropertiesDlg::Warn(unsigned textId, QWidget* focus)
{
  ShowResourceMessage(*m_context.messageBox, this, textId, MessageIcon::Warning, MessageButtons::Ok);
  if (focus)
    focus->setFocus();
}

void CAccountPropertiesDlg::accept()
{
  if (IsBusy())
    return;  // a second OK while the password is hashed
  const std::u16string name = m_name->text().toStdU16String();
  const std::u16string password = m_password->text().toStdU16String();
  // Two empty fields keep the password of a stored account only. With text in the confirmation
  // alone this is false, and the checks below refuse the entry.
  const bool keepPassword = !m_account.IsNew() && password.empty() && m_confirm->text().isEmpty();
  if (name.empty()) {
    Warn(text::kEnterAccountName, m_name);
    return;
  }
  // Counts UTF-16 units: 4 are refused, 5 pass. A kept password is not measured, as its text is
  // not known here.
  if (!keepPassword && !AllowShortPasswords() && password.size() < 5) {
    Warn(text::kPasswordTooShort, m_password);
    return;
  }
  if (password != m_confirm->text().toStdU16String()) {
    Warn(text::kPasswordsDiffer, m_password);
    return;
  }
  if (!m_user->isChecked() && !m_installer->isChecked()) {
    Warn(text::kSelectAccountLevel, nullptr);
    return;
  }
  // Cleared only after the checks, so a refused entry can be corrected; the local copy goes on to
  // the hashing.
  m_password->clear();
  m_confirm->clear();
  const DWORD rights = (m_user->isChecked() ? LOGON_RIGHT_USER : 0) |
                       (m_installer->isChecked() ? LOGON_RIGHT_INSTALLER : 0) |
                       (m_administrator->isChecked() ? LOGON_RIGHT_ADMINISTRATOR : 0);
  if (!m_account.SetName(name)) {
    Warn(text::kAccountNotSaved, nullptr);
    return;
  }
  m_account.SetRights(rights);
  if (keepPassword) {
    m_account.SetMustChangePassword(m_mustChange->isChecked());
    Store();
    return;
  }
  // Runs with the copy that was hashed. The account takes it over only on success, so a failed
  // hash leaves the old password in place.
  const auto hashed = [this](CLogonAccount& changed, bool done) {
    if (!done) {
      Warn(text::kAccountNotSaved, nullptr);
      return;
    }
    m_account = changed;
    Store();
  };
  // On false no worker has the job: the password is then hashed right here, on a copy again, and
  // goes through the same handler.
  if (!m_work->SetPassword(m_account, password, m_mustChange->isChecked(), hashed)) {
    CLogonAccount changed(m_account);
    hashed(changed, changed.SetPassword(password, m_mustChange->isChecked()));
  }
}

void CAccountPropertiesDlg::Store()
{
  if (!m_account.Save()) {
    Warn(text::kAccountNotSaved, nullptr);
    return;
  }
  // The base class's accept closes the dialog; the override would start the checks over on the
  // cleared fields.
  QDialog::accept();
}

}  // namespace quarn::shell
