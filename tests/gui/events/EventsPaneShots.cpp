// Grabs the events pane, grouped, on simulated readers' logs to PNG files for a person to
// look at (not a test):
//   QT_QPA_PLATFORM=xcb QUARN_SHOTS_DIR=<folder> xvfb-run -a -s "-screen 0 1280x900x24" gui_events_shots
#include "PageEvents.h"

#include "EventsFixture.h"
#include "FakeFrame.h"
#include "FakeServices.h"

#include "AppContext.h"
#include "LogonAccount.h"
#include "ReaderInfo.h"

#include <QApplication>
#include <QVBoxLayout>

namespace {

using namespace quarn::test;
using quarn::sim::SimEventLog;

class EventsPaneShots : public EventsReadersTest {
protected:
  // Each picture gets a context and a pane of its own, while the readers stay connected between
  // them. The fakes and the context are declared before the pane, so they outlive it.
  void Shoot(int eventClass, int sortColumn, const char* file)
  {
    quarn::shell::AppContext context;
    FakeMessageBox messages;
    FakeDialogLauncher launcher;
    FakeFrame frame;
    context.options = std::make_unique<COptionsInfo>();
    context.options->AutoReadEvents = 0;
    // With the clock set below to 15 December, option 4 reads from 8 December on, which takes in
    // all the days logged.
    context.options->CollectEventsOption = 4;
    context.messageBox = &messages;
    context.launcher = &launcher;
    context.frame = &frame;
    context.api = m_app;
    auto account = std::make_shared<CLogonAccount>();
    account->SetLevel(LOGON_LEVEL_INSTALLER);
    context.currentAccount = account;
    QWidget window;
    window.setWindowTitle(QStringLiteral("Events"));
    window.resize(1000, 560);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    CPageEvents pane(context, true, eventClass);
    pane.SetClock([] { return LocalDate(2026, 12, 15, 17, 0); });
    ASSERT_TRUE(pane.Create(&window, 0));
    layout->addWidget(pane.View());
    window.show();
    pane.Activate();
    // Activate only starts the read. A picture taken before it is over would show an unfinished
    // list.
    ASSERT_TRUE(PumpUntil([&] { return !pane.ReadPending(); }));
    // A click on the column already sorted by would reverse its order, so the header is clicked
    // only for another column.
    if (sortColumn != pane.SortColumn())
      pane.OnHeaderClicked(sortColumn);
    // A fixed number of turns of the event loop lets pending layout and painting finish before the
    // grab.
    for (int i = 0; i < 20; ++i)
      QCoreApplication::processEvents();
    const QString folder = qEnvironmentVariable("QUARN_SHOTS_DIR", QStringLiteral("."));
    EXPECT_TRUE(window.grab().save(folder + u'/' + QString::fromUtf8(file)));
    pane.Deactivate(0);
  }
};

TEST_F(EventsPaneShots, Grouped)
{
  quarn::sim::CSimBus& bus = AddBus(3, {1, 2, 3});
  const char* names[] = {"Main entrance", "Warehouse", "Server room"};
  const char* holders[] = {"Ann Smith", "Bob Jones", "Carla Diaz", "Dirk Peeters"};
  // Reader a logs 3 + a events a day for four days: 16, 20 and 24, or 60 in all.
  for (BYTE a = 1; a <= 3; ++a) {
    SetUpReader(bus, a, 900 + a, names[a - 1]);
    bus.Update(a, [&](quarn::sim::CSimReader& r) {
      for (int day = 12; day <= 15; ++day)
        for (int k = 0; k < 3 + a; ++k) {
          // Hours stay within 7 to 16, before the pane's clock of 17:00. For reader 1, k = 0 gives
          // 8:07 and k = 3 gives 7:58, so events are not logged in order of time.
          const DWORD t = ReaderSeconds(2026, 12, day, 7 + (k * 3 + a) % 10, (k * 17 + a * 7) % 60);
          // Neighbouring events differ in kind: reader 1 on day 12 starts at 13 % 5 = 3, a
          // parameter event, and goes on with 4, 0 and 1.
          switch ((k + a + day) % 5) {
          case 0:
            r.events.Add(SimEventLog::User(t, 0, 0x1000 + k, 4, 0, holders[k % 4]));
            break;
          case 1:
            r.events.Add(SimEventLog::User(t, 1, 0x2000 + k, 4, 0, holders[(k + 1) % 4]));
            break;
          case 2:
            r.events.Add(SimEventLog::Plain(t, 8));
            break;
          case 3:
            r.events.Add(SimEventLog::Parameter(t, 64, 2, 12, 1, 1));
            break;
          default:
            r.events.Add(SimEventLog::User(t, 14, 0x3000 + k, 4, 0, holders[(k + 2) % 4]));
          }
        }
    });
  }
  // Connected only now, when every reader has its name and log.
  Connect({3});
  for (SHORT a = 1; a <= 3; ++a) {
    CComPtr<IProximityReader> reader = Reader(3, a);
    LogOn(reader);
  }
  // The columns give the grouping: 0 by day, 1 by reader, 3 by description.
  Shoot(CPageEvents::kAllEvents, 0, "events-all-by-day.png");
  Shoot(CPageEvents::kSecurityEvents, 1, "events-security-by-reader.png");
  Shoot(CPageEvents::kAllEvents, 3, "events-all-by-description.png");
}

}  // namespace
