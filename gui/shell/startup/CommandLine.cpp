/*
 * Finds the switch at the end of the command line by comparing, at each separator, everything that
 * follows it with the known names, ignoring ASCII case.
 */
#include "CommandLine.h"

namespace quarn::shell {

namespace {

bool IsSeparator(char16_t c)
{
  return c == u'-' || c == u'/' || c == u' ';
}

char16_t Lower(char16_t c)
{
  return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b)
{
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i]))
      return false;
  return true;
}

}  // namespace

CommandLine ParseCommandLine(std::u16string_view line)
{
  CommandLine result;
  for (size_t i = 0; i < line.size(); ++i) {
    if (!IsSeparator(line[i]))
      continue;
    // The rest must equal a name in full, so a switch counts only as the last thing on the line:
    // in "quarn -SyncClocks" the space leaves "-SyncClocks", no match, and the dash then leaves
    // "SyncClocks", a match.
    const std::u16string_view rest = line.substr(i + 1);
    if (EqualsNoCase(rest, u"UnregServer")) {
      result.action = StartAction::UnregServer;
      return result;
    }
    if (EqualsNoCase(rest, u"RegServer")) {
      result.action = StartAction::RegServer;
      return result;
    }
    if (EqualsNoCase(rest, u"Automation") || EqualsNoCase(rest, u"Embedding")) {
      result.action = StartAction::ComServer;
      return result;
    }
    if (EqualsNoCase(rest, u"ArchiveEvents"))
      result.runMode = rmArchiveEvents;
    else if (EqualsNoCase(rest, u"SyncClocks"))
      result.runMode = rmSyncClocks;
  }
  return result;
}

}  // namespace quarn::shell
