// Grabs the reader operation dialogs and the clear-database dialog to PNG files for a person
// to look at (not a test):
//   xvfb-run -a -s "-screen 0 1280x900x24" gui_readerop_shots <folder>
// The dialogs work on a reader record without a reader; the end displays shown are those of
// a run that found no reader.
#include "gui/shell/startup/AppContext.h"
#include "gui/shell/base/LogonAccount.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/wizards/ClearDatabaseDlg.h"
#include "gui/wizards/ReaderTimeDlg.h"
#include "gui/wizards/ResetReaderDlg.h"
#include "gui/wizards/SetAddressDlg.h"
#include "gui/wizards/SwitchLevelDlg.h"
#include "platform/resources/ResourceModule.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

namespace {

bool Save(QWidget* window, const QString& path)
{
  bool ok = window->grab().save(path);
  std::printf("%s %s\n", ok ? "wrote" : "could not write", qPrintable(path));
  return ok;
}

}  // namespace

int main(int argc, char** argv)
{
  QApplication app(argc, argv);
  QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
  const std::string language = QUARN_LANG_0409_DIR;
  SetResourceInstance(LoadResourceModuleW(std::u16string(language.begin(), language.end()).c_str()));

  quarn::shell::AppContext context;
  context.options = std::make_unique<COptionsInfo>();
  auto account = std::make_shared<CLogonAccount>();
  account->SetLevel(LOGON_LEVEL_INSTALLER);
  context.currentAccount = account;
  CReaderInfo reader;
  context.currentReader = &reader;

  CResetReaderDlg reset(context, false, false);
  CResetReaderDlg bootloader(context, false, true);
  CSwitchLevelDlg level(context);
  CSetAddressDlg address(context);
  CReaderTimeDlg clock(context);
  CDlgClearDatabase clearUsers(context, true, false, false);
  CDlgClearDatabase clearEvents(context, false, false, false);

  // Each step shows a window, grabs it a moment later and hides it.
  std::vector<std::pair<QWidget*, QString>> steps = {
      {&reset, QStringLiteral("reset")},
      {&bootloader, QStringLiteral("bootloader")},
      {&level, QStringLiteral("level")},
      {&address, QStringLiteral("address")},
      {&clock, QStringLiteral("clock")},
      {&clearUsers, QStringLiteral("clear-users")},
      {&clearEvents, QStringLiteral("clear-events")},
  };
  int failures = 0;
  std::size_t next = 0;
  std::function<void()> step = [&] {
    if (next == steps.size()) {
      // The end displays of a run without a reader.
      context.currentReader = nullptr;
      reset.show();
      clearUsers.show();
      reset.findChild<QPushButton*>(QStringLiteral("okButton"))->click();
      clearUsers.findChild<QPushButton*>(QStringLiteral("okButton"))->click();
      QTimer::singleShot(300, [&] {
        failures += !Save(&reset, folder + QStringLiteral("/reset-end.png"));
        failures += !Save(&clearUsers, folder + QStringLiteral("/clear-users-end.png"));
        app.quit();
      });
      return;
    }
    auto [window, name] = steps[next++];
    window->show();
    QTimer::singleShot(300, [&, window, name] {
      failures += !Save(window, folder + QStringLiteral("/") + name + QStringLiteral(".png"));
      window->hide();
      step();
    });
  };
  QTimer::singleShot(0, step);
  app.exec();
  return failures;
}
