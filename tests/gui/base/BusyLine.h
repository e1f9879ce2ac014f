// A serial line kept busy by another thread: its exchange with a reader that does not answer
// holds the network's line while its retry waits at the closed gate of the test's clock
// (GateClock), until the test releases it. The GUI thread's pauses on the clock pass and are
// counted.
#pragma once

#include "EventLoopWaits.h"
#include "GateClock.h"

#include "api/objects/ProximityReader.h"
#include "sim/SimBus.h"

#include "platform/base/Sync.h"
#include "platform/com/Com.h"

#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace quarn::test {

class BusyLine {
public:
  BusyLine() = default;
  ~BusyLine()
  {
    Release();
    if (m_gate)
      quarn::platform::SetClock(m_gate->Inner());
  }
  BusyLine(const BusyLine&) = delete;
  BusyLine& operator=(const BusyLine&) = delete;

  // The reader at the address of the bus stops answering once and `silent` (its API object)
  // is asked for its mode on another thread; true once that thread waits at the gate. With
  // runEvents false the GUI thread's events wait meanwhile (an API event already queued comes
  // in only once the line is held).
  bool Hold(quarn::sim::CSimBus& bus, BYTE address, CComPtr<IProximityReader> silent, bool runEvents = true)
  {
    quarn::sim::SimFault silence;
    silence.kind = quarn::sim::SimFault::Silence;
    bus.InjectFault(address, silence);
    return HoldWith(
        [silent] {
          ESoftwareMode mode = smUnknown;
          INT version = 0;
          silent->_GetSoftwareMode(&mode, &version, VARIANT_FALSE);
        },
        runEvents);
  }
  // The same with an exchange of the test's choice that finds no answer (a probe of an address
  // without a reader, say), run on the other thread.
  bool HoldWith(std::function<void()> exchange, bool runEvents = true)
  {
    if (m_other.joinable())
      m_other.join();
    InstallGate();
    m_gate->SetOpen(false);
    m_done = false;
    m_other = std::thread([this, exchange] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      exchange();
      CoUninitialize();
      m_done = true;
    });
    if (runEvents)
      return QTest::qWaitFor([this] { return m_gate->Held() == 1; }, kBound);
    for (int waited = 0; waited < kBound; ++waited) {
      if (m_gate->Held() == 1)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  // The same with a probe of an address without a reader, sent through the network's link.
  bool HoldWithProbe(CComPtr<_ICommunication> link, bool runEvents = true)
  {
    return HoldWith(
        [link] {
          BYTE request[4] = {9, 0x0C, 0x02, 0x00};
          BYTE reply[260] = {};
          LONG length = sizeof reply;
          link->Transact(request, sizeof request, reply, &length, 1, 10, 0);
        },
        runEvents);
  }
  // Puts the test's clock with its gate (open) in place; the calling thread is the GUI
  // thread. Hold does it at first; a test that holds the line from another thread calls it
  // first on the GUI thread.
  void InstallGate()
  {
    if (m_gate)
      return;
    m_gate = std::make_shared<GateClock>();
    quarn::platform::SetClock(m_gate);
  }
  // Opens the gate from any thread, the GUI thread wherever it is; Release then waits for
  // the other thread.
  void OpenGate()
  {
    if (m_gate)
      m_gate->SetOpen(true);
  }
  // Opens the gate; the event loop runs until the other thread is through.
  void Release()
  {
    OpenGate();
    if (m_other.joinable()) {
      EXPECT_TRUE(QTest::qWaitFor([this] { return m_done.load(); }, kBound));
      m_other.join();
    }
  }
  // Runs the event loop until the work the test started waits behind the held line (a thread
  // blocked on a lock another holds, or a pause held at the gate beside the holder's), then
  // until the events posted meanwhile have run: what the program shows while it waits is
  // shown. False only after a hang.
  bool WaitBehind()
  {
    const bool waiting = QTest::qWaitFor(
        [this] { return quarn::platform::CriticalSectionWaiters() > 0 || (m_gate && m_gate->Held() > 1); }, kBound);
    return waiting && RunPostedEvents();
  }
  // Pauses the GUI thread took on the clock since the first Hold.
  int GuiPauses() const { return m_gate ? m_gate->GuiPauses() : 0; }

  static constexpr int kBound = 20000;  // ms: only bounds a hang

private:
  std::shared_ptr<GateClock> m_gate;
  std::thread m_other;
  std::atomic<bool> m_done{false};
};

}  // namespace quarn::test
