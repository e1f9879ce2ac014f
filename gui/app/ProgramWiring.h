// The program's composition: plugs every pane, wizard and dialog of the layers into the
// program's run and gives it the main window's factory. The tests of the assembled program
// call WireProgram; the program itself plugs in the shell's dialogs at start and the rest
// from its windows module (WindowsModule.h) once they are needed.
#pragma once

namespace quarn::shell {
class CWTLApplication;
}

namespace quarn::app {

void WireProgram(quarn::shell::CWTLApplication& program);

// What WireProgram adds to the shell's own dialogs: the main window, its panes, the wizards
// and their dialogs (the windows module's part).
void WireProgramWindows(quarn::shell::CWTLApplication& program);

}  // namespace quarn::app
