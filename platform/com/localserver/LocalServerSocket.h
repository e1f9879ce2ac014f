// The socket of a class served by the local server, and the error when there is no folder to
// hold it.
#pragma once

#include "platform/com/Guid.h"

#include <string>

namespace quarn::com {

// The socket (and, with ".lock", the lock file) of a class in the folder of the user's local
// sockets (LocalSocketFolder), named after the class and the class store in use, so separate
// stores have separate servers; empty when there is no such folder.
std::string LocalServerSocketPath(REFCLSID clsid);

namespace detail {

// Tells the caller (error info on its thread) that there is no folder for the class's
// socket, and returns hr.
HRESULT ReportNoSocketFolder(REFCLSID clsid, REFIID iid, HRESULT hr);

}  // namespace detail

}  // namespace quarn::com
