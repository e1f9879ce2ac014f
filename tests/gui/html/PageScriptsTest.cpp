// The page scripts as the program runs them: from the module it loads on first use, with
// the program's own automation objects, and a page shown unscripted, with the reason, when
// the module cannot be loaded.
#include "HtmlViewFixture.h"

#include "gui/shell/html/PageResources.h"
#include "gui/shell/html/PageScripts.h"

#include <gtest/gtest.h>

extern "C" void QuarnRunPageScripts(IDispatch* external, const quarn::shell::PageScriptLoader& loader,
                                    const QString& html, QString* page, QStringList* errors);

// This program links the page scripts bridge in and one test also loads the module built from
// the same code, so AddressSanitizer sees each of the bridge's globals twice (the module's
// references bind to this program's copies). Only a duplicate of another size is reported;
// the program itself has the bridge only as the module.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options()
{
  return "detect_odr_violation=1";
}
#endif

namespace {

class PageScriptsTest : public quarn::test::HtmlViewFixture {
protected:
  // This program links the bridge in; each test starts and ends with it.
  void TearDown() override
  {
    quarn::shell::SetPageScriptRunner(&QuarnRunPageScripts);
    HtmlViewFixture::TearDown();
  }
  quarn::shell::PageScriptOutcome Run(const QString& html)
  {
    return quarn::shell::RunPageScripts(context.hostApplication, &quarn::shell::ProgramResourceText, html);
  }
};

const QString kPage = QStringLiteral(
    "<p><script>document.write(external.LoadString(7027, [5]));</script></p>"
    "<p><script>document.write(items(external.Application.Readers).length);</script></p>");

TEST_F(PageScriptsTest, TheModuleRunsThePagesScriptsWithTheProgramsObjects)
{
  quarn::shell::SetPageScriptRunner(nullptr);
  QString why;
  ASSERT_TRUE(quarn::shell::LoadPageScriptModule(QStringLiteral(QUARN_PAGE_SCRIPTS_MODULE), &why)) << why.toStdString();
  const quarn::shell::PageScriptOutcome outcome = Run(kPage);
  EXPECT_TRUE(outcome.errors.isEmpty()) << outcome.errors.join(u'\n').toStdString();
  EXPECT_EQ(outcome.page, QStringLiteral("<p>Reader 5</p><p>2</p>"));
}

TEST_F(PageScriptsTest, WithoutTheModuleThePageIsShownUnscriptedAndTheReasonListed)
{
  QString why;
  EXPECT_FALSE(quarn::shell::LoadPageScriptModule(QStringLiteral("/nonexistent/libQuarnPageScripts.so"), &why));
  EXPECT_FALSE(why.isEmpty());
  why.clear();
  EXPECT_FALSE(quarn::shell::LoadPageScriptModule(QStringLiteral("libm.so.6"), &why)) << "not the module";
  EXPECT_TRUE(why.contains(QStringLiteral("not the page scripts module"))) << why.toStdString();

  // No module beside this program or in its module folder.
  quarn::shell::SetPageScriptRunner(nullptr);
  const quarn::shell::PageScriptOutcome outcome = Run(kPage);
  EXPECT_EQ(outcome.page, kPage);
  ASSERT_EQ(outcome.errors.size(), 1);
  EXPECT_TRUE(outcome.errors[0].contains(QStringLiteral("libQuarnPageScripts.so"))) << outcome.errors[0].toStdString();
}

}  // namespace
