// What a user database's import reads: the users of an interchange document with their
// levels, and the CSV user list. The import and the management program's check of a source
// (which decides on what the import will store) both read through here.
//
// The users of a document: a reader's import takes the element it is given (a document's
// main element or a reader's own element), its "ProximityReader" child when it has one, and
// there the "UserDatabase" child, else the "users" child of the old form. A user database's
// import takes its element when it is named "UserDatabase" or "userdatabase", else such a
// child, else the element itself; its users are the "User" children, else (when it has none)
// the "user" children. A user's level is its "Level" (else "level") child, converted as a
// variant of the invariant locale is.
//
// The CSV user list: a byte text in the 8-bit code page, one user per line.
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
#include "platform/xml/XmlDom.h"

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
  // the digits up to the first other character; no digits give 0 (*digits tells whether there
  // were any).
  static LONG FieldNumber(const std::string& field, bool* digits = nullptr);
  // The level of a user line (4 fields or more) as the import reads it: field 2 of a line of
  // four fields (card ID, name, level, card type), else field 3 (facility code, card number,
  // name, level, ...); *digits as for FieldNumber.
  static LONG LineLevel(const std::vector<std::string>& fields, bool* digits = nullptr);

private:
  // Splits the line that starts at *pos and moves *pos behind it; false when malformed.
  bool ParseLine(std::size_t* pos, std::vector<std::string>& fields) const;

  const char* m_data;
  std::size_t m_size;
  std::size_t m_pos = 0;
};

// The element that a reader's import of element reads: its "ProximityReader" child, else
// element itself.
CComPtr<IXMLDOMNode> ImportedReaderElement(IXMLDOMNode* element);
// The user database element that a reader's import takes from its reader element; null when
// it has none.
CComPtr<IXMLDOMNode> ImportedUserDatabase(IXMLDOMNode* readerElement);
// The user elements that a user database's import of element stores, in their order.
std::vector<CComPtr<IXMLDOMNode>> ImportedUserElements(IXMLDOMNode* element);
// The user elements that a reader's import of element stores.
std::vector<CComPtr<IXMLDOMNode>> ReaderImportedUsers(IXMLDOMNode* element);
// A user element's level as its import reads it: S_OK with *level; S_FALSE when the element
// has no level (the import stores a normal user); a failure when the level is no number of
// the LONG range (the import then also stores a normal user). *level is set only on S_OK.
HRESULT ReadImportedLevel(IXMLDOMNode* user, LONG* level);

}  // namespace quarn::api
