// Runs a task once the process's first top-level window is on screen: from the event loop,
// after the window's first expose. Work the first window does not need (such as serving the
// program's objects to other processes, whose listening thread would otherwise make every
// later memory-map change of the start-up a cross-processor one) waits for it this way.
// A run whose window is never exposed (started minimised, or on a platform that never
// exposes one) still gets the task, once the event loop has run for the longest wait.
// Destroying the object before then cancels the task.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWindow>

#include <chrono>
#include <functional>
#include <utility>

namespace quarn::app {

class CAfterFirstWindow : public QObject {
public:
  CAfterFirstWindow(QCoreApplication& app, std::function<void()> task,
                    std::chrono::milliseconds longestWait = std::chrono::seconds(2))
    : m_app(app), m_task(std::move(task))
  {
    m_app.installEventFilter(this);
    QTimer::singleShot(longestWait, this, [this] { RunTask(); });
  }

  ~CAfterFirstWindow() override { m_app.removeEventFilter(this); }

  CAfterFirstWindow(const CAfterFirstWindow&) = delete;
  CAfterFirstWindow& operator=(const CAfterFirstWindow&) = delete;

  bool eventFilter(QObject* watched, QEvent* event) override
  {
    if (event->type() == QEvent::Expose && m_task) {
      auto* window = qobject_cast<QWindow*>(watched);
      if (window && window->isExposed()) {
        m_app.removeEventFilter(this);
        // Queued, so that the window is painted first; the timer ends with this object.
        QTimer::singleShot(0, this, [this] { RunTask(); });
      }
    }
    return false;
  }

private:
  void RunTask()
  {
    m_app.removeEventFilter(this);
    if (auto task = std::exchange(m_task, nullptr))
      task();
  }

  QCoreApplication& m_app;
  std::function<void()> m_task;
};

}  // namespace quarn::app
