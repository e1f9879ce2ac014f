// Leaving the assembled program while a scheduled -SyncClocks it was handed waits on a
// stopped line (another thread's exchange with a silent reader holds the line, its retry
// at the closed gate of the test's clock): File > Exit takes the window off the screen at
// once and the GUI thread never waits (the stall watchdog measures the main window's pass
// and the run's end), while the job runs on to its end: once the line moves again the
// readers' clocks are set and the scheduled start gets the job's result.
#include "AssembledProgram.h"
#include "BusyLine.h"

#include "gui/shell/frame/CommandTable.h"
#include "gui/shell/startup/SingleInstance.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

namespace quarn::test {
namespace {

using quarn::shell::CSingleInstance;

constexpr int kHangBound = 20000;  // ms: only bounds a hang
constexpr DWORD kOldClock = 1000;  // seconds since 2000: long ago
constexpr BYTE kStoppedReader = 2;

class LeavingTest : public AssembledProgramTest {
protected:
  void SetUp() override
  {
    AssembledProgramTest::SetUp();
    // The instance's lock and socket live in the test's own private folder.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    m_oldRuntime = runtime ? std::optional<std::string>(runtime) : std::nullopt;
    setenv("XDG_RUNTIME_DIR", m_root.c_str(), 1);
    for (BYTE address : {1, 2, 3})
      bus->Update(address, [](quarn::sim::CSimReader& r) { r.SetClockSeconds(kOldClock); });
    frame.reset();  // the main window's pass shows the program's own
  }
  void TearDown() override
  {
    AssembledProgramTest::TearDown();
    if (m_oldRuntime)
      setenv("XDG_RUNTIME_DIR", m_oldRuntime->c_str(), 1);
    else
      unsetenv("XDG_RUNTIME_DIR");
  }
  bool ClockSet(BYTE address)
  {
    DWORD seconds = 0;
    bus->Update(address, [&](quarn::sim::CSimReader& r) { seconds = r.ClockSeconds(); });
    return seconds > kOldClock + 60;
  }

  static inline const QString kName = QStringLiteral("quarn-test-leaving");

private:
  std::optional<std::string> m_oldRuntime;
};

TEST_F(LeavingTest, ExitWhileAHandedClockJobWaitsOnAStoppedLineTakesTheWindowAwayAndTheJobRunsToItsEnd)
{
  ASSERT_TRUE(program->TakeInstance(kName));
  BusyLine line;
  ASSERT_TRUE(line.Hold(*bus, kStoppedReader, Reader(kPort, kStoppedReader)));

  std::atomic<bool> told{false};
  CSingleInstance::HandOffOutcome outcome;
  std::thread scheduled([&] {
    CSingleInstance requester(kName);
    outcome = requester.HandOff(2, kHangBound);
    told = true;
  });

  // The operator: once the window is up and the job runs (the busy cursor), File > Exit.
  // When the window is gone, the line moves again a little later, from another thread (the
  // GUI thread may be anywhere then, waiting or not).
  bool exitChosen = false;
  bool jobRanWhenTheWindowWent = false;
  std::thread lineMoves;
  QTimer operatorTimer;
  QObject::connect(&operatorTimer, &QTimer::timeout, [&] {
    auto* window = qobject_cast<quarn::shell::CMainFrame*>(program->Context().mainFrame);
    const QCursor* cursor = QApplication::overrideCursor();
    if (exitChosen || !window || !window->isVisible() || !cursor || cursor->shape() != Qt::BusyCursor)
      return;
    exitChosen = true;
    QObject::connect(window, &QObject::destroyed, [&] {
      jobRanWhenTheWindowWent = !told && QApplication::overrideCursor() != nullptr;
      lineMoves = std::thread([&line] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        line.OpenGate();
      });
    });
    window->Action(quarn::shell::ID_APP_EXIT)->trigger();
  });
  operatorTimer.start(10);

  watchdog->Reset();
  bool logOff = true;
  std::optional<int> loopResult;
  watchdog->Call(QStringLiteral("the main window's pass and the run's end"), [&] {
    loopResult = program->RunMainWindow(logOff);
    program.reset();
  });
  operatorTimer.stop();
  if (lineMoves.joinable())
    lineMoves.join();

  ASSERT_TRUE(exitChosen) << "the job never ran with the window up";
  EXPECT_EQ(loopResult, std::optional<int>(0));
  EXPECT_FALSE(logOff);
  EXPECT_TRUE(jobRanWhenTheWindowWent) << "the window went while the job still waited on the line";
  EXPECT_TRUE(QTest::qWaitFor([&] { return told.load(); }, kHangBound));
  scheduled.join();
  EXPECT_EQ(outcome.state, CSingleInstance::HandOffState::Finished);
  EXPECT_EQ(outcome.result, 0);
  for (BYTE address : {1, 2, 3})
    EXPECT_TRUE(ClockSet(address)) << int(address);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  line.Release();
  watchdog->Check();
  EXPECT_EQ(line.GuiPauses(), 0);
}

}  // namespace
}  // namespace quarn::test
