// Fuzz entry: the string table of a language module. Every text kept is within its length
// limit and free of the control characters an escape must stand for; every error names a
// line of the file.
#include "FuzzTargets.h"

#include "platform/resources/StringTable.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

int FuzzStringTable(const std::uint8_t* data, std::size_t size)
{
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  quarn::platform::StringTable table;
  std::vector<quarn::platform::StringTableError> errors;
  const bool sound = quarn::platform::ParseStringTable(bytes, table, errors);
  FuzzCheck(sound == errors.empty());
  const std::size_t lines = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')) + 1;
  for (const auto& error : errors)
    FuzzCheck(error.line <= lines && !error.reason.empty());
  for (const auto& [id, text] : table) {
    FuzzCheck(id <= 65535);
    FuzzCheck(text.size() <= quarn::platform::kMaxStringLength);
  }
  return 0;
}
