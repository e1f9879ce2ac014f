// Time services behind one injectable clock.
//
// The product runs on the real monotonic clock. Tests install a VirtualClock: time then
// is the real monotonic time plus a skipped offset, and Sleep() advances the offset at
// once, blocking only a sixty-fourth of the pause (at most a millisecond), so retry pauses
// and busy polling run in virtual time while real I/O (serial reads, other threads) keeps
// its real pace.
#pragma once

#include "Types.h"

#include <cstdint>
#include <atomic>
#include <memory>

void Sleep(DWORD milliseconds);
DWORD GetTickCount();  // milliseconds, 32-bit, wraps after 49.7 days
ULONGLONG GetTickCount64();

union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
};
BOOL QueryPerformanceCounter(LARGE_INTEGER* counter);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);  // counts per second

namespace quarn::platform {

class IClock {
public:
  virtual ~IClock() = default;
  // Monotonic time in nanoseconds since an arbitrary origin.
  virtual std::uint64_t NowNs() = 0;
  // Pauses the calling thread for the given time on this clock.
  virtual void SleepNs(std::uint64_t ns) = 0;
};

// The process-wide clock (the real one unless a test installed another).
IClock& Clock();
// Installs a clock; nullptr restores the real clock. Returns the previous one.
std::shared_ptr<IClock> SetClock(std::shared_ptr<IClock> clock);

// Real monotonic time plus an offset that Sleep advances, blocking only briefly.
class VirtualClock final : public IClock {
public:
  std::uint64_t NowNs() override;
  void SleepNs(std::uint64_t ns) override;
  // Moves time forward as if the given time had passed.
  void Advance(std::uint64_t ns);
  // Total time skipped so far.
  std::uint64_t SkippedNs() const;

private:
  std::atomic<std::uint64_t> m_skipped{0};
};

// Installs a VirtualClock for the lifetime of the object (tests).
class ScopedVirtualClock {
public:
  ScopedVirtualClock();
  ~ScopedVirtualClock();
  ScopedVirtualClock(const ScopedVirtualClock&) = delete;
  ScopedVirtualClock& operator=(const ScopedVirtualClock&) = delete;
  VirtualClock& clock() { return *m_clock; }

private:
  std::shared_ptr<VirtualClock> m_clock;
  std::shared_ptr<IClock> m_previous;
};

}  // namespace quarn::platform
