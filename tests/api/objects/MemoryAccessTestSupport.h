// Test support of the memory access object: a reader object on a simulated bus behind COM5
// (virtual time) with its memory access object made through the class store, and a sink that
// records the memory access object's process events.
#pragma once

#include "../link/BusTestSupport.h"

#include "MemoryAccess.h"
#include "ProximityReader.h"

#include "ObjectTestSupport.h"

#include "platform/com/Com.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quarn::test {

// Records (event, process type, sub-process type or result, information).
class CProcessRecorder : public CComObjectRootEx<CComMultiThreadModel>, public CSinkDispatch {
public:
  BEGIN_COM_MAP(CProcessRecorder)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY_IID(DIID__IProcessEvents, IDispatch)
  END_COM_MAP()

  struct Event {
    DISPID dispid;
    LONG type;
    LONG detail;  // OnProcessInfo: sub-process type; OnProcessFinished: result
    LONG info;    // OnProcessInfo: the information as a number
  };

  HRESULT Invoke(DISPID dispid, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
  {
    std::vector<CComVariant> args;
    for (UINT i = params ? params->cArgs : 0; i > 0; --i)
      args.emplace_back(params->rgvarg[i - 1]);
    Event e{dispid, 0, 0, 0};
    CComVariant v;
    if (!args.empty() && SUCCEEDED(VariantChangeType(&v, &args[0], 0, VT_I4)))
      e.type = v.lVal;
    if (args.size() > 2 && SUCCEEDED(VariantChangeType(&v, &args[2], 0, VT_I4)))
      e.detail = v.lVal;
    if (args.size() > 3 && SUCCEEDED(VariantChangeType(&v, &args[3], 0, VT_I4)))
      e.info = v.lVal;
    std::function<void(const Event&)> hook;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_events.push_back(e);
      hook = onEvent;
    }
    if (hook)
      hook(e);
    return S_OK;
  }

  // Called on the firing thread after each event is recorded.
  std::function<void(const Event&)> onEvent;

  std::vector<Event> Events()
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
  }
  void Clear()
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.clear();
  }
  // The information values of the progress events (sptProgress) of a process type.
  std::vector<LONG> Progress(LONG type)
  {
    std::vector<LONG> values;
    for (const Event& e : Events())
      if (e.dispid == DISPID_OnProcessInfo && e.type == type && e.detail == sptProgress)
        values.push_back(e.info);
    return values;
  }
  // The result of the last OnProcessFinished of a type; -1 when none came.
  LONG Finished(LONG type)
  {
    LONG result = -1;
    for (const Event& e : Events())
      if (e.dispid == DISPID_OnProcessFinished && e.type == type)
        result = e.detail;
    return result;
  }

private:
  std::mutex m_mutex;
  std::vector<Event> m_events;
};

class MemoryAccessTest : public BusTest {
protected:
  void SetUp() override
  {
    BusTest::SetUp();
    m_classCookie = RegisterClassObject<CMemoryAccess>();
    m_reader = MakeBoundReader(m_network->AsNetwork(), 5);
    ASSERT_EQ(m_reader->get_MemoryAccess(&m_memory), S_OK);
    ASSERT_TRUE(m_memory);

    CComObject<CProcessRecorder>::CreateInstance(&m_recorder);
    m_recorderRef = static_cast<IDispatch*>(m_recorder);
    CComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(m_memory->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)), S_OK);
    ASSERT_EQ(container->FindConnectionPoint(DIID__IProcessEvents, &m_point), S_OK);
    ASSERT_EQ(m_point->Advise(m_recorderRef, &m_adviseCookie), S_OK);
  }

  void TearDown() override
  {
    if (m_point)
      m_point->Unadvise(m_adviseCookie);
    m_point.Release();
    m_memory.Release();
    m_reader.Release();
    m_recorderRef.Release();
    CoRevokeClassObject(m_classCookie);
    SetErrorInfo(0, nullptr);
    BusTest::TearDown();
  }

  void SetReader(const std::function<void(quarn::sim::CSimReader&)>& change)
  {
    ASSERT_TRUE(m_bus.Update(5, change));
  }
  // The reader's memories, filled from its model.
  void SetMemory(const std::function<void(quarn::sim::SimReaderMemory&)>& change)
  {
    SetReader([&](quarn::sim::CSimReader& r) {
      r.memory.Fill(r);
      change(r.memory);
    });
  }
  quarn::sim::SimReaderMemory Memory()
  {
    quarn::sim::SimReaderMemory copy;
    SetReader([&](quarn::sim::CSimReader& r) {
      r.memory.Fill(r);
      copy = r.memory;
    });
    return copy;
  }

  // The command frames that reached the bus since the last ClearFrames, each one once: a frame
  // sent again right after itself (the link's own retry after an answer came late on a busy
  // machine) is left out, unless resends are asked for.
  std::vector<quarn::sim::SimRequest> Commands(std::size_t expected = 0, bool resends = false)
  {
    FramesOnBus(expected);
    // The bus logs a frame just after it answered it: wait until the log stands still.
    for (std::size_t count = m_bus.Frames().size();;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const std::size_t now = m_bus.Frames().size();
      if (now == count)
        break;
      count = now;
    }
    std::vector<quarn::sim::SimRequest> commands;
    for (const auto& frame : m_bus.Frames()) {
      if (frame.broken || frame.request.frameType != QR9_FRAME_COMMAND)
        continue;
      if (!resends && !commands.empty() && commands.back().code == frame.request.code &&
          commands.back().payload == frame.request.payload)
        continue;
      commands.push_back(frame.request);
    }
    return commands;
  }

  // The description of the thread's error information.
  static std::u16string ErrorText() { return LastErrorDescription(); }

  // Waits (real time) until an asynchronous slot's work is over.
  template <class Pred>
  static bool WaitUntil(Pred done)
  {
    for (int i = 0; i < 2000; ++i) {
      if (done())
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  DWORD m_classCookie = 0;
  CComPtr<IProximityReader> m_reader;
  CComPtr<IMemoryAccess> m_memory;
  CComObject<CProcessRecorder>* m_recorder = nullptr;
  CComPtr<IDispatch> m_recorderRef;
  CComPtr<IConnectionPoint> m_point;
  DWORD m_adviseCookie = 0;
};

}  // namespace quarn::test
