// The program's automation objects for other processes of the same user: Application (the
// one object of the process) and AccountInfo, served over the runtime's local server.
#pragma once

#include "platform/com/localserver/LocalServer.h"

#include <memory>

namespace quarn::shell {

// Serves the program's classes while it lives. The class objects must be registered
// (CApplication::RegisterClassObjects). The program's own objects run on the calling (GUI)
// thread; the API's objects they hand out run on the thread of the client's connection, so
// a client waiting on a reader never holds the window.
class CProgramServer {
public:
  CProgramServer();
  ~CProgramServer();
  // Starts listening; false when there is no folder for the sockets (the thread's error info
  // says why) or the sockets cannot be opened. Another process of the user that serves the
  // classes already is no failure: *servedElsewhere (when given) tells that every class is
  // served there.
  bool Start(bool* servedElsewhere = nullptr);
  void Stop();
  quarn::com::CLocalServer& Server() { return *m_server; }

private:
  std::unique_ptr<quarn::com::CLocalServer> m_server;
};

// The run of "-Embedding"/"-Automation": no window, no reader API, account or current
// network; the event loop serves the classes and ends five seconds after the last object a
// client held is released (or when no client came within idleTimeoutMs). Returns the exit
// code.
int RunComServerOnly(int idleTimeoutMs = 60000);

}  // namespace quarn::shell
