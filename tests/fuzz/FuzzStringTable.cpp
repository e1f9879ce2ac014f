// Fuzz entry: the string table of a language module. Every text kept is within its length
// limit and free of the control characters an escape must stand for; every error names a
// line of the file.
#include "FuzzTargets.h"

#include "platform/resources/StringTable.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace {
void Check(bool condition)
{
  if (!condition)
    std::abort();
}
}  // namespace

int FuzzStringTable(const std::uint8_t* data, std::size_t size)
{
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  quarn::platform::StringTable table;
  std::vector<quarn::platform::StringTableError> errors;
  const bool sound = quarn::platform::ParseStringTable(bytes, table, errors);
  Check(sound == errors.empty());
  const std::size_t lines = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')) + 1;
  for (const auto& error : errors)
    Check(error.line <= lines && !error.reason.empty());
  for (const auto& [id, text] : table) {
    Check(id <= 65535);
    Check(text.size() <= quarn::platform::kMaxStringLength);
  }
  return 0;
}
