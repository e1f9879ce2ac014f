// The GUI thread's steps in a benchmark: the application times every delivery of its event
// loop on the GUI thread (a timer, a queued call, a paint, with what its handler does), so a
// benchmark reports the longest step its subject kept the event loop from running, beside
// the time the whole work took. A call the benchmark makes itself is timed with Call.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

namespace quarn::bench {

class CTimedApplication : public QApplication {
public:
  using QApplication::QApplication;

  bool notify(QObject* receiver, QEvent* event) override
  {
    if (QThread::currentThread() != thread() || m_depth > 0)
      return QApplication::notify(receiver, event);
    ++m_depth;
    QElapsedTimer step;
    step.start();
    const bool handled = QApplication::notify(receiver, event);
    m_longest = std::max(m_longest, step.nsecsElapsed());
    --m_depth;
    return handled;
  }
  // The longest step since the last Reset, in milliseconds.
  double LongestMs() const { return static_cast<double>(m_longest) / 1e6; }
  void Reset() { m_longest = 0; }
  // A call the benchmark makes on the GUI thread, counted as one step.
  void Call(const std::function<void()>& call)
  {
    ++m_depth;
    QElapsedTimer step;
    step.start();
    call();
    m_longest = std::max(m_longest, step.nsecsElapsed());
    --m_depth;
  }
  // Runs the event loop until done() (false after timeoutMs).
  static bool RunUntil(const std::function<bool()>& done, int timeoutMs = 60000)
  {
    QElapsedTimer waited;
    waited.start();
    QTimer wake;  // the loop wakes now and then even when nothing is delivered
    wake.start(20);
    while (!done()) {
      if (waited.elapsed() > timeoutMs)
        return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
  }

private:
  qint64 m_longest = 0;
  int m_depth = 0;
};

// A command's runs against the same work done in one step (its baseline), paired per
// iteration: each iteration's time is the command's. Reports baseline_ms, ratio (the
// command's time over the baseline's) and longest_step_ms.
struct AgainstOneStep {
  double total = 0;
  double baseline = 0;
  double longest = 0;

  void Add(benchmark::State& state, double seconds, double baselineSeconds, double longestMs)
  {
    total += seconds;
    baseline += baselineSeconds;
    longest = std::max(longest, longestMs);
    state.SetIterationTime(seconds);
  }
  void Report(benchmark::State& state) const
  {
    state.counters["baseline_ms"] = state.iterations() ? baseline / static_cast<double>(state.iterations()) * 1e3 : 0;
    state.counters["ratio"] = baseline > 0 ? total / baseline : 0;
    state.counters["longest_step_ms"] = longest;
  }
};

// The benchmark program's application, on the offscreen platform unless another is set.
inline CTimedApplication& TimedApp(const char* name)
{
  static int argc = 1;
  static char* argv[] = {const_cast<char*>(name), nullptr};
  static CTimedApplication* app = [] {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
      qputenv("QT_QPA_PLATFORM", "offscreen");
    return new CTimedApplication(argc, argv);
  }();
  return *app;
}

}  // namespace quarn::bench
