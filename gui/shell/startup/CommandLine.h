// The program's command line: which switch it ends with.
#pragma once

#include <string_view>

namespace quarn::shell {

enum class StartAction {
  Run,          // an interactive or scheduled run
  RegServer,    // apply the program's registration and end
  UnregServer,  // remove it and end
  ComServer,    // serve the automation objects only ("Automation", "Embedding")
};

// Run modes of a run.
enum RunMode : int { rmInteractive = 0, rmArchiveEvents = 1, rmSyncClocks = 2 };

struct CommandLine {
  StartAction action = StartAction::Run;
  int runMode = rmInteractive;
};

// Scans the whole command line (program path included): behind every '-', '/' or blank the
// rest of the line is compared, without regard to case, with "UnregServer", "RegServer",
// "Automation", "Embedding", "ArchiveEvents" and "SyncClocks". So a switch counts only when
// it ends the line, and of the run modes the last one found wins.
CommandLine ParseCommandLine(std::u16string_view line);

}  // namespace quarn::shell
