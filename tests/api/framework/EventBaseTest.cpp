// Script functions attached through IEventBase.
#include "FrameworkTestSupport.h"

using namespace quarn::test;

namespace {

// Checks how script functions are attached to, detached from and fired by event id on a worker
// object. The fixture supplies a fresh worker and two recording functions; Attach and Detach wrap
// a function in a VARIANT, and Fire passes four fixed arguments with a count. Results are read in
// two places: the HRESULT says whether an entry matched (S_OK or S_FALSE), and the function's
// recorder says what was called. Recorded calls pile up until a test clears them.
CComVariant Function(IDispatch* f)
{
  return CComVariant(f);
}

struct EventBaseTest : ::testing::Test {
  CComPtr<ITestWorker> worker = NewWorker();
  // Must stay declared before hold1 and hold2: members initialise in declaration order, and
  // NewObject writes the raw pointer, which a later nullptr initialiser would wipe out.
  CComObject<CRecordingDispatch>* f1 = nullptr;
  CComObject<CRecordingDispatch>* f2 = nullptr;
  CComPtr<CComObject<CRecordingDispatch>> hold1 = NewObject<CRecordingDispatch>(&f1);
  CComPtr<CComObject<CRecordingDispatch>> hold2 = NewObject<CRecordingDispatch>(&f2);

  HRESULT Attach(const VARIANT& id, IDispatch* f, VARIANT_BOOL* ok = nullptr)
  {
    return worker->AttachEvent(id, Function(f), ok);
  }
  HRESULT Detach(const VARIANT& id, IDispatch* f, VARIANT_BOOL* ok = nullptr)
  {
    return worker->DetachEvent(id, Function(f), ok);
  }
  HRESULT Fire(const VARIANT& id, LONG count = 0)
  {
    CComVariant a(1), b(u"two"), c(3.5), d(true);
    return worker->_FireEvent(id, count, a, b, c, d);
  }
};

TEST_F(EventBaseTest, AttachedTwiceCalledTwiceAndDetachRemovesOneEntryAtATime)
{
  CComVariant id(3);
  EXPECT_EQ(S_FALSE, Fire(id)) << "no function attached";
  VARIANT_BOOL ok = VARIANT_FALSE;
  EXPECT_EQ(S_OK, Attach(id, f1, &ok));
  EXPECT_EQ(VARIANT_TRUE, ok);
  EXPECT_EQ(S_OK, Attach(id, f1));
  EXPECT_EQ(S_OK, Fire(id));
  EXPECT_EQ(2u, f1->recorder.Calls().size());

  // ok is still VARIANT_TRUE from the attach above, so VARIANT_FALSE proves that a detach without
  // a match writes it too.
  EXPECT_EQ(S_FALSE, Detach(id, f2, &ok)) << "another function leaves the list unchanged";
  EXPECT_EQ(VARIANT_FALSE, ok);
  EXPECT_EQ(S_OK, Detach(id, f1, &ok));
  EXPECT_EQ(VARIANT_TRUE, ok);
  f1->recorder.Clear();
  Fire(id);
  EXPECT_EQ(1u, f1->recorder.Calls().size());
  EXPECT_EQ(S_OK, Detach(id, f1));
  EXPECT_EQ(S_FALSE, Detach(id, f1));
  EXPECT_EQ(S_FALSE, Fire(id));
}

TEST_F(EventBaseTest, IdsMatchByConversionAndValue)
{
  struct Case {
    CComVariant attached;
    CComVariant fired;
    bool called;
  };
  // A default CComVariant is VT_EMPTY, so the null id has to be built by hand.
  VARIANT null;
  VariantInit(&null);
  null.vt = VT_NULL;
  const Case cases[] = {
      {CComVariant(u"1"), CComVariant(1), true},         {CComVariant(static_cast<SHORT>(2)), CComVariant(2), true},
      {CComVariant(2.0), CComVariant(2), true},          {CComVariant(u"abc"), CComVariant(1), false},
      {CComVariant(u"Abc"), CComVariant(u"abc"), false}, {CComVariant(null), CComVariant(null), true},
      {CComVariant(1), CComVariant(2), false},
  };
  for (const Case& c : cases) {
    auto function = NewObject<CRecordingDispatch>();
    ASSERT_EQ(S_OK, Attach(c.attached, function));
    EXPECT_EQ(c.called ? S_OK : S_FALSE, Fire(c.fired));
    EXPECT_EQ(c.called ? 1u : 0u, function->recorder.Calls().size());
    // Detaching by the fired id shows that Detach matches ids by the same rule as Fire.
    EXPECT_EQ(c.called ? S_OK : S_FALSE, Detach(c.fired, function));
    // An entry that did not match has to go before the next row. A leftover "abc" from the fourth
    // row would match the "abc" fired in the fifth and turn its expected S_FALSE into S_OK.
    if (!c.called) {
      EXPECT_EQ(S_OK, Detach(c.attached, function));
    }
  }
}

TEST_F(EventBaseTest, FunctionsReceiveTheFirstArgumentsInOrder)
{
  CComVariant id(DISPID_OnProcessInfo);
  Attach(id, f1);
  for (LONG count = 0; count <= 4; ++count) {
    f1->recorder.Clear();
    EXPECT_EQ(S_OK, Fire(id, count));
    auto calls = f1->recorder.Calls();
    ASSERT_EQ(1u, calls.size());
    ASSERT_EQ(static_cast<size_t>(count), calls[0].args.size());
    EXPECT_EQ(0, calls[0].id) << "the default member";
    const CComVariant expected[] = {CComVariant(1), CComVariant(u"two"), CComVariant(3.5), CComVariant(true)};
    for (LONG i = 0; i < count; ++i)
      EXPECT_TRUE(calls[0].args[i] == expected[i]) << "argument " << i;
  }
  f1->recorder.Clear();
  // Counts outside 0 to 4 still report the match with S_OK, so only the empty recorder shows that
  // no call was made.
  EXPECT_EQ(S_OK, Fire(id, 5)) << "a match, but no call";
  EXPECT_EQ(S_OK, Fire(id, -1));
  EXPECT_TRUE(f1->recorder.Calls().empty());
}

TEST_F(EventBaseTest, AFailingFunctionDoesNotStopTheOthers)
{
  CComVariant id(1);
  // f1 is attached first, so the call recorded by f2 shows that the firing went on after E_FAIL.
  f1->failWith = E_FAIL;
  Attach(id, f1);
  Attach(id, f2);
  EXPECT_EQ(S_OK, Fire(id));
  EXPECT_EQ(1u, f1->recorder.Calls().size());
  EXPECT_EQ(1u, f2->recorder.Calls().size());
}

TEST_F(EventBaseTest, AFunctionThatDetachesItselfFinishesTheCurrentFiring)
{
  CComVariant id(1);
  Attach(id, f1);
  Attach(id, f1);
  // Runs inside Invoke, after the call is recorded. The first call removes one entry and the
  // second removes the other, so the next firing finds none.
  f1->onCall = [&] { Detach(id, f1); };
  Fire(id);
  EXPECT_EQ(2u, f1->recorder.Calls().size()) << "the snapshot calls both entries";
  f1->recorder.Clear();
  EXPECT_EQ(S_FALSE, Fire(id));
  EXPECT_TRUE(f1->recorder.Calls().empty());
}

TEST_F(EventBaseTest, ANonObjectIsRefusedAsFunction)
{
  VARIANT_BOOL ok = VARIANT_TRUE;
  // The last value has the object type but a null pointer, so a check of the type alone would let
  // it through.
  const CComVariant bad[] = {CComVariant(), CComVariant(7), CComVariant(u"function"),
                             CComVariant(static_cast<IDispatch*>(nullptr))};
  for (const CComVariant& v : bad) {
    EXPECT_EQ(E_INVALIDARG, worker->AttachEvent(CComVariant(1), v, &ok));
    EXPECT_EQ(VARIANT_FALSE, ok);
  }
  EXPECT_EQ(S_FALSE, Fire(CComVariant(1))) << "nothing was attached";
}

TEST_F(EventBaseTest, IdsAndFunctionsGivenByReferenceKeepTheirValue)
{
  VARIANT idValue;
  VariantInit(&idValue);
  idValue.vt = VT_I4;
  idValue.lVal = 2;
  VARIANT idRef;
  idRef.vt = VT_BYREF | VT_VARIANT;
  idRef.pvarVal = &idValue;
  CComVariant functionValue(static_cast<IDispatch*>(f1));
  VARIANT functionRef;
  functionRef.vt = VT_BYREF | VT_VARIANT;
  functionRef.pvarVal = &functionValue;
  ASSERT_EQ(S_OK, worker->AttachEvent(idRef, functionRef, nullptr));
  idValue.lVal = 9;  // the caller's variable changes; the entry keeps 2
  EXPECT_EQ(S_OK, Fire(CComVariant(2)));
  EXPECT_EQ(S_FALSE, Fire(CComVariant(9)));
}

}  // namespace
