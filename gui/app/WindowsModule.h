// The windows the logon does not need - the main window, its panes, the wizards and their
// dialogs - live in a module of their own, libQuarnWindows.so. The program loads it once its
// first window is on screen (or earlier, when one of those windows is asked for first), so
// its start-up maps, relocates and faults in only what the logon dialog uses. The module is
// part of the program's build: it uses the program's own code through the program's exported
// symbols and is found beside the program, else in the installed module folder.
#pragma once

#include <QString>
#include <QStringList>

namespace quarn::shell {
class CWTLApplication;
}

namespace quarn::app {

// The module's one entry: plugs its windows into the program's run (WireProgramWindows).
using WireWindowsEntry = void (*)(quarn::shell::CWTLApplication* program);
inline constexpr char kWireWindowsEntryName[] = "QuarnWireWindows";
inline constexpr char kWindowsModuleFile[] = "libQuarnWindows.so";


class CWindowsModule {
public:
  // The module beside the running program, else in the installed module folder.
  CWindowsModule();
  // The module at the first of these paths that exists.
  explicit CWindowsModule(QStringList candidates);

  // Loads the module once; later calls give the first call's answer, and Failure() says
  // why it failed. Once loaded, the module stays for the rest of the run.
  bool Load();
  const QString& Failure() const { return m_failure; }

  // Plugs the module's windows into the program, loading the module first; false when it
  // cannot be loaded, which is then said through the program's message box.
  bool Wire(quarn::shell::CWTLApplication& program);

private:
  QStringList m_candidates;
  bool m_tried = false;
  WireWindowsEntry m_entry = nullptr;
  QString m_failure;
};

}  // namespace quarn::app
