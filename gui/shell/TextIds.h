// Ids of the language module's texts that the shell shows.
#pragma once

#include "platform/base/Types.h"

namespace quarn::shell::text {

inline constexpr UINT kCannotLoadApi = 4000;        // ~msg_dyn_cannotloadapi~
inline constexpr UINT kCannotLoadApp = 4001;        // ~msg_dyn_cannotloadapp~
inline constexpr UINT kAboutNotice = 4003;          // notice line of the About box
inline constexpr UINT kAlreadyRunning = 4015;       // ~msg_quarn_alreadyrunning~ (product name)
inline constexpr UINT kInstallerLevel = 7005;       // ~gen_dyn_installer~
inline constexpr UINT kAccountNotFound = 8201;      // ~msg_logon_accountnotfound~ (also: no account at all)
inline constexpr UINT kUserLevel = 7012;            // ~gen_dyn_user~
inline constexpr UINT kNo = 7016;                   // ~gen_dyn_no~
inline constexpr UINT kYes = 7017;                  // ~gen_dyn_yes~
inline constexpr UINT kColumnName = 7030;           // ~gen_col_name~
inline constexpr UINT kVersion = 7057;              // ~gen_dyn_version~ (four numbers)
inline constexpr UINT kTimeSchemeNames[] = {7061, 7062, 7063};  // default schemes 0, 1, 2
inline constexpr UINT kNoLockFolder = 13402;        // no folder for the one-instance lock (product name)
inline constexpr UINT kCheckingPassword = 13310;    // while a password is checked
inline constexpr UINT kStoringAccount = 13311;      // while a new password is hashed and stored

}  // namespace quarn::shell::text
