// Starting the program that serves a class (HKCR\CLSID\{clsid}\LocalServer32) when nobody
// serves it yet. The program is opened once, checked as opened (it and every folder up to the
// root trusted), and that very file is run.
#pragma once

#include "platform/base/Types.h"

#include <string>

namespace quarn::com::detail {

// The program of LocalServer32: a path, quoted when it holds blanks, maybe with arguments.
std::string ServerProgram(const std::u16string& value);
// Opens the server program once and checks the file opened (it and every folder up to the
// root trusted, the path still naming it): *fd is what will run. S_OK, CO_E_APPNOTFOUND or
// E_ACCESSDENIED.
HRESULT OpenServerProgram(const std::string& program, int* fd);
// Starts the opened program detached (it outlives this process) with "-Embedding"; false
// when it cannot be run. The descriptor is run, never the name: a path swapped after the
// check runs nothing.
bool StartServer(int programFd, const std::string& program);

}  // namespace quarn::com::detail
