// The CSV user list that a user database imports: a byte text in the 8-bit code page, one
// user per line.
//
//   - A line ends at a line feed or at the end of the text; carriage returns are dropped
//     wherever they stand.
//   - A comma or a semicolon separates fields. A double quote opens and closes a quoted part,
//     in which separators are text and two double quotes give one (the form the CSV export
//     writes). A line may not end inside a quoted part.
//   - A line holds at most 15 fields of at most 39 characters each.
//
// Lines with fewer than 4 fields are no users; their callers skip them.
#pragma once

#include "platform/base/Types.h"

#include <cstddef>
#include <string>
#include <vector>

namespace quarn::api {

class CUserCsvReader {
public:
  static constexpr std::size_t kMaxFields = 15;
  static constexpr std::size_t kMaxFieldLength = 39;
  static constexpr std::size_t kMinUserFields = 4;

  CUserCsvReader(const char* data, std::size_t size) : m_data(data), m_size(size) {}

  // True when every line of the text is well formed; *users is the number of lines with 4 or
  // more fields.
  bool Check(std::size_t* users = nullptr) const;
  // The fields of the next line; false at the end of the text or at a malformed line.
  bool Next(std::vector<std::string>& fields);

  // A number field read as the readers' lists write it: leading blanks, an optional sign and
  // the digits up to the first other character; no digits give 0.
  static LONG FieldNumber(const std::string& field);

private:
  // Splits the line that starts at *pos and moves *pos behind it; false when malformed.
  bool ParseLine(std::size_t* pos, std::vector<std::string>& fields) const;

  const char* m_data;
  std::size_t m_size;
  std::size_t m_pos = 0;
};

}  // namespace quarn::api
