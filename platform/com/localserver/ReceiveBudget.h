#pragma once

#include <atomic>
#include <cstddef>

namespace quarn::com::detail {

// The bytes that messages being received may hold together, taken as they arrive and given
// back once a message is handled.
class ReceiveBudget {
public:
  explicit ReceiveBudget(size_t limit) : m_limit(limit) {}
  bool Take(size_t bytes)
  {
    size_t now = m_used.load();
    do {
      if (bytes > m_limit - now)
        return false;
    } while (!m_used.compare_exchange_weak(now, now + bytes));
    return true;
  }
  void Give(size_t bytes) { m_used -= bytes; }
  size_t Used() const { return m_used.load(); }

private:
  const size_t m_limit;
  std::atomic<size_t> m_used{0};
};

}  // namespace quarn::com::detail
