// The account list, the About box and the options as their commands open them in the
// assembled program, and a reader's empty events pane,
// grabbed to PNG for a person's check (not a test):
//   QUARN_SHOTS_DIR=<folder> QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x900x24" gui_app_shots
#include "AssembledProgram.h"

#include "gui/shell/base/MachineSettingsScripts.h"
#include "gui/shell/frame/CommandTable.h"
#include "gui/shell/frame/TaskPane.h"

#include "ParamInfo.h"

#include <cstdio>

#include <gtest/gtest.h>

namespace quarn::test {
namespace {

class AppShots : public AssembledProgramTest {};

TEST_F(AppShots, AccountListAndAbout)
{
  const QString folder = qEnvironmentVariable("QUARN_SHOTS_DIR");
  if (folder.isEmpty())
    GTEST_SKIP() << "QUARN_SHOTS_DIR names the folder of the pictures";
  AllowGuiThreadStalls();  // the grabs wait inside the closer's timer on purpose
  QString name;
  closer->inspect = [&](QWidget* window) {
    QTest::qWait(300);  // painted as shown
    EXPECT_TRUE(window->grab().save(folder + QStringLiteral("/") + name)) << name.toStdString();
  };
  frame->grab().save(folder + QStringLiteral("/main-welcome.png"));
  for (const auto& [id, file] : {std::pair{quarn::shell::ID_ACCOUNTS, "account-list.png"},
                                 std::pair{quarn::shell::ID_HELP_ABOUT, "about.png"}}) {
    name = QString::fromLatin1(file);
    const size_t seen = closer->seen.size();
    mainFrame->Action(id)->trigger();
    ASSERT_EQ(closer->seen.size(), seen + 1);
    std::printf("%s: caption \"%s\"\n", file, qPrintable(closer->seen.back().title));
  }

  // The options as the network page's task opens them: the communication page.
  auto* combo = View().findChild<QComboBox*>();
  const auto entries = View().Locations();
  for (size_t i = 0; i < entries.size(); ++i)
    if (entries[i].kind == 8193) {
      combo->setCurrentIndex(static_cast<int>(i));
      break;
    }
  QCoreApplication::processEvents();
  ASSERT_TRUE(View().SelectView(8259, -1));
  frame->grab().save(folder + QStringLiteral("/main-network.png"));
  name = QStringLiteral("options-communication.png");
  auto* tasks = mainFrame->GetTaskPaneWidget();
  QTest::mouseClick(tasks, Qt::LeftButton, {}, tasks->TaskRect(0, 0).center());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !closer->seen.empty() && closer->seen.back().window.contains("Options"); }));
  std::printf("options: caption \"%s\" page %d\n", qPrintable(closer->seen.back().title), closer->seen.back().page);

  // A reader's events pane with no events: its export task drawn grey.
  ASSERT_TRUE(ShowReaderPage());
  ASSERT_TRUE(View().SelectView(4148, -1));
  QTest::qWait(500);
  mainFrame->UpdateCommandStates();
  QTest::qWait(100);
  frame->grab().save(folder + QStringLiteral("/main-events-empty.png"));
}

// The parameters pane of a reader logged on at user level, as a user-level account sees it:
// what only an installer may change greyed, and the task pane saying why.
TEST_F(AppShots, ParametersAtUserLevel)
{
  const QString folder = qEnvironmentVariable("QUARN_SHOTS_DIR");
  if (folder.isEmpty())
    GTEST_SKIP() << "QUARN_SHOTS_DIR names the folder of the pictures";
  AllowGuiThreadStalls();  // the grab waits for the pane on purpose
  // The API's texts and the parameter categories as the program registers them.
  LoadApiTexts();
  ASSERT_EQ(S_OK, quarn::shell::UpdateMachineSettingsRegistration(true));
  FreeParamInfoTable();
  LoadParamInfoTable();
  program->Context().currentAccount->SetLevel(LOGON_LEVEL_USER);
  for (BYTE address : {1, 2, 3}) {
    const LONG code = FromSim<LONG>(address, [](quarn::sim::CSimReader& r) { return r.userPin; });
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(S_OK, Reader(kPort, address)->Logon(llUser, code, VARIANT_FALSE, &ok));
  }
  OpenFrame();
  frame->resize(1100, 760);
  ASSERT_TRUE(ShowReaderPage());
  ASSERT_TRUE(View().SelectView(4161, -1));
  QTest::qWait(2000);  // read and listed
  mainFrame->UpdateCommandStates();
  QTest::qWait(200);
  frame->grab().save(folder + QStringLiteral("/main-parameters-user.png"));
  FreeParamInfoTable();
}

}  // namespace
}  // namespace quarn::test
