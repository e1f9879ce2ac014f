// Calls through the generated dispatch tables and across apartments: an early-bound call,
// a late-bound call by name (GetIDsOfNames + Invoke), one by a known DISPID, one that
// coerces and defaults its arguments, and calls through a proxy into a single-threaded
// apartment whose thread waits in the base layer.
#include "DispatchBench.h"

#include "platform/base/Sync.h"
#include "platform/com/Apartment.h"
#include "platform/com/DispatchImpl.h"
#include "platform/com/GlobalInterfaceTable.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// The multi-threaded model counts references atomically, so one class serves both the direct calls
// and the object on a thread of its own. Add does next to nothing, which leaves the cost of the
// call path to be measured.
class CBenchObject : public CComObjectRootEx<CComMultiThreadModel>, public IDispatchImpl<IBenchObject> {
public:
  BEGIN_COM_MAP(CBenchObject)
    COM_INTERFACE_ENTRY(IBenchObject)
    COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()
  HRESULT Add(LONG a, LONG b, LONG* result) override
  {
    *result = a + b;
    return S_OK;
  }
};

CComPtr<IBenchObject> MakeObject()
{
  // CreateInstance hands the object back with no reference counted; the CComPtr returned takes the
  // first one.
  CComObject<CBenchObject>* p = nullptr;
  CComObject<CBenchObject>::CreateInstance(&p);
  return CComPtr<IBenchObject>(p);
}

void BM_EarlyBound(benchmark::State& state)
{
  CComPtr<IBenchObject> obj = MakeObject();
  LONG r = 0;
  for (auto _ : state) {
    obj->Add(static_cast<LONG>(state.iterations()), 2, &r);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_EarlyBound);

// DISPPARAMS holds the arguments last first: with 2 in args[0] and 40 in args[1] the call is
// Add(40, 2) and lVal reads 42. A LONG result owns nothing, so it needs no VariantClear.
void InvokeAdd(IDispatch* disp, DISPID id, VARIANT* args, UINT count)
{
  DISPPARAMS params{args, nullptr, count, 0};
  VARIANT result;
  VariantInit(&result);
  disp->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
  benchmark::DoNotOptimize(result.lVal);
}

void BM_LateBoundByName(benchmark::State& state)
{
  CComPtr<IBenchObject> obj = MakeObject();
  CComQIPtr<IDispatch> disp(obj);
  VARIANT args[2];
  args[0].vt = args[1].vt = VT_I4;
  args[0].lVal = 2;
  args[1].lVal = 40;
  for (auto _ : state) {
    // Looked up again on each pass, so the figure holds GetIDsOfNames as well as Invoke.
    // Automation matches names without regard to case, so "add" finds Add.
    LPOLESTR name = const_cast<LPOLESTR>(u"add");
    DISPID id = 0;
    disp->GetIDsOfNames(IID_NULL, &name, 1, 0, &id);
    InvokeAdd(disp, id, args, 2);
  }
}
BENCHMARK(BM_LateBoundByName);

void BM_LateBoundByDispid(benchmark::State& state)
{
  CComPtr<IBenchObject> obj = MakeObject();
  CComQIPtr<IDispatch> disp(obj);
  VARIANT args[2];
  args[0].vt = args[1].vt = VT_I4;
  args[0].lVal = 2;
  args[1].lVal = 40;
  for (auto _ : state)
    InvokeAdd(disp, 1, args, 2);
}
BENCHMARK(BM_LateBoundByDispid);

void BM_LateBoundCoercedWithDefault(benchmark::State& state)
{
  CComPtr<IBenchObject> obj = MakeObject();
  CComQIPtr<IDispatch> disp(obj);
  VARIANT arg;
  // One string for two LONG parameters: Invoke has to convert "40" for a and fill in the default
  // of b. The string is reused by each pass and freed after the loop.
  arg.vt = VT_BSTR;
  arg.bstrVal = SysAllocString(u"40");
  for (auto _ : state)
    InvokeAdd(disp, 1, &arg, 1);
  VariantClear(&arg);
}
BENCHMARK(BM_LateBoundCoercedWithDefault);

// An apartment-bound object on a thread of its own, reached through the Global Interface Table.
class RemoteObject {
public:
  RemoteObject()
  {
    std::mutex m;
    std::condition_variable cv;
    bool ready = false;
    m_thread = std::thread([&] {
      CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
      {
        // This scope ends before the wait below, so the table's registration, not a local pointer,
        // keeps the object alive.
        CComPtr<IBenchObject> obj = MakeObject();
        CComPtr<IGlobalInterfaceTable> git;
        quarn::com::GetGlobalInterfaceTable(&git);
        git->RegisterInterfaceInGlobal(obj, IID_IBenchObject, &m_cookie);
      }
      {
        std::lock_guard lock(m);
        ready = true;
      }
      cv.notify_all();
      WaitForSingleObject(m_quit, INFINITE);  // serves the calls meanwhile
      CComPtr<IGlobalInterfaceTable> git;
      quarn::com::GetGlobalInterfaceTable(&git);
      git->RevokeInterfaceFromGlobal(m_cookie);
      CoUninitialize();
    });
    std::unique_lock lock(m);
    // The other thread stores m_cookie before it sets ready under the mutex, so the cookie can be
    // read once this returns.
    cv.wait(lock, [&] { return ready; });
    CComPtr<IGlobalInterfaceTable> git;
    quarn::com::GetGlobalInterfaceTable(&git);
    git->GetInterfaceFromGlobal(m_cookie, IID_IBenchObject, reinterpret_cast<void**>(&proxy));
  }
  ~RemoteObject()
  {
    // The proxy goes first, while the object's thread still serves calls; only then is that thread
    // told to quit. The event is closed after the join because the thread waits on it.
    proxy.Release();
    SetEvent(m_quit);
    m_thread.join();
    CloseHandle(m_quit);
  }
  CComPtr<IBenchObject> proxy;

private:
  HANDLE m_quit = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD m_cookie = 0;
  std::thread m_thread;
};

void BM_CrossApartmentEarlyBound(benchmark::State& state)
{
  RemoteObject remote;
  LONG r = 0;
  for (auto _ : state) {
    remote.proxy->Add(40, 2, &r);
    benchmark::DoNotOptimize(r);
  }
}
// Wall time, since the object's thread does part of the work while the caller waits.
BENCHMARK(BM_CrossApartmentEarlyBound)->UseRealTime();

void BM_CrossApartmentLateBound(benchmark::State& state)
{
  RemoteObject remote;
  CComQIPtr<IDispatch> disp(remote.proxy);
  VARIANT args[2];
  args[0].vt = args[1].vt = VT_I4;
  args[0].lVal = 2;
  args[1].lVal = 40;
  for (auto _ : state)
    InvokeAdd(disp, 1, args, 2);
}
BENCHMARK(BM_CrossApartmentLateBound)->UseRealTime();

}  // namespace
