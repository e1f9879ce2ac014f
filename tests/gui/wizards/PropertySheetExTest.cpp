// The wizard sheet's page contract, driven by scripted pages: visit order forward and back,
// the buttons pages post, the commit of the created pages, Cancel and Finish, and a job
// that locks the sheet while its events keep arriving.
#include "gui/wizards/PropertySheetEx.h"
#include "gui/wizards/WizPageBase.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Log = std::vector<std::string>;

// Answers of one page to the contract's calls (0 unless scripted).
struct Answers {
  // 0 accepts the activation, -1 skips the page in the direction of travel, and a page id jumps to
  // that page.
  int setActive = 0;
  // 0 goes to the adjacent page, -1 stays, and a page id goes there; back is read the same way.
  int next = 0;
  int back = 0;
  // Nonzero refuses to be left, whether by a wizard button or by choosing another tab.
  int killActive = 0;
  // 0 lets the commit go on to the next created page; the nonzero answers used here stop it.
  int apply = 0;
  int finish = 0;
  int queryCancel = 0;
  // Posted only when setActive is 0, so a page that skips or jumps asks for no buttons.
  int buttons = CPropertySheetEx::PSWIZB_BACK | CPropertySheetEx::PSWIZB_NEXT;
};

class ScriptedPage : public CWizPageBase {
public:
  // The log is held by reference, so it must outlive the page.
  ScriptedPage(int id, Answers answers, Log& log) : CWizPageBase(id), m_answers(answers), m_log(log)
  {
    new QLabel(QString::number(id), this);
  }

  int OnSetActive() override
  {
    Record("activate");
    // A page that passes the activation on must not post its mask, or it would compete with the
    // mask of the page that ends up shown.
    if (m_answers.setActive == 0)
      PostWizardButtons(m_answers.buttons);
    return m_answers.setActive;
  }
  int OnKillActive() override { return m_answers.killActive; }
  int OnApply() override
  {
    Record("apply");
    return m_answers.apply;
  }
  void OnReset() override { Record("reset"); }
  int OnQueryCancel() override { return m_answers.queryCancel; }
  int OnWizardBack() override { return m_answers.back; }
  int OnWizardNext() override { return m_answers.next; }
  int OnWizardFinish() override { return m_answers.finish; }

protected:
  void OnInitPage() override { Record("create"); }
  // Writes entries such as "apply 101", which the tests compare whole or select by their first
  // word.
  void Record(const char* what) { m_log.push_back(std::string(what) + " " + std::to_string(GetDialogId())); }

  Answers m_answers;
  Log& m_log;
};

// A progress-style page: Next starts the job, which commits the pages, then runs on timer
// events (standing in for the API's process events) and ends on the page given.
class JobPage : public ScriptedPage {
public:
  JobPage(int id, int endId, Log& log) : ScriptedPage(id, Answers{}, log), m_endId(endId) {}

  // Answers -1 so the sheet stays on this page, clears the buttons, and leaves DoWork to run from
  // a posted event after the click is handled.
  int OnWizardNext() override
  {
    PostWizardButtons(0);
    PostStartWork();
    return -1;
  }

  int events = 0;
  bool applied = false;
  // Set by the test and read on the next timer tick, so the job ends from inside the event loop.
  bool finishNow = false;

protected:
  void DoWork() override
  {
    Record("work");
    // The commit includes this page too, since it has been created; its own apply entry therefore
    // follows its work entry.
    applied = GetSheet()->Apply();
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [this, timer] {
      ++events;
      if (finishNow) {
        // This runs inside the timer's own signal, so the timer is removed later and not deleted
        // on the spot.
        timer->deleteLater();
        EndWork(m_endId);
      }
    });
    timer->start(5);
  }

private:
  int m_endId;
};

constexpr int kFirstId = 101;

class SheetTest : public ::testing::Test {
protected:
  // Builds a sheet of pages 101, 102, ... with the given answers (ids not listed answer 0)
  // and shows it, which activates the first page that accepts.
  void Build(const std::map<int, Answers>& script, int pages = 5,
             CPropertySheetEx::Style style = CPropertySheetEx::Style::Wizard)
  {
    // Replaces the sheet but leaves the log as it is, so a test that compares the whole log clears
    // it first.
    sheet = std::make_unique<CPropertySheetEx>(nullptr, style);
    for (int id = kFirstId; id < kFirstId + pages; ++id) {
      auto it = script.find(id);
      sheet->AddPage(new ScriptedPage(id, it == script.end() ? Answers{} : it->second, log));
    }
  }
  void Show()
  {
    // Showing activates the start page; the events processed next apply the buttons which that
    // page posted.
    sheet->show();
    QCoreApplication::processEvents();
  }

  QPushButton* Button(const char* name) const { return sheet->findChild<QPushButton*>(QString::fromLatin1(name)); }
  // Gives -1 when no page is active, a value that no page here has as its id.
  int ActiveId() const { return sheet->GetActivePage() ? sheet->GetActivePage()->GetDialogId() : -1; }
  void Click(const char* name)
  {
    QTest::mouseClick(Button(name), Qt::LeftButton);
    QCoreApplication::processEvents();
  }
  // Picks the entries that begin with the given word, in the order recorded: "reset" finds "reset
  // 101" but not "create 101".
  std::vector<std::string> Entries(const std::string& what) const
  {
    std::vector<std::string> result;
    for (const std::string& entry : log)
      if (entry.rfind(what, 0) == 0)
        result.push_back(entry);
    return result;
  }

  // Declared before the sheet so that the sheet is destroyed first, while the log its pages refer
  // to still exists.
  Log log;
  std::unique_ptr<CPropertySheetEx> sheet;
};

TEST_F(SheetTest, VisitOrderFollowsThePagesAnswers)
{
  Answers skip;
  skip.setActive = -1;
  auto jumpOnActivate = [](int id) {
    Answers a;
    a.setActive = id;
    return a;
  };
  auto nextTo = [](int id) {
    Answers a;
    a.next = id;
    return a;
  };
  auto backTo = [](int id) {
    Answers a;
    a.back = id;
    return a;
  };
  Answers refuseLeave;
  refuseLeave.killActive = 1;

  struct Case {
    const char* name;
    std::map<int, Answers> script;
    // The page shown before the first action, which is 102 when 101 skips itself.
    int start;
    const char* actions;         // N = Next, B = Back
    std::vector<int> afterEach;  // the page shown after each action
  };
  // Each row starts on a new sheet. In the jump row, Next from 101 activates 102, which sends the
  // sheet to 104; Back then gives 103, the neighbour of 104 and not the page visited before. When
  // 104 skips as well, travel is still forward and ends on 105. The default mask leaves Back
  // enabled on the first page and Next on the last, so those clicks do reach the sheet.
  const std::vector<Case> cases = {
      {"adjacent pages", {}, 101, "NNBB", {102, 103, 102, 101}},
      {"skip forward and back", {{102, skip}}, 101, "NB", {103, 101}},
      {"first page skips itself at the start", {{101, skip}}, 102, "B", {102}},
      {"activation jumps to an id", {{102, jumpOnActivate(104)}}, 101, "NB", {104, 103}},
      {"a jump target that skips goes on in the direction of travel",
       {{102, jumpOnActivate(104)}, {104, skip}},
       101,
       "N",
       {105}},
      {"next to an id, back to the adjacent page", {{101, nextTo(105)}}, 101, "NB", {105, 104}},
      {"back to an id", {{103, backTo(101)}}, 101, "NNB", {102, 103, 101}},
      {"next answering -1 stays", {{101, nextTo(-1)}}, 101, "N", {101}},
      {"back answering -1 stays", {{102, backTo(-1)}}, 101, "NB", {102, 102}},
      {"every later page skips: stays", {{102, skip}, {103, skip}, {104, skip}, {105, skip}}, 101, "N", {101}},
      {"back on the first page stays", {}, 101, "B", {101}},
      {"next on the last page stays", {}, 101, "NNNNN", {102, 103, 104, 105, 105}},
      {"unknown id stays", {{101, nextTo(999)}}, 101, "N", {101}},
      {"pages jumping to each other forever: stays",
       {{102, jumpOnActivate(103)}, {103, jumpOnActivate(102)}},
       101,
       "N",
       {101}},
      {"a page that refuses to be left stays", {{101, refuseLeave}}, 101, "N", {101}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    Build(c.script);
    Show();
    EXPECT_EQ(ActiveId(), c.start);
    // Checked first because the loop below reads actions with an index bounded by afterEach.
    ASSERT_EQ(std::string(c.actions).size(), c.afterEach.size());
    for (size_t i = 0; i < c.afterEach.size(); ++i) {
      SCOPED_TRACE("action " + std::to_string(i));
      Click(c.actions[i] == 'N' ? "nextButton" : "backButton");
      EXPECT_EQ(ActiveId(), c.afterEach[i]);
    }
    // Destroys the sheet now, so the next Build does not create its sheet while this one still
    // exists.
    sheet.reset();
  }
}

TEST_F(SheetTest, ButtonsFollowTheMaskTheActivePagePosts)
{
  struct Case {
    int flags;
    bool back, nextShown, nextEnabled, finishShown;
  };
  // In the mask 1 enables Back, 2 enables Next and 4 shows Finish in the place of Next. So 5 is
  // Back with Finish, while 0 still shows Next but disabled.
  const std::vector<Case> cases = {
      {0, false, true, false, false}, {1, true, true, false, false},  {2, false, true, true, false},
      {3, true, true, true, false},   {4, false, false, false, true}, {5, true, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    Answers answers;
    answers.buttons = c.flags;
    Build({{101, answers}});
    Show();
    EXPECT_EQ(sheet->GetWizardButtons(), c.flags);
    EXPECT_EQ(Button("backButton")->isEnabled(), c.back);
    EXPECT_EQ(Button("nextButton")->isVisible(), c.nextShown);
    EXPECT_EQ(Button("nextButton")->isEnabled(), c.nextEnabled);
    EXPECT_EQ(Button("finishButton")->isVisible(), c.finishShown);
    // A pressed button acts only when a click could.
    sheet->PostPressButton(CPropertySheetEx::PSBTN_NEXT);
    QCoreApplication::processEvents();
    // With mask 2 the posted press moves from 101 to 102; with 1 Next is disabled and with 4 it is
    // hidden, so 101 stays.
    EXPECT_EQ(ActiveId(), c.nextShown && c.nextEnabled ? 102 : 101);
    sheet.reset();
  }
}

TEST_F(SheetTest, ButtonsPostedDuringActivationApplyAfterTheEvent)
{
  Answers onlyBack;
  onlyBack.buttons = CPropertySheetEx::PSWIZB_BACK;
  Build({{102, onlyBack}});
  Show();
  // Events are not processed after this click: the page must change at once, while its button mask
  // may arrive later.
  QTest::mouseClick(Button("nextButton"), Qt::LeftButton);
  EXPECT_EQ(ActiveId(), 102);
  // Polls for up to ten seconds while events are handled, and returns as soon as Next is disabled.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !Button("nextButton")->isEnabled(); }, 10000));
  EXPECT_TRUE(Button("backButton")->isEnabled());
}

TEST_F(SheetTest, ApplyReachesExactlyTheCreatedPagesInOrder)
{
  Answers skip;
  skip.setActive = -1;
  Build({{102, skip}});
  Show();
  Click("nextButton");  // 102 is created, skips itself; 103 is shown; 104 and 105 never created
  ASSERT_EQ(ActiveId(), 103);
  log.clear();
  EXPECT_TRUE(sheet->Apply());
  // 102 was never shown but it was created before it could skip itself, and creation is what
  // counts for the commit.
  EXPECT_EQ(log, (Log{"apply 101", "apply 102", "apply 103"}));

  // A page that refuses stops the commit there.
  Answers refuse;
  refuse.apply = 1;
  Build({{102, refuse}});
  Show();
  Click("nextButton");
  // Two clicks create 103 as well, so its absence from the log below shows that the commit stopped
  // at 102.
  Click("nextButton");
  log.clear();
  EXPECT_FALSE(sheet->Apply());
  EXPECT_EQ(log, (Log{"apply 101", "apply 102"}));
}

TEST_F(SheetTest, PagesAreCreatedOnceBeforeTheirFirstActivation)
{
  Build({});
  Show();
  Click("nextButton");
  Click("backButton");
  Click("nextButton");
  // 102 is activated twice but created once, and 103 to 105 are not created because no visit
  // reached them.
  EXPECT_EQ(Entries("create"), (std::vector<std::string>{"create 101", "create 102"}));
  EXPECT_EQ(log.front(), "create 101");
  EXPECT_EQ(log[1], "activate 101");
}

TEST_F(SheetTest, CancelAsksThePageThenResetsTheCreatedPages)
{
  Answers refuse;
  refuse.queryCancel = 1;
  Build({{102, refuse}});
  Show();
  Click("nextButton");
  Click("cancelButton");
  EXPECT_TRUE(sheet->isVisible());
  // Escape must ask the page just as the Cancel button does, so the refusal holds for both.
  QTest::keyClick(sheet.get(), Qt::Key_Escape);
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_TRUE(Entries("reset").empty());

  Build({});
  Show();
  Click("nextButton");
  QTest::keyClick(sheet.get(), Qt::Key_Escape);
  EXPECT_FALSE(sheet->isVisible());
  EXPECT_EQ(sheet->result(), QDialog::Rejected);
  // The log still holds the first sheet's entries, but that sheet had recorded no reset, so both
  // of these belong to the second one. Pages 103 to 105 were not created and get no reset.
  EXPECT_EQ(Entries("reset"), (std::vector<std::string>{"reset 101", "reset 102"}));
}

TEST_F(SheetTest, FinishClosesOnlyWhenThePageAgrees)
{
  Answers keepOpen;
  // Finish has to be in the mask, or the button is hidden and the click could not reach the page.
  keepOpen.buttons = CPropertySheetEx::PSWIZB_BACK | CPropertySheetEx::PSWIZB_FINISH;
  keepOpen.finish = 1;
  Build({{101, keepOpen}}, 1);
  Show();
  Click("finishButton");
  EXPECT_TRUE(sheet->isVisible());

  Answers agree;
  agree.buttons = CPropertySheetEx::PSWIZB_FINISH;
  Build({{101, agree}}, 1);
  Show();
  Click("finishButton");
  EXPECT_FALSE(sheet->isVisible());
  EXPECT_EQ(sheet->result(), QDialog::Accepted);
}

TEST_F(SheetTest, JobLocksTheSheetWhileItsEventsArriveAndEndsOnThePageGiven)
{
  Answers skip;
  skip.setActive = -1;
  // Put together by hand because Build makes nothing but scripted pages, and the third page here
  // has to run a job.
  sheet = std::make_unique<CPropertySheetEx>();
  sheet->AddPage(new ScriptedPage(101, Answers{}, log));
  sheet->AddPage(new ScriptedPage(102, skip, log));
  auto* job = new JobPage(103, 105, log);
  sheet->AddPage(job);
  sheet->AddPage(new ScriptedPage(104, Answers{}, log));
  sheet->AddPage(new ScriptedPage(105, Answers{}, log));
  Show();
  // 102 is created and skips itself, so one click leads from 101 to the job page.
  Click("nextButton");
  ASSERT_EQ(ActiveId(), 103);
  log.clear();

  Click("nextButton");
  ASSERT_TRUE(QTest::qWaitFor([&] { return job->IsRunning(); }, 10000));
  // The job's commit covers 102, created but skipped, and leaves out 104 and 105, which have not
  // been visited yet.
  EXPECT_EQ(log, (Log{"work 103", "apply 101", "apply 102", "apply 103"}));
  EXPECT_TRUE(job->applied);

  // Events keep arriving; meanwhile nothing closes or leaves the sheet.
  ASSERT_TRUE(QTest::qWaitFor([&] { return job->events >= 3; }, 10000));
  EXPECT_FALSE(sheet->IsCloseEnabled());
  EXPECT_FALSE(Button("cancelButton")->isEnabled());
  EXPECT_EQ(sheet->GetWizardButtons(), 0);
  QTest::keyClick(sheet.get(), Qt::Key_Escape);
  sheet->close();
  // The posted presses are handled once events run again, so the checks wait for further ticks
  // before they look at the sheet.
  sheet->PostPressButton(CPropertySheetEx::PSBTN_CANCEL);
  sheet->PostPressButton(CPropertySheetEx::PSBTN_NEXT);
  sheet->PostPressButton(CPropertySheetEx::PSBTN_BACK);
  int seen = job->events;
  // More than two ticks after the attempts show that the event loop kept running and the job went
  // on through them.
  ASSERT_TRUE(QTest::qWaitFor([&] { return job->events > seen + 2; }, 10000));
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(ActiveId(), 103);
  EXPECT_TRUE(job->IsRunning());
  EXPECT_TRUE(Entries("reset").empty());

  job->finishNow = true;
  ASSERT_TRUE(QTest::qWaitFor([&] { return !job->IsRunning(); }, 10000));
  // 105 is the id given to the page; the neighbour would have been 104.
  EXPECT_EQ(ActiveId(), 105);
  EXPECT_TRUE(sheet->IsCloseEnabled());
  EXPECT_TRUE(Button("cancelButton")->isEnabled());
  sheet->close();
  EXPECT_FALSE(sheet->isVisible());
}

TEST_F(SheetTest, WatermarkCoversATallPageWithItsLastRowUnstretched)
{
  // A 4 x 6 image: a red top, and a last row of a different colour in each column.
  QImage image(4, 6, QImage::Format_RGB32);
  image.fill(Qt::red);
  // A colour for each column shows a shift or a mix between columns, which a last row of one
  // colour would hide.
  const QRgb last[] = {qRgb(10, 20, 30), qRgb(40, 50, 60), qRgb(70, 80, 90), qRgb(100, 110, 120)};
  for (int x = 0; x < 4; ++x)
    image.setPixel(x, 5, last[x]);
  Build({}, 1);
  // The watermark is visible for exterior pages, so the page must be one before there is anything
  // to grab.
  sheet->GetPage(0)->SetExterior(true);
  sheet->SetWatermark(QPixmap::fromImage(image));
  Show();
  sheet->resize(400, 500);
  QApplication::processEvents();
  QWidget* watermark = sheet->findChild<QWidget*>(QStringLiteral("watermark"));
  // The image has 6 rows, so a height above 100 leaves a long stretch below it that the last row
  // has to fill.
  ASSERT_GT(watermark->height(), 100);
  // Converted to the format of the source, so that pixels compare directly with opaque qRgb
  // values.
  const QImage shown = watermark->grab().toImage().convertToFormat(QImage::Format_RGB32);
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(shown.pixel(x, 0), qRgb(255, 0, 0)) << x;  // the art at its own size, at the top
    // Row 4 is the last red row. If the art were stretched to the full height, row 5 would still
    // be red.
    EXPECT_EQ(shown.pixel(x, 4), qRgb(255, 0, 0)) << x;
    // Row 5 is the image's own last row, 6 the first one below the image, then the middle and the
    // bottom of the widget.
    for (int y : {5, 6, shown.height() / 2, shown.height() - 1})
      EXPECT_EQ(shown.pixel(x, y), last[x]) << x << " " << y;
  }
}

TEST_F(SheetTest, HeaderShowsTheActivePagesTextsAndExteriorPagesTheWatermark)
{
  Build({}, 2);
  sheet->GetPage(0)->SetExterior(true);
  sheet->GetPage(1)->SetHeaderTitle(QStringLiteral("Title two"));
  sheet->GetPage(1)->SetHeaderSubTitle(QStringLiteral("Subtitle two"));
  Show();
  // Header and watermark take turns: the exterior page hides the header, and the ordinary page
  // after it hides the watermark.
  EXPECT_FALSE(sheet->findChild<QWidget*>(QStringLiteral("header"))->isVisible());
  EXPECT_TRUE(sheet->findChild<QWidget*>(QStringLiteral("watermark"))->isVisible());
  Click("nextButton");
  EXPECT_TRUE(sheet->findChild<QWidget*>(QStringLiteral("header"))->isVisible());
  EXPECT_FALSE(sheet->findChild<QWidget*>(QStringLiteral("watermark"))->isVisible());
  EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("headerTitle"))->text(), QStringLiteral("Title two"));
  EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("headerSubTitle"))->text(), QStringLiteral("Subtitle two"));
}

TEST_F(SheetTest, TabbedSheetCommitsOnOkUnlessAPageRefuses)
{
  auto tabbed = CPropertySheetEx::Style::Tabbed;
  auto chooseTab = [&](int index) {
    // Setting the index in code raises the same change signal as a click on the tab, so the sheet
    // reacts as it would to the user.
    sheet->findChild<QTabBar*>(QStringLiteral("tabBar"))->setCurrentIndex(index);
    QCoreApplication::processEvents();
  };

  // OK commits the pages shown so far, in order, and closes.
  Build({}, 3, tabbed);
  // Takes an index from 0, not an id, so 2 is page 103.
  sheet->SetStartPage(2);
  Show();
  EXPECT_EQ(ActiveId(), 103);
  chooseTab(0);
  EXPECT_EQ(ActiveId(), 101);
  EXPECT_FALSE(Button("nextButton")->isVisible());
  log.clear();
  Click("okButton");
  // The commit follows page order, not the order of visits: 103 was shown first, yet 101 is
  // applied first. 102 was never shown and is left out.
  EXPECT_EQ(log, (Log{"apply 101", "apply 103"}));
  EXPECT_EQ(sheet->result(), QDialog::Accepted);

  // A page that refuses to be left keeps its tab.
  Answers stay;
  stay.killActive = 1;
  Build({{101, stay}}, 3, tabbed);
  Show();
  chooseTab(1);
  EXPECT_EQ(ActiveId(), 101);
  // The tab bar had already moved to index 1 when the page refused, so the sheet has to set it
  // back to match the page.
  EXPECT_EQ(sheet->findChild<QTabBar*>(QStringLiteral("tabBar"))->currentIndex(), 0);

  // A refused commit keeps the sheet open: INVALID shows the refusing page.
  struct Case {
    int answer;
    int shownAfter;
  };
  for (Case c :
       {Case{CPropertySheetEx::PSNRET_INVALID, 101}, Case{CPropertySheetEx::PSNRET_INVALID_NOCHANGEPAGE, 102}}) {
    SCOPED_TRACE(c.answer);
    Answers refuse;
    refuse.apply = c.answer;
    Build({{101, refuse}}, 3, tabbed);
    Show();
    // Leaves 101 for 102 before OK, so the refusing page is not the one shown. INVALID then
    // returns to 101, while INVALID_NOCHANGEPAGE stays on 102.
    chooseTab(1);
    Click("okButton");
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(ActiveId(), c.shownAfter);
  }
}

// The keys of the tabbed form: Ctrl+Tab and Ctrl+PgDn to the next tab, Ctrl+Shift+Tab and
// Ctrl+PgUp to the one before, round the end, from wherever the focus is; a page that refuses
// to be left keeps its tab.
TEST_F(SheetTest, CtrlTabAndCtrlPageKeysChangeTheTabs)
{
  Answers stay;
  stay.killActive = 1;
  Build({{104, stay}}, 4, CPropertySheetEx::Style::Tabbed);
  auto* field = new QLineEdit(sheet->GetPage(0));
  field->setObjectName(QStringLiteral("field"));
  Show();
  // Key focus depends on the window being active, so the keys wait until it is.
  ASSERT_TRUE(QTest::qWaitForWindowActive(sheet.get()));
  struct Case {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int shown;
  };
  // The rows build on each other, each starting from the page the row before left: 101, 102, 103,
  // 102, 101, 104, and 104 again. Shift with Tab is given as Key_Backtab, the key Qt reports for
  // it.
  const Case cases[] = {
      {Qt::Key_Tab, Qt::ControlModifier, 102},
      {Qt::Key_PageDown, Qt::ControlModifier, 103},
      {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, 102},
      {Qt::Key_PageUp, Qt::ControlModifier, 101},
      {Qt::Key_PageUp, Qt::ControlModifier, 104},  // round the start
      {Qt::Key_Tab, Qt::ControlModifier, 104},     // 104 refuses to be left
  };
  auto* tabs = sheet->findChild<QTabBar*>(QStringLiteral("tabBar"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    // The keys go to whichever widget has the focus, or to the sheet when none has, because tab
    // changes may move the focus.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : sheet.get(), c.key, c.modifiers);
    EXPECT_EQ(ActiveId(), c.shown);
    // Tab index and page must agree after each key: 104 is index 3, also when it refuses to be
    // left.
    EXPECT_EQ(tabs->currentIndex(), c.shown - kFirstId);
  }
  // Round the end, from a field that has the focus.
  Build({}, 2, CPropertySheetEx::Style::Tabbed);
  field = new QLineEdit(sheet->GetPage(1));
  sheet->SetStartPage(1);
  Show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(sheet.get()));
  field->setFocus();
  // Index 1 is the last of two tabs, so the next one is index 0, page 101, even though a text
  // field receives the key.
  QTest::keyClick(field, Qt::Key_PageDown, Qt::ControlModifier);
  EXPECT_EQ(ActiveId(), 101);
}

// Return on a wizard page presses Next (or Finish), the sheet's default, even when one of the
// page's own buttons has the focus; Space presses that button.
TEST_F(SheetTest, ReturnOnAWizardPagePressesNextNotTheFocusedPageButton)
{
  Build({}, 3);
  int pressed = 0;
  // In a dialog a QPushButton is auto-default, so Return would normally click the focused one; the
  // sheet has to prevent that here.
  auto* own = new QPushButton(QStringLiteral("Select All"), sheet->GetPage(0));
  QObject::connect(own, &QPushButton::clicked, [&pressed] { ++pressed; });
  Show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(sheet.get()));
  own->setFocus();
  ASSERT_TRUE(own->hasFocus());
  // Space is the control case: it shows that the button has the focus and works, so a count that
  // stays at 1 after Return means something.
  QTest::keyClick(own, Qt::Key_Space);
  EXPECT_EQ(pressed, 1);
  EXPECT_EQ(ActiveId(), 101);
  // Focus is set again so that Return starts from the page's own button, whatever the Space press
  // did to the focus.
  own->setFocus();
  QTest::keyClick(own, Qt::Key_Return);
  QCoreApplication::processEvents();
  EXPECT_EQ(pressed, 1);
  EXPECT_EQ(ActiveId(), 102);
}

}  // namespace
