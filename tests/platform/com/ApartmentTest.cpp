// Apartments, proxies and the Global Interface Table.
#include "Calculator.h"
#include "DispatchTestUtil.h"

#include "platform/base/Sync.h"
#include "platform/base/Thread.h"
#include "platform/com/Apartment.h"
#include "platform/com/GlobalInterfaceTable.h"
#include "platform/com/Proxy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

using namespace quarn::test;
using quarn::com::CApartment;

namespace {

std::atomic<int> g_liveSinks{0};

// An event sink bound to the apartment that made it: answers OnResult(v) with 2 * v and
// notes the thread of each call.
class CSink final : public IDispatch {
public:
  CSink() { ++g_liveSinks; }
  ~CSink() { --g_liveSinks; }
  HRESULT QueryInterface(REFIID riid, void** ppv) override
  {
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == DIID__ICalculatorEvents) {
      *ppv = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return static_cast<ULONG>(++m_ref); }
  ULONG Release() override
  {
    LONG left = --m_ref;
    if (left == 0)
      delete this;
    return static_cast<ULONG>(left);
  }
  HRESULT GetTypeInfoCount(UINT* count) override
  {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID dispid, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*, UINT*) override
  {
    threads.push_back(GetCurrentThreadId());
    if (dispid != 1 || params->cArgs != 1)
      return DISP_E_MEMBERNOTFOUND;
    if (result) {
      result->vt = VT_I4;
      result->lVal = 2 * params->rgvarg[0].lVal;
    }
    return S_OK;
  }
  std::vector<DWORD> threads;  // touched on the sink's own thread only

private:
  std::atomic<LONG> m_ref{1};
};

// A thread in a single-threaded apartment that serves calls until it is stopped. Its wait
// is a base-layer wait, so the apartment's pump runs the queued calls.
class StaThread {
public:
  StaThread()
  {
    std::mutex m;
    std::condition_variable cv;
    bool ready = false;
    m_thread = std::thread([&] {
      CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
      {
        // Under the lock: cv lives on the constructor's stack.
        std::lock_guard lock(m);
        m_apartment = CApartment::Current();
        m_id = GetCurrentThreadId();
        ready = true;
        cv.notify_all();
      }
      WaitForSingleObject(m_quit, INFINITE);
      m_apartment.reset();
      CoUninitialize();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return ready; });
  }
  ~StaThread() { Stop(); }
  void Stop()
  {
    if (m_thread.joinable()) {
      SetEvent(m_quit);
      m_thread.join();
    }
    CloseHandle(std::exchange(m_quit, nullptr));
  }
  // Runs fn on the apartment's thread.
  HRESULT Run(std::function<HRESULT()> fn) { return m_apartment->Call(fn); }
  DWORD Id() const { return m_id; }

private:
  HANDLE m_quit = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread m_thread;
  std::shared_ptr<CApartment> m_apartment;
  DWORD m_id = 0;
};

CComPtr<IGlobalInterfaceTable> Git()
{
  CComPtr<IGlobalInterfaceTable> git;
  quarn::com::GetGlobalInterfaceTable(&git);
  return git;
}

LONG FireThrough(IDispatch* sink, LONG value, HRESULT* hr = nullptr)
{
  CallResult r;
  VARIANT arg;
  arg.vt = VT_I4;
  arg.lVal = value;
  DISPPARAMS params{&arg, nullptr, 1, 0};
  HRESULT h = sink->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &params, &r.result.v, nullptr, nullptr);
  if (hr)
    *hr = h;
  return r.result.v.vt == VT_I4 ? r.result.v.lVal : -1;
}

TEST(Apartment, InitializationRules)
{
  std::thread([] {
    EXPECT_EQ(quarn::com::ApartmentType::None, quarn::com::CurrentApartmentType());
    EXPECT_EQ(E_INVALIDARG, CoInitializeEx(reinterpret_cast<void*>(1), COINIT_MULTITHREADED));
    EXPECT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    EXPECT_NE(nullptr, CApartment::Current());
    EXPECT_EQ(S_FALSE, CoInitialize(nullptr));
    EXPECT_EQ(RPC_E_CHANGED_MODE, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    CoUninitialize();
    EXPECT_EQ(quarn::com::ApartmentType::SingleThreaded, quarn::com::CurrentApartmentType());
    CoUninitialize();
    EXPECT_EQ(quarn::com::ApartmentType::None, quarn::com::CurrentApartmentType());
    EXPECT_EQ(nullptr, CApartment::Current());
    EXPECT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    EXPECT_EQ(nullptr, CApartment::Current());  // free-threaded: no queue
    EXPECT_EQ(E_UNEXPECTED, quarn::com::SetWorkQueuedCallback(nullptr, nullptr));
    CoUninitialize();
  }).join();
}

TEST(Apartment, GlobalInterfaceTableHandsOutProxiesAcrossApartments)
{
  StaThread sta;
  CSink* sink = nullptr;
  DWORD cookie = 0, agileCookie = 0;
  CComPtr<ICalculator> agile;
  ASSERT_EQ(S_OK, CCalculator::CreateInstance(&agile));
  ASSERT_EQ(S_OK, sta.Run([&] {
    sink = new CSink;
    HRESULT hr = Git()->RegisterInterfaceInGlobal(sink, IID_IDispatch, &cookie);
    sink->Release();
    if (SUCCEEDED(hr))
      hr = Git()->RegisterInterfaceInGlobal(agile, IID_ICalculator, &agileCookie);
    // Within its apartment the table gives the object itself.
    CComPtr<IDispatch> same;
    if (SUCCEEDED(hr))
      hr = Git()->GetInterfaceFromGlobal(cookie, IID_IDispatch, reinterpret_cast<void**>(&same));
    return SUCCEEDED(hr) && same.p == sink ? S_OK : E_FAIL;
  }));

  CComPtr<IDispatch> proxy;
  ASSERT_EQ(S_OK, Git()->GetInterfaceFromGlobal(cookie, IID_IDispatch, reinterpret_cast<void**>(&proxy)));
  EXPECT_NE(static_cast<IDispatch*>(sink), proxy.p);
  EXPECT_EQ(42, FireThrough(proxy, 21));
  ASSERT_EQ(S_OK, sta.Run([&] { return sink->threads == std::vector<DWORD>{sta.Id()} ? S_OK : E_FAIL; }));

  // A free-threaded object comes back as itself.
  CComPtr<ICalculator> direct;
  ASSERT_EQ(S_OK, Git()->GetInterfaceFromGlobal(agileCookie, IID_ICalculator, reinterpret_cast<void**>(&direct)));
  EXPECT_EQ(agile.p, direct.p);

  // Identity and further interfaces of a proxy.
  CComPtr<IUnknown> unknown;
  EXPECT_EQ(S_OK, proxy->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)));
  EXPECT_TRUE(quarn::com::IsAgile(proxy));
  CComPtr<IDispatch> events;
  ASSERT_EQ(S_OK, proxy->QueryInterface(DIID__ICalculatorEvents, reinterpret_cast<void**>(&events)));
  EXPECT_EQ(8, FireThrough(events, 4));
  CComPtr<ICalculator> wrong;
  EXPECT_EQ(E_NOINTERFACE, proxy->QueryInterface(IID_ICalculator, reinterpret_cast<void**>(&wrong)));

  EXPECT_EQ(S_OK, Git()->RevokeInterfaceFromGlobal(cookie));
  EXPECT_EQ(S_OK, Git()->RevokeInterfaceFromGlobal(agileCookie));
  CComPtr<IDispatch> gone;
  EXPECT_EQ(E_INVALIDARG, Git()->GetInterfaceFromGlobal(cookie, IID_IDispatch, reinterpret_cast<void**>(&gone)));
  EXPECT_EQ(E_INVALIDARG, Git()->RevokeInterfaceFromGlobal(cookie));
  unknown.Release();
  events.Release();
  proxy.Release();
  EXPECT_EQ(0, g_liveSinks.load());

  // The table is also a class of the runtime.
  CComPtr<IGlobalInterfaceTable> created;
  EXPECT_EQ(S_OK, CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&created)));
  EXPECT_EQ(Git().p, created.p);
}

// A worker fires at a sink of the apartment while the apartment's thread is blocked on a
// lock the worker holds, then while it joins the worker: the sink runs on its own thread,
// the worker gets its answer, and nothing deadlocks. Fired on the apartment's own thread,
// the event reaches the sink directly, before Fire returns.
TEST(Apartment, WorkerFiresAtSinkWhileApartmentWaits)
{
  CComPtr<ICalculator> calc;
  ASSERT_EQ(S_OK, CCalculator::CreateInstance(&calc));
  StaThread sta;
  ASSERT_EQ(S_OK, sta.Run([&]() -> HRESULT {
    CSink* sink = new CSink;
    // Advised directly: the connection point keeps what it can call from the firing thread.
    CComQIPtr<IConnectionPointContainer> container(calc);
    CComPtr<IConnectionPoint> point;
    container->FindConnectionPoint(DIID__ICalculatorEvents, &point);
    DWORD adviseCookie = 0;
    HRESULT hr = point->Advise(sink, &adviseCookie);
    if (FAILED(hr))
      return hr;

    LONG sameThread = 0;
    calc->Fire(3, &sameThread);
    EXPECT_EQ(6, sameThread);
    EXPECT_EQ(std::vector<DWORD>{GetCurrentThreadId()}, sink->threads);

    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    HANDLE locked = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    struct Work {
      ICalculator* calc;
      CRITICAL_SECTION* cs;
      HANDLE locked;
      LONG first = 0, second = 0;
    } work{calc, &cs, locked};
    HANDLE worker = CreateThread(
        nullptr, 0,
        [](void* p) -> DWORD {
          auto* w = static_cast<Work*>(p);
          EnterCriticalSection(w->cs);
          SetEvent(w->locked);
          w->calc->Fire(21, &w->first);  // the apartment's thread waits for cs meanwhile
          LeaveCriticalSection(w->cs);
          w->calc->Fire(5, &w->second);  // the apartment's thread joins this thread meanwhile
          return 0;
        },
        &work, 0, nullptr);
    WaitForSingleObject(locked, INFINITE);
    EnterCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(worker, INFINITE));
    CloseHandle(worker);
    CloseHandle(locked);
    DeleteCriticalSection(&cs);

    EXPECT_EQ(42, work.first);
    EXPECT_EQ(10, work.second);
    EXPECT_EQ(3u, sink->threads.size());
    for (DWORD id : sink->threads)
      EXPECT_EQ(GetCurrentThreadId(), id);
    point->Unadvise(adviseCookie);
    sink->Release();
    return S_OK;
  }));
  EXPECT_EQ(0, g_liveSinks.load());
}

TEST(Apartment, CallsIntoAnEndedApartmentFail)
{
  auto sta = std::make_unique<StaThread>();
  DWORD cookie = 0;
  ASSERT_EQ(S_OK, sta->Run([&] {
    CSink* sink = new CSink;
    HRESULT hr = Git()->RegisterInterfaceInGlobal(sink, IID_IDispatch, &cookie);
    sink->Release();
    return hr;
  }));
  CComPtr<IDispatch> proxy;
  ASSERT_EQ(S_OK, Git()->GetInterfaceFromGlobal(cookie, IID_IDispatch, reinterpret_cast<void**>(&proxy)));
  sta->Stop();  // CoUninitialize releases what the proxy held
  HRESULT hr = S_OK;
  FireThrough(proxy, 1, &hr);
  EXPECT_EQ(RPC_E_DISCONNECTED, hr);
  EXPECT_EQ(S_OK, Git()->RevokeInterfaceFromGlobal(cookie));
  EXPECT_EQ(0, g_liveSinks.load());
  proxy.Release();

  // A thread that ends without leaving its apartment ends the apartment all the same.
  std::thread([&] {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    CSink* sink = new CSink;
    Git()->RegisterInterfaceInGlobal(sink, IID_IDispatch, &cookie);
    sink->Release();
  }).join();
  CComPtr<IDispatch> orphan;
  EXPECT_EQ(RPC_E_DISCONNECTED,
            Git()->GetInterfaceFromGlobal(cookie, IID_IDispatch, reinterpret_cast<void**>(&orphan)));
  EXPECT_EQ(S_OK, Git()->RevokeInterfaceFromGlobal(cookie));
  EXPECT_EQ(0, g_liveSinks.load());
}

// The GUI's event loop: told through the hook that work is queued, it runs the calls.
TEST(Apartment, EventLoopHookRunsQueuedCalls)
{
  struct Loop {
    std::mutex m;
    std::condition_variable cv;
    int wakeups = 0;
    bool quit = false;
  } loop;
  std::shared_ptr<CApartment> apartment;
  DWORD cookie = 0;
  std::mutex readyMutex;
  std::condition_variable readyCv;
  bool ready = false;
  std::thread gui([&] {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    quarn::com::SetWorkQueuedCallback(
        [](void* context) {
          auto* l = static_cast<Loop*>(context);
          std::lock_guard lock(l->m);
          ++l->wakeups;
          l->cv.notify_all();
        },
        &loop);
    CSink* sink = new CSink;
    Git()->RegisterInterfaceInGlobal(sink, IID_IDispatch, &cookie);
    sink->Release();
    {
      std::lock_guard lock(readyMutex);
      ready = true;
    }
    readyCv.notify_all();
    // A loop that never waits through the base layer: only the hook wakes it.
    std::unique_lock lock(loop.m);
    while (!loop.quit) {
      loop.cv.wait(lock, [&] { return loop.quit || loop.wakeups > 0; });
      loop.wakeups = 0;
      lock.unlock();
      quarn::com::RunQueuedCalls();
      lock.lock();
    }
    lock.unlock();
    Git()->RevokeInterfaceFromGlobal(cookie);
    CoUninitialize();
  });
  {
    std::unique_lock lock(readyMutex);
    readyCv.wait(lock, [&] { return ready; });
  }
  CComPtr<IDispatch> proxy;
  ASSERT_EQ(S_OK, Git()->GetInterfaceFromGlobal(cookie, IID_IDispatch, reinterpret_cast<void**>(&proxy)));
  EXPECT_EQ(14, FireThrough(proxy, 7));
  proxy.Release();
  {
    std::lock_guard lock(loop.m);
    loop.quit = true;
  }
  loop.cv.notify_all();
  gui.join();
  EXPECT_EQ(0, g_liveSinks.load());
}

// Objects handed over with a call: an [in] object of the caller's apartment reaches the
// callee as a proxy (the nested call runs on the waiting caller's thread), an [out] object
// of the callee's apartment reaches the caller as a proxy; failures bring their error info.
TEST(Apartment, InterfaceArgumentsCrossAsProxies)
{
  StaThread a, b;
  DWORD cookie = 0;
  ASSERT_EQ(S_OK, a.Run([&] {
    CComPtr<ICalculator> calcA;
    HRESULT hr = CApartmentCalculator::CreateInstance(&calcA);
    if (SUCCEEDED(hr))
      hr = calcA->put_Colour(clrGreen);
    if (SUCCEEDED(hr))
      hr = Git()->RegisterInterfaceInGlobal(calcA, IID_ICalculator, &cookie);
    return hr;
  }));
  ASSERT_EQ(S_OK, b.Run([&]() -> HRESULT {
    CComPtr<ICalculator> proxyA;
    HRESULT hr = Git()->GetInterfaceFromGlobal(cookie, IID_ICalculator, reinterpret_cast<void**>(&proxyA));
    if (FAILED(hr))
      return hr;
    CComPtr<ICalculator> calcB;
    CApartmentCalculator::CreateInstance(&calcB);
    calcB->put_Colour(clrBlue);
    LONG sum = 0;
    EXPECT_EQ(S_OK, proxyA->Combine(calcB, &sum));
    EXPECT_EQ(clrGreen + clrBlue, sum);

    CComPtr<ICalculator> child;
    EXPECT_EQ(S_OK, proxyA->Child(&child));
    EXPECT_TRUE(quarn::com::IsAgile(child));  // a proxy, not the object of apartment A
    LONG added = 0;
    EXPECT_EQ(S_OK, child->Add(2, 3, &added));
    EXPECT_EQ(5, added);

    EXPECT_EQ(E_ACCESSDENIED, proxyA->Fail(E_ACCESSDENIED));
    CComPtr<IErrorInfo> info;
    EXPECT_EQ(S_OK, GetErrorInfo(0, &info));
    CComBSTR description;
    if (info)
      info->GetDescription(&description);
    EXPECT_NE(std::u16string::npos, ToText(description).find(u"failed on purpose"));

    // Late-bound through the generated proxy's IDispatch.
    CComQIPtr<IDispatch> disp(proxyA);
    EXPECT_EQ(u"9", CallByName(disp, u"Add", DISPATCH_METHOD, {Var(4), Var(5)}).result.Text());
    return S_OK;
  }));
  EXPECT_EQ(S_OK, Git()->RevokeInterfaceFromGlobal(cookie));
}

}  // namespace
