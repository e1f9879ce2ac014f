// The moves an operator makes while a pane's work waits on the line, the rows of the table
// tests of work left (a write or a read that must end on its reader or be told): another view,
// another reader (or item) in the same pane, the view changed under the pane's retry box and
// Yes answered, the pane left under its retry box, the log-off.
#pragma once

#include "StallWatchdog.h"

#include <QString>

#include <functional>

namespace quarn::test {

enum class OperatorMove { ViewSwitched, ReaderSwitched, YesInTheRetryBox, PaneLeft, LogOff };

// What the moves made at once do to the test's pane. The moves under a retry box are made by
// the box's action (MessageBoxAction.h), not here.
struct OperatorMoves {
  std::function<void()> viewSwitched;
  std::function<void()> readerSwitched;
  std::function<void()> logOff;

  // Makes the move now, as one delivery of the event loop measured by the watchdog.
  void Make(OperatorMove move, StallWatchdog& watchdog) const
  {
    switch (move) {
    case OperatorMove::ViewSwitched:
      watchdog.Call(QStringLiteral("another view"), viewSwitched);
      break;
    case OperatorMove::ReaderSwitched:
      watchdog.Call(QStringLiteral("another reader"), readerSwitched);
      break;
    case OperatorMove::LogOff:
      watchdog.Call(QStringLiteral("log off"), logOff);
      break;
    case OperatorMove::YesInTheRetryBox:
    case OperatorMove::PaneLeft:
      break;
    }
  }
};

}  // namespace quarn::test
