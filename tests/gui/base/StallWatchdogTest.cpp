// The stall watchdog tells the program's stalls of the GUI thread from the test's own waits.
#include "StallWatchdog.h"

#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <time.h>

namespace {

using quarn::test::StallWatchdog;

void Sleep(int ms)
{
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Computes for that much processor time, however long the machine makes it wait for one.
void Spin(int ms)
{
  const auto now = [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
  };
  const long long end = now() + ms;
  while (now() < end) {
  }
}

class StallWatchdogTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(StallWatchdog::Measures()) << "the test program reports its deliveries"; }
};

TEST_F(StallWatchdogTest, HandlerThatWaitsOrComputesIsAStall)
{
  for (auto stall : {&Sleep, &Spin}) {
    StallWatchdog dog;
    QTimer::singleShot(0, [stall] { stall(300); });
    QTest::qWait(50);
    EXPECT_GE(dog.LongestStallMs(), 250);
    EXPECT_TRUE(dog.Report().contains(QStringLiteral(" event "))) << dog.Report().toStdString();
  }
}

TEST_F(StallWatchdogTest, TestsOwnWaitsAndNestedLoopsAreNoStall)
{
  StallWatchdog dog;
  // The test's own blocking wait between event passes.
  QTest::qWait(20);
  Sleep(300);
  QTest::qWait(20);
  // A handler that runs a nested event loop (a modal dialog) idles there for 300 ms.
  QTimer::singleShot(0, [] {
    QEventLoop loop;
    QTimer::singleShot(300, &loop, &QEventLoop::quit);
    loop.exec();
  });
  QTest::qWait(400);
  EXPECT_LT(dog.LongestStallMs(), 100) << dog.Report().toStdString();
}

TEST_F(StallWatchdogTest, AHandlersWaitAfterItsNestedLoopEndedIsAStall)
{
  StallWatchdog dog;
  // A modal dialog closes, then the handler that showed it waits on its own thread.
  QTimer::singleShot(0, [] {
    QEventLoop loop;
    QTimer::singleShot(20, &loop, &QEventLoop::quit);
    loop.exec();
    Sleep(300);
  });
  QTest::qWait(450);
  EXPECT_GE(dog.LongestStallMs(), 250);
  EXPECT_TRUE(dog.Report().contains(QStringLiteral("after a nested loop"))) << dog.Report().toStdString();
}

TEST_F(StallWatchdogTest, DirectCallIsMeasuredAndNamed)
{
  StallWatchdog dog;
  {
    auto during = dog.During(QStringLiteral("the read"));
    dog.Call(QStringLiteral("OnRead"), [] { Sleep(300); });
  }
  EXPECT_GE(dog.LongestStallMs(), 250);
  EXPECT_TRUE(dog.Report().contains(QStringLiteral("the read: OnRead"))) << dog.Report().toStdString();
}

}  // namespace
