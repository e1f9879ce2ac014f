// For tests written against the reader dialogs (clock, level, holidays, configuration) as if
// their reader work were synchronous: whenever one of them starts working on its worker
// (busyChanged), the event loop runs (bounded) until it is done, so the click that started
// it has completed when the test's call returns; the work the dialog started when it was made
// has ended too. Tests of the waits themselves do not use it.
#pragma once

#include "platform/com/Apartment.h"

#include <QEventLoop>
#include <QObject>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace quarn::test {

// A nested event loop, not QTest::qWaitFor: run from busyChanged, the wait is inside the
// program's delivery, where qWaitFor's sleeps would be the GUI thread's stall, while the
// time a nested loop waits is not.
template <class Dialog>
void WaitUntilIdle(Dialog& dialog)
{
  if (!dialog.IsBusy())
    return;
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (!dialog.IsBusy())
      loop.quit();
  });
  poll.start(5);
  QTimer::singleShot(30000, &loop, &QEventLoop::quit);  // only bounds a hang
  loop.exec();
  if (dialog.IsBusy())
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

// Stands in for the operator's time in a modal dialog that a handler of the test's dialog
// launcher "shows": the work runs on another thread (of the multithreaded apartment) while
// the GUI thread runs a nested event loop until it is done, as the dialog's own loop would.
// Waiting in the handler itself (QTest::qWaitFor, a sleep) would be the GUI thread's stall.
inline void RunWhileModal(const std::function<void()>& work)
{
  std::atomic<bool> done{false};
  std::thread other([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    work();
    CoUninitialize();
    done = true;
  });
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done)
      loop.quit();
  });
  poll.start(5);
  QTimer::singleShot(30000, &loop, &QEventLoop::quit);  // only bounds a hang
  loop.exec();
  EXPECT_TRUE(done.load()) << "the operator's work in the dialog did not end";
  other.join();
}

}  // namespace quarn::test
