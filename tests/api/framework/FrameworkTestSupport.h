// Test classes of the object framework: a worker object built on the framework templates,
// an event sink, a script function and a parent that record what reaches them.
#pragma once

#include "AsyncMethodHelper.h"
#include "EventBaseImpl.h"
#include "FrameworkTestObjects.h"
#include "ProcessEventsAdvice.h"

#include "platform/com/Com.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace quarn::test {

// One received call: the DISPID (or relay kind), its arguments in declaration order and the
// thread it arrived on.
struct Received {
  LONG id = 0;
  std::vector<CComVariant> args;
  DWORD thread = 0;
};

// An argument as recorded: an object is kept as its address only (a recorded reference to
// the firing object would keep it alive through its own sink).
inline CComVariant Recorded(const VARIANT& v)
{
  if (v.vt != VT_DISPATCH)
    return CComVariant(v);
  CComVariant address;
  address.vt = VT_UI8;
  address.ullVal = reinterpret_cast<std::uintptr_t>(v.pdispVal);
  return address;
}

// Records calls and signals an event on each.
class CRecorder {
public:
  CRecorder() : m_signal(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
  ~CRecorder() { CloseHandle(m_signal); }
  void Record(LONG id, std::vector<CComVariant> args)
  {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_calls.push_back({id, std::move(args), GetCurrentThreadId()});
    }
    SetEvent(m_signal);
  }
  std::vector<Received> Calls()
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }
  void Clear()
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.clear();
  }
  // Waits (serving the thread's apartment) until a call with that id arrived.
  bool WaitFor(LONG id, DWORD timeout = 10000)
  {
    for (;;) {
      for (const Received& r : Calls())
        if (r.id == id)
          return true;
      if (WaitForSingleObject(m_signal, timeout) != WAIT_OBJECT_0)
        return false;
    }
  }

private:
  HANDLE m_signal;
  std::mutex m_mutex;
  std::vector<Received> m_calls;
};

// A dispatch object that records every Invoke: an _IProcessEvents sink or a script function.
// Like a client's sink it belongs to the apartment that made it.
class CRecordingDispatch : public CComObjectRootEx<CComSingleThreadModel>, public IDispatch {
public:
  BEGIN_COM_MAP(CRecordingDispatch)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY_IID(DIID__IProcessEvents, IDispatch)
  END_COM_MAP()

  HRESULT GetTypeInfoCount(UINT* count) override
  {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID dispid, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*, UINT*) override
  {
    std::vector<CComVariant> args;
    for (UINT i = params ? params->cArgs : 0; i > 0; --i)
      args.push_back(Recorded(params->rgvarg[i - 1]));
    recorder.Record(dispid, std::move(args));
    if (onCall)
      onCall();
    if (result && resultValue.vt != VT_EMPTY)
      VariantCopy(result, &resultValue);
    return failWith;
  }

  CRecorder recorder;
  std::function<void()> onCall;
  HRESULT failWith = S_OK;
  CComVariant resultValue;
};

// A parent that records the reports of its children.
class CRecordingParent : public CComObjectRootEx<CComMultiThreadModel>, public _INotifyParent {
public:
  BEGIN_COM_MAP(CRecordingParent)
    COM_INTERFACE_ENTRY(_INotifyParent)
  END_COM_MAP()

  static constexpr LONG kSubProcessInfo = 100;
  static constexpr LONG kAsyncMethodFailed = 101;

  HRESULT _OnSubProcessInfo(EProcessType type, IDispatch* base, ESubProcessType sub, VARIANT info) override
  {
    recorder.Record(kSubProcessInfo, {CComVariant(static_cast<int>(type)), Recorded(CComVariant(base)),
                                      CComVariant(static_cast<int>(sub)), CComVariant(info)});
    return E_FAIL;  // a failing parent changes nothing
  }
  HRESULT _OnAsyncMethodFailed(EProcessType type, LONG error, _INotifyParent*) override
  {
    recorder.Record(kAsyncMethodFailed, {CComVariant(static_cast<int>(type)), CComVariant(static_cast<int>(error))});
    return S_OK;
  }

  CRecorder recorder;
};

class CTestWorker;
using CTestWorkerEvents = CAsyncMethodHelper<CTestWorker, &CLSID_TestWorker>;
using CTestWorkerBase = IEventBaseImpl<ITestWorker, &IID_ITestWorker, &LIBID_QuarnAPILib, CComMultiThreadModel>;

// An API-style object: script functions, process events, asynchronous work on slot 1.
class CTestWorker : public CTestWorkerBase, public CTestWorkerEvents {
public:
  BEGIN_COM_MAP(CTestWorker)
    COM_INTERFACE_ENTRY(ITestWorker)
    COM_INTERFACE_ENTRY_CHAIN(CTestWorkerBase)
    COM_INTERFACE_ENTRY_CHAIN(CTestWorkerEvents)
  END_COM_MAP()

  static constexpr int kSlot = 1;
  static constexpr EProcessType kProcess = ptCollectingEvents;

  CTestWorker() : m_gate(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~CTestWorker() override
  {
    CloseHandle(m_gate);
    if (destroyed)
      destroyed->store(true);
  }

  // lMode 0 runs through; 1 waits for the gate and stops when cancelled; 2 waits for the
  // gate only. Finishes with S_FALSE when cancelled, else with lResult.
  HRESULT Work(VARIANT_BOOL fAsync, LONG lMode, LONG lResult) override
  {
    if (fAsync) {
      VARIANT args[3];
      for (VARIANT& a : args)
        VariantInit(&a);
      args[0].vt = VT_BOOL;
      args[0].boolVal = VARIANT_FALSE;
      args[1].vt = VT_I4;
      args[1].lVal = lMode;
      args[2].vt = VT_I4;
      args[2].lVal = lResult;
      return StartAsyncMethod(kSlot, -1, u"Work", args, 3, kProcess, notify);
    }
    Fire_OnProcessStarted(kProcess);
    bool cancelled = false;
    if (lMode != 0) {
      while (WaitForSingleObject(m_gate, 1) != WAIT_OBJECT_0) {
        if (lMode == 1 && IsCancelRequested(kSlot)) {
          cancelled = true;
          break;
        }
      }
    } else {
      cancelled = IsCancelRequested(kSlot);
    }
    FireProgressInfo(kProcess, 1, 2);
    HRESULT hr = cancelled ? S_FALSE : static_cast<HRESULT>(lResult);
    Fire_OnProcessFinished(kProcess, hr);
    return hr;
  }
  HRESULT Fail(LONG lCode) override { return static_cast<HRESULT>(lCode); }
  HRESULT get_Name(BSTR* pbstrName) override
  {
    *pbstrName = SysAllocString(m_name.c_str());
    return S_OK;
  }
  HRESULT put_Name(BSTR bstrName) override
  {
    m_name = bstrName ? bstrName : u"";
    return S_OK;
  }
  HRESULT StartByName(BSTR bstrMethod, EProcessType eProcessType, LONG lArgument) override
  {
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_I4;
    arg.lVal = lArgument;
    return StartAsyncMethod(2, bstrMethod, &arg, 1, eProcessType, notify);
  }

  void OpenGate() { SetEvent(m_gate); }

  IUnknown* notify = nullptr;  // notify target of the next asynchronous start
  std::atomic<bool>* destroyed = nullptr;

private:
  HANDLE m_gate;
  std::u16string m_name;
};

// A new worker with one reference held by the caller.
inline CComPtr<ITestWorker> NewWorker(CComObject<CTestWorker>** object = nullptr)
{
  CComObject<CTestWorker>* p = nullptr;
  EXPECT_EQ(S_OK, CComObject<CTestWorker>::CreateInstance(&p));
  CComPtr<ITestWorker> worker(p);
  if (object)
    *object = p;
  return worker;
}

template <class T>
CComPtr<CComObject<T>> NewObject(CComObject<T>** object = nullptr)
{
  CComObject<T>* p = nullptr;
  EXPECT_EQ(S_OK, CComObject<T>::CreateInstance(&p));
  CComPtr<CComObject<T>> result(p);
  if (object)
    *object = p;
  return result;
}

}  // namespace quarn::test
