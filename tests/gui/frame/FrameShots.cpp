// Grabs the main window on simulated readers to PNG files for a person to look at (not a
// test):  xvfb-run -a -s "-screen 0 1280x900x24" gui_frame_shots <folder>
#include "EnglishTexts.h"
#include "FakeServices.h"
#include "GuiReaderFixture.h"

#include "gui/shell/startup/AppContext.h"
#include "gui/shell/startup/ComEventLoop.h"
#include "gui/shell/automation/Application.h"
#include "gui/shell/base/LogonAccount.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/panes/PageEvents.h"
#include "gui/panes/UsersPanePlug.h"
#include "gui/shell/frame/MainFrame.h"
#include "gui/shell/frame/ReaderView.h"
#include "gui/shell/html/HTMLView.h"
#include "gui/shell/html/PagePrinter.h"
#include "gui/shell/frame/StatusBar.h"
#include "gui/shell/frame/TaskPane.h"

#include "api/objects/AccessControl.h"
#include "api/objects/Event.h"
#include "api/objects/EventDatabase.h"
#include "api/objects/HardwareControl.h"
#include "api/objects/Holiday.h"
#include "api/objects/MemoryAccess.h"
#include "api/objects/TimeBlock.h"
#include "api/objects/TimeScheme.h"
#include "api/objects/User.h"
#include "api/objects/UserDatabase.h"
#include "api/objects/UserGroup.h"

#include <QApplication>
#include <QEventLoop>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

#include <cstdio>
#include <vector>

namespace {

// Shows a real main window over three simulated readers, walks it through a fixed series of states
// and grabs each one to a PNG. The reader class borrows the test fixture without a test runner, so
// main calls its start and stop itself. Main fills the context, plugs the panes, builds the frame
// and enters the event loop. From there a chain of nested single-shot timers does the work: each
// step grabs what the previous one set up, prepares the next state and lets the loop paint it. The
// last step quits the loop, and only then is everything taken down.
bool Save(QWidget* window, const QString& path)
{
  const bool ok = window->grab().save(path);
  std::printf("%s %s\n", ok ? "wrote" : "could not write", qPrintable(path));
  return ok;
}

// The simulated readers of the tests, set up outside a test run.
class Readers : public quarn::test::GuiReaderTest {
public:
  void Start()
  {
    SetUp();
    using quarn::test::RegisterClassObject;
    // The cookies are kept because Stop can revoke a class object only by its cookie.
    m_classes = {RegisterClassObject<CAccessControl>(),
                 RegisterClassObject<CMemoryAccess>(),
                 RegisterClassObject<CHardwareControl>(),
                 RegisterClassObject<CUserDatabase>(),
                 RegisterClassObject<CUser>(),
                 RegisterClassObject<CUserGroup>(),
                 RegisterClassObject<CEventDatabase>(),
                 RegisterClassObject<CEvent>(),
                 RegisterClassObject<CTimeScheme>(),
                 RegisterClassObject<CTimeBlock>(),
                 RegisterClassObject<CHoliday>()};
    auto& bus = AddBus(3, {1, 2, 5});
    for (BYTE address : {1, 2, 5})
      bus.Update(address, [address](quarn::sim::CSimReader& r) {
        r.versions.application = 170;
        r.name = address == 1 ? "Entrance" : address == 2 ? "Office" : "Warehouse";
      });
    Connect({3});
    for (SHORT address : {1, 2, 5}) {
      VARIANT_BOOL ok = VARIANT_FALSE;
      // The open-door menu lists only readers that are logged on, so each one is logged on here to
      // appear in frame-door-menu.png.
      Reader(3, address)->Logon(llUser, 0, VARIANT_FALSE, &ok);
    }
  }
  void Stop()
  {
    for (DWORD cookie : m_classes)
      CoRevokeClassObject(cookie);
    TearDown();
  }
  IApplication* Api() { return m_app; }
  CComPtr<IProximityReader> ReaderAt(SHORT address) { return Reader(3, address); }
  // The test base class leaves this pure virtual; the empty body lets main create the class as a
  // plain object.
  void TestBody() override {}

private:
  std::vector<DWORD> m_classes;
};

}  // namespace

int main(int argc, char** argv)
{
  QApplication app(argc, argv);
  // The API's events reach the windows on the GUI thread, as in the program.
  if (!quarn::shell::EnterComEventLoop(&app))
    return 1;
  // Without an argument the files go to the working directory. A named folder must already exist,
  // since saving an image creates no directories.
  const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
  quarn::test::EnglishTexts texts;
  Readers readers;
  readers.Start();
  {
    using namespace quarn::shell;
    // The inner block destroys the frame, panes and context before readers.Stop() below. Within it
    // the context, panes and printer are declared ahead of the frame, so they outlive it.
    AppContext context;
    context.oem = std::make_unique<COEMInfo>();
    context.oem->CompanyName = u"Tarvelo";
    context.oem->ProductName = u"Quarn Manager";
    context.options = std::make_unique<COptionsInfo>();
    quarn::test::FakeDialogLauncher launcher;
    context.launcher = &launcher;
    auto account = std::make_shared<CLogonAccount>();
    account->SetName(u"Administrator");
    account->SetRights(LOGON_RIGHT_USER | LOGON_RIGHT_INSTALLER | LOGON_RIGHT_ADMINISTRATOR);
    account->SetLevel(LOGON_LEVEL_INSTALLER);
    context.currentAccount = account;
    context.api = readers.Api();
    // The pages' scripts read the program's own Application object.
    context.MakeCurrent();
    quarn::shell::CApplication::RegisterClassObjects();
    // Creation by class id needs the registration just above.
    CoCreateInstance(quarnlib::CLSID_Application, nullptr, CLSCTX_ALL, IID_IDispatch,
                     reinterpret_cast<void**>(&context.hostApplication));
    CReaderInfo current(readers.ReaderAt(2), 0);
    // The context borrows a pointer to this local record, so the pointer is cleared after the
    // event loop ends and before the record goes.
    context.currentReader = &current;

    // The program's own panes, as the program plugs them.
    CPaneTable panes;
    PlugHtmlView(panes, context);
    PlugEventsPane(panes, context);
    PlugUsersPane(panes, context);
    CHtmlPanePrinter printer;
    CMainFrame frame(context, panes);
    frame.SetPrinter(&printer);
    frame.resize(1100, 720);
    frame.show();
    // What the pages put into the task pane.
    ITaskPaneSection* tasks = frame.GetTaskPane().AddPane(QStringLiteral("Reader Tasks"), {});
    tasks->AddCommand(QStringLiteral("Add a card holder to this reader"), ID_ADD_USER, {});
    tasks->AddCommand(QStringLiteral("Find card holders and events"), ID_EDIT_FIND, {});
    tasks->AddCommand(QStringLiteral("Set the reader's date and time"), ID_READER_SET_DATE, {});
    ITaskPaneSection* about = frame.GetTaskPane().AddPane(QStringLiteral("Details"), {});
    // Fixed text that has to agree with the record chosen above: address 2 on port 3, named Office
    // in Start.
    about->AddText(QStringLiteral("Office, address 2 on COM3, logged on at user level."));
    frame.UpdateReaderStatus();
    frame.GetStatusBar()->SetPaneText(spCount, QStringLiteral("3 readers"));

    // Capturing by reference works because the block's locals stay alive until app.exec() returns,
    // which is after the last step.
    QTimer::singleShot(400, &frame, [&] {
      // The reader's facts arrive from a worker.
      QEventLoop read;
      // Connected before the read is started, so the signal cannot be missed. The wait ends at the
      // signal or after 5 seconds, whichever comes first; both connections go away with the local
      // loop.
      QObject::connect(&frame, &CMainFrame::readerFactsArrived, &read, &QEventLoop::quit);
      QTimer::singleShot(5000, &read, &QEventLoop::quit);
      if (frame.FillReaderFacts())
        read.exec();
      frame.UpdateCommandStates();
      Save(&frame, folder + QStringLiteral("/frame-main.png"));
      QMenu* reader = frame.menuBar()->actions().at(3)->menu();
      // popup() returns at once, where exec() would block here and the timer that grabs the menu
      // would never be set.
      reader->popup(frame.mapToGlobal(QPoint(200, 40)));
      reader->setActiveAction(reader->actions().at(0));
      // The menu pointer is captured by value because it is a local of this lambda, which has
      // returned by the time the timer fires. The later steps do the same with their own pointers.
      QTimer::singleShot(200, &frame, [&, reader] {
        Save(reader, folder + QStringLiteral("/frame-menu-reader.png"));
        reader->hide();
        QMenu* view = frame.menuBar()->actions().at(2)->menu();
        view->popup(frame.mapToGlobal(QPoint(150, 40)));
        QTimer::singleShot(200, &frame, [&, view] {
          Save(view, folder + QStringLiteral("/frame-menu-view.png"));
          view->hide();
          QMenu* doors = frame.OpenDoorMenu();
          doors->popup(frame.mapToGlobal(QPoint(700, 60)));
          QTimer::singleShot(200, &frame, [&, doors] {
            Save(doors, folder + QStringLiteral("/frame-door-menu.png"));
            doors->hide();
            // Show saves and blanks the count pane's text, and Hide in the next step puts "3
            // readers" back.
            frame.GetStatusProgressBar().Show(true);
            frame.GetStatusProgressBar().SetPos(60);
            frame.resize(760, 560);
            QTimer::singleShot(200, &frame, [&] {
              Save(&frame, folder + QStringLiteral("/frame-narrow-progress.png"));
              frame.GetStatusProgressBar().Hide();
              frame.resize(1100, 720);
              // The program's pages and panes in the reader view's views.
              CReaderViewAdvanced* view = frame.GetReaderView();
              view->SetViewMode(1);
              // 4098 is the kind of a single reader's location and, in the next call, the view
              // number of its information page.
              view->SelectLocation(4098);
              view->SelectView(4098, -1);
              // The wait is a fixed time, not a signal that the page is complete; the grab takes
              // whatever is drawn by then.
              QTimer::singleShot(1500, &frame, [&, view] {
                Save(&frame, folder + QStringLiteral("/frame-reader-page.png"));
                view->SelectView(4114, -1);
                QTimer::singleShot(2500, &frame, [&, view] {
                  Save(&frame, folder + QStringLiteral("/frame-users.png"));
                  view->SetViewMode(2);
                  view->SelectView(4148, -1);
                  QTimer::singleShot(2500, &frame, [&] {
                    Save(&frame, folder + QStringLiteral("/frame-folderbar-events.png"));
                    // Ends app.exec() below; without it the program would keep running after the
                    // last picture.
                    app.quit();
                  });
                });
              });
            });
          });
        });
      });
    });
    app.exec();
    context.currentReader = nullptr;
    // Released while its class object is still registered and the COM event loop still runs.
    context.hostApplication.Release();
    quarn::shell::CApplication::RevokeClassObjects();
  }
  readers.Stop();
  quarn::shell::LeaveComEventLoop();
  return 0;
}
