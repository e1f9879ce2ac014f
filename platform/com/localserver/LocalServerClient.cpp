/*
 * Finds or starts the server process of a class and returns a class object bound to it. The
 * socket's path comes from the class id, and a successful connect is the sign that a server is
 * listening. When none is, the registered program is looked up, opened and started, and the
 * connect is retried until a deadline. Either way the peer's user is checked before the class
 * object gets the connection.
 */
#include "LocalServerClient.h"

#include "platform/com/ComPtr.h"
#include "LocalServerSocket.h"
#include "platform/com/RegistryRead.h"
#include "RemoteClassFactory.h"
#include "ServerProgram.h"
#include "platform/base/PrivateRuntime.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace quarn::com {

namespace {

// Bounds the wait for a started server.
constexpr int kStartTimeoutMs = 20000;

// A connected socket, or -1 (errno says why).
int Connect(const std::string& path)
{
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // close may change errno, which callers are told to read, so it is saved first.
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

}  // namespace

HRESULT GetLocalServerClassObject(REFCLSID clsid, REFIID riid, void** ppv)
{
  if (!ppv)
    return E_INVALIDARG;
  *ppv = nullptr;
  const std::string path = LocalServerSocketPath(clsid);
  if (path.empty())
    return detail::ReportNoSocketFolder(clsid, IID_IClassFactory, CO_E_SERVER_EXEC_FAILURE);
  // Connect copies the path with its terminator into sun_path, so a path that exactly fills the
  // array is already too long.
  if (path.size() >= sizeof(sockaddr_un::sun_path))
    return CO_E_SERVER_EXEC_FAILURE;
  int fd = Connect(path);
  if (fd < 0) {
    // Nobody serves the class: start its program, which only runs from a trusted place.
    std::u16string value;
    const LSTATUS rc = detail::ReadRegistryString(HKEY_CLASSES_ROOT,
                                                  u"CLSID\\" + GuidToString(clsid) + u"\\LocalServer32", u"", &value);
    // A missing key or a value that is no string counts as an unregistered class; other errors are
    // failures to read the registry.
    if (rc != ERROR_SUCCESS)
      return rc == ERROR_FILE_NOT_FOUND || rc == ERROR_INVALID_DATATYPE ? REGDB_E_CLASSNOTREG : REGDB_E_READREGDB;
    const std::string program = detail::ServerProgram(value);
    if (program.empty() || program.front() != '/')
      return CO_E_APPNOTFOUND;
    int programFd = -1;
    const HRESULT opened = detail::OpenServerProgram(program, &programFd);
    if (FAILED(opened))
      return opened;
    const bool started = detail::StartServer(programFd, program);
    ::close(programFd);
    if (!started)
      return CO_E_SERVER_EXEC_FAILURE;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    // The server needs time before it listens, so this tries about every 20 ms, at most some 1000
    // times in 20000 ms.
    while ((fd = Connect(path)) < 0) {
      if (std::chrono::steady_clock::now() >= deadline)
        return CO_E_SERVER_EXEC_FAILURE;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // Calls go only to a server of this user.
  if (!quarn::platform::PeerIsThisUser(fd)) {
    ::close(fd);
    return E_ACCESSDENIED;
  }
  auto connection = std::make_shared<detail::ClientConnection>(fd);
  // The factory's count starts at 0 and this pointer makes it 1. QueryInterface adds the caller's
  // reference, or on failure the factory is deleted on return.
  CComPtr<IClassFactory> factory(new detail::CRemoteClassFactory(connection, clsid));
  return factory->QueryInterface(riid, ppv);
}

}  // namespace quarn::com
