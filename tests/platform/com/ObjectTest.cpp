// Objects: interface maps, creation, aggregation, module counts, the object lock, error info.
#include "RegistryFixture.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

// Drives small COM objects through creation, interface queries, aggregation, locking, error
// reporting and safety options. CInner is the subject: tests create it directly, through a class
// factory, or inside one of two outer objects that keep its IUnknown and forward queries to it.
// Tests steer CInner's construction through one global and read its teardown through another, and
// the fixture resets both. The fixture also records the module counts before the test body and
// compares them afterwards, so a test must give back its references before it ends.
extern CComModule _Module;

namespace objtest {

// Implementations write distinct values (CInner 1, CAggregatingOuter 10, CApartmentOuter 20), so
// the number received tells which object answered the call.
struct ITestA : IUnknown {
  virtual HRESULT A(LONG* out) = 0;
};
QUARN_COM_INTERFACE_ID(ITestA, "0b8c1d4e-1111-4a2b-9c3d-000000000001")
struct ITestB : IUnknown {
  virtual HRESULT B(LONG* out) = 0;
};
QUARN_COM_INTERFACE_ID(ITestB, "0b8c1d4e-1111-4a2b-9c3d-000000000002")
inline constexpr CLSID CLSID_Inner = quarn::com::MakeGuid("0b8c1d4e-1111-4a2b-9c3d-000000000003");

int g_finalReleases = 0;
// A failure code here makes CInner creation fail. The outer objects fail too, because their
// FinalConstruct returns the inner creator's result.
HRESULT g_finalConstructResult = S_OK;

class CInner : public CComObjectRootEx<CComMultiThreadModel>,
               public CComCoClass<CInner, &CLSID_Inner>,
               public ITestA,
               public ITestB,
               public ISupportErrorInfoImpl<&quarn::com::iid_v<ITestB>>,
               public IObjectSafetyImpl<CInner, INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA> {
public:
  DECLARE_NO_REGISTRY()
  BEGIN_COM_MAP(CInner)
    COM_INTERFACE_ENTRY(ITestA)
    COM_INTERFACE_ENTRY(ITestB)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    COM_INTERFACE_ENTRY(IObjectSafety)
  END_COM_MAP()

  HRESULT FinalConstruct()
  {
    // An AddRef/Release pair during construction must not destroy the object.
    GetUnknown()->AddRef();
    GetUnknown()->Release();
    return g_finalConstructResult;
  }
  void FinalRelease() { ++g_finalReleases; }

  HRESULT A(LONG* out) override
  {
    *out = 1;
    return S_OK;
  }
  // Writes its output before returning a failure, so callers can read 2 from a call that yields
  // E_ACCESSDENIED.
  HRESULT B(LONG* out) override
  {
    *out = 2;
    // Error both records the description and interface ID for the calling thread and returns the
    // given HRESULT, so the failure code and error info are set in one step.
    return Error(u"B is not available", quarn::com::uuid_of<ITestB>(), E_ACCESSDENIED);
  }
  int m_counter = 0;
};

// Aggregates CInner and exposes its ITestB as its own.
class CAggregatingOuter : public CComObjectRootEx<CComMultiThreadModel>, public ITestA {
public:
  // Queries for ITestB are passed to m_inner. Interfaces that just the inner object has, such as
  // ISupportErrorInfo, need an entry here before a client can reach them.
  BEGIN_COM_MAP(CAggregatingOuter)
    COM_INTERFACE_ENTRY(ITestA)
    COM_INTERFACE_ENTRY_AGGREGATE(quarn::com::iid_v<ITestB>, m_inner.p)
  END_COM_MAP()

  HRESULT FinalConstruct()
  {
    // Passing this object's unknown makes CInner delegate its reference counts and queries to it.
    // Asking for IID_IUnknown yields the inner object's own, non-delegating unknown, so holding it
    // in m_inner does not add a reference to the outer object and form a cycle.
    return CInner::_CreatorClass::CreateInstance(GetUnknown(), IID_IUnknown, reinterpret_cast<void**>(&m_inner));
  }
  void FinalRelease() { m_inner.Release(); }
  HRESULT A(LONG* out) override
  {
    *out = 10;
    return S_OK;
  }
  CComPtr<IUnknown> m_inner;
};

// Bound to its apartment; aggregates an inner object blindly (every IID it lacks).
class CApartmentOuter : public CComObjectRootEx<CComSingleThreadModel>, public ITestA {
public:
  // Unlike the per-interface entry in CAggregatingOuter, the blind entry hands any IID not matched
  // earlier to the inner object, so what the inner one answers decides what this object appears to
  // support.
  BEGIN_COM_MAP(CApartmentOuter)
    COM_INTERFACE_ENTRY(ITestA)
    COM_INTERFACE_ENTRY_AGGREGATE_BLIND(m_inner.p)
  END_COM_MAP()

  HRESULT FinalConstruct()
  {
    return CInner::_CreatorClass::CreateInstance(GetUnknown(), IID_IUnknown, reinterpret_cast<void**>(&m_inner));
  }
  void FinalRelease() { m_inner.Release(); }
  HRESULT A(LONG* out) override
  {
    *out = 20;
    return S_OK;
  }
  CComPtr<IUnknown> m_inner;
};

namespace {

// Error sources are looked up in a registry store of the test's own.
class Objects : public RegistryStoreTest {
protected:
  void SetUp() override
  {
    // The base fixture is set up before the counts are read, so anything it adds to them becomes
    // part of the baseline.
    RegistryStoreTest::SetUp();
    m_objects = _Module.GetObjectCount();
    m_locks = _Module.GetLockCount();
    g_finalReleases = 0;
    g_finalConstructResult = S_OK;
  }
  void TearDown() override
  {
    // Runs after the test body's locals are destroyed, so references held in its CComPtr variables
    // have already been dropped. A raw pointer with an unmatched AddRef shows up here as a count
    // above the baseline.
    EXPECT_EQ(_Module.GetObjectCount(), m_objects);
    EXPECT_EQ(_Module.GetLockCount(), m_locks);
    RegistryStoreTest::TearDown();
  }
  LONG m_objects = 0, m_locks = 0;
};

// Returns a borrowed pointer: the reference from the query is released at once. It is meant for
// comparison while the caller still holds p.
IUnknown* Identity(IUnknown* p)
{
  IUnknown* unk = nullptr;
  EXPECT_EQ(p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unk)), S_OK);
  unk->Release();
  return unk;
}

}  // namespace

TEST_F(Objects, QueryInterfaceByTableKeepsOneIdentity)
{
  CComPtr<ITestA> a;
  ASSERT_EQ(CInner::CreateInstance(&a), S_OK);
  EXPECT_EQ(_Module.GetObjectCount(), m_objects + 1);
  CComPtr<ITestB> b;
  ASSERT_EQ(a.QueryInterface(&b), S_OK);
  // The two interface pointers address different base subobjects of CInner, so they can't be
  // compared directly. COM identity is defined by the IUnknown query, which must give the same
  // pointer through either one.
  EXPECT_EQ(Identity(a), Identity(b));
  LONG v = 0;
  b->B(&v);
  EXPECT_EQ(v, 2);

  // Starts non-null so that the null check below proves the failed query cleared it.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(a->QueryInterface(IID_IDispatch, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(a->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

  a.Release();
  b.Release();
  EXPECT_EQ(g_finalReleases, 1);
}

TEST_F(Objects, FailedFinalConstructDestroysTheObject)
{
  // Both creation routes must return the FinalConstruct code and leave the pointer null. That the
  // half-built objects are gone is established by the object count in TearDown.
  g_finalConstructResult = E_OUTOFMEMORY;
  CComPtr<ITestA> a;
  EXPECT_EQ(CInner::CreateInstance(&a), E_OUTOFMEMORY);
  EXPECT_EQ(a.p, nullptr);
  CComObject<CInner>* raw = nullptr;
  EXPECT_EQ(CComObject<CInner>::CreateInstance(&raw), E_OUTOFMEMORY);
  EXPECT_EQ(raw, nullptr);
}

TEST_F(Objects, AggregatedObjectDelegatesToItsOuterObject)
{
  CComObject<CAggregatingOuter>* outer = nullptr;
  ASSERT_EQ(CComObject<CAggregatingOuter>::CreateInstance(&outer), S_OK);
  // CreateInstance hands back an object with a reference count of zero, so the test takes the
  // first reference itself before any query can release the last one.
  outer->AddRef();
  // The outer and its aggregated inner object are counted separately.
  EXPECT_EQ(_Module.GetObjectCount(), m_objects + 2);

  // The inner object's interface reached through the outer one...
  CComPtr<ITestB> b;
  ASSERT_EQ(outer->QueryInterface(&b), S_OK);
  LONG v = 0;
  b->B(&v);
  EXPECT_EQ(v, 2);
  // ...answers with the outer object's identity and interfaces, and counts on the outer object.
  EXPECT_EQ(Identity(b), static_cast<IUnknown*>(static_cast<ITestA*>(outer)));
  CComPtr<ITestA> a;
  // The query starts on the inner object's ITestB but is delegated to the outer map, so it finds
  // the outer ITestA. The value is therefore 10, not the 1 that CInner::A writes.
  ASSERT_EQ(b.QueryInterface(&a), S_OK);
  a->A(&v);
  EXPECT_EQ(v, 10);
  EXPECT_EQ(outer->m_dwRef.load(), 3);  // ours, b, a

  // The inner object's own interface that the outer map does not expose stays hidden.
  CComPtr<ISupportErrorInfo> hidden;
  EXPECT_EQ(outer->QueryInterface(&hidden), E_NOINTERFACE);

  a.Release();
  b.Release();
  outer->Release();
  // The last outer release runs its FinalRelease, which drops m_inner and so finishes the inner
  // object exactly once.
  EXPECT_EQ(g_finalReleases, 1);
}

TEST_F(Objects, CreatorsAndClassFactoryRespectAggregationRules)
{
  CComObject<CAggregatingOuter>* outer = nullptr;
  ASSERT_EQ(CComObject<CAggregatingOuter>::CreateInstance(&outer), S_OK);
  outer->AddRef();

  // Aggregation must ask for the inner IUnknown.
  CComObjectNoLock<CComClassFactory>* factory = nullptr;
  ASSERT_EQ(CComObjectNoLock<CComClassFactory>::CreateInstance(&factory), S_OK);
  // The factory receives the creator as an untyped function pointer and calls it for each
  // instance, so it must be given a function with the creator signature.
  factory->SetVoid(reinterpret_cast<void*>(&CInner::_CreatorClass::CreateInstance));
  CComPtr<IClassFactory> cf(factory);
  void* p = nullptr;
  // Any other interface would delegate to the outer object, leaving it without a pointer that
  // controls the inner object's lifetime.
  EXPECT_EQ(cf->CreateInstance(outer->GetUnknown(), quarn::com::uuid_of<ITestA>(), &p), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(p, nullptr);
  CComPtr<ITestA> direct;
  EXPECT_EQ(cf->CreateInstance(nullptr, quarn::com::uuid_of<ITestA>(), reinterpret_cast<void**>(&direct)), S_OK);

  // LockServer holds the module: outer, its inner object, `direct` and the lock.
  EXPECT_EQ(cf->LockServer(TRUE), S_OK);
  // The factory is a no-lock object and adds nothing, which is why the total is four rather than
  // five.
  EXPECT_EQ(_Module.GetLockCount(), m_locks + 4);
  EXPECT_EQ(_Module.DllCanUnloadNow(), S_FALSE);
  EXPECT_EQ(cf->LockServer(FALSE), S_OK);
  direct.Release();
  cf.Release();

  // A stand-alone poly object is its own identity.
  CComPolyObject<CInner>* poly = nullptr;
  // With a null outer the poly object stands alone; given an outer it would act as an aggregate.
  ASSERT_EQ(CComPolyObject<CInner>::CreateInstance(nullptr, &poly), S_OK);
  poly->AddRef();
  CComPtr<ITestA> pa;
  ASSERT_EQ(poly->QueryInterface(quarn::com::uuid_of<ITestA>(), reinterpret_cast<void**>(&pa)), S_OK);
  EXPECT_EQ(Identity(pa), static_cast<IUnknown*>(poly));
  pa.Release();
  poly->Release();
  // An aggregate object needs an outer object.
  CComAggObject<CInner>* agg = nullptr;
  EXPECT_EQ(CComAggObject<CInner>::CreateInstance(nullptr, &agg), E_INVALIDARG);
  outer->Release();
}

TEST_F(Objects, ObjectLockIsRecursiveAndExcludesOtherThreads)
{
  CComObject<CInner>* object = nullptr;
  ASSERT_EQ(CComObject<CInner>::CreateInstance(&object), S_OK);
  object->AddRef();
  {
    // Taking the lock twice on one thread would hang here if it were not recursive.
    CComObject<CInner>::ObjectLock outerLock(object);
    CComObject<CInner>::ObjectLock innerLock(object);  // same thread again
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([object] {
      for (int i = 0; i < 20000; ++i) {
        CComObject<CInner>::ObjectLock lock(object);
        // A separate read and write, so overlapping threads would lose increments. Four threads of
        // 20000 rounds reach 80000 only if the lock keeps them apart.
        object->m_counter = object->m_counter + 1;
      }
    });
  }
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(object->m_counter, 80000);
  object->Release();
}

TEST_F(Objects, ErrorInfoReachesTheCallerOnItsThreadOnly)
{
  CComPtr<ITestB> b;
  ASSERT_EQ(CInner::CreateInstance(&b), S_OK);
  CComQIPtr<ISupportErrorInfo> support(static_cast<IUnknown*>(b.p));
  ASSERT_TRUE(support);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(quarn::com::uuid_of<ITestB>()), S_OK);
  // CInner implements ITestA, but its ISupportErrorInfoImpl base names just ITestB, so the answer
  // is S_FALSE.
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(quarn::com::uuid_of<ITestA>()), S_FALSE);

  LONG v;
  ASSERT_EQ(b->B(&v), E_ACCESSDENIED);

  // Another thread sees nothing.
  HRESULT other = E_FAIL;
  // The result starts as E_FAIL, so S_FALSE must come from the call on the new thread. Joining at
  // once keeps the captured reference valid and orders this check before the caller takes the
  // error.
  std::thread([&] {
    CComPtr<IErrorInfo> info;
    other = GetErrorInfo(0, &info);
  }).join();
  EXPECT_EQ(other, S_FALSE);

  // The caller takes it once.
  CComPtr<IErrorInfo> info;
  // Taking the error transfers it and empties the thread's slot, which is why the second call
  // below returns S_FALSE.
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  CComBSTR description, source;
  info->GetDescription(&description);
  info->GetSource(&source);
  GUID guid;
  info->GetGUID(&guid);
  EXPECT_EQ(description.str(), u"B is not available");
  EXPECT_EQ(source.str(), quarn::com::GuidToString(CLSID_Inner));  // no ProgID registered
  EXPECT_TRUE(IsEqualGUID(guid, quarn::com::uuid_of<ITestB>()));
  CComPtr<IErrorInfo> again;
  EXPECT_EQ(GetErrorInfo(0, &again), S_FALSE);
  EXPECT_EQ(again.p, nullptr);

  // With a ProgID registered, the error names it as its source.
  WriteString(HKEY_CLASSES_ROOT, u"CLSID\\" + quarn::com::GuidToString(CLSID_Inner) + u"\\ProgID", u"",
              u"Quarn.Inner.1");
  // The ProgID must be registered before this call, since the source text is settled when the
  // error is raised.
  b->B(&v);
  ASSERT_EQ(GetErrorInfo(0, &again), S_OK);
  // Frees the earlier string before the variable is used again as an output parameter.
  source.Empty();
  again->GetSource(&source);
  EXPECT_EQ(source.str(), u"Quarn.Inner.1");
  again.Release();

  // Setting null clears a pending error.
  b->B(&v);
  SetErrorInfo(0, nullptr);
  EXPECT_EQ(GetErrorInfo(0, &again), S_FALSE);
}

TEST(Guid, StringFormsRoundTripAndRejectMalformedText)
{
  constexpr GUID g = quarn::com::MakeGuid("6f1d2c3e-8a41-4b7e-9c55-2e0d4a7b9f11");
  OLECHAR text[39];
  // The braced form has 38 characters, and the returned length of 39 includes the terminator. A
  // buffer of 38 has no room for it and gives 0.
  ASSERT_EQ(StringFromGUID2(g, text, 39), 39);
  EXPECT_EQ(std::u16string(text), u"{6F1D2C3E-8A41-4B7E-9C55-2E0D4A7B9F11}");
  EXPECT_EQ(StringFromGUID2(g, text, 38), 0);
  CLSID back;
  ASSERT_EQ(CLSIDFromString(u"{6f1d2c3e-8a41-4b7e-9c55-2e0d4a7b9f11}", &back), S_OK);
  EXPECT_EQ(back, g);
  // Covers missing braces, a non-hex digit, a wrong separator and empty braces. Both parsers
  // reject the same text but report different codes.
  for (const char16_t* bad : {u"6f1d2c3e-8a41-4b7e-9c55-2e0d4a7b9f11", u"{6f1d2c3e-8a41-4b7e-9c55-2e0d4a7b9f1g}",
                              u"{6f1d2c3e+8a41-4b7e-9c55-2e0d4a7b9f11}", u"{}"}) {
    EXPECT_EQ(CLSIDFromString(bad, &back), CO_E_CLASSSTRING);
    IID iid;
    EXPECT_EQ(IIDFromString(bad, &iid), CO_E_IIDSTRING);
  }
}

TEST_F(Objects, SafetyOptionsFollowTheInterfacesTheObjectAnswers)
{
  CComPtr<IObjectSafety> safety;
  ASSERT_EQ(CInner::CreateInstance(&safety), S_OK);
  // Starting at 9 makes it visible that the calls write both values, including the zeros on
  // failure.
  DWORD supported = 9, enabled = 9;
  ASSERT_EQ(safety->GetInterfaceSafetyOptions(quarn::com::uuid_of<ITestA>(), &supported, &enabled), S_OK);
  EXPECT_EQ(supported, 3u);
  EXPECT_EQ(enabled, 0u);
  EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled), E_NOINTERFACE);
  EXPECT_EQ(supported, 0u);
  EXPECT_EQ(enabled, 0u);

  EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, 1, 1), E_NOINTERFACE);
  // Bit 4 lies outside the supported mask of 3, so the request is refused although the interface
  // is known.
  EXPECT_EQ(safety->SetInterfaceSafetyOptions(quarn::com::uuid_of<ITestA>(), 4, 4), E_FAIL);
  ASSERT_EQ(safety->SetInterfaceSafetyOptions(quarn::com::uuid_of<ITestA>(), 3, 1), S_OK);
  // Options belong to the object, not to one interface. The mask limits what changes: with 1
  // enabled, mask 2 and value 2 give 3; later, mask 1 and value 0 turn 3 into 2.
  ASSERT_EQ(safety->SetInterfaceSafetyOptions(quarn::com::uuid_of<ITestB>(), 2, 2), S_OK);  // keeps bit 1
  safety->GetInterfaceSafetyOptions(IID_IUnknown, &supported, &enabled);
  EXPECT_EQ(enabled, 3u);
  ASSERT_EQ(safety->SetInterfaceSafetyOptions(IID_IUnknown, 1, 0), S_OK);
  safety->GetInterfaceSafetyOptions(IID_IUnknown, &supported, &enabled);
  EXPECT_EQ(enabled, 2u);
}

TEST_F(Objects, ObjectsOfTheMultithreadedModelAreAgileUnlessAggregated)
{
  // Free-threaded stand-alone objects answer IAgileObject with their identity.
  CComPtr<ITestA> plain;
  ASSERT_EQ(CInner::CreateInstance(&plain), S_OK);
  CComObject<CAggregatingOuter>* outer = nullptr;
  ASSERT_EQ(CComObject<CAggregatingOuter>::CreateInstance(&outer), S_OK);
  CComPtr<ITestA> outerA(outer);
  CComPolyObject<CInner>* poly = nullptr;
  ASSERT_EQ(CComPolyObject<CInner>::CreateInstance(nullptr, &poly), S_OK);
  CComPtr<IUnknown> polyUnk(static_cast<IUnknown*>(poly));
  // An apartment object that blindly passes unknown IIDs to a free-threaded inner object.
  CComObject<CApartmentOuter>* apartment = nullptr;
  ASSERT_EQ(CComObject<CApartmentOuter>::CreateInstance(&apartment), S_OK);
  CComPtr<ITestA> apartmentA(apartment);

  // The table borrows its pointers; the smart pointers above keep the objects alive through the
  // loop. The inner object is asked through m_inner, which bypasses the outer map. In the last
  // case the blind entry forwards the query to that kind of inner object, whose refusal keeps the
  // apartment-bound outer from being marked agile.
  const struct {
    const char* name;
    IUnknown* object;
    bool agile;
  } cases[] = {
      {"multithreaded object", plain, true},
      {"multithreaded object aggregating another", outerA, true},
      {"multithreaded poly object on its own", polyUnk, true},
      {"aggregated inner object, asked directly", outer->m_inner, false},
      {"single-threaded object aggregating a multithreaded one", apartmentA, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IUnknown* agile = reinterpret_cast<IUnknown*>(1);
    HRESULT hr = c.object->QueryInterface(IID_IAgileObject, reinterpret_cast<void**>(&agile));
    EXPECT_EQ(hr, c.agile ? S_OK : E_NOINTERFACE);
    if (c.agile) {
      // The agile pointer must equal the object's identity, and the successful query added a
      // reference that is released next.
      EXPECT_EQ(agile, Identity(c.object));
      agile->Release();
    } else {
      EXPECT_EQ(agile, nullptr);
    }
  }
  // The apartment object still reaches the inner object's other interfaces.
  CComQIPtr<ITestB> b(static_cast<IUnknown*>(apartmentA.p));
  EXPECT_TRUE(b);
}

}  // namespace objtest
