/*
 * Runs threads through CreateThread and checks their handles, exit codes and IDs, and the requests
 * that are turned down. The worker parks on one event of a Gate and sets the other just before it
 * returns, so the test decides when the thread may end and can still follow it after closing its
 * handle.
 */
#include "platform/base/Sync.h"
#include "platform/base/Thread.h"

#include <gtest/gtest.h>

namespace {

struct Gate {
  // Both events are manual-reset and start unset: once set they stay set, whichever side arrives
  // first.
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD seenId = 0;
  ~Gate()
  {
    CloseHandle(release);
    CloseHandle(finished);
  }
};

DWORD WaitForGate(void* p)
{
  auto* gate = static_cast<Gate*>(p);
  // Stored before finished is set, so a test that has waited for that event or for the thread
  // reads the final value.
  gate->seenId = GetCurrentThreadId();
  WaitForSingleObject(gate->release, INFINITE);
  SetEvent(gate->finished);
  return 42;
}

TEST(Thread, HandleIsSignalledWhenTheThreadEnds)
{
  Gate gate;
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, WaitForGate, &gate, 0, &id);
  ASSERT_NE(thread, nullptr);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  // The worker cannot have ended yet, as nothing has set release; the exit code and the timed-out
  // wait must agree on that.
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(thread, 10), WAIT_TIMEOUT);
  SetEvent(gate.release);
  ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 42u);
  EXPECT_EQ(gate.seenId, id);
  EXPECT_NE(id, GetCurrentThreadId());
  EXPECT_TRUE(CloseHandle(thread));
}

TEST(Thread, ClosingTheHandleLeavesTheThreadRunning)
{
  Gate gate;
  HANDLE thread = CreateThread(nullptr, 0, WaitForGate, &gate, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(CloseHandle(thread));
  SetEvent(gate.release);
  // With the thread handle closed, this event is the only sign that the worker went on running.
  EXPECT_EQ(WaitForSingleObject(gate.finished, 5000), WAIT_OBJECT_0);
  EXPECT_NE(gate.seenId, 0u);
}

TEST(Thread, UnsupportedRequestsFail)
{
  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(CreateThread(nullptr, 0, WaitForGate, nullptr, CREATE_SUSPENDED, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

}  // namespace
