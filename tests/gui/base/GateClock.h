// A test's clock with a gate: while the gate is closed, a pause that a thread other than the
// GUI thread takes on the clock (a reader's retry after a missing answer) waits at the gate,
// so that a worker stays on a silent reader until the test lets it go on. The GUI thread's
// pauses pass at once and are counted: they would freeze the window.
#pragma once

#include "platform/base/Time.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace quarn::test {

class GateClock : public quarn::platform::IClock {
public:
  GateClock() : m_gui(std::this_thread::get_id()), m_inner(quarn::platform::SetClock(nullptr))
  {
    quarn::platform::SetClock(m_inner);
  }
  std::uint64_t NowNs() override { return m_inner->NowNs(); }
  void SleepNs(std::uint64_t ns) override
  {
    if (std::this_thread::get_id() == m_gui) {
      ++m_guiPauses;
    } else {
      std::unique_lock<std::mutex> lock(m_lock);
      ++m_held;
      // Bounded, so that a test that fails cannot hang on it.
      m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_open; });
      --m_held;
    }
    m_inner->SleepNs(ns);
  }
  void SetOpen(bool open)
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_open = open;
    m_changed.notify_all();
  }
  int Held()
  {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_held;
  }
  int GuiPauses() const { return m_guiPauses; }
  std::shared_ptr<quarn::platform::IClock> Inner() const { return m_inner; }

private:
  const std::thread::id m_gui;
  std::shared_ptr<quarn::platform::IClock> m_inner;
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_open = true;
  int m_held = 0;
  std::atomic<int> m_guiPauses{0};
};

}  // namespace quarn::test
