// Grabs the main window on simulated readers to PNG files for a person to look at (not a
// test): a reader in its boot loader chosen after a reader whose events were shown, and the
// search results of a card holder kept by two readers.
//   QUARN_SHOTS_DIR=<folder> QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x900x24" gui_reader_switch_shots
#include "GuiReaderFixture.h"

#include "gui/panes/FindDlg.h"
#include "gui/panes/PageEvents.h"
#include "gui/panes/UsersPanePlug.h"
#include "gui/shell/automation/Application.h"
#include "gui/shell/services/DialogTable.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/frame/CommandTable.h"
#include "gui/shell/frame/MainFrame.h"
#include "gui/shell/frame/ReaderView.h"
#include "gui/shell/html/HTMLView.h"

#include "api/objects/AccessControl.h"
#include "api/objects/HardwareControl.h"
#include "api/objects/Holiday.h"
#include "api/objects/MemoryAccess.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using namespace quarn::shell;

// One fixture builds a bus with three simulated readers at addresses 1, 2 and 5, registers the COM
// classes and shows a main frame over them. Each test then drives that frame as an operator would,
// pausing in the event loop between steps so that pending work and painting can run, and saves
// what is on screen as PNG files. Little is asserted: that a picture could be saved and, in the
// search test, which message came up.
constexpr SHORT kPort = 3;
constexpr LONG kCode = 1111;

class ReaderSwitchShots : public quarn::test::GuiReaderTest {
protected:
  void SetUp() override
  {
    folder = qEnvironmentVariable("QUARN_SHOTS_DIR");
    // This check precedes the base SetUp, so a skipped run builds nothing. GoogleTest still calls
    // TearDown after a skip, which is why TearDown tests the same empty folder.
    if (folder.isEmpty())
      GTEST_SKIP() << "QUARN_SHOTS_DIR names the folder of the pictures";
    GuiReaderTest::SetUp();
    DeliverEvents();
    m_cookies = {quarn::test::RegisterClassObject<CAccessControl>(), quarn::test::RegisterClassObject<CMemoryAccess>(),
                 quarn::test::RegisterClassObject<CHardwareControl>(), quarn::test::RegisterClassObject<CHoliday>()};
    context.oem = std::make_unique<COEMInfo>();
    context.oem->ProductName = u"Quarn Manager";
    auto account = std::make_shared<CLogonAccount>();
    account->SetName(u"Administrator");
    account->SetRights(LOGON_RIGHT_USER | LOGON_RIGHT_INSTALLER | LOGON_RIGHT_ADMINISTRATOR);
    account->SetLevel(LOGON_LEVEL_INSTALLER);
    context.currentAccount = account;
    bus = &AddBus(kPort, {1, 2, 5});
    // Event times are counted from the clock of reader 1, not that of the host; 40 * 3600 puts the
    // start 144000 seconds, or forty hours, before it.
    const DWORD now = FromSim<DWORD>(1, [](quarn::sim::CSimReader& r) { return r.ClockSeconds(); });
    for (BYTE a : {1, 2, 5})
      Sim(a, [a, now](quarn::sim::CSimReader& r) {
        r.serialNumber = 5000 + a;
        r.name = a == 1 ? "Entrance" : a == 2 ? "Office" : "Warehouse";
        r.installerPin = kCode;
        // Returning here leaves reader 5 with a serial number (5005), name and PIN but without the
        // events and users given to the others.
        if (a == 5) {
          r.softwareMode = quarn::sim::kSoftwareModeBootloader;
          return;
        }
        r.events.Fill(40, now - 40 * 3600, 3600, 0);
        // Card 123456 is the same on readers 1 and 2, which gives the search a holder found twice.
        // The second card differs: 200001 for Tom Porter on reader 1, 200002 for Mia Clerk on
        // reader 2.
        for (const auto& [card, name] : {std::pair<std::uint64_t, const char*>{123456, "Jane Holder"},
                                         {200000u + a, a == 1 ? "Tom Porter" : "Mia Clerk"}}) {
          quarn::sim::SimUser user;
          user.cardID = card;
          user.name = name;
          r.users.users.push_back(user);
        }
      });
    context.api = Connect({kPort});
    for (SHORT a : {1, 2, 5}) {
      CReaderInfo record(Reader(kPort, a), 0);
      // Must be the same code as the installerPin set in the simulators above.
      record.SetPassword(2, kCode);
      record.Save();
    }
    // The pages' scripts read the program's own Application object.
    context.MakeCurrent();
    quarn::shell::CApplication::RegisterClassObjects();
    CoCreateInstance(quarnlib::CLSID_Application, nullptr, CLSCTX_ALL, IID_IDispatch,
                     reinterpret_cast<void**>(&context.hostApplication));
    // The pane and dialog tables are filled before the frame is constructed on them.
    PlugHtmlView(panes, context);
    PlugEventsPane(panes, context);
    PlugUsersPane(panes, context);
    PlugFindDialogs(dialogs, context);
    context.launcher = &dialogs;
    frame = std::make_unique<CMainFrame>(context, panes);
    frame->resize(1100, 720);
    frame->show();
    Wait(500);
  }
  void TearDown() override
  {
    if (folder.isEmpty())
      return;
    // Teardown runs against the order of SetUp: the frame goes before the context it uses, and the
    // application object is released before its class is revoked.
    frame.reset();
    context.hostApplication.Release();
    quarn::shell::CApplication::RevokeClassObjects();
    for (DWORD cookie : m_cookies)
      CoRevokeClassObject(cookie);
    GuiReaderTest::TearDown();
  }
  static void Wait(int ms) { QTest::qWait(ms); }
  void Shoot(const char* name)
  {
    // Gives the window time to repaint; otherwise the grab could show the previous state.
    Wait(300);
    const QString path = folder + QLatin1Char('/') + QString::fromLatin1(name) + QStringLiteral(".png");
    EXPECT_TRUE(frame->grab().save(path)) << path.toStdString();
  }
  // Returns the first match, or -1 if there is none. Callers use the result as a combo box row, so
  // Locations() has to be in the same order as the box.
  int LocationOf(const QString& text) const
  {
    const auto entries = frame->GetReaderView()->Locations();
    for (size_t i = 0; i < entries.size(); ++i)
      if (entries[i].text == text)
        return static_cast<int>(i);
    return -1;
  }

  QString folder;
  CDialogTable dialogs;
  CPaneTable panes;
  std::unique_ptr<CMainFrame> frame;

private:
  std::vector<DWORD> m_cookies;
};

TEST_F(ReaderSwitchShots, ReaderWithoutDatabasesAfterOneWithEvents)
{
  CReaderViewAdvanced& view = *frame->GetReaderView();
  view.SetViewMode(1);
  auto* locations = view.findChild<QComboBox*>("locations");
  locations->setCurrentIndex(LocationOf("Entrance"));
  Wait(2500);
  Shoot("readers-1-events");
  // Looked up as "Reader 5", not by the name "Warehouse" set in the simulator.
  locations->setCurrentIndex(LocationOf("Reader 5"));
  Wait(1500);
  Shoot("readers-2-bootloader");
  view.SetViewMode(2);
  Wait(800);
  Shoot("readers-3-bootloader-folders");
}

TEST_F(ReaderSwitchShots, FindResultsAcrossReaders)
{
  QTimer watch;
  watch.setInterval(20);
  bool filled = false;
  // The sheet is modal and opens at an unknown moment, so a 20 ms poll looks for it from inside
  // its own event loop. The filled flag makes sure it is completed only once.
  QObject::connect(&watch, &QTimer::timeout, [&] {
    auto* sheet = qobject_cast<quarn::panes::CFindDlg*>(QApplication::activeModalWidget());
    if (!sheet || filled)
      return;
    filled = true;
    quarn::panes::CFindUsers& page = *sheet->UsersPage();
    page.NameEdit()->setText(QStringLiteral("Jane Holder"));
    page.AllReadersBox()->setChecked(true);
    // The delay lets the typed name and ticked box be painted before the grab; only then does the
    // click on OK let the command go on.
    QTimer::singleShot(300, [this, sheet] {
      EXPECT_TRUE(sheet->grab().save(folder + QStringLiteral("/readers-4-find-sheet.png")));
      sheet->findChild<QPushButton*>("okButton")->click();
    });
  });
  watch.start();
  // Set before the dispatch, because the message comes up while the command is running.
  messages.ExpectOk({13052});  // the reader in its boot loader is not searched
  frame->Dispatch(ID_EDIT_FIND, 1, CommandSource::Menu);
  // The command reads the readers on a worker and opens the sheet afterwards: wait for its end.
  EXPECT_TRUE(QTest::qWaitFor([this] { return !messages.TextIds().empty(); }, 30000));
  watch.stop();
  // The reader in its boot loader cannot be searched: the operator is told so.
  EXPECT_EQ(messages.TextIds(), std::vector<UINT>{13052});
  Wait(1500);
  Shoot("readers-5-find-results");
}

}  // namespace
