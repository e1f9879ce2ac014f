// The reader view's back and forward list on its own: scripts of shown views and steps back
// and forward, each with the entries the steps hand out.
#include "gui/shell/frame/NavigationHistory.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>

namespace {

using quarn::shell::CNavigationHistory;

// An entry that differs from the others in its view only: n is its view kind.
CNavigationHistory::Entry HistoryEntryOf(int n)
{
  return {4098, 1234, n, 0};
}

// Runs a script of words: "Rn" records entry n, "B" and "F" go back
// and forward and write what they got ("-" for nothing), "C" clears. The result is the
// steps' answers, space-separated, then "|" and what CanGoBack and CanGoForward say at the end.
std::string RunHistoryScript(const std::string& script)
{
  CNavigationHistory history;
  std::istringstream words(script);
  std::string word, out;
  const auto answer = [&](const std::optional<CNavigationHistory::Entry>& entry) {
    out += (entry ? std::to_string(entry->viewKind) : std::string("-")) + " ";
  };
  while (words >> word) {
    if (word[0] == 'R') {
      history.Record(HistoryEntryOf(std::stoi(word.substr(1))));
    } else if (word == "B") {
      answer(history.Back());
    } else if (word == "F") {
      answer(history.Forward());
    } else if (word == "C") {
      history.Clear();
    }
  }
  return out + "|" + (history.CanGoBack() ? "b" : "") + (history.CanGoForward() ? "f" : "");
}

TEST(NavigationHistoryTest, ScriptsOfVisitsAndSteps)
{
  struct Case {
    const char* name;
    const char* script;
    const char* expected;
  };
  const Case cases[] = {
      {"nothing recorded", "B F", "- - |"},
      {"back to the first, forward to the newest", "R1 R2 R3 B B B F F F", "2 1 - 2 3 - |b"},
      {"bounds: back stays on the oldest", "R1 R2 B", "1 |f"},
      {"a new visit drops what lay ahead", "R1 R2 R3 B B R4 F B B", "2 1 - 1 - |f"},
      {"a visit equal to the last is not added", "R1 R1 R2 R2 B B", "1 - |f"},
      {"clear forgets everything", "R1 R2 B C B F R3 R4", "1 - - |b"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RunHistoryScript(c.script), c.expected) << c.name;
}

TEST(NavigationHistoryTest, KeepsTheNewestEntriesOnly)
{
  CNavigationHistory history;
  const int recorded = CNavigationHistory::kLimit + 5;
  for (int n = 1; n <= recorded; ++n)
    history.Record(HistoryEntryOf(n));
  int oldest = recorded;
  int steps = 0;
  while (const auto entry = history.Back()) {
    oldest = entry->viewKind;
    ++steps;
  }
  EXPECT_EQ(steps, CNavigationHistory::kLimit - 1);
  EXPECT_EQ(oldest, recorded - CNavigationHistory::kLimit + 1);
  EXPECT_FALSE(history.CanGoBack());
}

}  // namespace
