// The logon and change-password dialogs, driven as an operator would.
#include "ChangePasswordDlg.h"
#include "DialogDriver.h"
#include "LogonDlg.h"
#include "ShellFixture.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

using quarn::shell::CChangePasswordDlg;
using quarn::shell::CLogonDlg;

using quarn::test::Click;
using quarn::test::Find;
using quarn::test::Type;
using quarn::test::WhenModal;

// Drives the logon and change-password dialogs through their named controls and checks the
// messages shown, the dialog result and what was stored. Accounts are stored before a dialog is
// built, and the expected message boxes are scripted before the click that raises them. Both
// dialogs do their password work on a worker, so each OK goes through a ClickOk that runs the
// event loop until the dialog is idle; only then are results read.
class LogonDlgTest : public quarn::test::ShellFixture {
protected:
  void SetUp() override
  {
    ShellFixture::SetUp();
    // Each line is an id, a tab and the text. 8200 is the logon caption with a place for the
    // product name; 8204 to 8206 are the refusals of a wrong password.
    UseTexts("8200\tLog on to %s\n8204\tWrong 1\n8205\tWrong 2\n8206\tWrong 3\n");
  }
  // OK, then the event loop runs until the password is checked (on a worker) and OK is done.
  static void ClickOk(CLogonDlg& dialog)
  {
    Click(&dialog, "ok");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog.IsChecking(); }, 30000));
  }
  // The same for the change of a password: checked and hashed on a worker.
  static void ClickOk(CChangePasswordDlg& dialog)
  {
    Click(&dialog, "ok");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog.IsBusy(); }, 30000));
  }
};

// The failures are counted for the dialog, not for a name: Ann and Bob fail only twice each, yet
// the fourth failure ends it. The first two share text 8204, the third shows 8205 and the last
// 8206.
TEST_F(LogonDlgTest, FourWrongPasswordsShowTheSequenceAndEndTheDialog)
{
  StoreAccount(u"Ann", u"secret1", LOGON_RIGHT_USER);
  StoreAccount(u"Bob", u"secret2", LOGON_RIGHT_USER);
  CLogonDlg dialog(*context);
  dialog.show();
  const char16_t* names[] = {u"Ann", u"Bob", u"Ann", u"Bob"};  // any mix of names counts
  messages.ExpectOk({8204, 8204, 8205, 8206});
  for (const char16_t* name : names) {
    Type(&dialog, "accountName", QString::fromStdU16String(name));
    Type(&dialog, "password", QStringLiteral("guess"));
    ClickOk(dialog);
  }
  EXPECT_EQ(messages.TextIds(), (std::vector<UINT>{8204, 8204, 8205, 8206}));
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  EXPECT_FALSE(context->currentAccount);
}

// Two dialogs in turn: the first logon leaves its name and level behind, and the second dialog, a
// new object, starts from them. Ina has one level, so her level box is fixed; Two has both and may
// choose.
TEST_F(LogonDlgTest, LevelFollowsTheAccountsRightsAndIsRemembered)
{
  StoreAccount(u"Ina", u"secret1", LOGON_RIGHT_INSTALLER);
  StoreAccount(u"Two", u"secret2", LOGON_RIGHT_USER | LOGON_RIGHT_INSTALLER | LOGON_RIGHT_ADMINISTRATOR);
  {
    CLogonDlg dialog(*context);
    dialog.show();
    Type(&dialog, "accountName", QStringLiteral("nobody"));
    // A name without an account leaves nothing to log on to or change, so both buttons stay
    // disabled.
    EXPECT_FALSE(Find<QPushButton>(&dialog, "ok")->isEnabled());
    EXPECT_FALSE(Find<QPushButton>(&dialog, "changePassword")->isEnabled());
    Type(&dialog, "accountName", QStringLiteral("ina"));  // names without regard to case
    QComboBox* level = Find<QComboBox>(&dialog, "logOnAs");
    EXPECT_FALSE(level->isEnabled());
    EXPECT_EQ(level->currentIndex(), 1);
    Type(&dialog, "password", QStringLiteral("secret1"));
    ClickOk(dialog);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    ASSERT_TRUE(context->currentAccount);
    EXPECT_EQ(context->currentAccount->GetLevel(), LOGON_LEVEL_INSTALLER);
    // The password does not stay in the field after a logon.
    EXPECT_TRUE(Find<QLineEdit>(&dialog, "password")->text().isEmpty());
  }
  {
    CLogonDlg dialog(*context);
    dialog.show();
    // Compared in lower case, so the test holds for the spelling typed ("ina") and for the stored
    // one ("Ina").
    EXPECT_EQ(Find<QLineEdit>(&dialog, "accountName")->text().toLower(), QStringLiteral("ina"));  // the last name
    Type(&dialog, "accountName", QStringLiteral("Two"));
    QComboBox* level = Find<QComboBox>(&dialog, "logOnAs");
    ASSERT_TRUE(level->isEnabled());
    EXPECT_EQ(level->currentIndex(), 1);  // the remembered index
    // Index 0 is the user level. The account also has the installer right, so the level checked
    // below comes from this choice and not from the rights alone.
    level->setCurrentIndex(0);
    Type(&dialog, "password", QStringLiteral("secret2"));
    ClickOk(dialog);
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(context->currentAccount->GetLevel(), LOGON_LEVEL_USER);
  }
  EXPECT_TRUE(messages.calls.empty());
}

TEST_F(LogonDlgTest, LevelPreselectionFollowsTheLastNamedAccountsLevels)
{
  // The dialog opens with the last name filled in: the box shows the level that account logs
  // on with, whatever index was chosen last; only an account with both levels takes the
  // remembered index, and before anything was remembered the user level (the least rights).
  StoreAccount(u"Una", u"secret1", LOGON_RIGHT_USER);
  StoreAccount(u"Ina", u"secret2", LOGON_RIGHT_INSTALLER);
  StoreAccount(u"Two", u"secret3", LOGON_RIGHT_USER | LOGON_RIGHT_INSTALLER | LOGON_RIGHT_ADMINISTRATOR);
  const struct {
    const char16_t* name;
    int remembered;  // -1: no value stored
    int index;
    bool enabled;
    DWORD level;  // of the account after OK
  } cases[] = {
      {u"Una", -1, 0, false, LOGON_LEVEL_USER},      {u"Una", 1, 0, false, LOGON_LEVEL_USER},
      {u"Ina", -1, 1, false, LOGON_LEVEL_INSTALLER}, {u"Ina", 0, 1, false, LOGON_LEVEL_INSTALLER},
      {u"Two", -1, 0, true, LOGON_LEVEL_USER},       {u"Two", 0, 0, true, LOGON_LEVEL_USER},
      {u"Two", 1, 1, true, LOGON_LEVEL_INSTALLER},
  };
  // In the order the accounts were stored: Una, Ina, Two.
  const std::u16string passwords[] = {u"secret1", u"secret2", u"secret3"};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << QString::fromStdU16String(c.name).toStdString() << " " << c.remembered);
    // The logon of the round before stored its own name and level. Without this, {Two, -1} would
    // follow Ina's installer logon and find index 1 remembered where it expects 0.
    RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Tarvelo\\Quarn");
    CRegistry key;
    ASSERT_EQ(key.Open(HKEY_CURRENT_USER, u"Software\\Tarvelo\\Quarn", CRegistry::OpenCreate), ERROR_SUCCESS);
    // Written before the dialog is built, which fills in the name by itself; the test types only
    // the password.
    key.SetString(u"LastLogonName", c.name);
    if (c.remembered >= 0)
      key.SetDWORD(u"LastCurrentAccountLevel", static_cast<DWORD>(c.remembered));
    key.Close();

    CLogonDlg dialog(*context);
    dialog.show();
    QComboBox* level = Find<QComboBox>(&dialog, "logOnAs");
    EXPECT_EQ(level->currentIndex(), c.index);
    EXPECT_EQ(level->isEnabled(), c.enabled);
    const std::u16string name = c.name;
    Type(&dialog, "password", QString::fromStdU16String(passwords[name == u"Una" ? 0 : name == u"Ina" ? 1 : 2]));
    ClickOk(dialog);
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(context->currentAccount->GetLevel(), c.level);
  }
  EXPECT_TRUE(messages.calls.empty());
}

// Two attempts in the same dialog. In the first the forced change is cancelled, so nobody is
// logged on; in the second it is carried out and the logon follows. Text 8202 comes up once in
// each.
TEST_F(LogonDlgTest, AccountThatMustChangeItsPasswordChangesItBeforeTheLogon)
{
  StoreAccount(u"New", u"initial", LOGON_RIGHT_USER, true);
  CLogonDlg dialog(*context);
  dialog.show();
  Type(&dialog, "accountName", QStringLiteral("New"));
  Type(&dialog, "password", QStringLiteral("initial"));
  messages.ExpectOk({8202, 8202});
  // Scripted before the click, because the change dialog is modal and opens while ClickOk is still
  // waiting.
  WhenModal([](QWidget* change) {
    // The old password was just given in the logon dialog, so it cannot be edited here.
    EXPECT_FALSE(Find<QLineEdit>(change, "oldPassword")->isEnabled());
    Click(change, "cancel");
  });
  ClickOk(dialog);
  EXPECT_EQ(dialog.result(), 0);  // still open
  EXPECT_FALSE(context->currentAccount);

  Type(&dialog, "password", QStringLiteral("initial"));
  WhenModal([](QWidget* change) {
    Type(change, "newPassword", QStringLiteral("better1"));
    Type(change, "confirmPassword", QStringLiteral("better1"));
    Click(change, "ok");
  });
  ClickOk(dialog);
  ASSERT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(messages.TextIds(), (std::vector<UINT>{8202, 8202}));
  // Loaded afresh, so the checks see what was stored and not an object the dialog changed.
  CLogonAccount stored;
  ASSERT_TRUE(stored.Load(u"New"));
  EXPECT_TRUE(stored.CheckPassword(u"better1"));
  EXPECT_FALSE(stored.MustChangePassword());
}

// Six clicks, six messages: 8011 for the short password, 8570 for the differing confirmation, then
// 8571, 8571, 8572 and 8573 for the wrong old ones. The first two refusals do not count towards
// the four that end the dialog.
TEST_F(LogonDlgTest, ChangePasswordRefusalsAndTheFourthWrongOldPassword)
{
  StoreAccount(u"Ann", u"secret1", LOGON_RIGHT_USER);
  CLogonAccount account;
  ASSERT_TRUE(account.Load(u"Ann"));
  CChangePasswordDlg dialog(*context, account, false);
  dialog.show();
  messages.ExpectOk({8011, 8570, 8571, 8571, 8572, 8573});
  // The old password is still empty here, yet the message is the one about length: that check
  // comes first.
  Type(&dialog, "newPassword", QStringLiteral("abc"));
  ClickOk(dialog);  // too short
  Type(&dialog, "oldPassword", QStringLiteral("secret1"));
  Type(&dialog, "newPassword", QStringLiteral("longer1"));
  Type(&dialog, "confirmPassword", QStringLiteral("longer2"));
  ClickOk(dialog);  // confirmation differs
  // All three fields are typed anew each round, so only the old password is wrong.
  for (int i = 0; i < 4; ++i) {
    Type(&dialog, "oldPassword", QStringLiteral("wrong"));
    Type(&dialog, "newPassword", QStringLiteral("longer1"));
    Type(&dialog, "confirmPassword", QStringLiteral("longer1"));
    ClickOk(dialog);
  }
  EXPECT_EQ(messages.TextIds(), (std::vector<UINT>{8011, 8570, 8571, 8571, 8572, 8573}));
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  // After all the refusals the stored password is still the first one.
  CLogonAccount stored;
  ASSERT_TRUE(stored.Load(u"Ann"));
  EXPECT_TRUE(stored.CheckPassword(u"secret1"));
}

TEST_F(LogonDlgTest, EmptyPasswordAllowedWhenTheMachineSaysSo)
{
  CRegistry key;
  ASSERT_EQ(ERROR_SUCCESS, key.Open(HKEY_LOCAL_MACHINE, u"Software\\Tarvelo\\Quarn", CRegistry::OpenCreate));
  // A setting of the machine, not of the user; it is in place before the dialog is built.
  ASSERT_EQ(ERROR_SUCCESS, key.SetDWORD(u"AllowEmptyPasswords", 1));
  StoreAccount(u"Ann", u"secret1", LOGON_RIGHT_USER);
  CLogonAccount account;
  ASSERT_TRUE(account.Load(u"Ann"));
  CChangePasswordDlg dialog(*context, account, false);
  dialog.show();
  // The new password and its confirmation are left empty, so this OK asks for an empty password.
  Type(&dialog, "oldPassword", QStringLiteral("secret1"));
  ClickOk(dialog);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_TRUE(messages.calls.empty());
}

}  // namespace
