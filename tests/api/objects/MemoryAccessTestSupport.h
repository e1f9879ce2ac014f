// Test support of the memory access object: a reader object on a simulated bus behind COM5
// (virtual time) with its memory access object made through the class store, and a sink that
// records the memory access object's process events.
#pragma once

#include "../link/BusTestSupport.h"

#include "MemoryAccess.h"
#include "ProximityReader.h"

#include "ObjectTestSupport.h"

#include "tests/api/framework/ProcessEventsAdvice.h"

#include "platform/com/Com.h"

#include <functional>
#include <vector>

namespace quarn::test {

class MemoryAccessTest : public BusTest {
protected:
  void SetUp() override
  {
    BusTest::SetUp();
    m_classCookie = RegisterClassObject<CMemoryAccess>();
    m_reader = MakeBoundReader(m_network->AsNetwork(), 5);
    ASSERT_EQ(m_reader->get_MemoryAccess(&m_memory), S_OK);
    ASSERT_TRUE(m_memory);

    CComObject<CEventSink>::CreateInstance(&m_recorder);
    m_recorderRef = static_cast<IDispatch*>(m_recorder);
    m_advice = AdviseProcessEvents(m_memory, m_recorderRef);
  }

  void TearDown() override
  {
    EXPECT_TRUE(quarn::test::WaitForApiWorkers());
    m_advice.Unadvise();
    m_advice.point.Release();
    m_memory.Release();
    m_reader.Release();
    m_recorderRef.Release();
    CoRevokeClassObject(m_classCookie);
    SetErrorInfo(0, nullptr);
    BusTest::TearDown();
  }

  void SetReader(const std::function<void(quarn::sim::CSimReader&)>& change) { ASSERT_TRUE(m_bus.Update(5, change)); }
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
    EXPECT_TRUE(m_bus.WaitIdle());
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

  DWORD m_classCookie = 0;
  CComPtr<IProximityReader> m_reader;
  CComPtr<IMemoryAccess> m_memory;
  CComObject<CEventSink>* m_recorder = nullptr;
  CComPtr<IDispatch> m_recorderRef;
  ProcessEventsAdvice m_advice;
};

}  // namespace quarn::test
