// Asynchronous methods: workers per slot, cancellation, failure relay and teardown.
#include "FrameworkTestSupport.h"
#include "ProcessEventsAdvice.h"

#include "tests/support/WaitUntil.h"

#include "platform/com/Apartment.h"

#include <thread>

using namespace quarn::test;

namespace {

// The tests start the worker object's method on a second thread and judge each run by the events
// that a recording sink receives. The fixture connects the sink before anything runs, so the
// order, the result code and the calling thread of the events can be checked afterwards. Work's
// second argument picks the behaviour: 0 runs straight through, 1 polls for cancellation and 2
// holds until OpenGate. A run held at the gate keeps its slot busy, so a test opens the gate
// before it waits for idle. The last two tests build their own objects, as they control the final
// release or the thread.
constexpr LONG kStarted = DISPID_OnProcessStarted;
constexpr LONG kFinished = DISPID_OnProcessFinished;
constexpr LONG kInfo = DISPID_OnProcessInfo;

struct AsyncMethodTest : ::testing::Test {
  // Declared before worker, whose initializer fills it in; the other way round, its own nullptr
  // initializer would wipe the pointer. It holds no reference, as worker does that. The same goes
  // for sink and holdSink.
  CComObject<CTestWorker>* object = nullptr;
  CComPtr<ITestWorker> worker = NewWorker(&object);
  CComObject<CRecordingDispatch>* sink = nullptr;
  CComPtr<CComObject<CRecordingDispatch>> holdSink = NewObject<CRecordingDispatch>(&sink);
  DWORD cookie = AdviseProcessEvents(worker, static_cast<IDispatch*>(sink)).cookie;

  // The result code of the finished events so far.
  std::vector<LONG> Results()
  {
    std::vector<LONG> results;
    for (const Received& r : sink->recorder.Calls())
      if (r.id == kFinished)
        results.push_back(r.args[2].lVal);
    return results;
  }
  // Asks the slot itself, because the finished event is fired on the worker and can arrive while
  // the slot still counts as running.
  bool WaitUntilIdle(int slot = CTestWorker::kSlot)
  {
    return quarn::test::WaitUntil([&] { return !object->IsRunning(slot); });
  }
};

TEST_F(AsyncMethodTest, StartRunsTheMethodOnAWorkerAndABusySlotRefuses)
{
  ASSERT_EQ(S_OK, worker->Work(VARIANT_TRUE, 2, 0x1234));
  EXPECT_TRUE(object->IsRunning(CTestWorker::kSlot));
  // The started event has to be recorded before the count below is taken, or it could arrive in
  // between and look like an event of the refused start.
  ASSERT_TRUE(sink->recorder.WaitFor(kStarted));

  // A second start on the running slot: refused with its error, and no started or finished
  // event that the running process's client could take for its own.
  const std::size_t before = sink->recorder.Calls().size();
  EXPECT_EQ(E_UNEXPECTED, worker->Work(VARIANT_TRUE, 0, 1));
  EXPECT_EQ(sink->recorder.Calls().size(), before);
  CComPtr<IErrorInfo> info;
  EXPECT_EQ(GetErrorInfo(0, &info), S_OK);

  object->OpenGate();
  ASSERT_TRUE(sink->recorder.WaitFor(kFinished));
  // Without this wait the start further down could still meet a busy slot and be refused.
  ASSERT_TRUE(WaitUntilIdle());
  EXPECT_EQ((std::vector<LONG>{0x1234}), Results());
  auto calls = sink->recorder.Calls();
  EXPECT_NE(GetCurrentThreadId(), calls.back().thread) << "fired on the worker";

  // An ended slot starts again.
  sink->recorder.Clear();
  ASSERT_EQ(S_OK, worker->Work(VARIANT_TRUE, 0, 7));
  ASSERT_TRUE(WaitUntilIdle());
  EXPECT_EQ(std::vector<LONG>{7}, Results());
}

TEST_F(AsyncMethodTest, CancelWithinTheTimeOutAndNot)
{
  EXPECT_EQ(S_FALSE, object->Cancel(CTestWorker::kSlot, 2000)) << "nothing runs";

  ASSERT_EQ(S_OK, worker->Work(VARIANT_TRUE, 1, 0));  // polls for cancellation
  ASSERT_TRUE(sink->recorder.WaitFor(kStarted));
  EXPECT_EQ(S_OK, object->Cancel(CTestWorker::kSlot, 2000));
  // Read without another wait: S_OK from Cancel means that the run ended within the time-out, its
  // finished event included.
  EXPECT_EQ(std::vector<LONG>{S_FALSE}, Results()) << "a cancelled run finishes with S_FALSE";

  sink->recorder.Clear();
  ASSERT_EQ(S_OK, worker->Work(VARIANT_TRUE, 2, 0));  // ignores cancellation
  ASSERT_TRUE(sink->recorder.WaitFor(kStarted));
  // The gate stays closed, so the 50 ms run out. S_FALSE also stands for "nothing runs", which is
  // why IsRunning is checked next.
  EXPECT_EQ(S_FALSE, object->Cancel(CTestWorker::kSlot, 50));
  EXPECT_TRUE(object->IsRunning(CTestWorker::kSlot)) << "never stopped by force";
  object->OpenGate();
  ASSERT_TRUE(WaitUntilIdle());
  EXPECT_EQ(std::vector<LONG>{0}, Results()) << "the worker ran to its end";
}

TEST_F(AsyncMethodTest, ACancelRequestBelongsToTheRunItWasMadeFor)
{
  ASSERT_EQ(S_OK, worker->Work(VARIANT_TRUE, 1, 0));
  ASSERT_TRUE(sink->recorder.WaitFor(kStarted));
  ASSERT_EQ(S_OK, object->Cancel(CTestWorker::kSlot, 2000));
  sink->recorder.Clear();
  // A synchronous run of the same method afterwards is not stopped by the old request.
  EXPECT_EQ(5, worker->Work(VARIANT_FALSE, 0, 5));
  EXPECT_FALSE(object->IsCancelRequested(CTestWorker::kSlot));
  EXPECT_EQ(std::vector<LONG>{5}, Results());
}

TEST_F(AsyncMethodTest, AFailedCallIsReportedUnlessItsProcessIsNone)
{
  struct Case {
    const char16_t* method;
    EProcessType type;
    LONG argument;
    std::vector<LONG> events;
    LONG result;
  };
  // An unknown name and a failing method are reported with their error code. With ptNone, or when
  // the method succeeds, the starter adds no events of its own; the result of those rows is not
  // compared.
  const Case cases[] = {
      {u"NoSuchMethod", ptCollectingUsers, 0, {kStarted, kFinished}, DISP_E_UNKNOWNNAME},
      {u"Fail", ptCollectingUsers, E_ACCESSDENIED, {kStarted, kFinished}, E_ACCESSDENIED},
      {u"Fail", ptNone, E_ACCESSDENIED, {}, 0},
      {u"Fail", ptCollectingUsers, S_OK, {}, 0},
  };
  CComObject<CRecordingParent>* parent = nullptr;
  auto holdParent = NewObject<CRecordingParent>(&parent);
  object->notify = static_cast<_INotifyParent*>(parent);
  for (const Case& c : cases) {
    sink->recorder.Clear();
    parent->recorder.Clear();
    CComBSTR method(c.method);
    // The start succeeds even for the unknown name: that failure shows only in the events.
    ASSERT_EQ(S_OK, worker->StartByName(method, c.type, c.argument));
    // These runs are watched on slot 2, not on the default one. Once it is idle, a missing event
    // is really missing and not just late.
    ASSERT_TRUE(WaitUntilIdle(2));
    std::vector<LONG> events;
    for (const Received& r : sink->recorder.Calls())
      events.push_back(r.id);
    EXPECT_EQ(c.events, events);
    if (!c.events.empty()) {
      EXPECT_EQ(std::vector<LONG>{c.result}, Results());
      EXPECT_EQ(2u, parent->recorder.Calls().size()) << "the notify target hears of it too";
    }
  }
}

TEST_F(AsyncMethodTest, ArgumentsAreCopiedAtTheStart)
{
  VARIANT args[3];
  for (VARIANT& a : args)
    VariantInit(&a);
  // False selects the synchronous form of Work, since the call is already made on the worker.
  args[0].vt = VT_BOOL;
  args[0].boolVal = VARIANT_FALSE;
  args[1].vt = VT_I4;
  args[1].lVal = 2;
  // A string where Work takes a number: the call converts it, so the run finishes with 77.
  args[2].vt = VT_BSTR;
  args[2].bstrVal = SysAllocString(u"77");
  ASSERT_EQ(S_OK, object->StartAsyncMethod(CTestWorker::kSlot, u"Work", args, 3, ptCollectingEvents, nullptr));
  for (VARIANT& a : args)
    VariantClear(&a);  // the caller frees its arguments at once
  object->OpenGate();
  ASSERT_TRUE(WaitUntilIdle());
  EXPECT_EQ(std::vector<LONG>{77}, Results());
}

TEST(AsyncMethodTeardownTest, AWorkerThatDropsTheLastReferenceDoesNotWaitForItself)
{
  std::atomic<bool> destroyed{false};
  CComObject<CTestWorker>* object = nullptr;
  CComPtr<ITestWorker> worker = NewWorker(&object);
  object->destroyed = &destroyed;
  ASSERT_EQ(S_OK, worker->Work(VARIANT_TRUE, 2, 0));
  worker.Release();  // the worker now holds the only reference: a missing one ends the object here
  EXPECT_FALSE(destroyed) << "the object lives while its worker needs it";
  // The last use of the raw pointer. Once the gate is open the object can vanish at any moment, so
  // only the local flag is watched from here.
  object->OpenGate();
  EXPECT_TRUE(quarn::test::WaitUntil([&] { return destroyed.load(); })) << "destroyed on its worker, without a hang";
}

TEST(AsyncMethodApartmentTest, EventsOfAWorkerReachASinkOfAnApartmentOnItsThreadInOrder)
{
  std::thread sta([] {
    ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    {
      // The inner block releases every COM pointer before CoUninitialize closes the apartment.
      CComObject<CTestWorker>* object = nullptr;
      CComPtr<ITestWorker> worker = NewWorker(&object);
      CComObject<CRecordingDispatch>* sink = nullptr;
      auto holdSink = NewObject<CRecordingDispatch>(&sink);
      AdviseProcessEvents(worker, static_cast<IDispatch*>(sink));
      auto function = NewObject<CRecordingDispatch>();
      worker->AttachEvent(CComVariant(kFinished), CComVariant(static_cast<IDispatch*>(function.p)), nullptr);

      ASSERT_EQ(S_OK, worker->Work(VARIANT_TRUE, 0, 9));
      ASSERT_TRUE(sink->recorder.WaitFor(kFinished));  // the wait serves the apartment
      // An attached function is called with DISPID 0, the default member, instead of the event's
      // own number.
      ASSERT_TRUE(function->recorder.WaitFor(0));
      auto calls = sink->recorder.Calls();
      ASSERT_EQ(3u, calls.size());
      EXPECT_EQ(kStarted, calls[0].id);
      EXPECT_EQ(kInfo, calls[1].id);
      EXPECT_EQ(kFinished, calls[2].id);
      for (const Received& r : calls)
        EXPECT_EQ(GetCurrentThreadId(), r.thread) << "called through the apartment's proxy";
      EXPECT_EQ(GetCurrentThreadId(), function->recorder.Calls()[0].thread);
      // Releasing the object here waits for its worker while serving the apartment.
    }
    CoUninitialize();
  });
  sta.join();
}

}  // namespace
