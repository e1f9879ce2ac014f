// The user's private runtime folder and the peer check of local sockets: what every local
// socket of the system (the single-instance socket, the automation server) relies on so that
// another user can neither take its name first nor talk to it.
#pragma once

#include <string>

namespace quarn::platform {

// A directory (not a link) owned by this user that nobody else may enter.
bool IsPrivateFolder(const std::string& path);

// The private runtime folder: $XDG_RUNTIME_DIR, else /run/user/<uid>, else
// <temp>/quarn-<uid> (created 0700); each taken only when IsPrivateFolder. Empty when none is.
std::string PrivateRuntimeFolder();

// The peer of a connected Unix-domain socket runs as this user (SO_PEERCRED).
bool PeerIsThisUser(int socket);

}  // namespace quarn::platform
