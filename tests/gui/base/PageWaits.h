// For tests written against the HTML view as if its pages were read at once: whenever the
// view starts reading a page on a worker, the event loop runs (bounded) until the page is
// shown whole (a long page comes in parts), so Navigate and the page commands have shown the
// page when the test's call returns. Tests of the reading itself do not use it.
#pragma once

#include "gui/shell/html/HTMLView.h"

#include <QTest>

#include <gtest/gtest.h>

namespace quarn::test {

inline void CompletePageReads(quarn::shell::CHTMLView& view)
{
  view.SetReadingObserver([&view](bool reading) {
    if (reading)
      if (!QTest::qWaitFor([&view] { return !view.IsReading() && !view.IsFilling(); }, 30000))
        ADD_FAILURE() << "the page was not shown";
  });
}

}  // namespace quarn::test
