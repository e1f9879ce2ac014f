// The windows module's entry (see WindowsModule.h).
#include "ProgramWiring.h"
#include "WindowsModule.h"

extern "C" void QuarnWireWindows(quarn::shell::CWTLApplication* program)
{
  quarn::app::WireProgramWindows(*program);
}

// The entry's type is the one the program calls.
static_assert(std::is_same_v<decltype(&QuarnWireWindows), quarn::app::WireWindowsEntry>);
