// The window goes on while a client of the automation server or a handed scheduled job
// waits on a reader: another thread's exchange with a silent reader holds the line (its
// retry waits at a closed gate of the test's clock) while a script of the same user calls
// SynchronizeClocks through the server, and while a scheduled -SyncClocks handed to the
// open program sets the clocks. Each arrives through the event loop (the client's request,
// the hand-off on the instance's socket) under the stall watchdog; once the line is free
// the call ends with the readers' clocks set and the result the Parts give.
#include "BusyLine.h"
#include "GuiReaderFixture.h"
#include "StallWatchdog.h"
#include "tests/platform/com/DispatchTestUtil.h"

#include "gui/shell/automation/Application.h"
#include "gui/shell/automation/ComServer.h"
#include "gui/shell/startup/ScheduledJobs.h"
#include "gui/shell/startup/SingleInstance.h"

#include "QuarnLib.h"

#include "platform/com/localserver/LocalServerClient.h"

#include <QApplication>
#include <QCursor>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>

namespace automation_line_busy {

using namespace quarn::shell;

constexpr int kHangBound = 20000;  // ms: only bounds a hang
constexpr BYTE kSilentReader = 2;
constexpr DWORD kOldClock = 1000;  // seconds since 2000: long ago

class AutomationLineBusyTest : public quarn::test::GuiReaderTest {
protected:
  void SetUp() override
  {
    GuiReaderTest::SetUp();
    // The server's and the instance's sockets live in the test's own private folder.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    m_hadRuntime = runtime != nullptr;
    m_oldRuntime = runtime ? runtime : "";
    setenv("XDG_RUNTIME_DIR", m_root.c_str(), 1);
    DeliverEvents();  // the GUI thread is the apartment of the program's own objects
    context.MakeCurrent();
    bus = &AddBus(3, {1, kSilentReader});
    for (BYTE a : {BYTE(1), kSilentReader})
      Sim(a, [](quarn::sim::CSimReader& r) { r.SetClockSeconds(kOldClock); });
    context.api = Connect({3});
  }
  void TearDown() override
  {
    line.reset();
    if (m_hadRuntime)
      setenv("XDG_RUNTIME_DIR", m_oldRuntime.c_str(), 1);
    else
      unsetenv("XDG_RUNTIME_DIR");
    GuiReaderTest::TearDown();
  }

  // Another thread's exchange with the silent reader takes the line and keeps it until
  // line->Release.
  void HoldLine() { ASSERT_TRUE(line->Hold(*bus, kSilentReader, Reader(3, kSilentReader))); }
  bool ClocksSet()
  {
    for (BYTE a : {BYTE(1), kSilentReader})
      if (FromSim<DWORD>(a, [](quarn::sim::CSimReader& r) { return r.ClockSeconds(); }) <= kOldClock + 60)
        return false;
    return true;
  }

  std::unique_ptr<quarn::test::BusyLine> line = std::make_unique<quarn::test::BusyLine>();

private:
  bool m_hadRuntime = false;
  std::string m_oldRuntime;
};

TEST_F(AutomationLineBusyTest, AScriptCallingSynchronizeClocksThroughTheServerNeverHoldsTheWindow)
{
  ASSERT_EQ(quarn::shell::CApplication::RegisterClassObjects(), S_OK);
  CProgramServer server;
  ASSERT_TRUE(server.Start());
  HoldLine();
  watchdog->Reset();

  // The script: Quarn.Application, its API Application, SynchronizeClocks.
  std::atomic<bool> done{false};
  HRESULT called = E_FAIL;
  VARIANT_BOOL succeeded = VARIANT_FALSE;
  std::jthread script([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
      CComPtr<IClassFactory> factory;
      CComPtr<IDispatch> program;
      if (SUCCEEDED(quarn::com::GetLocalServerClassObject(quarnlib::CLSID_Application, IID_IClassFactory,
                                                          reinterpret_cast<void**>(&factory))) &&
          SUCCEEDED(factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&program)))) {
        auto api = quarn::test::CallByName(program, u"Application", DISPATCH_PROPERTYGET, {});
        if (api.hr == S_OK && api.result.v.vt == VT_DISPATCH) {
          auto sync = quarn::test::CallByName(api.result.v.pdispVal, u"SynchronizeClocks", DISPATCH_METHOD, {});
          called = sync.hr;
          succeeded = sync.result.v.vt == VT_BOOL ? sync.result.v.boolVal : VARIANT_FALSE;
        }
      }
    }
    CoUninitialize();
    done = true;
  });
  // The client's requests come in through the event loop while the line is held.
  ASSERT_TRUE(Until([&] { return server.Server().HeldObjectCount() == 2; }, kHangBound));
  ASSERT_TRUE(line->WaitBehind());
  EXPECT_FALSE(done.load());
  line->Release();
  ASSERT_TRUE(Until([&] { return done.load(); }, kHangBound));
  script.join();
  EXPECT_EQ(called, S_OK);
  EXPECT_EQ(succeeded, VARIANT_TRUE);
  EXPECT_TRUE(ClocksSet());
  EXPECT_TRUE(Until([&] { return server.Server().HeldObjectCount() == 0; }, kHangBound));
  server.Stop();
  quarn::shell::CApplication::RevokeClassObjects();
  watchdog->Check();
  EXPECT_EQ(line->GuiPauses(), 0);
}

// The open program's instance with its job runner, and a scheduled -SyncClocks of the same
// user that hands its job over from a thread of its own.
class HandedJobTest : public AutomationLineBusyTest {
protected:
  void SetUp() override
  {
    AutomationLineBusyTest::SetUp();
    instance = std::make_unique<CSingleInstance>(kName);  // in the test's runtime folder
    ASSERT_TRUE(instance->Acquire());
    jobs = std::make_unique<CScheduledJobs>(*instance, context, launcher);
  }
  void TearDown() override
  {
    if (scheduled.joinable())
      Ended();
    jobs.reset();
    instance.reset();
    AutomationLineBusyTest::TearDown();
  }
  void HandOffClockJob()
  {
    scheduled = std::jthread([this] {
      CSingleInstance requester(kName);
      outcome = requester.HandOff(2, kHangBound);
      done = true;
    });
  }
  // The scheduled start's end; false when it did not come.
  bool Ended()
  {
    if (!Until([this] { return done.load(); }, kHangBound))
      return false;
    scheduled.join();
    return true;
  }

  static inline const QString kName = QStringLiteral("quarn-test-jobs");
  std::unique_ptr<CSingleInstance> instance;
  std::unique_ptr<CScheduledJobs> jobs;
  std::atomic<bool> done{false};
  CSingleInstance::HandOffOutcome outcome;
  std::jthread scheduled;
};

TEST_F(HandedJobTest, TheClockJobSetsTheClocksOnAWorkerWithABusyCursor)
{
  HoldLine();
  watchdog->Reset();
  HandOffClockJob();
  ASSERT_TRUE(Until([&] { return jobs->IsRunning(); }, kHangBound));
  ASSERT_TRUE(line->WaitBehind());  // the job waits for the line; the window goes on
  const QCursor* cursor = QApplication::overrideCursor();
  EXPECT_TRUE(cursor && cursor->shape() == Qt::BusyCursor);
  EXPECT_FALSE(done.load());
  line->Release();
  ASSERT_TRUE(Ended());
  EXPECT_EQ(outcome.state, CSingleInstance::HandOffState::Finished);
  EXPECT_EQ(outcome.result, 0);
  EXPECT_TRUE(ClocksSet());
  EXPECT_FALSE(jobs->IsRunning());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  watchdog->Check();
  EXPECT_EQ(line->GuiPauses(), 0);
}

TEST_F(HandedJobTest, AClockJobThatMissesAReaderTellsItsFailure)
{
  quarn::sim::SimFault silence;
  silence.kind = quarn::sim::SimFault::Silence;
  silence.count = -1;
  bus->InjectFault(kSilentReader, silence);
  HandOffClockJob();
  ASSERT_TRUE(Ended());
  EXPECT_EQ(outcome.state, CSingleInstance::HandOffState::Finished);
  EXPECT_EQ(outcome.result, 1);
  EXPECT_GT(FromSim<DWORD>(1, [](quarn::sim::CSimReader& r) { return r.ClockSeconds(); }), kOldClock + 60);
  EXPECT_FALSE(jobs->IsRunning());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

}  // namespace automation_line_busy
