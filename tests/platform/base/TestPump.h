// A minimal wait pump: work posted from any thread runs on the pump's thread when it
// pumps (for instance inside a blocking wait).
#pragma once

#include "platform/base/Sync.h"
#include "platform/base/WaitPump.h"

#include <deque>
#include <functional>
#include <mutex>

class TestPump final : public quarn::platform::IWaitPump {
public:
  TestPump() : m_event(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
  ~TestPump() override { CloseHandle(m_event); }

  void Post(std::function<void()> work)
  {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_work.push_back(std::move(work));
    }
    SetEvent(m_event);
  }
  HANDLE WorkEvent() override { return m_event; }
  void Pump() override
  {
    for (;;) {
      std::function<void()> work;
      {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_work.empty())
          return;
        work = std::move(m_work.front());
        m_work.pop_front();
      }
      ++pumped;
      work();
    }
  }
  int pumped = 0;

private:
  HANDLE m_event;
  std::mutex m_lock;
  std::deque<std::function<void()>> m_work;
};

// Installs a pump on the calling thread for the lifetime of the object.
class ScopedPump {
public:
  explicit ScopedPump(TestPump& pump) : m_previous(quarn::platform::SetThreadWaitPump(&pump)) {}
  ~ScopedPump() { quarn::platform::SetThreadWaitPump(m_previous); }

private:
  quarn::platform::IWaitPump* m_previous;
};
