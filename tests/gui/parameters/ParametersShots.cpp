// Grabs the parameters pane of a simulated reader, the change-access-code dialog and the
// boxes of a failed Apply to PNG files for a person to look at (not a test):
//   QT_QPA_PLATFORM=xcb QUARN_SHOTS_DIR=<folder> xvfb-run -a -s "-screen 0 1280x900x24" gui_parameters_shots
#include "BusyLine.h"
#include "ParametersFixture.h"

#include "gui/panes/ChangeAccessCodeDlg.h"
#include "gui/shell/services/QtMessageBox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QStatusBar>
#include <QTimer>

#include <cstdio>
#include <deque>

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

// The program's message box; each box shown is grabbed once it is up and answered with the
// next scripted button.
class ShotMessageBox : public quarn::shell::IMessageBoxService {
public:
  struct Shot {
    const char* name;
    QMessageBox::StandardButton answer;
  };
  std::deque<Shot> shots;

  quarn::shell::MessageAnswer Show(QWidget* owner, UINT textId, const QString& text, quarn::shell::MessageIcon icon,
                                   quarn::shell::MessageButtons buttons, const QString& caption) override
  {
    if (shots.empty()) {
      ADD_FAILURE() << "unscripted message box " << textId;
      return quarn::shell::MessageAnswer::Cancel;
    }
    const Shot shot = shots.front();
    shots.pop_front();
    auto* poll = new QTimer;
    poll->setInterval(50);
    QObject::connect(poll, &QTimer::timeout, [poll, shot] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box)
        return;
      poll->stop();
      poll->deleteLater();
      Save(*box, shot.name);
      box->button(shot.answer)->click();
    });
    poll->start();
    return m_box.Show(owner, textId, text, icon, buttons, caption);
  }

private:
  quarn::shell::CQtMessageBox m_box{QStringLiteral("Quarn")};
};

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

// The boxes of a failed Apply: a write refused as not authorised asked about with its cause
// and Yes, No and Cancel; a value the reader no longer takes asked about; what was not written
// told once the operator had moved on to another view while the writes waited on the line.
TEST_F(ParametersShots, RetryBoxesAndTheToldFailureOfApply)
{
  QMainWindow window;
  ShowPane(window);
  if (HasFatalFailure())
    return;
  ShotMessageBox boxes;
  context.messageBox = &boxes;
  // The reader at user level: the installer's lock-out time (12) is refused.
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(S_OK, Reader(kParametersPort, kAddress)->Logon(llUser, kUserPin, VARIANT_TRUE, &ok));
  Edit(12, 2);
  boxes.shots = {{"parameters-9709-not-authorised.png", QMessageBox::No}};
  pane->Apply();
  ASSERT_TRUE(Applied());
  ASSERT_EQ(S_OK, Reader(kParametersPort, kAddress)->Logon(llInstaller, kInstallerPin, VARIANT_TRUE, &ok));
  pane->DoCommand(quarn::shell::pcRefresh, {}, 0);
  ASSERT_TRUE(WaitForRead());

  // The reader's range got narrower since it was read: it refuses 50.
  Sim([](quarn::sim::CSimReader& r) { r.parameters.table[14].maximum = 30; });
  Edit(14, 50);
  Edit(13, 7);
  boxes.shots = {{"parameters-9709.png", QMessageBox::No}};
  pane->Apply();
  ASSERT_TRUE(Applied());
  window.statusBar()->showMessage(frame.status[quarn::shell::spMain]);
  Save(window, "parameters-after-apply.png");

  auto line = std::make_unique<BusyLine>();
  ASSERT_TRUE(line->Hold(*bus, kAddress, Reader(kParametersPort, kAddress)));
  pane->Apply();
  pane->Deactivate(0);  // another view while the writes wait
  boxes.shots = {{"parameters-not-written.png", QMessageBox::Ok}};
  line->Release();
  EXPECT_TRUE(Applied());
  EXPECT_TRUE(boxes.shots.empty());
  line.reset();
  context.messageBox = &messages;
}

}  // namespace
