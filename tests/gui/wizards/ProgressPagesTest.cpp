// The progress pages: idle they ask for Next; Next or Finish starts the job once the click
// is handled, with the sheet locked until EndWork lands on the page given.
#include "EnglishTexts.h"
#include "PlainPage.h"

#include "gui/controls/BusyBar.h"
#include "gui/wizards/PageProgress.h"
#include "gui/wizards/PageProgressMultiple.h"
#include "gui/wizards/PropertySheetEx.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

using quarn::test::PlainPage;

// The tests look the idle prompt up by this id through ResourceString, so they hold whatever the
// loaded wording is.
constexpr UINT kPressNext = 8550;
constexpr UINT kSomeTitle = 7010;

class JobProgress : public CPageProgress {
public:
  // No test here reads the titles, so one id fills all three title places.
  explicit JobProgress(bool busy) : CPageProgress(kSomeTitle, kSomeTitle, kSomeTitle, busy) {}
  void DoWork() override
  {
    // Returns without calling EndWork, so the job counts as running until a test calls Finish;
    // that gives the tests time to examine the locked sheet.
    ++runs;
    StatusText()->setText(QStringLiteral("working"));
  }
  void Finish(int id) { EndWork(id); }
  using CPageProgress::BusyBar;
  using CPageProgress::ProgressBar;
  int runs = 0;
};

class JobProgressMultiple : public CPageProgressMultiple {
public:
  JobProgressMultiple() : CPageProgressMultiple(nullptr, kSomeTitle, kSomeTitle, kSomeTitle) {}
  void DoWork() override { ++runs; }
  using CPageProgressMultiple::SetDone;
  int runs = 0;
};

class ProgressPageTest : public ::testing::Test {
protected:
  // A fatal failure here keeps the test body from running, so no status text is compared against
  // texts that did not load.
  void SetUp() override { ASSERT_TRUE(texts.Loaded()); }

  // Puts the page second, after 101, and clicks Next once, so the page returned is the active one.
  // Each call replaces the sheet, so a page pointer from an earlier call must be taken anew.
  template <class Page>
  Page* Build(Page* page)
  {
    sheet = std::make_unique<CPropertySheetEx>();
    sheet->AddPage(new PlainPage(101));
    sheet->AddPage(page);
    sheet->AddPage(new PlainPage(103));
    sheet->AddPage(new PlainPage(104));
    sheet->show();
    Click("nextButton");
    return page;
  }
  QPushButton* Button(const char* name) const { return sheet->findChild<QPushButton*>(QString::fromLatin1(name)); }
  void Click(const char* name)
  {
    QTest::mouseClick(Button(name), Qt::LeftButton);
    // Delivers what the click posted, such as a button mask or the start of a job, before the
    // caller looks at the result.
    QCoreApplication::processEvents();
  }
  // Call it while a progress page is active: the label found is used without a null check.
  QString Status() const { return sheet->GetActivePage()->findChild<QLabel*>(QStringLiteral("statusText"))->text(); }
  int ActiveId() const { return sheet->GetActivePage()->GetDialogId(); }

  // Declared before the sheet so that it is destroyed after it, and the texts outlast the pages.
  quarn::test::EnglishTexts texts;
  std::unique_ptr<CPropertySheetEx> sheet;
};

TEST_F(ProgressPageTest, NextStartsTheJobOnceAndEndWorkLandsOnThePageGiven)
{
  for (bool busy : {false, true}) {
    SCOPED_TRACE(busy ? "busy bar" : "progress bar");
    auto* page = Build(new JobProgress(busy));
    ASSERT_EQ(ActiveId(), CPageProgress::kDialogId);
    EXPECT_EQ(Status(), quarn::shell::ResourceString(kPressNext));
    EXPECT_EQ(sheet->GetWizardButtons(), CPropertySheetEx::PSWIZB_BACK | CPropertySheetEx::PSWIZB_NEXT);
    QWidget* bar = busy ? static_cast<QWidget*>(page->BusyBar()) : page->ProgressBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_FALSE(bar->isVisible());

    // Clicks without the helper, which would process events and hide the moment between the click
    // and the start of the job.
    QTest::mouseClick(Button("nextButton"), Qt::LeftButton);
    EXPECT_EQ(page->runs, 0);  // the job starts after the click
    QCoreApplication::processEvents();
    EXPECT_EQ(page->runs, 1);
    EXPECT_TRUE(page->IsRunning());
    EXPECT_EQ(ActiveId(), CPageProgress::kDialogId);
    EXPECT_EQ(sheet->GetWizardButtons(), 0);
    EXPECT_FALSE(sheet->IsCloseEnabled());
    EXPECT_TRUE(bar->isVisible());
    if (busy) {
      EXPECT_TRUE(page->BusyBar()->IsRunning());
    }

    // An activation during the job leaves the page as the job set it.
    EXPECT_EQ(page->OnSetActive(), 0);
    EXPECT_EQ(Status(), QStringLiteral("working"));

    // 104 is not the neighbour, 103 is, so landing there shows that the id was followed and not
    // the page order.
    page->Finish(104);
    QCoreApplication::processEvents();
    EXPECT_EQ(ActiveId(), 104);
    EXPECT_FALSE(page->IsRunning());
    EXPECT_TRUE(sheet->IsCloseEnabled());
    if (busy) {
      EXPECT_FALSE(page->BusyBar()->IsRunning());
    }

    // Back on the page it is idle again and asks for Next.
    Click("backButton");
    // Back goes by page order, not by the path taken: the job jumped from here to 104, yet Back
    // shows 103 first.
    EXPECT_EQ(ActiveId(), 103);
    Click("backButton");
    EXPECT_EQ(ActiveId(), CPageProgress::kDialogId);
    EXPECT_EQ(Status(), quarn::shell::ResourceString(kPressNext));
    EXPECT_FALSE(bar->isVisible());
  }
}

TEST_F(ProgressPageTest, FinishOnAnIdleProgressPageStartsTheJobAsNextDoes)
{
  auto* page = Build(new JobProgress(false));
  sheet->SetWizardButtons(CPropertySheetEx::PSWIZB_FINISH);
  Click("finishButton");
  // On an idle page Finish is taken as the start of the job, so it must not close the sheet.
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(page->runs, 1);
  EXPECT_TRUE(page->IsRunning());
}

TEST_F(ProgressPageTest, MultipleProgressPagePassesWithoutARunOnceDone)
{
  auto* page = Build(new JobProgressMultiple);
  ASSERT_EQ(ActiveId(), CPageProgressMultiple::kDialogId);
  EXPECT_EQ(Status(), quarn::shell::ResourceString(kPressNext));
  ASSERT_NE(page->findChild<QWidget*>(QStringLiteral("progressList")), nullptr);
  Click("nextButton");
  EXPECT_EQ(page->runs, 1);
  EXPECT_EQ(ActiveId(), CPageProgressMultiple::kDialogId);
  EXPECT_FALSE(sheet->IsCloseEnabled());

  // The first job never calls EndWork and leaves its sheet locked, so the done case needs a new
  // sheet and page.
  page = Build(new JobProgressMultiple);
  page->SetDone(true);
  Click("nextButton");
  EXPECT_EQ(page->runs, 0);
  // With the page marked done, Next moves straight on to the neighbour and DoWork is not called.
  EXPECT_EQ(ActiveId(), 103);
  EXPECT_TRUE(sheet->IsCloseEnabled());
}

}  // namespace
