// Quarn: the management program. See CWTLApplication for the run and CommandLine.h for the
// switches.
#include "AfterFirstWindow.h"
#include "FirstWindowExit.h"
#include "GapProbe.h"
#include "WindowsModule.h"

#include "gui/shell/automation/Application.h"
#include "gui/shell/startup/ComEventLoop.h"
#include "gui/shell/automation/ComServer.h"
#include "gui/shell/services/ShellDialogs.h"
#include "gui/shell/startup/CommandLine.h"
#include "gui/shell/startup/Registration.h"
#include "gui/shell/startup/WTLApplication.h"

#include "platform/com/Com.h"

#include <QApplication>

#include <filesystem>
#include <optional>
#include <string>

CComModule _Module;

// The windows module holds its own copy of the shell code it uses, and its references bind to
// the program's copy, so AddressSanitizer sees those globals twice; only a duplicate of
// another size would be a fault.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options()
{
  return "detect_odr_violation=1";
}
#endif

namespace {

std::u16string ProgramPath()
{
  std::error_code error;
  const std::string path = std::filesystem::read_symlink("/proc/self/exe", error).string();
  return QString::fromStdString(path).toStdU16String();
}

std::u16string FullCommandLine(int argc, char** argv)
{
  QString line;
  for (int i = 0; i < argc; ++i) {
    if (i)
      line += QLatin1Char(' ');
    line += QString::fromLocal8Bit(argv[i]);
  }
  return line.toStdU16String();
}

}  // namespace

int main(int argc, char** argv)
{
  using namespace quarn::shell;
  const CommandLine commandLine = ParseCommandLine(FullCommandLine(argc, argv));
  if (commandLine.action == StartAction::RegServer || commandLine.action == StartAction::UnregServer) {
    const HRESULT hr = UpdateProgramRegistration(commandLine.action == StartAction::RegServer, ProgramPath());
    return FAILED(hr) ? 1 : 0;
  }
  // A scheduled run and the automation server need no display.
  if ((commandLine.runMode != rmInteractive || commandLine.action == StartAction::ComServer) &&
      qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  quarn::app::CFirstWindowExit::InstallIfAsked(app);
  quarn::app::CGapProbe::InstallIfAsked(app);
  if (!EnterComEventLoop(&app))
    return 1;
  int result = 0;
  {
    CApplication::RegisterClassObjects();
    if (commandLine.action == StartAction::ComServer) {
      result = RunComServerOnly();
    } else {
      // The logon needs only the shell's own dialogs; the other windows are plugged in from
      // the windows module when first asked for.
      quarn::app::CWindowsModule windows;
      CWTLApplication program;
      PlugShellDialogs(program.Dialogs(), program.Context());
      program.SetLateWiring([&program, &windows] { return windows.Wire(program); });
      // An interactive run serves its Application to the user's other processes too, from
      // the moment its first window is on screen, and loads its windows module while the
      // operator logs on.
      CProgramServer server;
      std::optional<quarn::app::CAfterFirstWindow> serveOnceShown;
      if (commandLine.runMode == rmInteractive)
        serveOnceShown.emplace(app, [&server, &windows] {
          server.Start();
          windows.Load();
        });
      result = program.Run(commandLine.runMode);
      serveOnceShown.reset();
      server.Stop();
    }
    CApplication::RevokeClassObjects();
  }
  LeaveComEventLoop();
  return result;
}
