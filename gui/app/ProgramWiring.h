// The program's composition: plugs every pane, wizard and dialog of the layers into the
// program's run and gives it the main window's factory. The program's entry and the tests
// of the assembled program call this one function.
#pragma once

namespace quarn::shell {
class CWTLApplication;
}

namespace quarn::app {

void WireProgram(quarn::shell::CWTLApplication& program);

}  // namespace quarn::app
