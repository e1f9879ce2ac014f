// Grabs the parameters pane of a simulated reader and the change-access-code dialog to
// PNG files for a person to look at (not a test):
//   QT_QPA_PLATFORM=xcb QUARN_SHOTS_DIR=<folder> xvfb-run -a -s "-screen 0 1280x900x24" gui_parameters_shots
#include "BusyLine.h"
#include "ParametersFixture.h"

#include "gui/panes/ChangeAccessCodeDlg.h"

#include <QLineEdit>
#include <QMainWindow>
#include <QStatusBar>

#include <cstdio>

namespace {

using namespace quarn::test;

QString ShotPath(const char* name)
{
  const QString folder = qEnvironmentVariableIsEmpty("QUARN_SHOTS_DIR") ? QStringLiteral(".")
                                                                        : qEnvironmentVariable("QUARN_SHOTS_DIR");
  return folder + QLatin1Char('/') + QString::fromLatin1(name);
}

void Save(QWidget& window, const char* name)
{
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < 300)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  const QString path = ShotPath(name);
  EXPECT_TRUE(window.grab().save(path));
  std::printf("%s\n", path.toUtf8().constData());
}

class ParametersShots : public ParametersPaneTest {
protected:
  // The pane of the logged-on reader in a main window, shown and read.
  void ShowPane(QMainWindow& window)
  {
    ConnectAndLogOn();
    window.resize(760, 640);
    window.setWindowTitle(QStringLiteral("Parameters"));
    pane = std::make_unique<CPageParameters>(context);
    pane->Create(&window, 0);
    window.setCentralWidget(pane->Dialog());
    window.show();
    ASSERT_TRUE(pane->Activate());
    ASSERT_TRUE(WaitForRead());
  }
};

TEST_F(ParametersShots, PaneWithCategoriesAndAccessCodeDialog)
{
  Sim([](quarn::sim::CSimReader& r) {
    r.parameters.SetValue(17, 5);
    r.parameters.table[12].attributes |= quarn::sim::SimParameter::kResetRequired;
  });
  QMainWindow window;
  ShowPane(window);
  if (HasFatalFailure())
    return;
  pane->List()->SetExpanded(2, false);  // one category collapsed
  window.statusBar()->showMessage(frame.status[quarn::shell::spMain]);
  Save(window, "parameters-pane.png");
  // An item selected with its editor open.
  pane->List()->setFocus();
  pane->List()->setCurrentIndex(pane->List()->Model()->index(2, 1));
  Save(window, "parameters-pane-editing.png");

  CChangeAccessCodeDlg dialog(context, kUserPin, false, &window);
  dialog.show();
  dialog.findChild<QLineEdit*>(QStringLiteral("oldCode"))->setText(QStringLiteral("1111"));
  dialog.findChild<QLineEdit*>(QStringLiteral("newCode"))->setText(QStringLiteral("5555"));
  Save(dialog, "change-access-code.png");
  pane->Deactivate(1);
}

// The pane while its defaults wait for a busy line: the list and Apply off.
TEST_F(ParametersShots, PaneWhileDefaultsWaitForTheLine)
{
  QMainWindow window;
  ShowPane(window);
  if (HasFatalFailure())
    return;
  auto line = std::make_unique<BusyLine>();
  ASSERT_TRUE(line->Hold(*bus, kAddress, Reader(kParametersPort, kAddress)));
  messages.answers = {quarn::shell::MessageAnswer::Yes};
  pane->DoCommand(quarn::shell::pcMenuCommand, CPageParameters::kMenuSetDefaults, 0);
  EXPECT_TRUE(pane->IsApplying());
  Save(window, "parameters-pane-busy.png");
  line->Release();
  EXPECT_TRUE(PumpUntil([this] { return !pane->IsApplying(); }));
  line.reset();
  pane->Deactivate(1);
}

}  // namespace
