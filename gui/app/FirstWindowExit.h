// With QUARN_EXIT_ON_FIRST_WINDOW set in the environment, the process ends as soon as its
// first top-level window is exposed on screen. Start-up measurements time the road to the
// first window this way, without a person to close it.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QWindow>

#include <cstdio>
#include <cstdlib>

namespace quarn::app {

class CFirstWindowExit : public QObject {
public:
  static void InstallIfAsked(QCoreApplication& app)
  {
    if (qEnvironmentVariableIsSet("QUARN_EXIT_ON_FIRST_WINDOW"))
      app.installEventFilter(new CFirstWindowExit(&app));
  }

  bool eventFilter(QObject* watched, QEvent* event) override
  {
    if (event->type() == QEvent::Expose) {
      auto* window = qobject_cast<QWindow*>(watched);
      if (window && window->isExposed()) {
        // Named, so that a measurement can tell which window came first.
        std::fprintf(stderr, "first window: %s\n", qPrintable(window->title()));
        std::fflush(nullptr);
        std::_Exit(0);
      }
    }
    return false;
  }

private:
  using QObject::QObject;
};

}  // namespace quarn::app
