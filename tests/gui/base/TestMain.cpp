// GUI tests run on the offscreen platform with one application object for the process. The
// application reports its deliveries on the GUI thread to the stall watchdog's monitor.
// Accounts' passwords are hashed with Argon2id's least work: the tests make and check many,
// and what they test is the same whatever the work (the secrets' own tests keep the program's).
#include "StallWatchdog.h"

#include "platform/secrets/Secrets.h"

#include <gtest/gtest.h>

#include <QApplication>

namespace {

class TestApplication : public QApplication {
public:
  using QApplication::QApplication;

  bool notify(QObject* receiver, QEvent* event) override
  {
    quarn::test::GuiThreadMonitor& monitor = quarn::test::GuiThreadMonitor::Instance();
    monitor.Enter(receiver, event);
    struct Leave {
      quarn::test::GuiThreadMonitor& monitor;
      ~Leave() { monitor.Leave(); }
    } leave{monitor};
    return QApplication::notify(receiver, event);
  }
};

}  // namespace

int main(int argc, char** argv)
{
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  TestApplication app(argc, argv);
  quarn::test::GuiThreadMonitor::Install();
  quarn::platform::SetPasswordHashWork(quarn::platform::LeastPasswordHashWork());
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
