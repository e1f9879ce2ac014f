// With QUARN_EXIT_ON_FIRST_WINDOW set in the environment, the process ends as soon as its
// first top-level window is exposed on screen. Start-up measurements time the road to the
// first window this way, without a person to close it.
//
// With QUARN_EXIT_ON_FIRST_WINDOW=close, the process is not cut short: each top-level window
// is closed once it is on screen, as the window's close button would, so that the program
// takes its own road to its end (a wizard cancelled, a question answered by its close button)
// and returns its own exit code. The check of the main job runs the program this way.
#pragma once

#include <QApplication>
#include <QEvent>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <cstdlib>

namespace quarn::app {

class CFirstWindowExit : public QObject {
public:
  static void InstallIfAsked(QApplication& app)
  {
    if (!qEnvironmentVariableIsSet("QUARN_EXIT_ON_FIRST_WINDOW"))
      return;
    const bool close = qEnvironmentVariable("QUARN_EXIT_ON_FIRST_WINDOW") == QLatin1String("close");
    app.installEventFilter(new CFirstWindowExit(&app, close));
  }

  bool eventFilter(QObject* watched, QEvent* event) override
  {
    if (event->type() != QEvent::Expose)
      return false;
    auto* window = qobject_cast<QWindow*>(watched);
    if (!window || !window->isExposed())
      return false;
    // Named, so that a measurement can tell which window came first.
    std::fprintf(stderr, "%s window: %s\n", m_seenOne ? "next" : "first", qPrintable(window->title()));
    std::fflush(nullptr);
    m_seenOne = true;
    if (!m_close)
      std::_Exit(0);
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (widget->windowHandle() != window)
        continue;
      // Queued, so that the window is painted and its own start-up work has run first.
      QMetaObject::invokeMethod(
          this,
          [target = QPointer<QWidget>(widget)] {
            if (target && target->isVisible())
              target->close();
          },
          Qt::QueuedConnection);
    }
    return false;
  }

private:
  CFirstWindowExit(QObject* parent, bool close) : QObject(parent), m_close(close) {}

  bool m_close;
  bool m_seenOne = false;
};

}  // namespace quarn::app
