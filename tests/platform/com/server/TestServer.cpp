// The server program of the local server's start tests. Started with "-Embedding" it writes
// its arguments to "started" beside the path it was started as, serves the echo class until
// its last object is released (at most half a minute) and ends.
#include "../EchoObject.h"

#include "platform/com/Activation.h"
#include "platform/com/Apartment.h"
#include "platform/com/localserver/LocalServer.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

int main(int argc, char** argv)
{
  using namespace quarn::test::echo;
  const std::string self = argv[0];
  std::ofstream started(self.substr(0, self.find_last_of('/') + 1) + "started");
  for (int i = 1; i < argc; ++i)
    started << argv[i] << '\n';
  started.close();
  if (argc != 2 || std::string(argv[1]) != "-Embedding")
    return 2;
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  CEchoFactory factory;
  DWORD cookie = 0;
  if (FAILED(CoRegisterClassObject(kServedClsid, &factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie)))
    return 1;
  quarn::com::CLocalServer server(nullptr);
  if (server.Serve(kServedClsid) != S_OK)
    return 1;
  std::atomic<bool> released{false};
  server.SetLastReleaseCallback([&released] { released = true; });
  for (int i = 0; i < 600 && !released; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  server.Stop();
  CoRevokeClassObject(cookie);
  CoUninitialize();
  return 0;
}
