// The dialogs show their icons from the language module: built against the English module
// each one shows the module's own image, and without a module a style image stands in.
#include "TempStore.h"

#include "gui/panes/ChangeAccessCodeDlg.h"
#include "gui/panes/CreateUserDatabaseDlg.h"
#include "gui/panes/DlgArchiveProgress.h"
#include "gui/panes/FindProgressDlg.h"
#include "gui/panes/PageTimeSchemes.h"
#include "gui/shell/accounts/AccountPropertiesDlg.h"
#include "gui/shell/startup/AppContext.h"
#include "gui/shell/accounts/ChangePasswordDlg.h"
#include "gui/shell/accounts/LogonDlg.h"
#include "gui/shell/base/LogonAccount.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/base/ShellHelpers.h"
#include "gui/wizards/ClearDatabaseDlg.h"
#include "gui/wizards/ReaderConfigurationDlg.h"
#include "gui/wizards/ReaderHolidaysDlg.h"
#include "gui/wizards/ReaderTimeDlg.h"
#include "gui/wizards/ResetReaderDlg.h"
#include "gui/wizards/SetAddressDlg.h"
#include "gui/wizards/SwitchLevelDlg.h"
#include "platform/resources/ResourceModule.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>

#include <functional>
#include <memory>

namespace {

// Runs one table of dialogs under two resource states. SetUp installs a loaded language module as
// the resource instance and fills a context with options, an installer account and a reader.
// Cases() pairs an icon number with a label name and a factory, and the tests call the factory
// only once the resource state they want is in place, since the dialog picks its image under that
// state. TearDown puts the earlier instance back.
class DialogIconsTest : public quarn::test::TempStoreTest {
protected:
  void SetUp() override
  {
    TempStoreTest::SetUp();
    const std::string folder = QUARN_LANG_0409_DIR;
    // The path is widened byte by byte, one UTF-16 unit per char, which is only right for an ASCII
    // path.
    m_module = LoadResourceModuleW(std::u16string(folder.begin(), folder.end()).c_str());
    ASSERT_NE(m_module, nullptr);
    // The instance replaced here is kept so that TearDown can restore it.
    m_previous = SetResourceInstance(m_module);
    context.options = std::make_unique<COptionsInfo>();
    account->SetName(u"Ina");
    account->SetRights(LOGON_RIGHT_INSTALLER | LOGON_RIGHT_USER);
    account->SetLevel(LOGON_LEVEL_INSTALLER);
    context.currentAccount = account;
    // The context gets the address of a fixture member, so dialogs built from it must not outlive
    // the fixture.
    context.currentReader = &reader;
  }
  void TearDown() override
  {
    // Restored before the module is freed, so the current instance never refers to an unloaded
    // module. This also undoes the null instance one test sets.
    SetResourceInstance(m_previous);
    // Still null when loading failed, because TearDown runs even after a fatal failure in SetUp.
    if (m_module)
      FreeResourceModule(m_module);
    TempStoreTest::TearDown();
  }

  struct Case {
    const char* dialog;
    UINT icon;
    const char* label;  // the object name of the icon's label
    // Delays construction until the loop body; the caller owns the dialog, which is destroyed at
    // the end of its pass.
    std::function<std::unique_ptr<QDialog>()> make;
  };
  std::vector<Case> Cases()
  {
    using quarn::shell::CAccountPropertiesDlg;
    using quarn::shell::CChangePasswordDlg;
    using quarn::shell::CLogonDlg;
    using quarn::shell::SearchCriteria;
    using namespace quarn::panes;
    // The lambdas capture through this reference and so refer to the fixture's context itself,
    // which stays valid after Cases() returns.
    auto& c = context;
    return {
        {"reader clock", 251, "icon", [&c] { return std::make_unique<CReaderTimeDlg>(c); }},
        {"reader address", 257, "icon", [&c] { return std::make_unique<CSetAddressDlg>(c); }},
        {"reset reader", 260, "icon", [&c] { return std::make_unique<CResetReaderDlg>(c, false, false); }},
        {"switch level", 260, "icon", [&c] { return std::make_unique<CSwitchLevelDlg>(c); }},
        {"clear users", 334, "icon", [&c] { return std::make_unique<CDlgClearDatabase>(c, true, false, false); }},
        {"clear events", 333, "icon", [&c] { return std::make_unique<CDlgClearDatabase>(c, false, false, false); }},
        {"reader configuration", 370, "icon", [&c] { return std::make_unique<CReaderConfigurationDlg>(c, nullptr); }},
        {"reader holidays", 327, "icon", [&c] { return std::make_unique<CReaderHolidaysDlg>(c); }},
        {"search readers", 262, "icon", [&c] { return std::make_unique<CFindProgressDlg>(c, SearchCriteria{}); }},
        {"archive events", 262, "102", [&c] { return std::make_unique<CDlgArchiveProgress>(c); }},
        {"user database", 320, "icon", [&c] { return std::make_unique<CCreateUserDatabaseDlg>(c); }},
        {"move scheme users", 352, "icon", [] { return std::make_unique<CMovetoSchemeDlg>(1); }},
        {"logon", 255, "icon", [&c] { return std::make_unique<CLogonDlg>(c); }},
        {"change password", 250, "icon",
         [&c, this] { return std::make_unique<CChangePasswordDlg>(c, *account, false); }},
        {"account properties", 266, "icon",
         [&c, this] { return std::make_unique<CAccountPropertiesDlg>(c, *account, false); }},
        {"access code", 250, "icon", [&c] { return std::make_unique<CChangeAccessCodeDlg>(c, 1234, false); }},
    };
  }

  quarn::shell::AppContext context;
  std::shared_ptr<CLogonAccount> account = std::make_shared<CLogonAccount>();
  CReaderInfo reader;
  HMODULE m_module = nullptr;
  HMODULE m_previous = nullptr;
};

TEST_F(DialogIconsTest, EachDialogShowsItsIconFromTheLanguageModule)
{
  EXPECT_FALSE(LoadIconResource(309).isNull());  // the parameters pane's icon
  // An unknown number gives a null icon, which makes the non-null checks below meaningful.
  EXPECT_TRUE(LoadIconResource(999).isNull());
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.dialog);
    const QIcon icon = LoadIconResource(c.icon);
    // Fatal, so the first missing icon ends the whole test, not just this pass.
    ASSERT_FALSE(icon.isNull());
    // The module holds a 48-pixel image and a larger one for high-density screens.
    EXPECT_TRUE(icon.availableSizes().contains(QSize(48, 48)));
    EXPECT_TRUE(icon.availableSizes().contains(QSize(96, 96)));
    const std::unique_ptr<QDialog> dialog = c.make();
    const QLabel* label = dialog->findChild<QLabel*>(QString::fromLatin1(c.label));
    ASSERT_NE(label, nullptr);
    // QImage equality also compares pixel formats, so both sides are converted to ARGB32 first.
    const QImage shown = label->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(shown.size(), QSize(48, 48));
    EXPECT_EQ(shown, icon.pixmap(QSize(48, 48)).toImage().convertToFormat(QImage::Format_ARGB32));
  }
}

TEST_F(DialogIconsTest, WithoutTheModulesIconAStyleImageStandsIn)
{
  // Set before any factory runs, so the dialogs are built with no module to load from.
  SetResourceInstance(nullptr);
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.dialog);
    EXPECT_TRUE(LoadIconResource(c.icon).isNull());
    const std::unique_ptr<QDialog> dialog = c.make();
    const QLabel* label = dialog->findChild<QLabel*>(QString::fromLatin1(c.label));
    ASSERT_NE(label, nullptr);
    EXPECT_FALSE(label->pixmap().isNull());
  }
}

}  // namespace
