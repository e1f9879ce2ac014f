// The program's entry starts serving its objects only once its first window is on screen:
// the task waits for the first expose, runs once from the event loop (also the loop of a
// modal dialog), runs anyway when no window is exposed within the longest wait, and never
// runs once its holder is gone.
#include "AfterFirstWindow.h"

#include <QDialog>
#include <QExposeEvent>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace quarn::test {
namespace {

using quarn::app::CAfterFirstWindow;

// Long enough that only an expose can start the task in these tests.
constexpr std::chrono::hours kNoFallback(1);

TEST(AfterFirstWindowTest, RunsOnceInTheModalLoopOfTheFirstWindowAfterItIsExposed)
{
  int runs = 0;
  bool shownWhenRun = false;
  QDialog dialog;
  CAfterFirstWindow after(
      *qApp,
      [&] {
        ++runs;
        shownWhenRun = dialog.windowHandle() && dialog.windowHandle()->isExposed();
        dialog.reject();
      },
      kNoFallback);
  // An event loop with no window on screen does not run it.
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(0, runs);

  // The dialog's own loop runs it, once the dialog is on screen (the task closes it: a
  // task that never ran would leave exec() waiting, bounded by the test's time-out).
  EXPECT_EQ(QDialog::Rejected, dialog.exec());
  EXPECT_EQ(1, runs);
  EXPECT_TRUE(shownWhenRun);

  QWidget second;
  second.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&second));
  QCoreApplication::processEvents();
  EXPECT_EQ(1, runs);
}

TEST(AfterFirstWindowTest, NeverRunsOnceItsHolderIsGone)
{
  QWidget window;
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  int runs = 0;

  // Gone before any window was exposed.
  std::make_unique<CAfterFirstWindow>(
      *qApp, [&] { ++runs; }, kNoFallback)
      .reset();
  QExposeEvent expose(QRegion(0, 0, 1, 1));
  QCoreApplication::sendEvent(window.windowHandle(), &expose);
  QCoreApplication::processEvents();
  EXPECT_EQ(0, runs);

  // Gone after the expose but before the event loop reached the task.
  auto after = std::make_unique<CAfterFirstWindow>(
      *qApp, [&] { ++runs; }, kNoFallback);
  QCoreApplication::sendEvent(window.windowHandle(), &expose);
  after.reset();
  QCoreApplication::processEvents();
  EXPECT_EQ(0, runs);

  // The same sequence with the holder kept does run it: the expose above is one it takes.
  after = std::make_unique<CAfterFirstWindow>(
      *qApp, [&] { ++runs; }, kNoFallback);
  QCoreApplication::sendEvent(window.windowHandle(), &expose);
  QCoreApplication::processEvents();
  EXPECT_EQ(1, runs);
}

TEST(AfterFirstWindowTest, RunsOnceWhenNoWindowIsExposedWithinTheLongestWait)
{
  int runs = 0;
  CAfterFirstWindow after(
      *qApp, [&] { ++runs; }, std::chrono::milliseconds(1));
  // Bounds a hang only.
  EXPECT_TRUE(QTest::qWaitFor([&] { return runs > 0; }, 10000));

  // A window exposed later does not run it again.
  QWidget window;
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QCoreApplication::processEvents();
  EXPECT_EQ(1, runs);
}

}  // namespace
}  // namespace quarn::test
