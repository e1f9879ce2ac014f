// The operator's logon, the first account of the configuration wizard, the change of a password
// and an account's properties while their password is hashed or checked: Argon2id takes its
// time on purpose (here twelve times the program's own passes, so that a hash on the GUI
// thread shows even on a fast machine), and it runs on a worker. The event loop never stands
// (the stall watchdog), the dialog shows it is working and takes no second submit, and the
// outcome is the one of before; a hash that fails is said and stores nothing.
#include "DialogWaits.h"
#include "GuiReaderFixture.h"

#include "gui/shell/accounts/AccountPropertiesDlg.h"
#include "gui/shell/accounts/ChangePasswordDlg.h"
#include "gui/shell/accounts/LogonDlg.h"
#include "gui/shell/base/LogonAccount.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/wizards/WizPageBase.h"
#include "gui/wizards/config/ConfigWizard.h"

#include "platform/secrets/Secrets.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPoint>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using quarn::platform::PasswordHashWork;
using quarn::shell::CAccountPropertiesDlg;
using quarn::shell::CChangePasswordDlg;
using quarn::shell::CLogonDlg;

constexpr int kBound = 60000;  // ms: only bounds a hang

class PasswordWorkTest : public quarn::test::GuiReaderTest {
protected:
  void SetUp() override
  {
    GuiReaderTest::SetUp();
    context.oem = std::make_unique<COEMInfo>();
    context.currentAccount.reset();
    // Twelve times the program's passes over its memory (about 0.1 s each on a fast machine):
    // a hash takes far longer than the watchdog's limit.
    const PasswordHashWork interactive = quarn::platform::InteractivePasswordHashWork();
    m_before = quarn::platform::SetPasswordHashWork({interactive.passes * 12, interactive.memory});
  }
  void TearDown() override
  {
    quarn::platform::SetPasswordHashWork(m_before);
    GuiReaderTest::TearDown();
  }
  static void StoreAccount(const char16_t* name, const char16_t* password)
  {
    CLogonAccount account;
    ASSERT_TRUE(account.SetName(name));
    account.SetRights(LOGON_RIGHT_USER | LOGON_RIGHT_INSTALLER);
    ASSERT_TRUE(account.SetPassword(password, false));
    ASSERT_TRUE(account.Save());
  }
  template <class T>
  static T* Named(QWidget* window, const char* name)
  {
    T* child = window->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
  }

  // The dialog while its work runs: the note shows the text, OK and the fields are off, the
  // busy cursor shows, and neither a second OK nor Cancel ends it.
  template <class Dialog>
  static void ExpectWorking(Dialog& dialog, const char* note, UINT textId)
  {
    EXPECT_TRUE(dialog.IsBusy());
    EXPECT_TRUE(Named<QLabel>(&dialog, note)->isVisible());
    EXPECT_EQ(Named<QLabel>(&dialog, note)->text(), quarn::shell::ResourceString(textId));
    EXPECT_FALSE(Named<QPushButton>(&dialog, "ok")->isEnabled());
    for (QLineEdit* field : dialog.template findChildren<QLineEdit*>())
      EXPECT_FALSE(field->isEnabled()) << field->objectName().toStdString();
    EXPECT_EQ(dialog.cursor().shape(), Qt::BusyCursor);
    dialog.accept();
    dialog.reject();
    EXPECT_TRUE(dialog.isVisible());
  }
  // The dialog once its work is over.
  template <class Dialog>
  static void ExpectIdle(Dialog& dialog, const char* note)
  {
    EXPECT_FALSE(Named<QLabel>(&dialog, note)->isVisible());
    EXPECT_NE(dialog.cursor().shape(), Qt::BusyCursor);
  }

  PasswordHashWork m_before{};
};

TEST_F(PasswordWorkTest, TheLogonChecksThePasswordOnAWorker)
{
  StoreAccount(u"Ann", u"secret1");
  CLogonDlg dialog(context);
  dialog.show();
  auto* name = Named<QLineEdit>(&dialog, "accountName");
  auto* password = Named<QLineEdit>(&dialog, "password");
  auto* ok = Named<QPushButton>(&dialog, "ok");
  auto* checking = Named<QLabel>(&dialog, "checking");
  QTest::keyClicks(name, QStringLiteral("Ann"));
  EXPECT_FALSE(checking->isVisible());

  // A wrong password: said once the check is over, the dialog as it was.
  QTest::keyClicks(password, QStringLiteral("guess"));
  messages.ExpectOk({8204});
  watchdog->Reset();
  QTest::mouseClick(ok, Qt::LeftButton);
  EXPECT_TRUE(dialog.IsChecking());
  EXPECT_TRUE(checking->isVisible());
  EXPECT_FALSE(ok->isEnabled());
  EXPECT_FALSE(password->isEnabled());
  EXPECT_EQ(dialog.cursor().shape(), Qt::BusyCursor);
  QTest::keyClick(password, Qt::Key_Return);  // a second submit is refused
  dialog.accept();
  dialog.reject();  // Exit waits for the check
  EXPECT_TRUE(dialog.isVisible());
  ASSERT_TRUE(Until([&] { return !dialog.IsChecking(); }, kBound));
  EXPECT_EQ(messages.TextIds(), std::vector<UINT>{8204});
  EXPECT_TRUE(ok->isEnabled());
  EXPECT_TRUE(password->isEnabled());
  EXPECT_FALSE(checking->isVisible());
  EXPECT_NE(dialog.cursor().shape(), Qt::BusyCursor);
  EXPECT_EQ(dialog.result(), 0);

  // The right one, by the Return key: the logon as before.
  password->clear();
  QTest::keyClicks(password, QStringLiteral("secret1"));
  QTest::keyClick(password, Qt::Key_Return);
  EXPECT_TRUE(dialog.IsChecking());
  ASSERT_TRUE(Until([&] { return dialog.result() == QDialog::Accepted; }, kBound));
  ASSERT_TRUE(context.currentAccount);
  EXPECT_EQ(context.currentAccount->GetName(), u"Ann");
  EXPECT_TRUE(password->text().isEmpty());
  EXPECT_EQ(messages.TextIds(), std::vector<UINT>{8204});
  watchdog->Check();
}

TEST_F(PasswordWorkTest, TheFirstAccountIsHashedOnAWorker)
{
  CConfigurationWizard wizard(context, false, false, true);
  wizard.show();
  auto* next = Named<QPushButton>(&wizard, "nextButton");
  auto* cancel = Named<QPushButton>(&wizard, "cancelButton");
  QTest::mouseClick(next, Qt::LeftButton);
  ASSERT_EQ(wizard.GetActivePage()->GetDialogId(), config_wizard::kAccountPage);
  auto* password = Named<QLineEdit>(&wizard, "passwordEdit");
  auto* storing = Named<QLabel>(&wizard, "storingText");
  QTest::keyClicks(Named<QLineEdit>(&wizard, "nameEdit"), QStringLiteral("admin"));
  QTest::keyClicks(password, QStringLiteral("12345"));
  QTest::keyClicks(Named<QLineEdit>(&wizard, "confirmEdit"), QStringLiteral("12345"));
  EXPECT_FALSE(storing->isVisible());

  messages.ExpectOk({8502});  // the networks page: no API here
  watchdog->Reset();
  QTest::mouseClick(next, Qt::LeftButton);
  // The page waits for the hash: nothing can be pressed, and Esc does not end the wizard.
  EXPECT_EQ(wizard.GetActivePage()->GetDialogId(), config_wizard::kAccountPage);
  EXPECT_TRUE(storing->isVisible());
  EXPECT_FALSE(next->isEnabled());
  EXPECT_FALSE(cancel->isEnabled());
  EXPECT_FALSE(password->isEnabled());
  QTest::keyClick(&wizard, Qt::Key_Escape);
  EXPECT_TRUE(wizard.isVisible());
  EXPECT_FALSE(CLogonAccount().Load(u"admin"));

  ASSERT_TRUE(Until([&] { return wizard.GetActivePage()->GetDialogId() != config_wizard::kAccountPage; }, kBound));
  EXPECT_EQ(wizard.GetActivePage()->GetDialogId(), config_wizard::kNetworksPage);
  CLogonAccount stored;
  ASSERT_TRUE(stored.Load(u"admin"));
  EXPECT_TRUE(stored.CheckPassword(u"12345"));
  ASSERT_TRUE(context.currentAccount);
  EXPECT_EQ(context.AccountLevel(), static_cast<int>(LOGON_LEVEL_INSTALLER));
  EXPECT_TRUE(password->text().isEmpty());
  EXPECT_TRUE(cancel->isEnabled());
  EXPECT_EQ(messages.TextIds(), std::vector<UINT>{8502});  // the networks page: no API here
  watchdog->Check();
}

// The old password is checked and the new one hashed on a worker, each with its note; a wrong
// old password is said once the check is over, and a hash that fails stores nothing.
TEST_F(PasswordWorkTest, TheChangeOfAPasswordChecksAndHashesOnAWorker)
{
  StoreAccount(u"Ann", u"secret1");
  CLogonAccount account;
  ASSERT_TRUE(account.Load(u"Ann"));
  CChangePasswordDlg dialog(context, account, false);
  dialog.show();
  auto* old = Named<QLineEdit>(&dialog, "oldPassword");
  const auto fill = [&](const char* oldText) {
    for (const char* field : {"oldPassword", "newPassword", "confirmPassword"})
      Named<QLineEdit>(&dialog, field)->clear();
    QTest::keyClicks(old, QString::fromLatin1(oldText));
    QTest::keyClicks(Named<QLineEdit>(&dialog, "newPassword"), QStringLiteral("better1"));
    QTest::keyClicks(Named<QLineEdit>(&dialog, "confirmPassword"), QStringLiteral("better1"));
  };
  ExpectIdle(dialog, "working");
  messages.ExpectOk({8571, 8005});
  watchdog->Reset();

  // A wrong old password.
  fill("guess");
  QTest::mouseClick(Named<QPushButton>(&dialog, "ok"), Qt::LeftButton);
  ExpectWorking(dialog, "working", 13310);
  ASSERT_TRUE(Until([&] { return !dialog.IsBusy(); }, kBound));
  EXPECT_EQ(messages.TextIds(), std::vector<UINT>{8571});
  ExpectIdle(dialog, "working");
  EXPECT_TRUE(old->isEnabled());
  EXPECT_TRUE(dialog.isVisible());

  // The right one, by Return; the new password cannot be hashed: said, nothing stored.
  const PasswordHashWork program = quarn::platform::SetPasswordHashWork({0, 0});
  fill("secret1");
  QTest::keyClick(old, Qt::Key_Return);
  ExpectWorking(dialog, "working", 13310);
  ASSERT_TRUE(Until([&] { return messages.calls.size() == 2; }, kBound));
  EXPECT_EQ(messages.TextIds(), (std::vector<UINT>{8571, 8005}));
  EXPECT_FALSE(dialog.IsBusy());
  EXPECT_TRUE(dialog.isVisible());
  CLogonAccount stored;
  ASSERT_TRUE(stored.Load(u"Ann"));
  EXPECT_TRUE(stored.CheckPassword(u"secret1"));

  // Once more with the hash working: checked, then hashed and stored.
  quarn::platform::SetPasswordHashWork(program);
  fill("secret1");
  QTest::keyClick(old, Qt::Key_Return);
  ExpectWorking(dialog, "working", 13310);
  ASSERT_TRUE(
      Until([&] { return Named<QLabel>(&dialog, "working")->text() == quarn::shell::ResourceString(13311); }, kBound));
  ExpectWorking(dialog, "working", 13311);
  ASSERT_TRUE(Until([&] { return dialog.result() == QDialog::Accepted; }, kBound));
  ASSERT_TRUE(stored.Load(u"Ann"));
  EXPECT_TRUE(stored.CheckPassword(u"better1"));
  EXPECT_TRUE(account.CheckPassword(u"better1"));
  for (const char* field : {"oldPassword", "newPassword", "confirmPassword"})
    EXPECT_TRUE(Named<QLineEdit>(&dialog, field)->text().isEmpty()) << field;
  EXPECT_EQ(messages.TextIds(), (std::vector<UINT>{8571, 8005}));
  watchdog->Check();
}

// A new account's password is hashed on a worker before the account is stored; a hash that
// fails is said and stores nothing.
TEST_F(PasswordWorkTest, AnAccountsNewPasswordIsHashedOnAWorker)
{
  CLogonAccount account;
  CAccountPropertiesDlg dialog(context, account, false);
  dialog.show();
  const auto fill = [&] {
    for (const char* field : {"name", "password", "confirm"})
      Named<QLineEdit>(&dialog, field)->clear();
    QTest::keyClicks(Named<QLineEdit>(&dialog, "name"), QStringLiteral("Eve"));
    QTest::keyClicks(Named<QLineEdit>(&dialog, "password"), QStringLiteral("abcdef"));
    QTest::keyClicks(Named<QLineEdit>(&dialog, "confirm"), QStringLiteral("abcdef"));
  };
  ExpectIdle(dialog, "storing");
  messages.ExpectOk({8005});
  watchdog->Reset();

  const PasswordHashWork program = quarn::platform::SetPasswordHashWork({0, 0});
  fill();
  auto* message = Named<QLabel>(&dialog, "message");
  QTest::mouseClick(Named<QPushButton>(&dialog, "ok"), Qt::LeftButton);
  ExpectWorking(dialog, "storing", 13311);
  // The note takes the room kept for it: the account's text above keeps all its lines.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  EXPECT_GE(message->height(), message->heightForWidth(message->width()));
  EXPECT_GE(Named<QLabel>(&dialog, "storing")->mapTo(&dialog, QPoint(0, 0)).y(),
            message->mapTo(&dialog, QPoint(0, message->height())).y());
  ASSERT_TRUE(Until([&] { return !dialog.IsBusy(); }, kBound));
  EXPECT_EQ(messages.TextIds(), std::vector<UINT>{8005});
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_FALSE(CLogonAccount().Load(u"Eve"));

  quarn::platform::SetPasswordHashWork(program);
  fill();
  QTest::keyClick(Named<QLineEdit>(&dialog, "confirm"), Qt::Key_Return);
  ExpectWorking(dialog, "storing", 13311);
  ASSERT_TRUE(Until([&] { return dialog.result() == QDialog::Accepted; }, kBound));
  ExpectIdle(dialog, "storing");
  CLogonAccount stored;
  ASSERT_TRUE(stored.Load(u"Eve"));
  EXPECT_TRUE(stored.CheckPassword(u"abcdef"));
  EXPECT_EQ(stored.GetRights(), LOGON_RIGHT_USER);
  EXPECT_TRUE(Named<QLineEdit>(&dialog, "password")->text().isEmpty());
  EXPECT_EQ(messages.TextIds(), std::vector<UINT>{8005});
  watchdog->Check();
}

}  // namespace
