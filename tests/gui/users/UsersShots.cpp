// The users pane of all readers, grouped, on simulated readers, grabbed to PNG for a
// person's check: gui_users_shots <folder> under xvfb-run. Not a test.
#include "UsersFixture.h"

#include "gui/panes/FindDlg.h"
#include "gui/panes/UsersPanePlug.h"
#include "gui/shell/base/TimeSchemeInfo.h"
#include "gui/shell/services/DialogTable.h"
#include "platform/registry/Registry.h"

#include <QApplication>
#include <QHeaderView>
#include <QMainWindow>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

QString g_folder = QStringLiteral(".");

class UsersShots : public quarn::test::UsersPaneTest {
protected:
  void Shoot(QWidget& window, const QString& name)
  {
    window.show();
    Pump(300);
    const QString path = g_folder + QLatin1Char('/') + name;
    ASSERT_TRUE(window.grab().save(path));
    std::printf("%s\n", path.toUtf8().constData());
  }
};

TEST_F(UsersShots, GroupedUsersOfAllReaders)
{
  CRegistry key;
  ASSERT_EQ(ERROR_SUCCESS, key.Open(HKEY_LOCAL_MACHINE, u"Software\\Tarvelo\\Quarn\\Configuration", CRegistry::OpenCreate));
  key.SetDWORD(u"UseTimeSchemes", 1);
  const char* names[] = {"Anna Berg",   "Bruno Keller", "Carla Diaz",  "Dora Lind",   "Emil Novak",
                         "Frida Olsen", "Greta Holm",   "Hugo Brandt", "Ida Sommer",  "Jonas Weber",
                         "Karl Meyer",  "Lena Vogel",   "Mia Koch",    "Nils Berger", "Otto Krause"};
  for (int i = 0; i < 15; ++i) {
    auto user = SimUser(100 + static_cast<std::uint64_t>(i) * 37, names[i], i == 3 ? 7 : i % 3, static_cast<BYTE>(i % 2));
    if (i == 5)
      user.pinTries = 0;
    if (i == 8)
      user.end = 24 * 3600;  // expired long ago
    AddSimUser(static_cast<BYTE>(1 + i % 3), user);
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
  quarn::panes::CPageUsers pane(context, true);
  pane.Create(central, 0);
  layout->addWidget(pane.Window());
  ASSERT_TRUE(pane.Activate());
  ASSERT_TRUE(WaitForRead(pane));
  window.statusBar()->showMessage(frame.status[quarn::shell::spCount]);
  pane.OnColumnClick(quarn::panes::colName);
  Shoot(window, QStringLiteral("users-all-by-name.png"));
  pane.OnColumnClick(quarn::panes::colReaders);
  Shoot(window, QStringLiteral("users-all-by-readers.png"));
  pane.Deactivate(1);
}

// A reader that does not answer: the one-reader pane names it in place of an empty list.
TEST_F(UsersShots, AReadThatFailed)
{
  AddSimUser(2, SimUser(4711, "Anna Berg"));
  ConnectAndLogOn();
  MakeCurrent(2);
  quarn::sim::SimFault silence;
  silence.kind = quarn::sim::SimFault::Silence;
  silence.count = -1;
  bus->InjectFault(2, silence);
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
  bus->ClearFaults();
  window.statusBar()->showMessage(frame.status[quarn::shell::spCount]);
  Shoot(window, QStringLiteral("users-read-failed.png"));
  pane.Deactivate(1);
}

// The Find sheet as Find > Events and Find > Users open it, and once the operator typed a
// name straight away.
TEST_F(UsersShots, FindSheet)
{
  quarn::shell::CDialogTable table;
  PlugFindDialogs(table, context);
  for (int page : {0, 1}) {
    const QString name = page == 0 ? QStringLiteral("find-events") : QStringLiteral("find-users");
    bool driven = false;
    QTimer watch;
    watch.setInterval(50);
    QObject::connect(&watch, &QTimer::timeout, [&] {
      auto* sheet = qobject_cast<quarn::panes::CFindDlg*>(QApplication::activeModalWidget());
      if (!sheet || driven || QApplication::activeWindow() != sheet)
        return;
      driven = true;
      Pump(300);
      QWidget* focus = QApplication::focusWidget();
      std::printf("%s focus: %s %s\n", name.toUtf8().constData(), focus ? focus->metaObject()->className() : "none",
                  focus ? focus->objectName().toUtf8().constData() : "");
      ASSERT_TRUE(sheet->grab().save(g_folder + QLatin1Char('/') + name + QStringLiteral("-opened.png")));
      QTest::keyClicks(focus ? focus : sheet, QStringLiteral("Anna"));
      Pump(100);
      ASSERT_TRUE(sheet->grab().save(g_folder + QLatin1Char('/') + name + QStringLiteral("-typed.png")));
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
  if (argc > 1)
    g_folder = QString::fromLocal8Bit(argv[1]);
  int gtestArgc = 1;
  ::testing::InitGoogleTest(&gtestArgc, argv);
  return RUN_ALL_TESTS();
}
