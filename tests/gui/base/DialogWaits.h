// For tests written against the reader dialogs (clock, level, holidays, configuration) as if
// their reader work were synchronous: whenever one of them starts working on its worker
// (busyChanged), the event loop runs (bounded) until it is done, so the click that started
// it has completed when the test's call returns; the work the dialog started when it was made
// has ended too. Tests of the waits themselves do not use it.
#pragma once

#include <QObject>
#include <QTest>

#include <gtest/gtest.h>

namespace quarn::test {

template <class Dialog>
void WaitUntilIdle(Dialog& dialog)
{
  if (!QTest::qWaitFor([&dialog] { return !dialog.IsBusy(); }, 30000))
    ADD_FAILURE() << "the dialog stayed busy";
}

template <class Dialog>
Dialog& CompleteDialogWaits(Dialog& dialog)
{
  QObject::connect(&dialog, &Dialog::busyChanged, &dialog, [&dialog](bool busy) {
    if (busy)
      WaitUntilIdle(dialog);
  });
  WaitUntilIdle(dialog);
  return dialog;
}

}  // namespace quarn::test
