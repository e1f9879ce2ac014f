// The command-line scan: a switch counts only when it ends the line; of the run modes the
// last one found wins.
#include "CommandLine.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using quarn::shell::ParseCommandLine;
using quarn::shell::StartAction;

struct Case {
  const char16_t* line;
  StartAction action;
  int runMode;
};

TEST(CommandLineTest, SwitchesCountOnlyAtTheEndOfTheLine)
{
  const Case cases[] = {
      {u"/opt/quarn/bin/Quarn", StartAction::Run, 0},
      {u"Quarn", StartAction::Run, 0},
      {u"Quarn -ArchiveEvents", StartAction::Run, 1},
      {u"Quarn -ArchiveEvents x", StartAction::Run, 0},
      {u"Quarn /syncclocks", StartAction::Run, 2},
      {u"Quarn -SYNCCLOCKS", StartAction::Run, 2},
      {u"Quarn -SyncClocks -ArchiveEvents", StartAction::Run, 1},
      {u"Quarn -ArchiveEvents -SyncClocks", StartAction::Run, 2},
      {u"/opt/my-tools/Quarn build-7/Quarn -ArchiveEvents", StartAction::Run, 1},
      {u"/home/a b/Quarn -RegServer", StartAction::RegServer, 0},
      {u"Quarn /unregserver", StartAction::UnregServer, 0},
      {u"Quarn -RegServer now", StartAction::Run, 0},
      {u"Quarn -Embedding", StartAction::ComServer, 0},
      {u"Quarn /Automation", StartAction::ComServer, 0},
      {u"Quarn --ArchiveEvents", StartAction::Run, 1},  // compared again behind the second '-'
      {u"Quarn-ArchiveEvents", StartAction::Run, 1},    // a hyphen in the path is a separator too
      {u"Quarn -ArchiveEventsX", StartAction::Run, 0},
      {u"", StartAction::Run, 0},
      {u"-", StartAction::Run, 0},
  };
  for (const Case& c : cases) {
    const auto result = ParseCommandLine(c.line);
    const std::string line(c.line, c.line + std::char_traits<char16_t>::length(c.line));
    EXPECT_EQ(result.action, c.action) << line;
    EXPECT_EQ(result.runMode, c.runMode) << line;
  }
}

}  // namespace
