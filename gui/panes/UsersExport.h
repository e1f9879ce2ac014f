// The users' collection written as an export file (XML, CSV or HTML) and as clipboard text.
#pragma once

#include "QuarnAPI.h"

#include <QString>

#include <string>
#include <vector>

namespace quarn::panes {

// Writes the users of the collection to the file with the file type and column bits.
HRESULT ExportUsersToFile(ICollection* users, const std::u16string& path, LONG fileType, LONG columns);

// The clipboard text of the users (root "Quarn", "UserDatabase", the users' elements in
// the order given); empty on failure.
QString UsersClipboardText(const std::vector<IUser*>& users);

}  // namespace quarn::panes
