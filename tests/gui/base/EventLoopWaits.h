// Waiting for the GUI thread's queue instead of a margin of real time: the events posted so far
// run (and those they post in turn), so a test sees what the program shows once they are
// through, and that nothing it posted did what it must not.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QTest>

namespace quarn::test {

// Runs the event loop until every event posted to it before the call has been delivered, for
// `rounds` rounds (each round also takes what the round before posted). Real time bounds only
// a hang; false then.
inline bool RunPostedEvents(int rounds = 3)
{
  for (int round = 0; round < rounds; ++round) {
    QObject marker;
    bool reached = false;
    QMetaObject::invokeMethod(
        &marker, [&reached] { reached = true; }, Qt::QueuedConnection);
    if (!QTest::qWaitFor([&reached] { return reached; }, 60000))
      return false;
  }
  return true;
}

}  // namespace quarn::test
