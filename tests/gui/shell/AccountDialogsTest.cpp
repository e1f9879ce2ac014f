// The account list and the account properties dialog.
#include "AccountPropertiesDlg.h"
#include "DialogDriver.h"
#include "EnglishTexts.h"
#include "LogonAccountsDlg.h"
#include "ShellFixture.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <map>

namespace {

using quarn::shell::CAccountPropertiesDlg;
using quarn::shell::CLogonAccountsDlg;
using quarn::shell::MessageAnswer;

using quarn::test::Find;
using quarn::test::Type;
using quarn::test::WhenModal;

// OK, then the event loop runs until a new password is hashed (on a worker) and OK is done.
void ClickOk(CAccountPropertiesDlg* dialog)
{
  QTest::mouseClick(Find<QPushButton>(dialog, "ok"), Qt::LeftButton);
  // The wait gives up after 30 seconds and records a failure without ending the test. Until
  // IsBusy() clears, the dialog's result and the stored account may still be those from before the
  // click, so the tests check them after this helper returns.
  EXPECT_TRUE(QTest::qWaitFor([dialog] { return !dialog->IsBusy(); }, 30000));
}

// Runs both dialogs against the shell fixture's context, scripted message boxes and account store.
// A test scripts the answers first, clicks real buttons, then compares the text ids asked for and
// reads accounts back from the store.
class AccountDialogsTest : public quarn::test::ShellFixture {
protected:
  void SetUp() override
  {
    ShellFixture::SetUp();
    // Each line is a text id, a tab and the text. The level and Yes/No texts end up in the list's
    // columns, and the %s of 8008 takes the account's name, which gives "Remove Bob?" further
    // down.
    UseTexts("7005\tInstaller\n7012\tUser\n7016\tNo\n7017\tYes\n8008\tRemove %s?\n");
  }
  static QStringList Row(QTreeWidget* list, int row)
  {
    // The columns are the name, the levels joined by a comma, and Yes or No for the administrator
    // right. Returning them as one list lets a whole row be compared at once.
    QTreeWidgetItem* item = list->topLevelItem(row);
    return {item->text(0), item->text(1), item->text(2)};
  }
};

// One dialog stays open through five clicks on OK. Before each further click just enough is
// changed to pass the check that refused last, so the order of the message ids also proves the
// order of the checks.
TEST_F(AccountDialogsTest, NewAccountRefusalsThenSavedWithItsHash)
{
  CLogonAccount account;
  CAccountPropertiesDlg dialog(*context, account, false);
  dialog.show();
  EXPECT_TRUE(Find<QCheckBox>(&dialog, "userLevel")->isChecked());
  // The four answers are queued before the first click, one for each refusal: no name, password
  // too short, confirmation differs, no level.
  messages.ExpectOk({8006, 8011, 8012, 8007});
  ClickOk(&dialog);  // no name
  Type(&dialog, "name", QStringLiteral("Eve"));
  Type(&dialog, "password", QStringLiteral("abc"));
  Type(&dialog, "confirm", QStringLiteral("abc"));
  ClickOk(&dialog);  // too short
  // The confirmation still holds "abc", so the six characters pass the length check and the
  // comparison is what refuses.
  Type(&dialog, "password", QStringLiteral("abcdef"));
  ClickOk(&dialog);  // confirmation differs
  Type(&dialog, "confirm", QStringLiteral("abcdef"));
  // A new account starts with the user level ticked, so it has to be cleared to reach the check
  // for a missing level.
  Find<QCheckBox>(&dialog, "userLevel")->setChecked(false);
  ClickOk(&dialog);  // no level
  Find<QCheckBox>(&dialog, "installerLevel")->setChecked(true);
  ClickOk(&dialog);
  EXPECT_EQ(messages.TextIds(), (std::vector<UINT>{8006, 8011, 8012, 8007}));
  ASSERT_EQ(dialog.result(), QDialog::Accepted);
  // Read back from the store into a fresh object, so the checks prove what was saved and not what
  // the dialog holds in memory.
  CLogonAccount stored;
  ASSERT_TRUE(stored.Load(u"Eve"));
  EXPECT_EQ(stored.GetRights(), LOGON_RIGHT_INSTALLER);
  EXPECT_TRUE(stored.CheckPassword(u"abcdef"));
}

TEST_F(AccountDialogsTest, EditKeepsThePasswordAndARenameOntoAnotherAccountFails)
{
  StoreAccount(u"Ann", u"secret1", LOGON_RIGHT_USER | LOGON_RIGHT_ADMINISTRATOR);
  StoreAccount(u"Bob", u"secret2", LOGON_RIGHT_USER);
  CLogonAccount bob;
  ASSERT_TRUE(bob.Load(u"Bob"));
  {
    CAccountPropertiesDlg dialog(*context, bob, false);
    dialog.show();
    EXPECT_TRUE(Find<QLineEdit>(&dialog, "password")->text().isEmpty());  // never shown
    // Just the level changes. The password fields stay empty, which keeps the old password:
    // "secret2" must still match after the save.
    Find<QCheckBox>(&dialog, "installerLevel")->setChecked(true);
    ClickOk(&dialog);
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
  }
  CLogonAccount stored;
  ASSERT_TRUE(stored.Load(u"Bob"));
  EXPECT_EQ(stored.GetRights(), LOGON_RIGHT_USER | LOGON_RIGHT_INSTALLER);
  EXPECT_TRUE(stored.CheckPassword(u"secret2"));

  CAccountPropertiesDlg dialog(*context, stored, false);
  dialog.show();
  // Account names match without regard to case, so "ann" collides with the stored "Ann" although
  // the spelling differs.
  Type(&dialog, "name", QStringLiteral("ann"));
  messages.ExpectOk({8005});
  ClickOk(&dialog);
  EXPECT_EQ(messages.TextIds(), (std::vector<UINT>{8005}));
  // Zero is also the value of QDialog::Rejected, so this says that the dialog was not accepted,
  // not whether it is still open.
  EXPECT_EQ(dialog.result(), 0);
  CLogonAccount ann;
  ASSERT_TRUE(ann.Load(u"Ann"));
  EXPECT_TRUE(ann.CheckPassword(u"secret1"));
  // Bob still loads under the old name: the refused rename changed neither account.
  ASSERT_TRUE(ann.Load(u"Bob"));
}

TEST_F(AccountDialogsTest, ListShowsLevelsAndRemovesOnlyOthersAfterAsking)
{
  StoreAccount(u"Ann", u"secret1", LOGON_RIGHT_USER | LOGON_RIGHT_INSTALLER | LOGON_RIGHT_ADMINISTRATOR);
  StoreAccount(u"Bob", u"secret2", LOGON_RIGHT_INSTALLER);
  // Logged on with the name typed in another case: still the account logged on.
  auto current = std::make_shared<CLogonAccount>();
  ASSERT_TRUE(current->Load(u"aNN"));
  // Loading replaces the typed spelling with the stored one.
  EXPECT_EQ(current->GetName(), u"Ann");
  context->currentAccount = current;

  CLogonAccountsDlg dialog(*context);
  dialog.show();
  QTreeWidget* list = Find<QTreeWidget>(&dialog, "accounts");
  ASSERT_EQ(list->topLevelItemCount(), 2);
  // Ann alone holds the administrator right. The disabled check box at the end of this test
  // depends on this count.
  EXPECT_EQ(dialog.AdministratorCount(), 1);
  QStringList rows[] = {Row(list, 0), Row(list, 1)};
  // The test does not rely on the order of the rows; it puts Ann first before comparing.
  if (rows[0][0] != QStringLiteral("Ann"))
    std::swap(rows[0], rows[1]);
  EXPECT_EQ(rows[0], (QStringList{QStringLiteral("Ann"), QStringLiteral("User, Installer"), QStringLiteral("Yes")}));
  EXPECT_EQ(rows[1], (QStringList{QStringLiteral("Bob"), QStringLiteral("Installer"), QStringLiteral("No")}));

  auto select = [&](const QString& name) {
    for (int i = 0; i < list->topLevelItemCount(); ++i)
      if (list->topLevelItem(i)->text(0) == name)
        list->setCurrentItem(list->topLevelItem(i));
  };
  QWidget* remove = Find<QWidget>(&dialog, "remove");
  select(QStringLiteral("Ann"));
  // Removing the account logged on brings a plain message and no question, so one OK answer is
  // enough.
  messages.ExpectOk({8004});
  QTest::mouseClick(remove, Qt::LeftButton);  // the account logged on
  select(QStringLiteral("Bob"));
  // The first answer leaves Bob in the list, the second removes him. Both clicks ask 8008, hence
  // the id appears twice below.
  messages.answers = {MessageAnswer::No, MessageAnswer::Yes};
  QTest::mouseClick(remove, Qt::LeftButton);
  EXPECT_EQ(list->topLevelItemCount(), 2);
  select(QStringLiteral("Bob"));
  QTest::mouseClick(remove, Qt::LeftButton);
  EXPECT_EQ(list->topLevelItemCount(), 1);
  EXPECT_EQ(messages.TextIds(), (std::vector<UINT>{8004, 8008, 8008}));
  // Index 0 is the refusal for Ann, so index 1 is the first question about Bob.
  EXPECT_EQ(messages.calls[1].text, QStringLiteral("Remove Bob?"));
  CLogonAccount gone;
  EXPECT_FALSE(gone.Load(u"Bob"));

  // With one administrator listed the right cannot be changed in an account's properties.
  bool shown = false;
  // Set up before the double click, because the callback has to act while the properties dialog is
  // open, and it closes the dialog with Cancel.
  WhenModal([&shown](QWidget* properties) {
    shown = true;
    EXPECT_FALSE(Find<QCheckBox>(properties, "administrator")->isEnabled());
    QTest::mouseClick(Find<QPushButton>(properties, "cancel"), Qt::LeftButton);
  });
  emit list->itemDoubleClicked(list->topLevelItem(0), 0);
  // Without this check a dialog that did not open would go unnoticed, as the expectation inside
  // the callback would not run.
  EXPECT_TRUE(shown);
}

TEST_F(AccountDialogsTest, ImageOnlyButtonsAreFoundByTheirNames)
{
  // A screen reader or a keyboard-driven test finds the add and remove buttons by their
  // accessible names: their tool tips (texts 8000 and 8001).
  quarn::test::EnglishTexts english;
  // The texts set by the fixture contain neither 8000 nor 8001, so the names compared here need
  // the English texts.
  ASSERT_TRUE(english.Loaded());
  StoreAccount(u"Ann", u"secret1", LOGON_RIGHT_USER | LOGON_RIGHT_ADMINISTRATOR);
  CLogonAccountsDlg dialog(*context);
  dialog.show();
  const auto accessibleName = [](QWidget* widget) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    // A widget without an accessible interface yields an empty name, which then fails against its
    // non-empty tool tip.
    return accessible ? accessible->text(QAccessible::Name) : QString();
  };
  std::map<QString, QAbstractButton*> byName;
  for (QAbstractButton* button : dialog.findChildren<QAbstractButton*>()) {
    if (!button->text().isEmpty())
      continue;  // its text names it
    SCOPED_TRACE(button->objectName().toStdString());
    EXPECT_FALSE(button->toolTip().isEmpty());
    EXPECT_EQ(accessibleName(button), button->toolTip());
    // Keyed by name, so two buttons sharing one name would fall into a single entry and the count
    // below would drop.
    byName[accessibleName(button)] = button;
  }
  EXPECT_EQ(byName.size(), 2u);
  using quarn::shell::ResourceString;
  // Asserted before the lookups with operator[], which would insert a null pointer for an absent
  // name and then have it dereferenced.
  ASSERT_TRUE(byName.count(ResourceString(8000)));
  ASSERT_TRUE(byName.count(ResourceString(8001)));
  EXPECT_EQ(byName[ResourceString(8000)]->objectName(), QStringLiteral("add"));
  EXPECT_EQ(byName[ResourceString(8001)]->objectName(), QStringLiteral("remove"));
}

}  // namespace
