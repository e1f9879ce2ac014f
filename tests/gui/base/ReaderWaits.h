// For tests written against the reader view and the main window as if their reader work
// were synchronous: whenever one of them starts waiting for the readers on a worker, the
// event loop runs (bounded) until that wait has ended, so the choice or command that started
// it has completed when the test's call returns; the wait the view or frame started when it
// was made has ended too. Tests of the waits themselves do not use it.
#pragma once

#include "gui/shell/frame/MainFrame.h"
#include "gui/shell/frame/ReaderView.h"

#include <QTest>

#include <gtest/gtest.h>

namespace quarn::test {

inline void WaitUntilNotBusy(quarn::shell::CReaderViewAdvanced& view)
{
  if (!QTest::qWaitFor([&view] { return !view.IsBusy(); }, 30000))
    ADD_FAILURE() << "the reader view stayed busy";
}

// Also waits at once for the wait the view started when it was made (its locations).
inline void CompleteReaderWaits(quarn::shell::CReaderViewAdvanced& view)
{
  QObject::connect(&view, &quarn::shell::CReaderViewAdvanced::busyChanged, &view, [&view](bool busy) {
    if (busy)
      WaitUntilNotBusy(view);
  });
  WaitUntilNotBusy(view);
}

inline void CompleteReaderWaits(quarn::shell::CMainFrame& frame)
{
  CompleteReaderWaits(*frame.GetReaderView());
  QObject::connect(&frame, &quarn::shell::CMainFrame::waitingOnReaders, &frame, [&frame](bool waiting) {
    if (waiting)
      if (!QTest::qWaitFor([&frame] { return !frame.IsWaitingOnReaders(); }, 30000))
        ADD_FAILURE() << "a command's wait for the readers did not end";
  });
}

}  // namespace quarn::test
