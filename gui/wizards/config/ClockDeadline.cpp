/*
 * Polls the clock with a single-shot timer, at most 20 ms at a time, until the deadline has
 * passed.
 */
#include "ClockDeadline.h"

#include "platform/base/Time.h"

#include <algorithm>
#include <utility>

CClockDeadline::CClockDeadline(QObject* parent) : QObject(parent)
{
  m_timer.setSingleShot(true);
  connect(&m_timer, &QTimer::timeout, this, &CClockDeadline::Check);
}

void CClockDeadline::Start(DWORD milliseconds, std::function<void()> due)
{
  m_deadline = GetTickCount64() + milliseconds;
  m_due = std::move(due);
  m_timer.start(static_cast<int>(std::min<DWORD>(milliseconds, 20)));
}

void CClockDeadline::Stop()
{
  m_timer.stop();
  m_due = nullptr;
}

void CClockDeadline::Check()
{
  const ULONGLONG now = GetTickCount64();
  if (now < m_deadline) {
    m_timer.start(static_cast<int>(std::min<ULONGLONG>(m_deadline - now, 20)));
    return;
  }
  // Moved out before the call, so the function may itself call Start without its new deadline
  // being cleared.
  auto due = std::move(m_due);
  m_due = nullptr;
  if (due)
    due();
}
