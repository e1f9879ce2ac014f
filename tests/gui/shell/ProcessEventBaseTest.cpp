// The process-event sink: where and when events reach the handlers of its owner.
#include "ComEventLoop.h"
#include "ProcessEventBase.h"

#include "platform/base/Sync.h"
#include "platform/base/Thread.h"
#include "platform/com/Apartment.h"
#include "platform/com/Com.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using quarn::shell::CProcessEventBase;

// An API-like event source: fires _IProcessEvents to its sinks on the calling thread.
class CSource : public CComObjectRootEx<CComMultiThreadModel>,
                public IDispatch,
                public IConnectionPointContainerImpl<CSource>,
                public IConnectionPointImpl<CSource, &DIID__IProcessEvents> {
public:
  // The sink finds the source's connection point through IConnectionPointContainer, so that
  // interface must be in the map along with IDispatch.
  BEGIN_COM_MAP(CSource)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
  END_COM_MAP()
  BEGIN_CONNECTION_POINT_MAP(CSource)
    CONNECTION_POINT_ENTRY(DIID__IProcessEvents)
  END_CONNECTION_POINT_MAP()

  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  // IDispatch only serves as the identity of the source in the events; these calls just answer
  // E_NOTIMPL.
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }

  // OnProcessFinished(type, this, result): arguments in reverse order, the result as VARIANT.
  HRESULT FireFinished(LONG type, LONG result)
  {
    CComVariant args[3];
    args[0] = static_cast<int>(result);
    args[1] = static_cast<IDispatch*>(this);
    args[2] = static_cast<int>(type);
    // Three positional arguments and no named ones; the count must match the array.
    DISPPARAMS params{args, nullptr, 3, 0};
    return FireEvent(DISPID_OnProcessFinished, &params);
  }
  HRESULT FireInfo(LONG type, LONG sub, const VARIANT& info)
  {
    // The handler's order is type, source, sub-process type, info, so the info goes first and the
    // type last.
    CComVariant args[4];
    args[0] = info;
    args[1] = static_cast<int>(sub);
    args[2] = static_cast<IDispatch*>(this);
    args[3] = static_cast<int>(type);
    DISPPARAMS params{args, nullptr, 4, 0};
    return FireEvent(DISPID_OnProcessInfo, &params);
  }
};

// One event as the owner got it. The source is a plain pointer without a reference, kept only for
// comparison.
struct Received {
  DISPID event;
  LONG type;
  IDispatch* source;
  LONG value;  // the result, or the sub-process type
  CComVariant info;
  DWORD thread;
};

// The owner: records every event it receives into a list that outlives it.
class CRecordingOwner : public CProcessEventBase {
public:
  // The log belongs to the caller and must outlive this object; one test reads it after the owner
  // is gone.
  explicit CRecordingOwner(std::vector<Received>& log) : m_log(log) {}
  HRESULT OnProcessFinished(EProcessType type, IDispatch* source, HRESULT result) override
  {
    m_log.push_back({DISPID_OnProcessFinished, type, source, result, CComVariant(), GetCurrentThreadId()});
    return S_OK;
  }
  HRESULT OnProcessInfo(EProcessType type, IDispatch* source, ESubProcessType sub, const VARIANT& info) override
  {
    // The info is copied, because the VARIANT belongs to the caller and may be cleared once the
    // handler returns.
    m_log.push_back({DISPID_OnProcessInfo, type, source, sub, CComVariant(info), GetCurrentThreadId()});
    return S_OK;
  }

private:
  std::vector<Received>& m_log;
};

std::atomic<int> g_queued{0};

// Counts the queued work, then posts its execution to the thread of the context object. The queued
// connection means nothing runs inside this call, even on that same thread.
void CountAndRun(void* context)
{
  ++g_queued;
  QMetaObject::invokeMethod(
      static_cast<QObject*>(context), [] { quarn::com::RunQueuedCalls(); }, Qt::QueuedConnection);
}

class ProcessEventBaseTest : public ::testing::Test {
protected:
  // The event loop is entered before any source is created, and TearDown leaves it only after the
  // last one is released.
  void SetUp() override
  {
    ASSERT_TRUE(quarn::shell::EnterComEventLoop(QCoreApplication::instance()));
    for (auto& source : m_sources) {
      CComObject<CSource>* object = nullptr;
      ASSERT_EQ(S_OK, CComObject<CSource>::CreateInstance(&object));
      // CreateInstance returns an object with a count of zero; this assignment takes the first
      // reference.
      source = object;
    }
  }
  void TearDown() override
  {
    for (auto& source : m_sources)
      source.Release();
    // Lets the loop handle whatever is still posted before the apartment is left.
    QCoreApplication::processEvents();
    quarn::shell::LeaveComEventLoop();
  }
  // The same IDispatch pointer that the source puts into its events, so the two can be compared
  // directly.
  IDispatch* Dispatch(int i) { return static_cast<IDispatch*>(m_sources[i].p); }

  CComPtr<CComObject<CSource>> m_sources[3];
  std::vector<Received> m_log;
};

// One worker fires the three sources in turn with results 0x100, 0x101 and 0x102, so log entry i
// must come from source i.
TEST_F(ProcessEventBaseTest, EventsOfWorkersArriveOnTheGuiThreadFromEachSource)
{
  CRecordingOwner owner(m_log);
  for (auto& source : m_sources)
    ASSERT_EQ(S_OK, owner.Advise(static_cast<IDispatch*>(source.p)));
  EXPECT_EQ(S_FALSE, owner.Advise(Dispatch(1)));  // once per source
  std::thread worker([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    for (int i = 0; i < 3; ++i)
      m_sources[i]->FireFinished(ptArchivingEvents, 0x100 + i);
    CoUninitialize();
  });
  // Waiting this way turns the event loop, which delivers the events. Joining the worker first
  // would block the GUI thread and leave them undelivered.
  QTRY_COMPARE_WITH_TIMEOUT(m_log.size(), size_t{3}, 10000);
  worker.join();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(m_log[i].thread, GetCurrentThreadId());
    EXPECT_EQ(m_log[i].source, Dispatch(i));
    EXPECT_EQ(m_log[i].value, 0x100 + i);
    EXPECT_EQ(m_log[i].type, ptArchivingEvents);
  }
  // With nothing that matches, Unadvise answers S_FALSE.
  EXPECT_EQ(S_FALSE, owner.Unadvise(nullptr, reinterpret_cast<const void*>(0x1234)));
}

TEST_F(ProcessEventBaseTest, EventFiredOnTheGuiThreadArrivesBeforeTheCallReturns)
{
  CRecordingOwner owner(m_log);
  ASSERT_EQ(S_OK, owner.Advise(Dispatch(0)));
  m_sources[0]->FireInfo(ptResetting, 7, CComVariant(u"Reader 7"));
  // Checked without turning the event loop: the handler ran inside FireInfo.
  ASSERT_EQ(m_log.size(), 1u);
  EXPECT_EQ(m_log[0].value, 7);
  ASSERT_EQ(m_log[0].info.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(m_log[0].info.bstrVal), u"Reader 7");

  // A synchronous call whose worker fires while the GUI thread waits for it.
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread worker([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    m_sources[0]->FireFinished(ptResetting, S_OK);
    CoUninitialize();
    // Set only after FireFinished has returned, so the log is complete when the wait ends.
    SetEvent(done);
  });
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(done, 10000));  // the base layer's wait serves the apartment
  EXPECT_EQ(m_log.size(), 2u);
  worker.join();
  CloseHandle(done);
  // The next event must not reach the owner: the count stays at 2.
  EXPECT_EQ(S_OK, owner.Unadvise(Dispatch(0)));
  m_sources[0]->FireFinished(ptResetting, S_OK);
  EXPECT_EQ(m_log.size(), 2u);
}

TEST_F(ProcessEventBaseTest, OwnerDestroyedWithEventsQueuedReceivesNone)
{
  // Takes over the notice of queued work, so that the test can tell when the event is waiting.
  quarn::com::SetWorkQueuedCallback(&CountAndRun, QCoreApplication::instance());
  auto owner = std::make_unique<CRecordingOwner>(m_log);
  ASSERT_EQ(S_OK, owner->Advise(Dispatch(0)));
  // Reset after Advise, so that work queued by the subscription itself is not taken for the event.
  g_queued = 0;
  std::atomic<bool> fired{false};
  std::thread worker([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    m_sources[0]->FireFinished(ptArchivingEvents, S_OK);
    CoUninitialize();
    fired = true;
  });
  // The event waits in the GUI thread's queue: nothing runs it until the loop turns.
  while (g_queued == 0)
    std::this_thread::yield();
  // The GUI thread has not turned its loop since the event was queued, so the owner goes away with
  // the event still pending.
  owner.reset();
  // The worker's call must still return although its receiver is gone; the loop has to turn for
  // that.
  QTRY_VERIFY_WITH_TIMEOUT(fired.load(), 10000);
  worker.join();
  // Runs anything left over before the log is checked, so a late delivery would show.
  QCoreApplication::processEvents();
  EXPECT_TRUE(m_log.empty());
}

}  // namespace
