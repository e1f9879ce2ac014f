/*
 * Creates the first logon account when the store holds none, and makes it the program's current
 * account. Next checks the fields in order, then has the password hashed on a worker and holds the
 * page. When the hash is ready, the account is saved, a flag is set and Next is pressed a second
 * time, which then passes straight through. If no worker can be started, the same work is done at
 * once within the first Next.
 */
#include "WizPageConfigAccount.h"

#include "gui/controls/SettingsKeys.h"
#include "gui/wizards/WizardTextIds.h"

#include "ConfigShared.h"
#include "ConfigWizard.h"
#include "gui/wizards/PropertySheetEx.h"

#include "DialogText.h"
#include "gui/shell/base/LogonAccount.h"
#include "gui/shell/base/MessageBoxService.h"
#include "gui/shell/base/PasswordWork.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/startup/AppContext.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QString>
#include <QVBoxLayout>

#include <utility>

using namespace quarn::wizards::text;

using quarn::shell::MessageButtons;
using quarn::shell::ResourceString;
using namespace config_wizard;
using config_pages::MakeText;
using config_pages::ReadDword;

namespace {

// Limits the name and both password fields alike.
constexpr int kMaxAccountChars = 24;
constexpr int kMinPasswordChars = 5;

}  // namespace

CWizPageConfigAccount::CWizPageConfigAccount(quarn::shell::AppContext& context, CWizardValueStore* store)
  : CConfigPageBase(kAccountPage, context, store)
{
  SetHeaderTitle(ResourceString(kConfigTitleAccount));
  SetHeaderSubTitle(ResourceString(kConfigSubTitleAccount));
}

CWizPageConfigAccount::~CWizPageConfigAccount() = default;

void CWizPageConfigAccount::OnInitPage()
{
  auto* layout = new QVBoxLayout(this);
  // Without OEM data the note is shown with an empty product name.
  const std::u16string product = m_context.oem ? m_context.oem->ProductName : std::u16string();
  auto* usage = MakeText(this, "usageText");
  usage->setText(ResourceString(kFirstAccountNote, product));
  layout->addWidget(usage);
  layout->addSpacing(fontMetrics().height() / 2);

  auto makeEdit = [this](const char* name, bool masked) {
    auto* edit = new QLineEdit(this);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setMaxLength(kMaxAccountChars);
    if (masked)
      edit->setEchoMode(QLineEdit::Password);
    return edit;
  };
  m_name = makeEdit("nameEdit", false);
  m_password = makeEdit("passwordEdit", true);
  m_confirm = makeEdit("confirmEdit", true);
  m_installer = new QCheckBox(DialogText(kAccountPage, 3113), this);
  m_installer->setObjectName(QStringLiteral("installerLevel"));
  m_user = new QCheckBox(DialogText(kAccountPage, 3112), this);
  m_user->setObjectName(QStringLiteral("userLevel"));
  // The first account always logs on at the installer level.
  m_installer->setChecked(true);
  m_installer->setEnabled(false);
  m_user->setChecked(true);

  auto* form = new QFormLayout;
  form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
  form->addRow(DialogText(kAccountPage, 3108), m_name);
  form->addRow(DialogText(kAccountPage, 3109), m_password);
  form->addRow(DialogText(kAccountPage, 3110), m_confirm);
  auto* levels = new QVBoxLayout;
  levels->addWidget(m_installer);
  levels->addWidget(m_user);
  form->addRow(DialogText(kAccountPage, 3111), levels);
  layout->addLayout(form);
  m_storing = MakeText(this, "storingText");
  m_storing->setText(ResourceString(kStoringAccount));
  m_storing->hide();
  layout->addWidget(m_storing);
  layout->addStretch();
  m_name->setMinimumWidth(fontMetrics().averageCharWidth() * 30);
}

// Answers 0 to stay on the page or the id of the page to go to instead. The store is tested at
// each activation, so coming back after the account was saved skips the page. An unattended run
// skips it too, as nobody could type a password.
int CWizPageConfigAccount::OnSetActive()
{
  if (Unattended() || !IsAccountStoreEmpty()) {
    SetBool(u"ShowAccountPage", false);
    return kNetworksPage;
  }
  SetBool(u"ShowAccountPage", true);
  PostWizardButtons(CPropertySheetEx::PSWIZB_BACK | CPropertySheetEx::PSWIZB_NEXT);
  return 0;
}

// The message comes before the focus change, so the cursor stands in the field to correct once the
// box is closed. A null focus leaves it where it was.
void CWizPageConfigAccount::Refuse(UINT textId, QWidget* focus)
{
  Message(textId, ResourceString(textId), MessageButtons::Ok);
  if (focus)
    focus->setFocus();
}

// Answers -1 to hold the page and 0 to go on. With a worker, one successful pass takes two calls:
// the first starts the hashing and gives -1, the second finds the account stored and gives 0.
int CWizPageConfigAccount::OnWizardNext()
{
  if (m_stored) {
    m_stored = false;  // the work stored the account and pressed Next
    return 0;
  }
  if (m_hash && m_hash->IsRunning())
    return -1;  // a second Next while the password is hashed
  const QString name = m_name->text();
  const QString password = m_password->text();
  if (name.isEmpty()) {
    Refuse(kEnterAccountName, m_name);
    return -1;
  }
  // A missing registry value reads as 0, so the minimum length applies unless it was switched off:
  // 4 characters are refused and 5 accepted. With a value other than 0, even an empty password
  // passes.
  if (ReadDword(HKEY_LOCAL_MACHINE, quarn::settings::kSettingsKey, u"AllowEmptyPasswords") == 0 &&
      password.size() < kMinPasswordChars) {
    Refuse(kPasswordTooShort, m_password);
    return -1;
  }
  if (password != m_confirm->text()) {
    Refuse(kPasswordsDiffer, m_password);
    return -1;
  }
  if (!m_user->isChecked() && !m_installer->isChecked()) {
    Refuse(kSelectAccountLevel, nullptr);
    return -1;
  }
  CLogonAccount account;
  // The administrator right is added whatever the boxes say, so the first account can manage the
  // others. With both boxes checked it holds all three rights.
  const DWORD rights = (m_user->isChecked() ? LOGON_RIGHT_USER : 0) |
                       (m_installer->isChecked() ? LOGON_RIGHT_INSTALLER : 0) | LOGON_RIGHT_ADMINISTRATOR;
  account.SetRights(rights);
  if (!account.SetName(name.toStdU16String())) {
    Refuse(kAccountNotSaved, nullptr);
    return -1;
  }
  // The password is hashed on a worker (a few hundred milliseconds): the sheet waits with
  // its buttons disabled, then the account is stored and Next pressed again.
  if (!m_hash)
    m_hash = std::make_unique<quarn::shell::CPasswordWork>(GetSheet(), m_storing);
  // Closing is allowed again before the account is stored, so a failed save leaves a page that can
  // be used or cancelled. The flag must be set before Next is pressed, or the checks would run
  // again on the password fields that storing has emptied.
  const bool started = m_hash->SetPassword(account, password.toStdU16String(), false,
                                           [this](CLogonAccount& made, bool hashed) {
                                             EnableSheetClose(true);
                                             if (!Store(made, hashed))
                                               return;
                                             m_stored = true;
                                             GetSheet()->PostPressButton(CPropertySheetEx::PSBTN_NEXT);
                                           });
  // No worker: the password is hashed here, which blocks the window meanwhile, and the result
  // decides about Next directly, without the flag.
  if (!started)
    return Store(account, account.SetPassword(password.toStdU16String(), false)) ? 0 : -1;
  // Only after a successful start, because the worker's callback is what enables closing again.
  EnableSheetClose(false);
  return -1;
}

// The end of both ways, with or without a worker. On failure the typed passwords stay in their
// fields, so Next can simply be tried again.
bool CWizPageConfigAccount::Store(CLogonAccount& made, bool hashed)
{
  if (!hashed || !made.Save()) {
    Refuse(kAccountNotSaved, nullptr);
    return false;
  }
  // The typed passwords are not kept once the account holds their hash.
  m_password->clear();
  m_confirm->clear();
  // The program gets a copy of its own, as the account passed in belongs to the caller. The logon
  // level is set on that copy after the save, and with it the following pages run as for an
  // installer.
  auto account = std::make_shared<CLogonAccount>(made);
  account->SetLevel(LOGON_LEVEL_INSTALLER);
  m_context.currentAccount = std::move(account);
  return true;
}
