/*
 * Connects panes, dialogs and the main window to a program run that the caller owns. WireProgram
 * puts the shell's dialogs in first and then hands over to WireProgramWindows, which a run that
 * already has those dialogs calls alone. The main window's factory set here runs later and holds
 * the program by reference, so the program must outlive it.
 */
#include "ProgramWiring.h"

#include "gui/panes/CollectionExport.h"
#include "gui/panes/OptionsPlug.h"
#include "gui/panes/PageEvents.h"
#include "gui/panes/PageParameters.h"
#include "gui/panes/PageTimeSchemes.h"
#include "gui/panes/UsersPanePlug.h"
#include "gui/shell/services/ShellDialogs.h"
#include "gui/shell/startup/WTLApplication.h"
#include "gui/shell/frame/MainFrame.h"
#include "gui/shell/html/HTMLView.h"
#include "gui/shell/html/PagePrinter.h"
#include "gui/wizards/WizardDialogs.h"

#include <memory>

namespace quarn::app {

using namespace quarn::shell;

void WireProgram(CWTLApplication& program)
{
  PlugShellDialogs(program.Dialogs(), program.Context());
  WireProgramWindows(program);
}

void WireProgramWindows(CWTLApplication& program)
{
  AppContext& context = program.Context();
  PlugWizardDialogs(program.Dialogs(), context);
  PlugEventsPane(program.Panes(), context);
  PlugUsersPane(program.Panes(), context);
  PlugParametersPane(program.Panes(), context);
  PlugFindDialogs(program.Dialogs(), context);
  PlugTimeSchemesPane(program.Panes(), program.Dialogs(), context);
  PlugOptionsDialogs(program.Dialogs(), context);

  HtmlViewServices htmlServices;
  htmlServices.exportCollection = [](ICollection* collection, const QString& path, LONG fileType) {
    // The path pointer borrows the string's own UTF-16 buffer, so it is good for this call only.
    return ExportCollectionToFile(GetResourceInstance(), collection, reinterpret_cast<LPCOLESTR>(path.utf16()),
                                  static_cast<DWORD>(fileType), 0);
  };
  PlugHtmlView(program.Panes(), context, std::move(htmlServices));

  // Every main window of the run prints its panes through one printer.
  auto printer = std::make_shared<CHtmlPanePrinter>(nullptr, &context);
  // The factory's copy of the shared pointer keeps the printer alive; a frame gets a bare pointer,
  // so the factory must stay set while a frame can still print.
  program.mainFrameFactory = [&program, printer](AppContext& frameContext, bool* logOff) -> std::unique_ptr<QWidget> {
    auto frame = std::make_unique<CMainFrame>(frameContext, program.Panes(), logOff);
    frame->SetPrinter(printer.get());
    return frame;
  };
}

}  // namespace quarn::app
