// The place in the source that an error's description names, for the tests that check that a
// report names its caller's statement (the test program knows the source tree through
// QUARN_FIXTURES_DIR).
#pragma once

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace quarn::test {

// Where an error's description says it was reported: the file (as the compiler named it), the
// line, and the statement that starts there (that line and the two after it, which a statement
// spread over lines fills). Empty when the description names no place or the file cannot be
// read below the source tree.
struct ReportedPlace {
  std::string file;
  std::size_t line = 0;
  std::string statement;
};
inline ReportedPlace PlaceOfReport(const std::string& description)
{
  ReportedPlace place;
  const std::size_t fileAt = description.find("\nFile: ");
  const std::size_t lineAt = description.find("\nLine: ");
  if (fileAt == std::string::npos || lineAt == std::string::npos || lineAt < fileAt)
    return place;
  place.file = description.substr(fileAt + 7, lineAt - fileAt - 7);
  place.line = std::strtoul(description.c_str() + lineAt + 7, nullptr, 10);
  // A relative name is found below the source tree, whatever folder the compiler ran in.
  std::filesystem::path path(place.file);
  if (path.is_relative()) {
    std::filesystem::path inTree;
    for (const auto& part : path)
      if (part != "." && part != "..")
        inTree /= part;
    path = std::filesystem::path(QUARN_FIXTURES_DIR) / ".." / ".." / inTree;
  }
  std::ifstream in(path);
  std::size_t number = 0;
  for (std::string text; std::getline(in, text);) {
    ++number;
    if (number >= place.line && number < place.line + 3)
      place.statement += text;
  }
  return place;
}

}  // namespace quarn::test
