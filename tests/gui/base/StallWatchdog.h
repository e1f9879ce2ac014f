// The stall watchdog of the GUI tests: how long the GUI thread kept the event loop from
// running (waiting on a lock, an event, a line, a sleep, or computing) while it ran the
// program's code.
//
// The test program's application (TestMain.cpp) reports every event it delivers on the GUI
// thread to GuiThreadMonitor. A slice is one delivery from the event loop (a timer, a click,
// a queued call) with what the handler does synchronously; a nested event loop (a modal
// dialog) ends the slice that runs it as soon as it waits or delivers, and each of its own
// deliveries is a slice again. A
// program call that the test makes directly is measured through StallWatchdog::Call.
//
// Per slice the watchdog counts the real time less the time the thread was ready to run but
// waited for a processor (the kernel's per-thread run-queue time): a loaded machine, which
// only delays a runnable thread, does not make a test fail, while a handler that waits on a
// reader or computes for long does. What the test itself does between deliveries (its own blocking calls, the
// sleeps of QTest::qWait) is no slice and never counts.
//
// Qt's raster engine hands large fills of a paint to Qt's global thread pool and waits for
// them: the GUI thread then sleeps while its helper computes or waits for a processor. Install
// keeps that pool at one thread that never ends and watches it too: the time the helper waited
// for a processor while the GUI thread was blocked is the GUI thread's own waiting and does
// not count; what the helper computes does, as does any other blocked time.
#pragma once

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QMetaObject>
#include <QSemaphore>
#include <QString>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace quarn::test {

class StallWatchdog;

class GuiThreadMonitor {
public:
  // Called by the test program's application on the GUI thread around every delivery.
  static GuiThreadMonitor& Instance()
  {
    static GuiThreadMonitor monitor;
    return monitor;
  }
  // After the application is made: a loop that is about to wait (a nested one, run by a
  // handler) ends the slice that runs it, so that its waiting does not count.
  static void Install()
  {
    GuiThreadMonitor& monitor = Instance();
    monitor.m_installed = true;
    monitor.WatchPaintHelper();
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(monitor.m_gui))
      QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [] {
        GuiThreadMonitor& m = Instance();
        if (m.m_open && QThread::currentThread() == m.m_gui)
          m.Close();
      });
  }
  bool Installed() const { return m_installed; }

  void Enter(const QObject* receiver, const QEvent* event)
  {
    if (!m_installed || QThread::currentThread() != m_gui)
      return;
    EnterFrame([receiver, event] {
      return QStringLiteral("%1 event %2")
          .arg(receiver ? QString::fromLatin1(receiver->metaObject()->className()) : QStringLiteral("?"))
          .arg(event ? static_cast<int>(event->type()) : 0);
    });
  }
  void Leave()
  {
    if (!m_installed || m_levels.empty() || QThread::currentThread() != m_gui)
      return;
    const int level = m_levels.back();
    m_levels.pop_back();
    m_names.pop_back();
    if ((m_levels.empty() || level > m_levels.back()) && m_open)
      Close();
    // A delivery of a nested loop ended: what runs next (the rest of that loop's pass and,
    // once the loop ends, the handler that ran it) counts until the loop waits again or the
    // handler returns.
    if (!m_levels.empty() && level > m_levels.back())
      Open(m_names.back() + QStringLiteral(" (after a nested loop)"));
  }

private:
  friend class StallWatchdog;

  struct Sample {
    qint64 wallNs = 0;
    qint64 runNs = 0;           // on a processor
    qint64 queuedNs = 0;        // ready to run, waiting for a processor
    qint64 helperQueuedNs = 0;  // the paint helper's waiting for a processor
  };
  struct SchedStat {
    qint64 runNs = 0;
    qint64 queuedNs = 0;
  };

  GuiThreadMonitor() : m_gui(QThread::currentThread())
  {
    m_clock.start();
    m_schedstat = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
  }

  // One thread in Qt's global pool for good, and its figures opened.
  void WatchPaintHelper()
  {
    QThreadPool* pool = QThreadPool::globalInstance();
    pool->setExpiryTimeout(-1);
    pool->setMaxThreadCount(1);
    std::atomic<long> tid{0};
    QSemaphore started;
    pool->start([&tid, &started] {
      tid = ::syscall(SYS_gettid);
      started.release();
    });
    started.acquire();
    const std::string path = "/proc/self/task/" + std::to_string(tid.load()) + "/schedstat";
    m_helperSchedstat = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  }

  template <class Describe>
  void EnterFrame(Describe describe)
  {
    const int level = QThread::currentThread()->loopLevel();
    QString what = describe();
    if (m_levels.empty() || level > m_levels.back()) {
      // A delivery from the event loop, or the first of a loop run inside a handler.
      if (m_open)
        Close();
      Open(what);
    } else if (!m_open) {
      // A handler's own code again, after a nested loop ended.
      Open(what);
    }
    m_levels.push_back(level);
    m_names.push_back(std::move(what));
  }

  // Without the kernel's figures (no schedstat) the whole real time of a slice counts. The
  // file holds the time on a processor, the time waiting for one (both ns) and the number of
  // time slices.
  static SchedStat Read(int fd)
  {
    SchedStat stat;
    if (fd >= 0) {
      char text[96] = {};
      const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
      long long run = 0;
      long long queued = 0;
      if (n > 0 && std::sscanf(text, "%lld %lld", &run, &queued) == 2)
        stat = {run, queued};
    }
    return stat;
  }
  Sample Now() const
  {
    Sample s;
    s.wallNs = m_clock.nsecsElapsed();
    const SchedStat gui = Read(m_schedstat);
    s.runNs = gui.runNs;
    s.queuedNs = gui.queuedNs;
    s.helperQueuedNs = Read(m_helperSchedstat).queuedNs;
    return s;
  }
  void Open(QString what)
  {
    m_open = true;
    m_start = Now();
    m_what = m_label.isEmpty() ? std::move(what) : m_label + QStringLiteral(": ") + what;
  }
  void Close();

  QThread* m_gui = nullptr;
  QElapsedTimer m_clock;
  int m_schedstat = -1;
  int m_helperSchedstat = -1;  // Qt's paint helper (WatchPaintHelper)
  bool m_installed = false;
  std::vector<int> m_levels;     // the loop level of each delivery running
  std::vector<QString> m_names;  // and what each one is
  bool m_open = false;
  Sample m_start;
  QString m_what;
  QString m_label;
  std::vector<StallWatchdog*> m_watchdogs;
};

class StallWatchdog {
public:
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // Instrumented code built without optimisation does the same work on the GUI thread several
  // times slower (a layout pass alone can take 250 ms); a wait on the line still shows.
  static constexpr qint64 kLimitMs = 1000;
#else
  static constexpr qint64 kLimitMs = 200;  // a longer stall fails the test
#endif

  StallWatchdog()
  {
    GuiThreadMonitor::Instance().m_watchdogs.push_back(this);
  }
  ~StallWatchdog()
  {
    auto& list = GuiThreadMonitor::Instance().m_watchdogs;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  StallWatchdog(const StallWatchdog&) = delete;
  StallWatchdog& operator=(const StallWatchdog&) = delete;

  // Whether the test program reports its deliveries (TestMain.cpp); without it nothing is
  // measured.
  static bool Measures()
  {
    return GuiThreadMonitor::Instance().Installed();
  }

  // Names the slices that run from now on (until the scope ends), for the failure message.
  class Scope {
  public:
    Scope(QString name) : m_previous(std::exchange(GuiThreadMonitor::Instance().m_label, std::move(name))) {}
    ~Scope() { GuiThreadMonitor::Instance().m_label = m_previous; }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

  private:
    QString m_previous;
  };
  [[nodiscard]] Scope During(const QString& name)
  {
    return Scope(name);
  }

  // Runs a call into the program that the test makes directly as one slice.
  template <class F>
  void Call(const QString& name, F&& call)
  {
    GuiThreadMonitor& monitor = GuiThreadMonitor::Instance();
    monitor.EnterFrame([&name] { return name; });
    std::forward<F>(call)();
    monitor.Leave();
  }

  // Restarts the measure (after a set-up whose stalls do not count).
  void Reset()
  {
    m_longestMs = 0;
    m_longestDuring.clear();
  }
  qint64 LongestStallMs() const
  {
    return m_longestMs;
  }
  // The longest stall with the slice it happened in, for a failure message.
  QString Report() const
  {
    return QStringLiteral("the GUI thread kept the event loop stopped %1 ms%2")
        .arg(m_longestMs)
        .arg(m_longestDuring.isEmpty() ? QString() : QStringLiteral(" in ") + m_longestDuring);
  }
  // Fails the test on a stall over the limit.
  void Check() const
  {
    EXPECT_LE(m_longestMs, kLimitMs) << Report().toStdString();
  }

private:
  friend class GuiThreadMonitor;
  void Record(qint64 ms, const QString& what)
  {
    if (ms > m_longestMs) {
      m_longestMs = ms;
      m_longestDuring = what;
    }
  }

  qint64 m_longestMs = 0;
  QString m_longestDuring;
};

inline void GuiThreadMonitor::Close()
{
  m_open = false;
  if (m_watchdogs.empty())
    return;
  const Sample end = Now();
  const qint64 wallNs = end.wallNs - m_start.wallNs;
  const qint64 queuedNs = end.queuedNs - m_start.queuedNs;
  // The helper's waiting counts off only as far as the GUI thread was blocked meanwhile.
  const qint64 blockedNs = std::max<qint64>(0, wallNs - (end.runNs - m_start.runNs) - queuedNs);
  const qint64 helperQueuedNs = std::min(blockedNs, end.helperQueuedNs - m_start.helperQueuedNs);
  const qint64 stallNs = wallNs - queuedNs - helperQueuedNs;
  const qint64 ms = std::max<qint64>(0, stallNs / 1000000);
  for (StallWatchdog* dog : m_watchdogs)
    dog->Record(ms, m_what);
}

}  // namespace quarn::test
