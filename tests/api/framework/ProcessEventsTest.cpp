// Process events: sinks, parent relay, script functions, main process and nesting.
#include "FrameworkTestSupport.h"
#include "ProcessEventsAdvice.h"

#include <climits>

using namespace quarn::test;

namespace {

// Fires process events on worker objects and checks what reaches their sinks, script functions and
// parents. Observed joins a worker to a recording sink; a test fires on the worker, reads the
// recorder and compares the calls through ExpectEvent. What arrives depends on the worker's main
// process: the first process started takes that place, and a further one is then reported as
// process info within it until the main one finishes. The order of calls within a test therefore
// matters.
constexpr LONG kProcessStarted = DISPID_OnProcessStarted;
constexpr LONG kProcessFinished = DISPID_OnProcessFinished;
constexpr LONG kProcessInfo = DISPID_OnProcessInfo;

// An object with a recording sink.
struct Observed {
  // The order of these members matters: NewWorker and NewObject write the raw pointers, which must
  // already be initialised, and the advice at the end needs both worker and sink.
  CComObject<CTestWorker>* object = nullptr;
  CComPtr<ITestWorker> worker = NewWorker(&object);
  CComObject<CRecordingDispatch>* sink = nullptr;
  CComPtr<CComObject<CRecordingDispatch>> holdSink = NewObject<CRecordingDispatch>(&sink);
  // Only the cookie is kept. Dropping the rest of the advice does not disconnect the sink, because
  // ProcessEventsAdvice has no destructor that unadvises.
  DWORD cookie = AdviseProcessEvents(worker, static_cast<IDispatch*>(sink)).cookie;

  // Objects are compared by address, and an object with several bases can have several IDispatch
  // addresses, so the cast names the ITestWorker one.
  IDispatch* Self() { return static_cast<ITestWorker*>(object); }
  CComPtr<_INotifyParent> Notify()
  {
    CComPtr<_INotifyParent> n;
    worker->QueryInterface(IID__INotifyParent, reinterpret_cast<void**>(&n));
    return n;
  }
};

// The recorder stores an object as its address in a VT_UI8, so an argument that was not an object
// already fails on its type.
bool SameObject(const CComVariant& v, IDispatch* expected)
{
  return v.vt == VT_UI8 && v.ullVal == reinterpret_cast<std::uintptr_t>(expected);
}

// Checks one event: its id, process type, base object and (for info) sub-type and info.
void ExpectEvent(const Received& r, LONG id, LONG type, IDispatch* base, LONG third, const CComVariant& info,
                 const char* what)
{
  SCOPED_TRACE(what);
  EXPECT_EQ(id, r.id);
  // A failed ASSERT leaves only this helper, before an index could run past the arguments; the
  // calling test goes on.
  ASSERT_GE(r.args.size(), 2u);
  EXPECT_EQ(type, r.args[0].lVal);
  EXPECT_TRUE(SameObject(r.args[1], base)) << "base object";
  // A started event is checked no further than its base object, so callers pass 0 and an empty
  // info for it. For a finished event info is ignored as well.
  if (id == kProcessFinished) {
    ASSERT_EQ(3u, r.args.size());
    EXPECT_EQ(third, r.args[2].lVal) << "result code";
  } else if (id == kProcessInfo) {
    ASSERT_EQ(4u, r.args.size());
    EXPECT_EQ(third, r.args[2].lVal) << "sub-process type";
    EXPECT_TRUE(r.args[3] == info) << "info";
  }
}

// The parent's main process decides the form of a child's report. An idle parent passes it on as
// its own event. With the same main process it becomes process info with the child as base object.
// With another main process it is info on that process, with the parent as base object and the
// child's type combined with the status in the third argument.
TEST(ProcessEventsTest, ParentRelayTable)
{
  enum Parent { NoMain, SameMain, OtherMain };
  enum Child { Started, Finished, Info, NestedFinished };
  const EProcessType t = ptCollectingEvents;
  const EProcessType m = ptSearching;
  const LONG T = t;
  struct Row {
    Parent parent;
    Child child;
    LONG id;  // what the parent's sinks receive
    LONG type;
    bool baseIsChild;
    LONG third;
    CComVariant info;
    const char* what;
  };
  const Row rows[] = {
      {NoMain, Started, kProcessStarted, t, false, 0, {}, "started, parent idle"},
      {NoMain, Finished, kProcessFinished, t, false, E_FAIL, {}, "failed, parent idle"},
      {NoMain, Info, kProcessInfo, ptNone, false, T | sptItemAdded, CComVariant(7), "item, parent idle"},
      {SameMain, Started, kProcessInfo, t, true, sptStarted, {}, "started within the same process"},
      {SameMain, Finished, kProcessInfo, t, true, sptFinished, CComVariant(static_cast<int>(E_FAIL)),
       "failed within the same process"},
      {SameMain, Info, kProcessInfo, t, true, sptItemAdded, CComVariant(7), "item within the same process"},
      {OtherMain, Started, kProcessInfo, m, false, T | sptStarted, {}, "started within another process"},
      {OtherMain, Finished, kProcessInfo, m, false, T | sptFinished, CComVariant(static_cast<int>(E_FAIL)),
       "failed within another process"},
      {OtherMain, Info, kProcessInfo, m, false, T | sptItemAdded, CComVariant(7), "item within another process"},
      // The child nests its failure in its own main process: the parent still learns the failure.
      {NoMain, NestedFinished, kProcessFinished, t, false, E_FAIL, {}, "nested failure, parent idle"},
  };
  for (const Row& row : rows) {
    Observed parent;
    Observed child;
    if (row.parent != NoMain)
      parent.object->Fire_OnProcessStarted(row.parent == SameMain ? t : m);
    // Drops the parent's own started event, so that the single call expected below can only be the
    // relayed one.
    parent.sink->recorder.Clear();
    CComPtr<_INotifyParent> notify = parent.Notify();
    switch (row.child) {
    case Started:
      child.object->Fire_OnProcessStarted(t, notify);
      break;
    case Finished:
      child.object->Fire_OnProcessFinished(t, E_FAIL, notify, nullptr, false);
      break;
    case Info:
      child.object->Fire_OnProcessInfo(t, sptItemAdded, CComVariant(7), notify);
      break;
    case NestedFinished:
      // No parent is given here, so this start is not relayed. It only makes ptUploading the
      // child's main process, within which the failure of t is then nested.
      child.object->Fire_OnProcessStarted(ptUploading);
      child.object->Fire_OnProcessFinished(t, E_FAIL, notify);
      break;
    }
    auto calls = parent.sink->recorder.Calls();
    ASSERT_EQ(1u, calls.size()) << row.what;
    ExpectEvent(calls[0], row.id, row.type, row.baseIsChild ? child.Self() : parent.Self(), row.third, row.info,
                row.what);
  }
}

TEST(ProcessEventsTest, MainProcessNestsFurtherProcessesAndKeepsTheirResult)
{
  Observed o;
  EXPECT_EQ(S_FALSE, o.object->Fire_OnProcessStarted(ptCollectingEvents)) << "a sink that returns nothing";
  o.object->Fire_OnProcessStarted(ptUploading);
  o.object->Fire_OnProcessStarted(ptNetworkChange);  // an independent notice never nests
  // This ends the nested process only; the main one stays until its own type finishes in the next
  // line.
  o.object->Fire_OnProcessFinished(ptUploading, E_FAIL);
  o.object->Fire_OnProcessFinished(ptCollectingEvents, S_OK);
  EXPECT_EQ(ptNone, o.object->MainProcess());
  auto calls = o.sink->recorder.Calls();
  ASSERT_EQ(5u, calls.size());
  ExpectEvent(calls[0], kProcessStarted, ptCollectingEvents, o.Self(), 0, {}, "main started");
  // The third argument combines the nested type and its status, as T | sptStarted does in the
  // relay table. The nested failure below gives 0x2400 because the type is the same and only the
  // status differs.
  ExpectEvent(calls[1], kProcessInfo, ptCollectingEvents, o.Self(), 0x1400, {}, "nested start");
  ExpectEvent(calls[2], kProcessStarted, ptNetworkChange, o.Self(), 0, {}, "independent notice");
  ExpectEvent(calls[3], kProcessInfo, ptCollectingEvents, o.Self(), 0x2400, CComVariant(static_cast<int>(E_FAIL)),
              "nested failure keeps its code");
  ExpectEvent(calls[4], kProcessFinished, ptCollectingEvents, o.Self(), S_OK, {}, "main finished");
}

TEST(ProcessEventsTest, StatusNoticesWithoutMainProcessBecomeStartedAndFinished)
{
  Observed o;
  CComObject<CRecordingParent>* parent = nullptr;
  auto holdParent = NewObject<CRecordingParent>(&parent);
  o.object->Fire_OnProcessInfo(ptCollectingUsers, sptStarted, CComVariant(), parent);
  // The result travels as the info value. E_FAIL is 0x80004005, so a cut to 16 bits would leave
  // 0x4005 and fail the check below.
  o.object->Fire_OnProcessInfo(ptCollectingUsers, sptFinished, CComVariant(static_cast<int>(E_FAIL)), parent);
  auto calls = o.sink->recorder.Calls();
  ASSERT_EQ(2u, calls.size());
  ExpectEvent(calls[0], kProcessStarted, ptCollectingUsers, o.Self(), 0, {}, "started");
  ExpectEvent(calls[1], kProcessFinished, ptCollectingUsers, o.Self(), E_FAIL, {}, "finished with all 32 bits");
  EXPECT_TRUE(parent->recorder.Calls().empty()) << "the given parent is not informed";
}

TEST(ProcessEventsTest, ProgressIsFiredOnlyWhenItChanges)
{
  Observed o;
  struct Step {
    LONG index, total;
    bool fired;
    LONG percentage;
  };
  // The steps share one worker, so each depends on the percentage before it and the order must
  // stay. 1/3 gives 33 and its repeat is silent; 0/0 counts as 0 and fires, so 0/5 is silent.
  // INT_MAX * 100 wraps to -100, and -100 / 7 gives -14. INT_MIN * 100 wraps to 0, which differs
  // from -14 and fires.
  const Step steps[] = {
      {1, 3, true, 33},
      {1, 3, false, 0},
      {0, 0, true, 0},
      {0, 5, false, 0},
      {3, 3, true, 100},
      {INT_MAX, 7, true, static_cast<SHORT>(static_cast<int32_t>(static_cast<uint32_t>(INT_MAX) * 100u) / 7)},
      {INT_MIN, -1, true, 0},
  };
  for (const Step& s : steps) {
    o.sink->recorder.Clear();
    o.object->FireProgressInfo(ptCollectingEvents, s.index, s.total);
    auto calls = o.sink->recorder.Calls();
    ASSERT_EQ(s.fired ? 1u : 0u, calls.size()) << s.index << "/" << s.total;
    // No main process runs here, so the event's type is ptNone and the process itself appears only
    // in the third argument, combined with sptProgress.
    if (s.fired)
      ExpectEvent(calls[0], kProcessInfo, ptNone, o.Self(), static_cast<LONG>(ptCollectingEvents) | sptProgress,
                  CComVariant(s.percentage), "progress");
  }
}

TEST(ProcessEventsTest, EveryReceiverIsServedInOrderWhateverTheOthersDo)
{
  Observed o;
  // A second sink that fails and unadvises itself while it is called.
  CComObject<CRecordingDispatch>* failing = nullptr;
  auto holdFailing = NewObject<CRecordingDispatch>(&failing);
  ProcessEventsAdvice failingAdvice = AdviseProcessEvents(o.worker, static_cast<IDispatch*>(failing));
  failing->failWith = E_FAIL;
  // Captures the advice by reference, so it must be set before the first firing. Unadvise runs
  // within the sink's call, before that call returns E_FAIL.
  failing->onCall = [&] { failingAdvice.Unadvise(); };
  CComObject<CRecordingDispatch>* script = nullptr;
  auto holdScript = NewObject<CRecordingDispatch>(&script);
  // The id limits the script function to finished events, hence one call against two for the sink.
  o.worker->AttachEvent(CComVariant(kProcessFinished), CComVariant(static_cast<IDispatch*>(script)), nullptr);
  CComObject<CRecordingParent>* parent = nullptr;
  auto holdParent = NewObject<CRecordingParent>(&parent);

  o.object->Fire_OnProcessStarted(ptClearingEvents, parent);
  o.object->Fire_OnProcessFinished(ptClearingEvents, E_ACCESSDENIED, parent);
  EXPECT_EQ(1u, failing->recorder.Calls().size()) << "unadvised during the first firing";
  EXPECT_EQ(2u, o.sink->recorder.Calls().size());
  auto relayed = parent->recorder.Calls();
  // CRecordingParent answers E_FAIL to a sub-process report, so the second entry also shows that a
  // failing parent is still informed the next time.
  ASSERT_EQ(2u, relayed.size());
  EXPECT_EQ(sptStarted, relayed[0].args[2].lVal);
  EXPECT_EQ(sptFinished, relayed[1].args[2].lVal);
  EXPECT_EQ(E_ACCESSDENIED, relayed[1].args[3].lVal);
  auto scripts = script->recorder.Calls();
  ASSERT_EQ(1u, scripts.size()) << "attached to the finished event only";
  ASSERT_EQ(3u, scripts[0].args.size());
  EXPECT_EQ(ptClearingEvents, scripts[0].args[0].lVal);
  EXPECT_TRUE(SameObject(scripts[0].args[1], o.Self()));
  EXPECT_EQ(E_ACCESSDENIED, scripts[0].args[2].lVal);
}

TEST(ProcessEventsTest, AsyncFailureLooksLikeAProcessThatStartedAndFinished)
{
  Observed o;
  CComObject<CRecordingParent>* parent = nullptr;
  auto holdParent = NewObject<CRecordingParent>(&parent);
  // The report enters through the worker's own _INotifyParent, as if a child's asynchronous call
  // had failed; the last argument is the parent to inform in turn.
  EXPECT_EQ(S_FALSE, o.Notify()->_OnAsyncMethodFailed(ptCollectingUsers, E_FAIL, parent));
  auto calls = o.sink->recorder.Calls();
  ASSERT_EQ(2u, calls.size());
  ExpectEvent(calls[0], kProcessStarted, ptCollectingUsers, o.Self(), 0, {}, "started");
  ExpectEvent(calls[1], kProcessFinished, ptCollectingUsers, o.Self(), E_FAIL, {}, "finished");
  // The simulated start must not leave a main process behind, or later events would be nested in
  // it.
  EXPECT_EQ(ptNone, o.object->MainProcess());
  auto relayed = parent->recorder.Calls();
  // The parent gets two status reports, not an _OnAsyncMethodFailed call. A record of the latter
  // holds two arguments only, so args[2] and args[3] below would not exist.
  ASSERT_EQ(2u, relayed.size());
  EXPECT_EQ(sptFinished, relayed[1].args[2].lVal);
  EXPECT_EQ(E_FAIL, relayed[1].args[3].lVal);
}

TEST(ProcessEventsTest, ClassInfoSafetyAndConnectionPoint)
{
  Observed o;
  CComPtr<IProvideClassInfo2> info;
  ASSERT_EQ(S_OK, o.worker->QueryInterface(IID_IProvideClassInfo2, reinterpret_cast<void**>(&info)));
  GUID guid;
  EXPECT_EQ(S_OK, info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &guid));
  EXPECT_TRUE(IsEqualIID(guid, DIID__IProcessEvents));
  EXPECT_EQ(E_INVALIDARG, info->GetGUID(2, &guid));
  EXPECT_EQ(E_POINTER, info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, nullptr));

  CComPtr<IObjectSafety> safety;
  ASSERT_EQ(S_OK, o.worker->QueryInterface(IID_IObjectSafety, reinterpret_cast<void**>(&safety)));
  // Bit 4 lies outside the supported mask of 3, so the request is refused. The next call fails for
  // its interface instead, since its option bit is a supported one.
  EXPECT_EQ(E_FAIL, safety->SetInterfaceSafetyOptions(IID_IDispatch, 4, 4));
  EXPECT_EQ(E_NOINTERFACE, safety->SetInterfaceSafetyOptions(IID_IEnumVARIANT, 1, 1));
  EXPECT_EQ(S_OK, safety->SetInterfaceSafetyOptions(IID_IDispatch, 3, 1));
  DWORD supported = 0, enabled = 0;
  // The options were set for IDispatch and are read back for IEventBase. Mask 3 with value 1 turns
  // the first bit on and the second off.
  EXPECT_EQ(S_OK, safety->GetInterfaceSafetyOptions(IID_IEventBase, &supported, &enabled));
  EXPECT_EQ(3u, supported);
  EXPECT_EQ(1u, enabled);

  // A sink without _IProcessEvents cannot connect.
  auto parent = NewObject<CRecordingParent>();
  CComPtr<IConnectionPointContainer> container;
  o.worker->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
  CComPtr<IConnectionPoint> point;
  ASSERT_EQ(S_OK, container->FindConnectionPoint(DIID__IProcessEvents, &point));
  DWORD cookie = 0;
  // The parent's COM map lists _INotifyParent only, so the query for _IProcessEvents fails.
  // CRecordingDispatch has an entry for that id and can connect.
  EXPECT_EQ(CONNECT_E_CANNOTCONNECT, point->Advise(static_cast<_INotifyParent*>(parent), &cookie));
  EXPECT_EQ(S_OK, point->Unadvise(o.cookie));
  // Goes to the connection point directly: ProcessEventsAdvice::Unadvise clears its cookie and
  // would answer S_FALSE without asking the point a second time.
  EXPECT_EQ(CONNECT_E_NOCONNECTION, point->Unadvise(o.cookie));
}

}  // namespace
