// A stall watchdog for GUI tests: a timer on the GUI thread that ticks every few
// milliseconds and records the longest real-time gap between two ticks, that is the longest
// time the event loop did not run. A test marks the call it is about to make (During), so
// that a long gap names the call that was running when the loop stopped.
//
// Measure with a silent reader whose wait is long (a gated clock, a time-out of seconds):
// a real wait on the line then lies far above the limit, and the scheduler of a loaded
// machine does not come near it.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>

#include <gtest/gtest.h>

#include <utility>

namespace quarn::test {

class StallWatchdog {
public:
  static constexpr qint64 kLimitMs = 200;  // a longer gap fails the test

  explicit StallWatchdog(int tickMs = 5)
  {
    m_timer.setInterval(tickMs);
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { Tick(); });
    m_clock.start();
    m_last = m_clock.elapsed();
    m_timer.start();
  }
  ~StallWatchdog() { m_timer.stop(); }
  StallWatchdog(const StallWatchdog&) = delete;
  StallWatchdog& operator=(const StallWatchdog&) = delete;

  // Names what the test runs from now on (until the next call); its scope's end names nothing.
  class Scope {
  public:
    Scope(StallWatchdog& dog, QString name) : m_dog(dog), m_previous(std::exchange(dog.m_activity, std::move(name))) {}
    ~Scope()
    {
      // The gap that ends now ran inside this call.
      m_dog.Tick();
      m_dog.m_activity = m_previous;
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

  private:
    StallWatchdog& m_dog;
    QString m_previous;
  };
  [[nodiscard]] Scope During(const QString& name) { return Scope(*this, name); }

  // Restarts the measure (after a set-up whose gaps do not count).
  void Reset()
  {
    m_last = m_clock.elapsed();
    m_longest = 0;
    m_longestDuring.clear();
  }
  qint64 LongestGapMs()
  {
    Tick();
    return m_longest;
  }
  // The longest gap with the call that was running, for a failure message.
  QString Report()
  {
    const qint64 gap = LongestGapMs();
    return QStringLiteral("the event loop stood %1 ms%2")
        .arg(gap)
        .arg(m_longestDuring.isEmpty() ? QString() : QStringLiteral(" during ") + m_longestDuring);
  }
  // Fails the test on a gap over the limit.
  void Check()
  {
    const qint64 gap = LongestGapMs();
    EXPECT_LE(gap, kLimitMs) << Report().toStdString();
  }

private:
  void Tick()
  {
    const qint64 now = m_clock.elapsed();
    if (now - m_last > m_longest) {
      m_longest = now - m_last;
      m_longestDuring = m_activity;
    }
    m_last = now;
  }

  QTimer m_timer;
  QElapsedTimer m_clock;
  qint64 m_last = 0;
  qint64 m_longest = 0;
  QString m_activity;
  QString m_longestDuring;
};

}  // namespace quarn::test
