// Quarn: the management program. See CWTLApplication for the run and CommandLine.h for the
// switches.
#include "CommandLine.h"
#include "ComEventLoop.h"
#include "Registration.h"
#include "WTLApplication.h"
#include "Application.h"
#include "gui/panes/CollectionExport.h"
#include "gui/panes/OptionsPlug.h"
#include "gui/panes/PageEvents.h"
#include "gui/panes/PageParameters.h"
#include "gui/panes/PageTimeSchemes.h"
#include "gui/panes/UsersPanePlug.h"
#include "gui/shell/html/HTMLView.h"
#include "gui/shell/html/PagePrinter.h"
#include "gui/shell/frame/MainFrame.h"
#include "gui/wizards/WizardDialogs.h"

#include "platform/com/Com.h"

#include <QApplication>

#include <filesystem>
#include <string>

CComModule _Module;

namespace {

// Asks the system for the running executable's own path, so the result does not depend on how
// argv[0] was typed. If the link cannot be read, the error_code overload throws nothing and the
// result is an empty string.
std::u16string ProgramPath()
{
  std::error_code error;
  const std::string path = std::filesystem::read_symlink("/proc/self/exe", error).string();
  return QString::fromStdString(path).toStdU16String();
}

// ParseCommandLine searches one string, so the arguments are joined again with single spaces:
// quarn and -RegServer become "quarn -RegServer". Quotes the shell removed are not put back, so an
// argument with a space in it looks like two.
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
  // Registration ends here, before the Qt application is made and the COM event loop is entered;
  // the exit code is 1 when it fails.
  if (commandLine.action == StartAction::RegServer || commandLine.action == StartAction::UnregServer) {
    const HRESULT hr = UpdateProgramRegistration(commandLine.action == StartAction::RegServer, ProgramPath());
    return FAILED(hr) ? 1 : 0;
  }
  // A scheduled run needs no display.
  if (commandLine.runMode != rmInteractive && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // Queued COM calls are delivered through app, so app has to exist first and must still exist at
  // LeaveComEventLoop.
  if (!EnterComEventLoop(&app))
    return 1;
  int result = 0;
  {
    CApplication::RegisterClassObjects();
    if (commandLine.action == StartAction::ComServer) {
      // Serving the automation objects to other processes comes with the local server.
      result = 0;
    } else {
      // program is destroyed at the end of this branch, so before the class objects are revoked
      // and before the apartment is left.
      CWTLApplication program;
      PlugWizardDialogs(program.Dialogs(), program.Context());
      PlugEventsPane(program.Panes(), program.Context());
      PlugUsersPane(program.Panes(), program.Context());
      PlugParametersPane(program.Panes(), program.Context());
      PlugFindDialogs(program.Dialogs(), program.Context());
      PlugTimeSchemesPane(program.Panes(), program.Dialogs(), program.Context());
      PlugOptionsDialogs(program.Dialogs(), program.Context());
      HtmlViewServices htmlServices;
      htmlServices.exportCollection = [](ICollection* collection, const QString& path, LONG fileType) {
        return ExportCollectionToFile(GetResourceInstance(), collection, reinterpret_cast<LPCOLESTR>(path.utf16()),
                                      static_cast<DWORD>(fileType), 0);
      };
      PlugHtmlView(program.Panes(), program.Context(), std::move(htmlServices));
      CHtmlPanePrinter panePrinter;
      // The factory captures program and panePrinter by reference, so it may run only while both
      // live, as they do during Run.
      program.mainFrameFactory = [&program, &panePrinter](AppContext& context,
                                                         bool* logOff) -> std::unique_ptr<QWidget> {
        auto frame = std::make_unique<CMainFrame>(context, program.Panes(), logOff);
        frame->SetPrinter(&panePrinter);
        return frame;
      };
      result = program.Run(commandLine.runMode);
    }
    CApplication::RevokeClassObjects();
  }
  LeaveComEventLoop();
  return result;
}
