/*
 * Looks up a logon account while its name is typed, checks the password and makes a copy of the
 * account the context's current one. A change of the name runs OnNameChanged, which loads
 * m_account, sets the level box and switches OK. accept() needs that m_account and hands the
 * password to the worker, whose answer arrives in Checked(). Checked() counts failures, enforces a
 * pending password change, then publishes the account and stores the name and level index for the
 * next logon.
 */
#include "LogonDlg.h"

#include "AccountDialogLayout.h"
#include "AppContext.h"
#include "ChangePasswordDlg.h"
#include "DialogText.h"
#include "LogonAccount.h"
#include "MessageBoxService.h"
#include "PasswordWork.h"
#include "ResourceText.h"
#include "TextIds.h"

#include "gui/controls/SettingsKeys.h"

#include "platform/registry/Registry.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>

namespace quarn::shell {

namespace {

// The two rights that allow a logon; other bits of GetRights() are masked out before levels are
// compared.
constexpr DWORD kLevels = LOGON_RIGHT_USER | LOGON_RIGHT_INSTALLER;
constexpr UINT kLogonDialog = 407;  // its texts: DIALOG/407 (the caption is text 8200)

}  // namespace

CLogonDlg::CLogonDlg(AppContext& context, QWidget* parent) : QDialog(parent), m_context(context)
{
  setObjectName(QStringLiteral("logonDlg"));
  setWindowTitle(ResourceString(text::kLogonTitle, context.oem ? context.oem->ProductName : std::u16string()));
  m_name = new QLineEdit(this);
  m_name->setObjectName(QStringLiteral("accountName"));
  m_name->setMaxLength(24);
  m_password = new QLineEdit(this);
  m_password->setObjectName(QStringLiteral("password"));
  m_password->setEchoMode(QLineEdit::Password);
  m_password->setMaxLength(24);
  m_level = new QComboBox(this);
  m_level->setObjectName(QStringLiteral("logOnAs"));
  // The order of the two items matters: the code works with the index, 0 for user and 1 for
  // installer, and that index is also what the registry keeps.
  m_level->addItem(ResourceString(text::kUserLevel), 1);
  m_level->addItem(ResourceString(text::kInstallerLevel), 2);
  m_level->setCurrentIndex(0);
  m_level->setEnabled(false);

  auto* form = new QFormLayout;
  form->addRow(DialogText(kLogonDialog, 2601), m_name);
  form->addRow(DialogText(kLogonDialog, 2600), m_password);
  form->addRow(DialogText(kLogonDialog, 2602), m_level);
  QLabel* checking = AddPasswordWorkNote(this, form, "checking", text::kCheckingPassword);
  m_check = std::make_unique<CPasswordWork>(this, checking);
  QDialogButtonBox* buttons = LayOutAccountDialog(this, kLogonDialog, form, 255, "exit");
  // Must be found before the stored name is filled in below, because that runs OnNameChanged,
  // which switches this button.
  m_ok = findChild<QPushButton*>(QStringLiteral("ok"));
  m_changePassword = buttons->addButton(DialogText(kLogonDialog, 2603), QDialogButtonBox::ActionRole);
  m_changePassword->setObjectName(QStringLiteral("changePassword"));
  m_changePassword->setEnabled(false);
  // Keeps Enter in a field from pressing this button instead of OK.
  m_changePassword->setAutoDefault(false);
  connect(m_changePassword, &QPushButton::clicked, this, &CLogonDlg::OnChangePassword);
  connect(m_name, &QLineEdit::textChanged, this, &CLogonDlg::OnNameChanged);

  setMinimumWidth(360);

  // The last operator and level of this user (the level first, so the name's lookup
  // selects it for an account with both levels; an account with one level always shows
  // that level, whatever was chosen last).
  CRegistry key;
  if (key.Open(HKEY_CURRENT_USER, quarn::settings::kSettingsKey) == ERROR_SUCCESS) {
    DWORD index = 0;
    // An index other than 0 or 1 is ignored, so m_rememberedIndex stays -1 and the box falls back
    // to the user level.
    if (key.QueryDWORD(u"LastCurrentAccountLevel", index) == ERROR_SUCCESS && index <= 1)
      m_rememberedIndex = static_cast<int>(index);
    m_level->setCurrentIndex(std::max(m_rememberedIndex, 0));
    // Room for the 24 characters the name field accepts and the terminator.
    char16_t name[25] = {};
    if (key.QueryString(u"LastLogonName", name, 25) == ERROR_SUCCESS)
      m_name->setText(QString::fromStdU16String(name));
  }
  (m_name->text().isEmpty() ? m_name : m_password)->setFocus();
}

CLogonDlg::~CLogonDlg() = default;

// Shows one message with an OK button; a nonzero icon selects the information icon. m_busy is set
// meanwhile, so a name change arriving while the message is open does no lookup.
void CLogonDlg::Warn(unsigned textId, unsigned icon)
{
  m_busy = true;
  ShowResourceMessage(*m_context.messageBox, this, textId, icon ? MessageIcon::Information : MessageIcon::Warning,
                      MessageButtons::Ok);
  m_busy = false;
}

void CLogonDlg::OnNameChanged()
{
  m_level->setEnabled(false);
  const std::u16string name = m_name->text().toStdU16String();
  if (m_busy || name.empty())
    return;
  // Loaded into a local object first, so m_account is replaced only by an account that was read
  // and has a level to log on at.
  auto account = std::make_unique<CLogonAccount>();
  if (!account->Load(name) || !(account->GetRights() & kLevels)) {
    // No such account, or one whose record cannot be read: it never logs on.
    m_account.reset();
    m_changePassword->setEnabled(false);
    m_ok->setEnabled(false);
    return;
  }
  m_account = std::move(account);
  const DWORD levels = m_account->GetRights() & kLevels;
  if (levels == kLevels) {
    // The level chosen last; before any choice was stored, the user level: the least
    // rights unless the operator asks for more.
    m_level->setEnabled(true);
    m_level->setCurrentIndex(m_rememberedIndex >= 0 ? m_rememberedIndex : 0);
  } else {
    m_level->setCurrentIndex(levels == LOGON_RIGHT_USER ? 0 : 1);
  }
  m_changePassword->setEnabled(true);
  m_ok->setEnabled(true);
}

// Works on the account already looked up. After a change the field is emptied, so the operator has
// to type the new password to log on.
void CLogonDlg::OnChangePassword()
{
  if (!m_account)
    return;
  CChangePasswordDlg dialog(m_context, *m_account, false, this);
  if (dialog.exec() == QDialog::Accepted) {
    m_password->clear();
    m_password->setFocus();
  }
}

bool CLogonDlg::IsChecking() const
{
  return m_check->IsRunning();
}

// Escape and closing the window come through here too, so they also wait for a running check.
void CLogonDlg::reject()
{
  if (IsChecking())
    return;  // Exit waits for the check (a moment)
  QDialog::reject();
}

void CLogonDlg::accept()
{
  if (IsChecking())
    return;  // a second submit while the password is checked
  if (m_name->text().isEmpty()) {
    Warn(text::kEnterYourName);
    m_name->setFocus();
    return;
  }
  // The name did not resolve when it was typed; it is looked up once more before the account is
  // reported as not found.
  if (!m_account) {
    OnNameChanged();
    if (!m_account) {
      Warn(text::kAccountNotFound);
      m_name->selectAll();
      m_name->setFocus();
      return;
    }
  }
  // The hash is checked on a worker: the dialog stays responsive and shows it is checking.
  const bool started = m_check->Check(*m_account, m_password->text().toStdU16String(),
                                      [this](bool correct) { Checked(correct); });
  // Without a worker the same check runs here and blocks the dialog until it is done.
  if (!started)
    Checked(m_account->CheckPassword(m_password->text().toStdU16String()));
}

void CLogonDlg::Checked(bool correct)
{
  if (!correct) {
    // The count is raised after the message: failures one and two (count 0 and 1) show the plain
    // text, the third (count 2) announces the last try, and the fourth (count 3) ends the dialog.
    if (m_wrongPasswords >= 3) {
      Warn(text::kWrongPasswordEnd);
      m_password->clear();
      reject();
      return;
    }
    Warn(m_wrongPasswords < 2 ? text::kWrongPassword : text::kWrongPasswordLastTry);
    m_password->selectAll();
    m_password->setFocus();
    ++m_wrongPasswords;
    return;
  }
  if (m_account->MustChangePassword()) {
    Warn(text::kMustChangePassword, 1);
    CChangePasswordDlg dialog(m_context, *m_account, true, this);
    // Declining the forced change leaves the dialog open with nobody logged on, and it does not
    // count as a wrong password.
    if (dialog.exec() != QDialog::Accepted)
      return;
  }
  m_password->clear();  // the clear password is not kept past the check

  auto current = std::make_shared<CLogonAccount>(*m_account);
  const DWORD levels = current->GetRights() & kLevels;
  const int index = m_level->currentIndex();
  // Levels are 1 and 2 while the box counts from 0: with both rights, index 1 gives 1 + 1 = 2,
  // installer. An account with a single right gets that level without regard to the box.
  current->SetLevel(levels == kLevels ? 1 + (index != 0) : (levels == LOGON_RIGHT_USER ? 1 : 2));
  m_context.currentAccount = std::move(current);

  CRegistry key;
  // Reached only after a successful logon, so a rejected name is never remembered. If the key
  // cannot be opened the logon still succeeds.
  if (key.Open(HKEY_CURRENT_USER, quarn::settings::kSettingsKey, CRegistry::OpenCreate) == ERROR_SUCCESS) {
    key.SetString(u"LastLogonName", m_context.currentAccount->GetName().c_str());
    key.SetDWORD(u"LastCurrentAccountLevel", static_cast<DWORD>(index));
  }
  QDialog::accept();
}

}  // namespace quarn::shell
