// The time-schemes pane and the user database dialog on simulated readers, grabbed to PNG
// for a person's check: gui_schemes_shots <folder> under xvfb-run. Not a test.
#include "SchemesFixture.h"

#include "gui/panes/CreateUserDatabaseDlg.h"
#include "gui/panes/PageTimeSchemes.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// Brings up the time-schemes pane, the move dialog and the user database dialog over simulated
// readers and saves each state as a PNG file. main sets this folder from the first argument before
// the test runs, and Shoot puts it in front of each file name. The pane's pictures wait until it
// has decided on its note, since that answer comes from the readers later.
QString g_folder = QStringLiteral(".");

class SchemesShots : public quarn::test::SchemesTest {
protected:
  // Gives the window time to lay out and paint before the grab. If saving fails, for instance
  // because the folder does not exist, only this call ends and the later pictures are still tried.
  void Shoot(QWidget& window, const QString& name)
  {
    window.show();
    Pump(300);
    const QString path = g_folder + QLatin1Char('/') + name;
    ASSERT_TRUE(window.grab().save(path));
    std::printf("%s\n", path.toUtf8().constData());
  }
};

TEST_F(SchemesShots, PaneAndDialog)
{
  ConnectAndLogOn();
  Sim(2, [](quarn::sim::CSimReader& r) { r.parameters.SetValue(17, 1); });  // the note shows
  QMainWindow window;
  window.resize(980, 640);
  window.setWindowTitle(QStringLiteral("Time schemes"));
  auto* central = new QWidget(&window);
  window.setCentralWidget(central);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  quarn::panes::CPageTimeSchemes pane(context);
  pane.Create(central, 0);
  // Only after Create, which makes the window that the layout takes in.
  layout->addWidget(pane.Window());
  pane.ShowTimeScheme(0);
  ASSERT_TRUE(pane.Activate());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !pane.IsDecidingNote(); }, 20000));  // the note asked of the readers
  Shoot(window, QStringLiteral("timeschemes-pane.png"));
  window.resize(760, 520);
  Shoot(window, QStringLiteral("timeschemes-pane-small.png"));
  // The id -1 stands for a new scheme, so this picture shows the pane without a stored one.
  pane.ShowTimeScheme(-1);
  pane.Activate();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !pane.IsDecidingNote(); }, 20000));
  Shoot(window, QStringLiteral("timeschemes-pane-new.png"));

  quarn::panes::CMovetoSchemeDlg move(1);
  Shoot(move, QStringLiteral("timeschemes-move.png"));

  context.options->ShowFacilityCodes = true;
  quarn::panes::CCreateUserDatabaseDlg dialog(context);
  const struct {
    int type;
    const char* facility;
    const char* number;
    const char* name;
    int level;
  } users[] = {
      {1, "12", "345", "Anna Berg", 0}, {0, "", "123456", "Bruno Keller", 1}, {8, "", "4711", "Carla Diaz", 5}};
  auto* types = dialog.findChild<QComboBox*>(QStringLiteral("cardType"));
  auto* levels = dialog.findChild<QComboBox*>(QStringLiteral("level"));
  for (const auto& u : users) {
    // The table holds the entries' data values, not their positions, so each is looked up first.
    types->setCurrentIndex(types->findData(u.type));
    levels->setCurrentIndex(levels->findData(u.level));
    dialog.findChild<QLineEdit*>(QStringLiteral("facilityCode"))->setText(QString::fromLatin1(u.facility));
    dialog.findChild<QLineEdit*>(QStringLiteral("cardNumber"))->setText(QString::fromLatin1(u.number));
    dialog.findChild<QLineEdit*>(QStringLiteral("userName"))->setText(QString::fromLatin1(u.name));
    dialog.findChild<QPushButton*>(QStringLiteral("addButton"))->click();
  }
  // Filled in but not added, so the picture shows an entry in progress beside the finished ones.
  dialog.findChild<QLineEdit*>(QStringLiteral("cardNumber"))->setText(QStringLiteral("345"));
  Shoot(dialog, QStringLiteral("userdatabase.png"));
  pane.Deactivate(1);
}

}  // namespace

int main(int argc, char** argv)
{
  QApplication app(argc, argv);
  if (argc > 1)
    g_folder = QString::fromLocal8Bit(argv[1]);
  // gtest is told of the program name only, so it does not try to read the folder as one of its
  // own arguments.
  int gtestArgc = 1;
  ::testing::InitGoogleTest(&gtestArgc, argv);
  return RUN_ALL_TESTS();
}
