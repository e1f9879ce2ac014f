// The users pane after its view was switched while it read, and the questions to read again
// with each reader's cause, on simulated readers, grabbed to PNG for a person's check:
// gui_read_runs_shots <folder> under xvfb-run. Not a test.
#include "ReadRunsFixture.h"

#include "api/link/QR9Message.h"
#include "gui/panes/PageUsers.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QStatusBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <memory>

namespace {

QString g_folder = QStringLiteral(".");

// The pane in a window whose status bar shows what the pane set: its main text and its count.
class ShotWindow {
public:
  explicit ShotWindow(const QString& title)
  {
    m_window.resize(900, 420);
    m_window.setWindowTitle(title);
    central = new QWidget(&m_window);
    m_window.setCentralWidget(central);
    layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    m_main = new QLabel(&m_window);
    m_count = new QLabel(&m_window);
    m_window.statusBar()->addWidget(m_main, 1);
    m_window.statusBar()->addPermanentWidget(m_count);
    m_window.show();
  }
  void Shoot(const quarn::test::FakeFrame& frame, const QString& name)
  {
    m_main->setText(frame.status.count(quarn::shell::spMain) ? frame.status.at(quarn::shell::spMain) : QString());
    m_count->setText(frame.status.count(quarn::shell::spCount) ? frame.status.at(quarn::shell::spCount) : QString());
    QTest::qWait(300);
    const QString path = g_folder + QLatin1Char('/') + name;
    EXPECT_TRUE(m_window.grab().save(path));
    std::printf("%s\n", path.toUtf8().constData());
  }
  QWidget* central = nullptr;
  QVBoxLayout* layout = nullptr;

private:
  QMainWindow m_window;
  QLabel* m_main = nullptr;
  QLabel* m_count = nullptr;
};

// Shows each box as the program would, grabs it and answers from the script.
class ShotBoxes : public quarn::shell::IMessageBoxService {
public:
  std::deque<quarn::shell::MessageAnswer> answers;
  quarn::shell::MessageAnswer Show(QWidget*, UINT textId, const QString& text, quarn::shell::MessageIcon,
                                   quarn::shell::MessageButtons, const QString&) override
  {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Quarn"), text, QMessageBox::Yes | QMessageBox::No);
    box.show();
    QTest::qWait(300);
    const QString path = g_folder + QStringLiteral("/retry-box-%1-%2.png").arg(textId).arg(++m_shown);
    EXPECT_TRUE(box.grab().save(path));
    std::printf("%s\n", path.toUtf8().constData());
    box.close();
    const auto answer = answers.empty() ? quarn::shell::MessageAnswer::No : answers.front();
    if (!answers.empty())
      answers.pop_front();
    return answer;
  }

private:
  int m_shown = 0;
};

class ReadRunsShots : public quarn::test::ReadRunsTest {};

// Office's users read in the view of special users, held mid-way; the view switched to every
// user: the pane says it reads, then shows the whole list.
TEST_F(ReadRunsShots, UsersPaneAfterItsViewSwitchedMidRead)
{
  MakeCurrent(1);
  ShotWindow window(QStringLiteral("Users of Office"));
  quarn::panes::CPageUsers pane(context, false, 1);
  pane.Create(window.central, 0);
  window.layout->addWidget(pane.Window());
  HoldRun(1, qcSearchNextUserByLevel);
  ASSERT_TRUE(pane.Activate());
  ASSERT_TRUE(Held());
  pane.Deactivate(0);
  pane.SetUserGroup(-1);
  ASSERT_TRUE(pane.Activate());
  window.Shoot(frame, QStringLiteral("users-switched-mid-read.png"));
  LetGo();
  ASSERT_TRUE(PumpUntil([&] { return !pane.IsReadPending(); }));
  window.Shoot(frame, QStringLiteral("users-switched-read.png"));
  pane.Deactivate(1);
}

// "Store" cannot be counted: the question names it under its cause; Yes reads again while the
// others are read, and the second question gives the same cause.
TEST_F(ReadRunsShots, TheQuestionsToReadAgainGiveTheCause)
{
  AnswerWithError(3, qcGetDatabaseInfo);
  ShotBoxes shotBoxes;
  shotBoxes.answers = {quarn::shell::MessageAnswer::Yes, quarn::shell::MessageAnswer::No};
  context.messageBox = &shotBoxes;
  ShotWindow window(QStringLiteral("Users"));
  quarn::panes::CPageUsers pane(context, true);
  pane.Create(window.central, 0);
  window.layout->addWidget(pane.Window());
  ASSERT_TRUE(pane.Activate());
  ASSERT_TRUE(PumpUntil([&] { return !pane.IsReadPending(); }));
  window.Shoot(frame, QStringLiteral("users-all-store-not-read.png"));
  pane.Deactivate(1);
}

}  // namespace

int main(int argc, char** argv)
{
  QApplication app(argc, argv);
  if (argc > 1)
    g_folder = QString::fromLocal8Bit(argv[1]);
  int gtestArgc = 1;
  ::testing::InitGoogleTest(&gtestArgc, argv);
  return RUN_ALL_TESTS();
}
