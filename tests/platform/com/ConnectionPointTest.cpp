// Connection points and enumerators.
#include "platform/com/Apartment.h"
#include "platform/com/Com.h"
#include "platform/base/Thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

// These tests make a source object that publishes one event interface, connect sinks to it, fire
// events and check who was called, on which thread and with what. An event starts in Ping, passes
// through FireEvent and ends in a sink's Invoke, which records it for the test to compare. Cookies
// from Advise tie a sink to its connection until Unadvise gives them back. The last test leaves
// events aside and checks that a VARIANT enumerator walks a private copy with its own position.
extern CComModule _Module;

namespace cptest {

// An inline constexpr object has static storage, so its address can serve as a template argument
// of CSource's connection point base.
inline constexpr IID DIID_TestEvents = quarn::com::MakeGuid("5a0e7c21-3b9d-4f61-8e2a-000000000001");

struct ISource : IUnknown {
  virtual HRESULT Ping(LONG value) = 0;
};
QUARN_COM_INTERFACE_ID(ISource, "5a0e7c21-3b9d-4f61-8e2a-000000000002")

class CSource : public CComObjectRootEx<CComMultiThreadModel>,
                public ISource,
                public IConnectionPointContainerImpl<CSource>,
                public IConnectionPointImpl<CSource, &DIID_TestEvents> {
public:
  BEGIN_COM_MAP(CSource)
    COM_INTERFACE_ENTRY(ISource)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
  END_COM_MAP()
  BEGIN_CONNECTION_POINT_MAP(CSource)
    CONNECTION_POINT_ENTRY(DIID_TestEvents)
  END_CONNECTION_POINT_MAP()

  // Fires event 7 with one argument.
  HRESULT Ping(LONG value) override
  {
    // params below merely points at arg, so arg has to live until FireEvent returns. The sinks
    // read the value back through lVal.
    CComVariant arg(static_cast<int>(value));
    DISPPARAMS params{&arg, nullptr, 1, 0};
    return FireEvent(7, &params);
  }
};

// A sink of the event dispinterface that records the calls it gets.
class CPointSink : public CComObjectRootEx<CComMultiThreadModel>, public IDispatch {
public:
  // The second entry answers a query for the event IID with the IDispatch pointer. CNotASink has
  // no such entry, and Advise refuses it.
  BEGIN_COM_MAP(CPointSink)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY_IID(DIID_TestEvents, IDispatch)
  END_COM_MAP()

  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
  {
    EXPECT_EQ(flags, DISPATCH_METHOD);
    // A value of -1 marks a call that did not carry exactly one argument.
    m_calls.push_back({id, params->cArgs == 1 ? params->rgvarg[0].lVal : -1});
    // The hook runs after the call is recorded, so a hook that disconnects this sink still leaves
    // the call counted.
    if (m_during)
      m_during();
    return S_OK;
  }
  std::vector<std::pair<DISPID, LONG>> m_calls;
  std::function<void()> m_during;
};

// A sink bound to the apartment that made it; records the threads its events ran on.
class CApartmentSink : public CComObjectRootEx<CComSingleThreadModel>, public IDispatch {
public:
  BEGIN_COM_MAP(CApartmentSink)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY_IID(DIID_TestEvents, IDispatch)
  END_COM_MAP()

  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
  {
    // The vectors have no lock. The test reads them on the sink's own thread, which is also where
    // the events are expected to run.
    m_threads.push_back(GetCurrentThreadId());
    m_values.push_back(params->cArgs == 1 ? params->rgvarg[0].lVal : -1);
    return S_OK;
  }
  std::vector<DWORD> m_threads;
  std::vector<LONG> m_values;
};

// An object without the event interface.
class CNotASink : public CComObjectRootEx<CComMultiThreadModel>, public ISource {
public:
  BEGIN_COM_MAP(CNotASink)
    COM_INTERFACE_ENTRY(ISource)
  END_COM_MAP()
  HRESULT Ping(LONG) override { return S_OK; }
};

template <class T>
CComPtr<CComObject<T>> Make()
{
  CComObject<T>* p = nullptr;
  // EXPECT is used because ASSERT returns void and would not compile in a function that returns a
  // value.
  EXPECT_EQ(CComObject<T>::CreateInstance(&p), S_OK);
  // As in ATL, a new CComObject starts with a count of zero, so this smart pointer takes the first
  // reference.
  return CComPtr<CComObject<T>>(p);
}

TEST(ConnectionPoints, AdviseFireUnadviseAndSlotReuse)
{
  // The count is compared with this starting value, not with zero, and the inner block makes all
  // smart pointers let go before the comparison.
  LONG objects = _Module.GetObjectCount();
  {
    auto source = Make<CSource>();
    CComPtr<IConnectionPoint> cp;
    ASSERT_EQ(source->FindConnectionPoint(DIID_TestEvents, &cp), S_OK);
    IID iid;
    cp->GetConnectionInterface(&iid);
    EXPECT_EQ(iid, DIID_TestEvents);
    CComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(cp->GetConnectionPointContainer(&container), S_OK);
    CComPtr<IUnknown> identity;
    // COM identity holds just for pointers obtained by asking for IID_IUnknown, so the container
    // is queried before it is compared with the source.
    container->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
    EXPECT_EQ(identity.p, source->GetUnknown());
    identity.Release();
    CComPtr<IConnectionPoint> none;
    EXPECT_EQ(source->FindConnectionPoint(quarn::com::uuid_of<ISource>(), &none), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(none.p, nullptr);

    auto s1 = Make<CPointSink>(), s2 = Make<CPointSink>(), s3 = Make<CPointSink>(), s4 = Make<CPointSink>();
    DWORD c1 = 0, c2 = 0, c3 = 0, c4 = 0;
    ASSERT_EQ(cp->Advise(s1->GetUnknown(), &c1), S_OK);
    ASSERT_EQ(cp->Advise(s2->GetUnknown(), &c2), S_OK);
    ASSERT_EQ(cp->Advise(s3->GetUnknown(), &c3), S_OK);
    // Cookies are slot numbers counted from 1, which leaves 0 free to mean no connection.
    EXPECT_EQ(std::vector<DWORD>({c1, c2, c3}), std::vector<DWORD>({1, 2, 3}));

    source->Ping(5);
    for (auto* s : {s1.p, s2.p, s3.p})
      EXPECT_EQ(s->m_calls, (std::vector<std::pair<DISPID, LONG>>{{7, 5}}));

    ASSERT_EQ(cp->Unadvise(c2), S_OK);
    EXPECT_EQ(cp->Unadvise(c2), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(cp->Unadvise(99), CONNECT_E_NOCONNECTION);
    ASSERT_EQ(cp->Advise(s4->GetUnknown(), &c4), S_OK);
    EXPECT_EQ(c4, 2u);  // the first free slot

    // s1 has now seen 5 and 6, s2 just 5 because it left before this event, and s4 just 6 because
    // it took over slot 2 afterwards.
    source->Ping(6);
    EXPECT_EQ(s2->m_calls.size(), 1u);
    EXPECT_EQ(s4->m_calls.size(), 1u);
    EXPECT_EQ(s1->m_calls.size(), 2u);

    // The enumeration lists each live connection with its cookie.
    CComPtr<IEnumConnections> connections;
    ASSERT_EQ(cp->EnumConnections(&connections), S_OK);
    CONNECTDATA data[4];
    ULONG fetched = 0;
    // Four are asked for and three are live, so the call reports S_FALSE, and data[3] must not be
    // read.
    EXPECT_EQ(connections->Next(4, data, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 3u);
    std::vector<DWORD> cookies;
    for (ULONG i = 0; i < fetched; ++i) {
      cookies.push_back(data[i].dwCookie);
      // Next hands out a reference with each entry. Without this release the sinks would outlive
      // the block and upset the object count at the end.
      data[i].pUnk->Release();
    }
    EXPECT_EQ(cookies, std::vector<DWORD>({1, 2, 3}));

    CComPtr<IEnumConnectionPoints> points;
    ASSERT_EQ(source->EnumConnectionPoints(&points), S_OK);
    CComPtr<IConnectionPoint> only;
    ASSERT_EQ(points->Next(1, &only, nullptr), S_OK);
    EXPECT_EQ(only.p, cp.p);

    // The connection point keeps its container alive.
    IConnectionPoint* raw = cp;
    // raw takes a reference by hand, because the smart pointers to the source, its container and
    // its connection point are all let go before raw is used again.
    raw->AddRef();
    cp.Release();
    container.Release();
    only.Release();
    points.Release();
    source.Release();
    // c3 and c4 are not given back, so the object count at the end matches only if the dying
    // source releases s3 and s4 itself.
    EXPECT_EQ(raw->Unadvise(c1), S_OK);
    raw->Release();
  }
  EXPECT_EQ(_Module.GetObjectCount(), objects);
}

TEST(ConnectionPoints, RefusesSinksWithoutTheEventInterface)
{
  auto source = Make<CSource>();
  auto wrong = Make<CNotASink>();
  CComPtr<IConnectionPoint> cp;
  ASSERT_EQ(source->FindConnectionPoint(DIID_TestEvents, &cp), S_OK);
  // The odd starting value proves that a failed Advise writes 0 to the cookie.
  DWORD cookie = 123;
  EXPECT_EQ(cp->Advise(wrong->GetUnknown(), &cookie), CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(cookie, 0u);
  EXPECT_EQ(cp->Advise(nullptr, &cookie), E_POINTER);
  EXPECT_EQ(source->m_vec.Count(), 0u);
}

// A worker fires at a sink of a single-threaded apartment that was advised directly: the
// event runs on the sink's thread (while that thread waits for the worker), not the worker's.
TEST(ConnectionPoints, SinkOfAnApartmentRunsOnItsOwnThread)
{
  auto source = Make<CSource>();
  // The apartment is set up on a thread of its own, so the test runner's thread keeps its COM
  // state. Joining at once keeps the captured references valid.
  std::thread([&] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    {
      auto sink = Make<CApartmentSink>();
      CComPtr<IConnectionPoint> cp;
      ASSERT_EQ(source->FindConnectionPoint(DIID_TestEvents, &cp), S_OK);
      DWORD cookie = 0;
      ASSERT_EQ(cp->Advise(sink->GetUnknown(), &cookie), S_OK);
      source->Ping(1);  // on the sink's own thread: called at once

      // The worker gets a plain pointer without a reference, which holds because this thread waits
      // for it while source is alive. The cast to CSource* comes before the conversion to void*
      // because the lambda casts back to exactly that type. The HRESULT travels as the thread's
      // exit code.
      HANDLE worker = CreateThread(
          nullptr, 0, [](void* p) -> DWORD { return static_cast<DWORD>(static_cast<CSource*>(p)->Ping(2)); },
          static_cast<CSource*>(source.p), 0, nullptr);
      ASSERT_NE(worker, nullptr);
      EXPECT_EQ(WaitForSingleObject(worker, INFINITE), WAIT_OBJECT_0);  // serves the queued event
      // Starting at 1, which is not S_OK, makes the check below fail if the exit code could not be
      // read.
      DWORD workerResult = 1;
      GetExitCodeThread(worker, &workerResult);
      CloseHandle(worker);
      EXPECT_EQ(workerResult, static_cast<DWORD>(S_OK));

      EXPECT_EQ(sink->m_values, (std::vector<LONG>{1, 2}));
      EXPECT_EQ(sink->m_threads, (std::vector<DWORD>{GetCurrentThreadId(), GetCurrentThreadId()}));
      EXPECT_EQ(cp->Unadvise(cookie), S_OK);
    }
    // The block above has already released sink and cp, which must happen before the apartment is
    // closed.
    CoUninitialize();
  }).join();
}

TEST(ConnectionPoints, SinksRunOutsideTheObjectLock)
{
  auto source = Make<CSource>();
  CComPtr<IConnectionPoint> cp;
  ASSERT_EQ(source->FindConnectionPoint(DIID_TestEvents, &cp), S_OK);
  auto sink = Make<CPointSink>(), late = Make<CPointSink>();
  DWORD cookie = 0;
  ASSERT_EQ(cp->Advise(sink->GetUnknown(), &cookie), S_OK);

  // While the event runs, another thread connects (needs the lock) and the sink disconnects
  // itself; neither deadlocks, and the sink that joined late misses this event.
  DWORD lateCookie = 0;
  sink->m_during = [&] {
    // The launch policy forces a second thread. Calling Advise on the firing thread would prove
    // little, since a recursive lock would let it through.
    auto other = std::async(std::launch::async, [&] { return cp->Advise(late->GetUnknown(), &lateCookie); });
    ASSERT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(other.get(), S_OK);
    EXPECT_EQ(cp->Unadvise(cookie), S_OK);
  };
  EXPECT_EQ(source->Ping(1), S_OK);
  EXPECT_EQ(sink->m_calls.size(), 1u);
  EXPECT_TRUE(late->m_calls.empty());
  // The hook would connect late a second time if the disconnected sink were called again, so it is
  // removed before the next event.
  sink->m_during = nullptr;
  source->Ping(2);
  EXPECT_EQ(sink->m_calls.size(), 1u);
  EXPECT_EQ(late->m_calls.size(), 1u);
}

TEST(Enumerators, EnumVariantWalksASnapshot)
{
  std::vector<CComVariant> items{CComVariant(u"one"), CComVariant(2), CComVariant(u"three")};
  CComPtr<IEnumVARIANT> e;
  ASSERT_EQ(quarn::com::CreateEnumVARIANT(items.data(), items.data() + items.size(), &e), S_OK);
  items[0] = CComVariant(u"changed");  // the enumerator holds its own copy

  // The elements need no initialising because Next fills them as out values. The caller then owns
  // them and clears the strings after use.
  VARIANT out[2];
  ULONG fetched = 0;
  ASSERT_EQ(e->Next(2, out, &fetched), S_OK);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(std::u16string(out[0].bstrVal), u"one");
  EXPECT_EQ(out[1].lVal, 2);
  VariantClear(&out[0]);
  VariantClear(&out[1]);

  // The clone is taken at position 2 of 3, so both enumerators still have "three" ahead of them.
  CComPtr<IEnumVARIANT> clone;
  ASSERT_EQ(e->Clone(&clone), S_OK);
  EXPECT_EQ(e->Next(2, out, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 1u);
  EXPECT_EQ(std::u16string(out[0].bstrVal), u"three");
  VariantClear(&out[0]);
  EXPECT_EQ(e->Next(1, out, nullptr), S_FALSE);

  // The clone kept its own position.
  ASSERT_EQ(clone->Next(1, out, nullptr), S_OK);
  EXPECT_EQ(std::u16string(out[0].bstrVal), u"three");
  VariantClear(&out[0]);

  // Reset goes back to 0 and Skip(2) moves to 2. One item is left there, so Skip(5) falls short
  // and reports S_FALSE.
  EXPECT_EQ(e->Reset(), S_OK);
  EXPECT_EQ(e->Skip(2), S_OK);
  EXPECT_EQ(e->Skip(5), S_FALSE);
  EXPECT_EQ(e->Next(2, out, nullptr), E_POINTER);  // a count above 1 needs `fetched`
}

}  // namespace cptest
