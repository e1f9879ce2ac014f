#include "Time.h"

#include <algorithm>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

namespace quarn::platform {
namespace {

std::uint64_t MonotonicNs()
{
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

class RealClock final : public IClock {
public:
  std::uint64_t NowNs() override { return MonotonicNs(); }
  void SleepNs(std::uint64_t ns) override
  {
    if (ns == 0) {
      std::this_thread::yield();
      return;
    }
    timespec req{static_cast<time_t>(ns / 1000000000ull), static_cast<long>(ns % 1000000000ull)};
    timespec rem{};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &req, &rem) != 0)
      req = rem;
  }
};

struct ClockState {
  std::mutex lock;
  std::shared_ptr<IClock> current;
  // Clocks once installed stay alive: Clock() hands out plain references that a thread
  // may still hold while a test swaps the clock.
  std::vector<std::shared_ptr<IClock>> retired;
  std::atomic<IClock*> fast{nullptr};
};

ClockState& State()
{
  static ClockState* state = [] {
    auto* s = new ClockState;
    s->current = std::make_shared<RealClock>();
    s->retired.push_back(s->current);
    s->fast.store(s->current.get());
    return s;
  }();
  return *state;
}

}  // namespace

IClock& Clock()
{
  return *State().fast.load(std::memory_order_acquire);
}

std::shared_ptr<IClock> SetClock(std::shared_ptr<IClock> clock)
{
  ClockState& s = State();
  std::lock_guard<std::mutex> lk(s.lock);
  if (!clock)
    clock = s.retired.front();  // the real clock
  auto previous = s.current;
  s.current = clock;
  bool known = false;
  for (auto& c : s.retired)
    known = known || c == clock;
  if (!known)
    s.retired.push_back(clock);
  s.fast.store(clock.get(), std::memory_order_release);
  return previous;
}

std::uint64_t VirtualClock::NowNs()
{
  return MonotonicNs() + m_skipped.load(std::memory_order_acquire);
}

void VirtualClock::SleepNs(std::uint64_t ns)
{
  Advance(ns);
  // A short real pause, a sixty-fourth of the virtual one and at most a millisecond: a loop
  // that polls for another thread's work (a reader's answer) then waits for it without taking
  // a processor, and virtual time still runs at least 64 times as fast as real time.
  const std::uint64_t real = std::min<std::uint64_t>(ns / 64, 1'000'000ull);
  if (real == 0) {
    std::this_thread::yield();
    return;
  }
  timespec req{0, static_cast<long>(real)};
  timespec rem{};
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &req, &rem) != 0)
    req = rem;
}

void VirtualClock::Advance(std::uint64_t ns)
{
  m_skipped.fetch_add(ns, std::memory_order_acq_rel);
}

std::uint64_t VirtualClock::SkippedNs() const
{
  return m_skipped.load(std::memory_order_acquire);
}

ScopedVirtualClock::ScopedVirtualClock() : m_clock(std::make_shared<VirtualClock>())
{
  m_previous = SetClock(m_clock);
}

ScopedVirtualClock::~ScopedVirtualClock()
{
  SetClock(m_previous);
}

}  // namespace quarn::platform

void Sleep(DWORD milliseconds)
{
  quarn::platform::Clock().SleepNs(static_cast<std::uint64_t>(milliseconds) * 1000000ull);
}

ULONGLONG GetTickCount64()
{
  return quarn::platform::Clock().NowNs() / 1000000ull;
}

DWORD GetTickCount()
{
  return static_cast<DWORD>(GetTickCount64());
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* counter)
{
  if (!counter)
    return FALSE;
  counter->QuadPart = static_cast<LONGLONG>(quarn::platform::Clock().NowNs());
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency)
{
  if (!frequency)
    return FALSE;
  frequency->QuadPart = 1000000000;
  return TRUE;
}
