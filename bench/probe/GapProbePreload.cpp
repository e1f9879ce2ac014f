// A probe that is no part of the program: preloaded into a Qt program (LD_PRELOAD), it starts
// a 20 ms timer on the thread that makes the QCoreApplication (the window's) and records every
// gap between its ticks. At exit it writes the gaps over 50 ms and the longest, to the file
// named by QUARN_PRELOAD_GAPS (else to standard error). A gap is how long the event loop did
// not come back to the timer: a step of the GUI thread, whatever code ran in it. With
// QUARN_PRELOAD_GAPS_WHILE=FILE, only a gap that ends while that file exists counts (a
// harness marks the stretch it wants judged by making and removing the file).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct GapRecord {
  QElapsedTimer clock;
  qint64 last = 0;
  qint64 longest = 0;
  std::vector<qint64> gaps;  // those over 50 ms, in order
};

GapRecord& Record()
{
  static GapRecord record;
  return record;
}

void Report()
{
  GapRecord& record = Record();
  const char* path = std::getenv("QUARN_PRELOAD_GAPS");
  std::FILE* out = path ? std::fopen(path, "a") : stderr;
  if (!out)
    return;
  std::fprintf(out, "gap-probe: longest %lld ms; over 50 ms:", static_cast<long long>(record.longest));
  for (qint64 gap : record.gaps)
    std::fprintf(out, " %lld", static_cast<long long>(gap));
  std::fprintf(out, "\n");
  if (out != stderr)
    std::fclose(out);
}

void StartProbe()
{
  auto* timer = new QTimer(QCoreApplication::instance());
  timer->setTimerType(Qt::PreciseTimer);
  timer->setInterval(20);
  Record().clock.start();
  QObject::connect(timer, &QTimer::timeout, [] {
    GapRecord& record = Record();
    const qint64 now = record.clock.elapsed();
    const qint64 gap = now - record.last;
    record.last = now;
    static const char* const marker = std::getenv("QUARN_PRELOAD_GAPS_WHILE");
    if (marker && !QFileInfo::exists(QString::fromLocal8Bit(marker)))
      return;
    if (gap > record.longest)
      record.longest = gap;
    if (gap > 50)
      record.gaps.push_back(gap);
  });
  timer->start();
  std::atexit(&Report);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(StartProbe)
