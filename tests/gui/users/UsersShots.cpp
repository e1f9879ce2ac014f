// The users pane of all readers, grouped, on simulated readers, grabbed to PNG for a
// person's check: gui_users_shots <folder> under xvfb-run. Not a test.
#include "PrintedPages.h"
#include "UsersFixture.h"

#include "gui/panes/FindDlg.h"
#include "gui/panes/PageEvents.h"
#include "gui/wizards/ClearDatabaseDlg.h"
#include "gui/wizards/ReaderLogonDlg.h"
#include "gui/panes/UsersPanePlug.h"
#include "gui/shell/base/TimeSchemeInfo.h"
#include "gui/shell/html/PagePrintJobs.h"
#include "gui/shell/html/PagePrinter.h"
#include "gui/shell/html/PrintPreview.h"
#include "gui/shell/services/DialogTable.h"
#include "platform/registry/Registry.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QHeaderView>
#include <QMainWindow>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

namespace {

// Holds the current directory until main puts the command line's folder here, before any test
// runs. Nothing in this code creates the folder, and a save into a missing one fails.
QString g_folder = QStringLiteral(".");

class UsersShots : public quarn::test::UsersPaneTest {
protected:
  // The assertion here leaves only Shoot, not the test that called it: a failed save is recorded
  // as a failure, its path is not printed, and the test goes on to its next picture.
  void Shoot(QWidget& window, const QString& name)
  {
    window.show();
    // Lets the event loop run so that the window is laid out and painted before it is grabbed.
    Pump(300);
    const QString path = g_folder + QLatin1Char('/') + name;
    ASSERT_TRUE(window.grab().save(path));
    std::printf("%s\n", path.toUtf8().constData());
  }
};

TEST_F(UsersShots, GroupedUsersOfAllReaders)
{
  CRegistry key;
  ASSERT_EQ(ERROR_SUCCESS,
            key.Open(HKEY_LOCAL_MACHINE, u"Software\\Tarvelo\\Quarn\\Configuration", CRegistry::OpenCreate));
  // Written before the logon and before the pane is built, so whichever of them reads the setting
  // finds it.
  key.SetDWORD(u"UseTimeSchemes", 1);
  const char* names[] = {"Anna Berg",   "Bruno Keller", "Carla Diaz",  "Dora Lind",   "Emil Novak",
                         "Frida Olsen", "Greta Holm",   "Hugo Brandt", "Ida Sommer",  "Jonas Weber",
                         "Karl Meyer",  "Lena Vogel",   "Mia Koch",    "Nils Berger", "Otto Krause"};
  // The card IDs run from 100 to 618 in steps of 37, so no two users share one. User 3 gets 7 as
  // its third argument where the pattern would give 0; the others get 0, 1 or 2.
  for (int i = 0; i < 15; ++i) {
    auto user = SimUser(100 + static_cast<std::uint64_t>(i) * 37, names[i], i == 3 ? 7 : i % 3,
                        static_cast<BYTE>(i % 2));
    if (i == 5)
      user.pinTries = 0;
    if (i == 8)
      user.end = 24 * 3600;  // expired long ago
    // Deals the users out over readers 1 to 3 in turn: i = 0, 1, 2 go to readers 1, 2, 3, and i =
    // 3 starts again at reader 1.
    AddSimUser(static_cast<BYTE>(1 + i % 3), user);
    // Every fourth user (0, 4, 8 and 12) is also put on the next reader, wrapping round: user 8 is
    // on reader 3 and again on reader 1. These give the grouped list users with more than one
    // reader, 19 entries for 15 users in all.
    if (i % 4 == 0)
      AddSimUser(static_cast<BYTE>(1 + (i + 1) % 3), user);
  }
  ConnectAndLogOn();
  context.options->ShowFacilityCodes = false;

  QMainWindow window;
  window.resize(1100, 560);
  window.setWindowTitle(QStringLiteral("Users"));
  auto* central = new QWidget(&window);
  window.setCentralWidget(central);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  // True makes this the pane of all readers; the tests of one reader's pane pass false. The pane
  // is declared after the window and so is destroyed first, while the widget it was created in
  // still exists.
  quarn::panes::CPageUsers pane(context, true);
  pane.Create(central, 0);
  layout->addWidget(pane.Window());
  ASSERT_TRUE(pane.Activate());
  // The read goes on after Activate returns, so the list has to be waited for before it is sorted
  // and grabbed.
  ASSERT_TRUE(WaitForRead(pane));
  // The pane reports its count to the test's frame, not to this window, so the text is copied over
  // to appear in the picture.
  window.statusBar()->showMessage(frame.status[quarn::shell::spCount]);
  pane.OnColumnClick(quarn::panes::colName);
  Shoot(window, QStringLiteral("users-all-by-name.png"));
  // Sorts the list that is already read by another column, so no second wait is needed.
  pane.OnColumnClick(quarn::panes::colReaders);
  Shoot(window, QStringLiteral("users-all-by-readers.png"));
  pane.Deactivate(1);
}

// The print preview of a reader's users: its first page and the top of the second, each
// under the pane's header and the list's headings, no row cut between them.
TEST_F(UsersShots, PrintPreviewOfAReadersUsers)
{
  LoadApiTexts();
  // The 120 users are meant to run past the first page. Every fifth, 24 in all, has a name long
  // enough to wrap, so rows of different heights come up to the page break.
  for (int i = 0; i < 120; ++i) {
    const std::string name = "Holder " + std::to_string(1000 + i) +
                             (i % 5 == 0 ? " whose name goes on and on, over two or three lines of the list that "
                                           "prints it, as some names do"
                                         : "");
    AddSimUser(1, SimUser(5000 + static_cast<std::uint64_t>(i), name, static_cast<BYTE>(i % 3)));
  }
  ConnectAndLogOn();
  MakeCurrent(1);
  QTemporaryDir output;
  // The folder is declared before the device that is given its path, so it is removed only after
  // the device is gone.
  quarn::test::PdfPrintDevice device(output.path());
  // A frame that hands the pane a real printer. GetPrinter dereferences the pointer without a
  // check, so the printer has to be set before the pane can ask for it, which is why it is made
  // before the context is pointed at this frame.
  struct PreviewFrame : quarn::test::UsersFrame {
    quarn::shell::IPanePrinter& GetPrinter() override { return *printer; }
    std::unique_ptr<quarn::shell::CHtmlPanePrinter> printer;
  } previewFrame;
  previewFrame.printer = std::make_unique<quarn::shell::CHtmlPanePrinter>(&device, &context);
  context.frame = &previewFrame;
  QWidget host;
  host.resize(900, 500);
  quarn::panes::CPageUsers pane(context, false);
  pane.Create(&host, 0);
  host.show();
  ASSERT_TRUE(pane.Activate());
  ASSERT_TRUE(WaitForRead(pane));
  ASSERT_TRUE(pane.DoCommand(quarn::shell::pcPrintPreview, {}, 0));
  quarn::shell::CPrintPreviewDlg* preview = previewFrame.printer->Jobs().Preview();
  ASSERT_NE(preview, nullptr);
  // The preview fills itself in the background; grabbed earlier, it would show missing pages. The
  // wait gives up after 60 seconds.
  ASSERT_TRUE(QTest::qWaitFor([preview] { return !preview->IsRecording(); }, 60000));
  preview->resize(760, 1180);
  Shoot(*preview, QStringLiteral("users-print-preview.png"));
  pane.Deactivate(1);
  // The preview frame ends with this test body, but the context belongs to the fixture and lives
  // on, so it gets its own frame back.
  context.frame = &frame;
}

// A reader that does not answer: the one-reader pane names it in place of an empty list.
TEST_F(UsersShots, AReadThatFailed)
{
  // The reader does hold a user, so a list without rows in the picture comes from the failed read
  // and not from an empty database.
  AddSimUser(2, SimUser(4711, "Anna Berg"));
  ConnectAndLogOn();
  MakeCurrent(2);
  quarn::sim::SimFault silence;
  silence.kind = quarn::sim::SimFault::Silence;
  silence.count = -1;
  // Injected only after the logon: the reader is known and logged on, and then falls silent for
  // the read.
  bus->InjectFault(2, silence);
  // The answer to text 4025 is laid ready before the pane is activated, because the question can
  // come up during the read, when this code is busy waiting.
  messages.answers = {{quarn::shell::MessageAnswer::No, 4025}};
  QMainWindow window;
  window.resize(900, 420);
  window.setWindowTitle(QStringLiteral("Users of Door B"));
  auto* central = new QWidget(&window);
  window.setCentralWidget(central);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  quarn::panes::CPageUsers pane(context, false);
  pane.Create(central, 0);
  layout->addWidget(pane.Window());
  ASSERT_TRUE(pane.Activate());
  pane.ReadUsers(true);
  ASSERT_TRUE(WaitForRead(pane));
  // The fault is lifted only once the read has ended, so the whole read met the silent reader.
  bus->ClearFaults();
  window.statusBar()->showMessage(frame.status[quarn::shell::spCount]);
  Shoot(window, QStringLiteral("users-read-failed.png"));
  pane.Deactivate(1);
}

// A message box service that shows each box as the program would, grabs it and answers No.
class ShotBoxes : public quarn::shell::IMessageBoxService {
public:
  // The prefix keeps the pictures of different steps apart: with prefix "logon-all", a box of text
  // 4025 is saved as logon-all-box-4025.png. A box of the same text shown again under the same
  // prefix overwrites the earlier picture.
  explicit ShotBoxes(QString prefix) : m_prefix(std::move(prefix)) {}
  quarn::shell::MessageAnswer Show(QWidget*, UINT textId, const QString& text, quarn::shell::MessageIcon,
                                   quarn::shell::MessageButtons buttons, const QString&) override
  {
    // The box is opened with show and not exec, so nobody has to press a button: it is painted
    // during the wait, grabbed and closed. The caller's icon is ignored, and any button set other
    // than Yes/No is drawn with a lone OK.
    QMessageBox box(
        QMessageBox::Warning, QStringLiteral("Quarn"), text,
        buttons == quarn::shell::MessageButtons::YesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok);
    box.show();
    QTest::qWait(300);
    const QString path = g_folder + QLatin1Char('/') + m_prefix + QStringLiteral("-box-") + QString::number(textId) +
                         QStringLiteral(".png");
    // An EXPECT, because the ASSERT macros return without a value and cannot stand in a function
    // that returns an answer.
    EXPECT_TRUE(box.grab().save(path));
    std::printf("%s\n", path.toUtf8().constData());
    box.close();
    return buttons == quarn::shell::MessageButtons::YesNo ? quarn::shell::MessageAnswer::No
                                                          : quarn::shell::MessageAnswer::Ok;
  }

private:
  QString m_prefix;
};

// Door B answers but is not logged on (no code stored), Door C does not answer: the panes of
// all readers name each under its cause, in their question and on their list; the logon with
// one code for all readers and the clear of all readers do too.
TEST_F(UsersShots, ReadersNotLoggedOnOrSilent)
{
  ConnectAndLogOn();
  // ConnectAndLogOn has logged this reader on, so the session is ended first; the simulated reader
  // is then set to demand a logon.
  ASSERT_EQ(S_OK, Reader(quarn::test::kUsersPort, 2)->Logoff());
  Sim(2, [](quarn::sim::CSimReader& r) { r.SetNeedsLogon(25, true); });
  quarn::sim::SimFault silence;
  silence.kind = quarn::sim::SimFault::Silence;
  silence.count = -1;
  bus->InjectFault(3, silence);
  launcher.handler = [](const quarn::shell::DialogRequest&) { return 2; };  // the logon cancelled
  context.options->CollectEventsOption = 5;
  // One pass for the users pane and one for the events pane. The box service is declared first in
  // the pass, so it outlives the pane that reaches it through the context.
  for (bool users : {true, false}) {
    ShotBoxes boxes(users ? QStringLiteral("users-all") : QStringLiteral("events-all"));
    context.messageBox = &boxes;
    QMainWindow window;
    window.resize(900, 420);
    window.setWindowTitle(users ? QStringLiteral("Users") : QStringLiteral("Events"));
    auto* central = new QWidget(&window);
    window.setCentralWidget(central);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    // Only the pointer of this pass's pane is filled. Both are declared after the window, so the
    // pane goes before the widgets around it.
    std::unique_ptr<quarn::panes::CPageUsers> usersPane;
    std::unique_ptr<CPageEvents> eventsPane;
    if (users) {
      usersPane = std::make_unique<quarn::panes::CPageUsers>(context, true);
      usersPane->Create(central, 0);
      layout->addWidget(usersPane->Window());
      window.show();
      ASSERT_TRUE(usersPane->Activate());
      ASSERT_TRUE(WaitForRead(*usersPane));
    } else {
      eventsPane = std::make_unique<CPageEvents>(context, true, CPageEvents::kAllEvents);
      eventsPane->Create(central, 0);
      layout->addWidget(eventsPane->View());
      window.show();
      eventsPane->Activate();
      // The end of the events read is taken from ReadPending, as WaitForRead is used for the users
      // pane.
      ASSERT_TRUE(PumpUntil([&] { return !eventsPane->ReadPending(); }));
    }
    window.statusBar()->showMessage(frame.status[quarn::shell::spCount]);
    Shoot(window, users ? QStringLiteral("users-all-not-read.png") : QStringLiteral("events-all-not-read.png"));
    if (usersPane)
      usersPane->Deactivate(1);
    if (eventsPane)
      eventsPane->Deactivate(1);
  }

  // The logon of Door A with its code for all readers: Door B takes it, Door C is silent.
  {
    ShotBoxes boxes(QStringLiteral("logon-all"));
    context.messageBox = &boxes;
    CReaderInfo record(Reader(quarn::test::kUsersPort, 1), 0);
    // Door A is still logged on from the start of the test; without this the dialog would not
    // begin from a logged-off reader.
    Reader(quarn::test::kUsersPort, 1)->Logoff();
    CReaderLogonDlg dialog(context, record);
    // Shown without a modal loop, so the lines below can fill it in and press OK themselves.
    dialog.show();
    dialog.findChild<QCheckBox*>(QStringLiteral("sameCodeForAll"))->setChecked(true);
    QTest::keyClicks(dialog.findChild<QLineEdit*>(QStringLiteral("codeEdit")),
                     QString::number(quarn::test::kInstallerCode));
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("okButton")), Qt::LeftButton);
    // The boxes come up and are grabbed while the logon runs; the dialog closing marks its end.
    // Door C still has the silence injected above, which is what its box reports.
    ASSERT_TRUE(PumpUntil([&] { return !dialog.isVisible(); }, 30000));
  }
  // The logon of Door C itself.
  {
    ShotBoxes boxes(QStringLiteral("logon-own"));
    context.messageBox = &boxes;
    CReaderInfo record(Reader(quarn::test::kUsersPort, 3), 0);
    CReaderLogonDlg dialog(context, record);
    dialog.show();
    QTest::keyClicks(dialog.findChild<QLineEdit*>(QStringLiteral("codeEdit")),
                     QString::number(quarn::test::kInstallerCode));
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("okButton")), Qt::LeftButton);
    ASSERT_TRUE(PumpUntil([&] { return !dialog.isVisible(); }, 30000));
  }
  // Clear Event Log on all readers, Door B logged off again.
  {
    Reader(quarn::test::kUsersPort, 2)->Logoff();
    // The first flag is false for the event log; the clear of the user database in the next test
    // passes true.
    CDlgClearDatabase dialog(context, false, false, false);
    dialog.show();
    dialog.findChild<QCheckBox*>(QStringLiteral("allReaders"))->setChecked(true);
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("okButton")), Qt::LeftButton);
    // This dialog is grabbed with its results, so it must not close: the end of its run is read
    // from the Cancel button being enabled, where the logon blocks wait for the dialog to
    // disappear.
    ASSERT_TRUE(
        PumpUntil([&] { return dialog.findChild<QPushButton*>(QStringLiteral("cancelButton"))->isEnabled(); }, 30000));
    Shoot(dialog, QStringLiteral("clear-all-not-cleared.png"));
  }
}

// A user-level account clears the user database of all readers: Door A (its own session)
// keeps its keypad and installer programmers, Door B (a session an installer left) is not
// used, Door C does not answer. Then the reader logon dialog's own texts for a logon answered
// with an error and for a reader busy with another command.
TEST_F(UsersShots, ClearAtUserLevelAndLogonAnswers)
{
  ConnectAndLogOn();
  SetLevel(LOGON_LEVEL_USER);
  VARIANT_BOOL ok = VARIANT_FALSE;
  // Readers 1 and 3 get a session at user level. Reader 2 is left out on purpose and keeps the one
  // ConnectAndLogOn opened.
  for (SHORT a : {1, 3})
    ASSERT_EQ(S_OK, Reader(quarn::test::kUsersPort, a)->Logon(llUser, 1111, VARIANT_TRUE, &ok));
  Sim(1, [](quarn::sim::CSimReader& r) {
    for (BYTE level : {0, 6, 11}) {
      quarn::sim::SimUser user;
      // Gives cards 700, 706 and 711, one for each level, so what the clear leaves behind can be
      // told apart.
      user.cardID = 700 + level;
      user.level = level;
      user.name = level == 0 ? "Guest" : "Programmer";
      r.users.users.push_back(user);
    }
  });
  quarn::sim::SimFault silence;
  silence.kind = quarn::sim::SimFault::Silence;
  silence.count = -1;
  // Has to follow the logons above, since a silent Door C could not have answered its own.
  bus->InjectFault(3, silence);
  {
    CDlgClearDatabase dialog(context, true, false, false);
    dialog.show();
    dialog.findChild<QCheckBox*>(QStringLiteral("allReaders"))->setChecked(true);
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("okButton")), Qt::LeftButton);
    ASSERT_TRUE(
        PumpUntil([&] { return dialog.findChild<QPushButton*>(QStringLiteral("cancelButton"))->isEnabled(); }, 60000));
    Shoot(dialog, QStringLiteral("clear-user-level.png"));
  }
  // Removes Door C's silence, so the two blocks below meet only the fault each one injects.
  bus->ClearFaults();
  // Door A answers its logon with an error.
  {
    quarn::sim::SimFault error;
    error.kind = quarn::sim::SimFault::Result;
    error.result = 0x02;
    // Ties the fault to the logon command, so the reader's other commands are answered as usual.
    error.only = 0;
    bus->InjectFault(1, error);
    ShotBoxes boxes(QStringLiteral("logon-error"));
    context.messageBox = &boxes;
    CReaderInfo record(Reader(quarn::test::kUsersPort, 1), 0);
    CReaderLogonDlg dialog(context, record);
    dialog.show();
    QTest::keyClicks(dialog.findChild<QLineEdit*>(QStringLiteral("codeEdit")), QStringLiteral("1111"));
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("okButton")), Qt::LeftButton);
    ASSERT_TRUE(PumpUntil([&] { return !dialog.isVisible(); }, 30000));
  }
  // Door B answered a logon busy: the API holds its next commands back.
  {
    quarn::sim::SimFault busy;
    busy.kind = quarn::sim::SimFault::Result;
    busy.result = 0xFF;
    busy.only = 0;
    bus->InjectFault(2, busy);
    // This direct logon takes the busy answer before the dialog opens, so the dialog's own attempt
    // falls in the time when commands are held back.
    ASSERT_EQ(S_INPROGRESS, Reader(quarn::test::kUsersPort, 2)->Logon(llUser, 1111, VARIANT_TRUE, &ok));
    ShotBoxes boxes(QStringLiteral("logon-busy"));
    context.messageBox = &boxes;
    CReaderInfo record(Reader(quarn::test::kUsersPort, 2), 0);
    CReaderLogonDlg dialog(context, record);
    dialog.show();
    QTest::keyClicks(dialog.findChild<QLineEdit*>(QStringLiteral("codeEdit")), QStringLiteral("1111"));
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("okButton")), Qt::LeftButton);
    ASSERT_TRUE(PumpUntil([&] { return !dialog.isVisible(); }, 30000));
  }
}

// The Find sheet as Find > Events and Find > Users open it, and once the operator typed a
// name straight away.
TEST_F(UsersShots, FindSheet)
{
  quarn::shell::CDialogTable table;
  PlugFindDialogs(table, context);
  // Page 0 is the events page and page 1 the users page; the number goes into the request's first
  // flag, which chooses the page to open.
  for (int page : {0, 1}) {
    const QString name = page == 0 ? QStringLiteral("find-events") : QStringLiteral("find-users");
    bool driven = false;
    // Run blocks in the sheet's modal loop until it closes, so the sheet is driven from a timer
    // that fires inside that loop.
    QTimer watch;
    watch.setInterval(50);
    QObject::connect(&watch, &QTimer::timeout, [&] {
      auto* sheet = qobject_cast<quarn::panes::CFindDlg*>(QApplication::activeModalWidget());
      // Waits for a later tick until the sheet is the active window, since the focus widget means
      // little before that.
      if (!sheet || driven || QApplication::activeWindow() != sheet)
        return;
      // Set before Pump, which runs the event loop and lets this timer fire again; otherwise the
      // steps below would start a second time inside themselves.
      driven = true;
      Pump(300);
      QWidget* focus = QApplication::focusWidget();
      std::printf("%s focus: %s %s\n", name.toUtf8().constData(), focus ? focus->metaObject()->className() : "none",
                  focus ? focus->objectName().toUtf8().constData() : "");
      ASSERT_TRUE(sheet->grab().save(g_folder + QLatin1Char('/') + name + QStringLiteral("-opened.png")));
      // Typed into whatever has the focus, as an operator would who clicks nothing first; the
      // sheet itself takes the keys if nothing has it.
      QTest::keyClicks(focus ? focus : sheet, QStringLiteral("Anna"));
      Pump(100);
      ASSERT_TRUE(sheet->grab().save(g_folder + QLatin1Char('/') + name + QStringLiteral("-typed.png")));
      // Ends the modal loop, so that Run returns and the next page can be opened.
      sheet->reject();
    });
    watch.start();
    quarn::shell::DialogRequest request;
    request.id = quarn::shell::DialogId::Find;
    request.flags[0] = page;
    table.Run(nullptr, request);
    EXPECT_TRUE(driven);
  }
}

}  // namespace

int main(int argc, char** argv)
{
  QApplication app(argc, argv);
  // Read after QApplication has taken its own options, such as -platform, out of argc and argv, so
  // the first argument left is the folder.
  if (argc > 1)
    g_folder = QString::fromLocal8Bit(argv[1]);
  // Passes only the program name on, so GoogleTest does not see the folder. Its flags on the
  // command line are ignored too; the GTEST_ environment variables still work.
  int gtestArgc = 1;
  ::testing::InitGoogleTest(&gtestArgc, argv);
  return RUN_ALL_TESTS();
}
