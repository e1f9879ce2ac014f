// With QUARN_GAP_PROBE=FILE set in the environment, a timer on the GUI thread ticks every 5 ms
// and appends every gap between two ticks longer than 50 ms to FILE, one line each: the time
// the gap ended (milliseconds since 1970) and its length in milliseconds. A gap is a time the
// event loop did not run (a modal dialog's loop runs it too), so a measurement of the window's
// responsiveness finds the longest gap of the time it drove a command in.
#pragma once

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <cstdio>

namespace quarn::app {

class CGapProbe : public QObject {
public:
  static void InstallIfAsked(QCoreApplication& app)
  {
    const QByteArray path = qgetenv("QUARN_GAP_PROBE");
    if (path.isEmpty())
      return;
    if (std::FILE* file = std::fopen(path.constData(), "a"))
      new CGapProbe(app, file);
  }
  ~CGapProbe() override { std::fclose(m_file); }

private:
  static constexpr qint64 kTickMs = 5;
  static constexpr qint64 kReportedMs = 50;

  CGapProbe(QCoreApplication& app, std::FILE* file) : QObject(&app), m_file(file)
  {
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &CGapProbe::Tick);
    m_timer.start(static_cast<int>(kTickMs));
    m_since.start();
  }
  void Tick()
  {
    const qint64 gap = m_since.restart();
    if (gap > kReportedMs) {
      std::fprintf(m_file, "%lld %lld\n", static_cast<long long>(QDateTime::currentMSecsSinceEpoch()),
                   static_cast<long long>(gap));
      std::fflush(m_file);
    }
  }

  std::FILE* m_file;
  QTimer m_timer;
  QElapsedTimer m_since;
};

}  // namespace quarn::app
