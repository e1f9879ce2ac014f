// Fuzz entry: CSV user lists from outside. The check and the line reader agree: a text that
// passes the check is read to its end, each line within the field limits, and the users it
// counted are the lines with enough fields.
#include "FuzzTargets.h"

#include "UserImport.h"

#include <cstdlib>
#include <string>
#include <vector>

int FuzzUserCsv(const std::uint8_t* data, std::size_t size)
{
  using quarn::api::CUserCsvReader;
  const char* text = reinterpret_cast<const char*>(data);
  std::size_t users = 0;
  const bool sound = CUserCsvReader(text, size).Check(&users);
  CUserCsvReader reader(text, size);
  std::vector<std::string> fields;
  std::size_t read = 0;
  while (reader.Next(fields)) {
    FuzzCheck(fields.size() <= CUserCsvReader::kMaxFields);
    for (const std::string& field : fields) {
      FuzzCheck(field.size() <= CUserCsvReader::kMaxFieldLength);
      CUserCsvReader::FieldNumber(field);
    }
    if (fields.size() >= CUserCsvReader::kMinUserFields)
      ++read;
  }
  if (sound)
    FuzzCheck(read == users);
  return 0;
}
