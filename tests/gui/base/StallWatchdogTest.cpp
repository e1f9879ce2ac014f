// The stall watchdog tells the program's stalls of the GUI thread from the test's own waits.
#include "StallWatchdog.h"

#include <QEventLoop>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>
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

// Runs on one processor: the calling thread, and `hogs` threads that compute there as long
// as it stays, so that it waits for the processor most of the time.
class Crowded {
public:
  explicit Crowded(int hogs)
  {
    pthread_getaffinity_np(pthread_self(), sizeof m_saved, &m_saved);
    int cpu = 0;
    while (cpu < CPU_SETSIZE - 1 && !CPU_ISSET(cpu, &m_saved))
      ++cpu;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    pthread_setaffinity_np(pthread_self(), sizeof one, &one);
    for (int i = 0; i < hogs; ++i)
      m_hogs.emplace_back([this, one] {
        pthread_setaffinity_np(pthread_self(), sizeof one, &one);
        while (!m_stop.load(std::memory_order_relaxed)) {
        }
      });
  }
  ~Crowded()
  {
    m_stop = true;
    for (std::thread& hog : m_hogs)
      hog.join();
    pthread_setaffinity_np(pthread_self(), sizeof m_saved, &m_saved);
  }
  Crowded(const Crowded&) = delete;
  Crowded& operator=(const Crowded&) = delete;

private:
  cpu_set_t m_saved{};
  std::atomic<bool> m_stop{false};
  std::vector<std::thread> m_hogs;
};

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

// A handler that waits for Qt's global pool, as the raster engine does for a large fill: what
// the helper computes or waits on counts, the time it waited for a processor does not.
TEST_F(StallWatchdogTest, AHandlersWaitForAPoolHelperCountsLessTheHelpersWaitForAProcessor)
{
  struct Case {
    const char* what;
    std::function<void()> help;
    qint64 atLeast;
    qint64 below;
  };
  const std::vector<Case> cases = {
      {"sleeps", [] { Sleep(300); }, 250, 100000},
      {"computes", [] { Spin(300); }, 250, 100000},
      // 80 ms of computing that takes some 320 ms among three others on its processor.
      {"computes crowded",
       [] {
         Crowded crowd(3);
         Spin(80);
       },
       60, 150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StallWatchdog dog;
    QTimer::singleShot(0, [&c] {
      std::promise<void> done;
      QThreadPool::globalInstance()->start([&c, &done] {
        c.help();
        done.set_value();
      });
      done.get_future().wait();
    });
    QTest::qWait(50);
    EXPECT_GE(dog.LongestStallMs(), c.atLeast) << dog.Report().toStdString();
    EXPECT_LT(dog.LongestStallMs(), c.below) << dog.Report().toStdString();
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
