// The reader of the transfer-settings wizard's sources, before anything is written: it tells
// whether a settings source can be used, which kinds of settings it holds and which users it
// would bring. This is the preview: when the transfer runs, its page reads the source once
// more, judges that reading and has it imported.
//
// XML: the interchange form, root "Quarn" with "FileVersion" (compared ignoring case), or the
// old root "qr9" without a version; an optional "ProximityReader" element (else the root
// stands in for it) holding "UserDatabase" ("users") with "User" ("user") elements and
// "ParameterDatabase" ("parameters").
//
// CSV user list (bytes in the 8-bit code page): a line ends at a line feed, carriage returns
// are dropped, commas and semicolons separate fields outside double quotes, a double quote
// toggles the quoted state (a line feed ends the line even inside quotes). Fields: facility
// code, card number, name, level, card type, user group, then up to nine more that are
// ignored. At most 15 fields of at most 39 characters on a line; text after the last line
// feed is no line; the file needs one line of at least five fields. Lines of four or more
// fields are previewed.
#pragma once

#include "platform/xml/XmlDom.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace transfer {

// One user of a source as the preview shows it: its fields as the source gives them
// (absent when the source has no such field).
struct PreviewUser {
  std::optional<std::u16string> level;
  std::optional<std::u16string> cardType;
  std::optional<std::u16string> facilityCode;
  std::optional<std::u16string> cardNumber;
  std::optional<std::u16string> name;
  std::optional<std::u16string> userGroup;
};

struct SettingsContents {
  bool holdsUsers = false;
  bool holdsParameters = false;
  std::vector<PreviewUser> users;  // in the source's order
};

// The CSV user list in bytes; false when it cannot be used.
bool ReadCsvBytes(std::string_view bytes, SettingsContents& contents);
// The CSV file at path: a regular file of at most the import limit; false when it cannot be
// read or used.
bool ReadCsvFile(std::u16string_view path, SettingsContents& contents);
// A settings document of the expected version; false when it is none.
bool ReadSettingsDocument(IXMLDOMDocument* document, std::u16string_view expectedVersion, SettingsContents& contents);
// The XML file at path loaded into a new document (a local regular file of at most the
// import limit), then ReadSettingsDocument; false when it cannot be loaded or used.
bool ReadXmlFile(std::u16string_view path, std::u16string_view expectedVersion, SettingsContents& contents);

// The one rule of every road on which card holders reach a reader (the users pane's paste and
// Move to level, the transfer wizard from a file, the clipboard, a document or a reader): an
// account at user level hands out no level that only an installer may give
// (userwizard::IsInstallerOnlyLevel: the keypad and installer programmers, 6 and 11).
bool MayHandOutUserLevel(LONG accountLevel, LONG userLevel);
// Whether the account may hand out every user that a reader's import of element would store
// (element: what the import is given, a document's main element or a reader's element), each
// found and read with the import's own reading. A level that cannot be read is refused where
// the rule binds, never taken as the normal user the import would make of it.
bool MayHandOutImportedUsers(LONG accountLevel, IXMLDOMNode* element);
// The same for a CSV user list in bytes, each user line read as the import reads it (a level
// field without digits cannot be read). A list the import refuses as a whole stores nothing
// and passes.
bool MayHandOutCsvUsers(LONG accountLevel, std::string_view bytes);

// A settings file is read as a CSV user list when its name ends in ".csv" in any letter case,
// else as XML.
bool IsCsvFileName(std::u16string_view fileName);

// A number field as a settings source writes it: blanks around, an optional sign and decimal
// digits; anything else reads as 0.
LONG FieldNumber(const std::optional<std::u16string>& field);

}  // namespace transfer
