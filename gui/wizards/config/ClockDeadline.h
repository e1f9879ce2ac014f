#pragma once

#include "platform/base/Types.h"

#include <QTimer>
#include <QObject>

#include <functional>

// Calls its function once the injectable clock has passed a deadline, polled on the event
// loop (tests move virtual time on instead of waiting).
class CClockDeadline : public QObject {
  Q_OBJECT
public:
  explicit CClockDeadline(QObject* parent = nullptr);
  void Start(DWORD milliseconds, std::function<void()> due);
  void Stop();
  bool IsActive() const { return m_timer.isActive(); }

private:
  void Check();

  QTimer m_timer;
  ULONGLONG m_deadline = 0;
  std::function<void()> m_due;
};
