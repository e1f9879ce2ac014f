#include "UserImport.h"

#include <climits>

namespace quarn::api {

bool CUserCsvReader::ParseLine(std::size_t* pos, std::vector<std::string>& fields) const
{
  fields.assign(1, std::string());
  bool quoted = false;
  std::size_t i = *pos;
  for (; i < m_size; ++i) {
    const char c = m_data[i];
    if (c == '\n')
      break;
    if (c == '\r')
      continue;
    if (c == '"') {
      if (quoted && i + 1 < m_size && m_data[i + 1] == '"') {
        ++i;  // a doubled quote inside a quoted part is one quote
      } else {
        quoted = !quoted;
        continue;
      }
    } else if (!quoted && (c == ',' || c == ';')) {
      if (fields.size() == kMaxFields)
        return false;
      fields.emplace_back();
      continue;
    }
    if (fields.back().size() == kMaxFieldLength)
      return false;
    fields.back().push_back(c);
  }
  *pos = i < m_size ? i + 1 : m_size;
  return !quoted;
}

bool CUserCsvReader::Check(std::size_t* users) const
{
  std::size_t count = 0;
  std::vector<std::string> fields;
  for (std::size_t pos = 0; pos < m_size;) {
    if (!ParseLine(&pos, fields))
      return false;
    if (fields.size() >= kMinUserFields)
      ++count;
  }
  if (users)
    *users = count;
  return true;
}

bool CUserCsvReader::Next(std::vector<std::string>& fields)
{
  if (m_pos >= m_size)
    return false;
  return ParseLine(&m_pos, fields);
}

LONG CUserCsvReader::FieldNumber(const std::string& field)
{
  std::size_t i = 0;
  while (i < field.size() && (field[i] == ' ' || field[i] == '\t'))
    ++i;
  bool negative = false;
  if (i < field.size() && (field[i] == '+' || field[i] == '-'))
    negative = field[i++] == '-';
  long long value = 0;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
    value = value * 10 + (field[i] - '0');
    if (value > static_cast<long long>(INT_MAX) + 1)
      value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative)
    value = -value;
  if (value > INT_MAX)
    value = INT_MAX;
  return static_cast<LONG>(value);
}

}  // namespace quarn::api
