// The shell's dialogs show their own texts (caption, labels, buttons) from their DIALOG
// resources of the English module: a text missing there or read under a wrong id shows as an
// empty control.
#include "ShellFixture.h"

#include "AboutDlg.h"
#include "AccountPropertiesDlg.h"
#include "ChangePasswordDlg.h"
#include "LogonAccountsDlg.h"
#include "LogonDlg.h"

#include "EnglishTexts.h"
#include "gui/shell/base/DialogText.h"
#include "gui/shell/base/LogonAccount.h"
#include "gui/shell/base/ResourceText.h"

#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include <functional>
#include <memory>

namespace {

using quarn::shell::AppContext;

// Builds each dialog of a table and compares its visible texts with the English resources. The
// fixture supplies the program context; the test loads the texts first, because the expected
// captions and the dialogs both read them. Each table row holds a factory, so a dialog exists only
// during its own round of the loop. Named buttons are compared by id, and the remaining buttons
// and labels are only checked for not being empty.
class DialogTextsTest : public quarn::test::ShellFixture {};

TEST_F(DialogTextsTest, EveryShellDialogShowsItsResourceTexts)
{
  quarn::test::EnglishTexts texts;
  ASSERT_TRUE(texts.Loaded());
  // The name goes into the expected logon and about captions, so it is set before the table is
  // built.
  context->oem->ProductName = u"Quarn Test";
  CLogonAccount account;
  account.SetName(u"ann");
  account.SetRights(LOGON_RIGHT_USER | LOGON_RIGHT_INSTALLER);

  struct Case {
    const char* name;
    UINT dialogId;
    std::function<std::unique_ptr<QDialog>()> make;
    QString caption;  // null: the dialog's resource caption
    const char* accept;
    const char* reject;  // nullptr: the dialog has none
  };
  const Case cases[] = {
      {"logon", 407, [&] { return std::make_unique<quarn::shell::CLogonDlg>(*context); },
       quarn::shell::ResourceString(8200, std::u16string(u"Quarn Test")), "ok", "exit"},
      {"change password",
       449,
       [&] { return std::make_unique<quarn::shell::CChangePasswordDlg>(*context, account, false); },
       {},
       "ok",
       "cancel"},
      {"accounts",
       408,
       [&] { return std::make_unique<quarn::shell::CLogonAccountsDlg>(*context); },
       {},
       "close",
       nullptr},
      {"account properties",
       402,
       [&] { return std::make_unique<quarn::shell::CAccountPropertiesDlg>(*context, account, false); },
       {},
       "ok",
       "cancel"},
      {"about", 400, [&] { return std::make_unique<quarn::shell::CAboutDlg>(*context); },
       QStringLiteral("About Quarn Test"), "ok", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<QDialog> dialog = c.make();
    // Only a null string falls back to the resource. A caption that was looked up and came back
    // empty but not null is kept, and fails in the next check.
    const QString caption = c.caption.isNull() ? DialogText(c.dialogId, 0) : c.caption;
    // Two missing texts would compare equal below, so emptiness is checked on its own.
    EXPECT_FALSE(caption.isEmpty());
    EXPECT_EQ(dialog->windowTitle(), caption);
    auto* accept = dialog->findChild<QPushButton*>(QString::fromLatin1(c.accept));
    ASSERT_NE(accept, nullptr);
    // The accept button is compared with the IDOK text whatever its object name, as with "close"
    // in the accounts dialog.
    EXPECT_EQ(accept->text(), DialogText(c.dialogId, IDOK));
    if (c.reject) {
      auto* reject = dialog->findChild<QPushButton*>(QString::fromLatin1(c.reject));
      ASSERT_NE(reject, nullptr);
      EXPECT_EQ(reject->text(), DialogText(c.dialogId, IDCANCEL));
    }
    for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
      // A button or label that shows a picture may have no text.
      if (button->icon().isNull()) {
        EXPECT_FALSE(button->text().isEmpty()) << button->objectName().toStdString();
      }
    }
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
      if (label->pixmap().isNull()) {
        EXPECT_FALSE(label->text().isEmpty()) << label->objectName().toStdString();
      }
    }
  }
}

}  // namespace
