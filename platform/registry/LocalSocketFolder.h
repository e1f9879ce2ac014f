// The folder of this user's local sockets and their lock files: the program's one-instance
// lock and socket, and the automation server's. One rule for both, so that wherever the
// program can run, its automation objects can be reached.
#pragma once

#include <string>

namespace quarn::platform {

// The folder of the user's settings store (the one that holds HKEY_CURRENT_USER's file).
std::string SettingsFolderPath();
// SettingsFolderPath, made (0700) when missing, when it is a directory, not a link, owned by
// this user, that nobody else may write. Empty when it is not.
std::string PrivateSettingsFolder();
// The private runtime folder (PrivateRuntimeFolder), else PrivateSettingsFolder: nobody
// else can take a name in it first. Empty when neither is.
std::string LocalSocketFolder();

}  // namespace quarn::platform
