// The string table of a language module: a UTF-8 text file, one text per line.
//
//   # comment
//   <id><TAB><text>
//
// The id is decimal, 0 to 65535, each at most once. In the text \n is a line feed,
// \t a tab, \r a carriage return and \\ a backslash; no other escape exists. A file may
// start with a UTF-8 byte order mark and may end its lines with CR LF. Blank lines are
// ignored. Anything else (a line without a tab, a bad id, a bad escape, invalid UTF-8,
// a control character) is an error of that line.
#pragma once

#include "platform/base/Types.h"

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::platform {

constexpr size_t kMaxStringTableBytes = 4u << 20;  // larger files are refused
constexpr size_t kMaxStringLength = 65535;         // UTF-16 units of one text

struct StringTableError {
  size_t line = 0;  // 1-based; 0 for an error of the whole file
  std::string reason;
};

using StringTable = std::map<UINT, std::u16string>;

// Parses the whole file. Returns true when every line is sound; otherwise false, with
// one error per bad line in errors (the good lines are still in table).
bool ParseStringTable(std::string_view bytes, StringTable& table, std::vector<StringTableError>& errors);

}  // namespace quarn::platform
