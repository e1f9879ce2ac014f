// The spellings in which a source may give a card holder's level, each as the users' import
// reads it: the one table that the tests of every road on which users reach a reader (the
// users pane's paste, the transfer wizard from a file, the clipboard or a document) run for
// the installer-only levels 6 and 11.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace quarn::test {

inline constexpr int kInstallerOnlyLevels[] = {6, 11};

struct XmlLevelSpelling {
  const char* what;
  const char* userElement;   // "User", or "user" (taken only when a database has no "User")
  const char* levelElement;  // "Level", or "level" (taken only when a user has no "Level")
  std::string (*text)(int level);
  bool readable;  // false: the import stores a normal user (0); a user-level account is refused
};

inline std::string Number(const char* format, int value)
{
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

inline const std::vector<XmlLevelSpelling>& XmlLevelSpellings()
{
  static const std::vector<XmlLevelSpelling> spellings = {
      {"decimal", "User", "Level", [](int l) { return Number("%d", l); }, true},
      {"with a fraction", "User", "Level", [](int l) { return Number("%d.0", l); }, true},
      {"rounded", "User", "Level", [](int l) { return Number("%d.4", l); }, true},
      {"exponent", "User", "Level", [](int l) { return l == 11 ? std::string("1.1e1") : std::string("0.6E1"); }, true},
      {"&H form", "User", "Level", [](int l) { return Number("&amp;H%X", l); }, true},
      {"lower-case level element", "User", "level", [](int l) { return Number("%d", l); }, true},
      {"lower-case user elements", "user", "Level", [](int l) { return Number("%d", l); }, true},
      {"lower-case user and level", "user", "level", [](int l) { return Number("%d.0", l); }, true},
      {"no number", "User", "Level", [](int l) { return l == 11 ? std::string("eleven") : std::string("six"); }, false},
  };
  return spellings;
}

// A user element of the interchange form: a standard card (type 0) with that number.
inline std::string XmlUser(const XmlLevelSpelling& spelling, int level, const std::string& name, int card)
{
  const std::string user = spelling.userElement;
  const std::string tag = spelling.levelElement;
  return "<" + user + "><Name>" + name + "</Name><CardType>0</CardType><CardNumber>" + std::to_string(card) +
         "</CardNumber><" + tag + ">" + spelling.text(level) + "</" + tag + "></" + user + ">";
}

// An interchange document of these user elements, as the clipboard carries users.
inline std::string XmlUsersDocument(const std::string& users)
{
  return "<Quarn FileVersion=\"1.0\"><UserDatabase>" + users + "</UserDatabase></Quarn>";
}

// A holder of every spelling written with that user element at each installer-only level,
// named "H<card>" (cards from ++card), for one source; expected gets each holder's level as
// the import stores it.
inline std::string XmlUsersOfEverySpelling(const std::string& userElement, int& card,
                                           std::map<std::string, int>& expected)
{
  std::string users;
  for (const XmlLevelSpelling& spelling : XmlLevelSpellings()) {
    if (userElement != spelling.userElement)
      continue;
    for (int level : kInstallerOnlyLevels) {
      const std::string name = "H" + std::to_string(++card);
      users += XmlUser(spelling, level, name, card);
      expected[name] = spelling.readable ? level : 0;
    }
  }
  return users;
}

struct CsvLevelSpelling {
  const char* what;
  std::string (*line)(int level, const std::string& name, int card);
  bool readable;
};

inline const std::vector<CsvLevelSpelling>& CsvLevelSpellings()
{
  static const std::vector<CsvLevelSpelling> spellings = {
      {"six fields",
       [](int l, const std::string& n, int c) {
         return "," + std::to_string(c) + "," + n + "," + Number("%d", l) + ",0,0\n";
       },
       true},
      {"four fields: card, name, level, type",
       [](int l, const std::string& n, int c) { return std::to_string(c) + "," + n + "," + Number("%d", l) + ",0\n"; },
       true},
      {"digits before other text",
       [](int l, const std::string& n, int c) {
         return "," + std::to_string(c) + "," + n + "," + Number("%d.0", l) + ",0,0\n";
       },
       true},
      {"sign and blank",
       [](int l, const std::string& n, int c) {
         return "," + std::to_string(c) + "," + n + ", +" + Number("%d", l) + ",0,0\n";
       },
       true},
      {"quoted",
       [](int l, const std::string& n, int c) {
         return "," + std::to_string(c) + "," + n + ",\"" + Number("%d", l) + "\",0,0\n";
       },
       true},
      {"no digits", [](int, const std::string& n, int c) { return "," + std::to_string(c) + "," + n + ",x,0,0\n"; },
       false},
  };
  return spellings;
}

}  // namespace quarn::test
