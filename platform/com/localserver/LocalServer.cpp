// The local server's own side: serving classes on their sockets, and stopping. See
// LocalServer.h.
#include "LocalServer.h"

#include "platform/com/Apartment.h"
#include "LocalServerSocket.h"
#include "LocalServerState.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace quarn::com {

CLocalServer::CLocalServer(std::shared_ptr<CApartment> home, LocalServerLimits limits)
  : m_state(std::make_shared<State>(std::move(home), limits))
{
}

CLocalServer::~CLocalServer()
{
  Stop();
}

HRESULT CLocalServer::Serve(REFCLSID clsid)
{
  State& s = *m_state;
  const std::string path = LocalServerSocketPath(clsid);
  if (path.empty())
    return detail::ReportNoSocketFolder(clsid, IID_IUnknown, E_FAIL);
  if (path.size() >= sizeof(sockaddr_un::sun_path))
    return E_FAIL;
  // The lock decides who serves the class; the holder replaces a socket left by a crash.
  // The accept loop's wake pipe before the class is claimed: a claimed class is served.
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    int pipeFds[2];
    if (s.wakeRead < 0) {
      if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return E_FAIL;
      s.wakeRead = pipeFds[0];
      s.wakeWrite = pipeFds[1];
    }
  }
  const std::string lockPath = path + ".lock";
  const int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lockFd < 0)
    return E_FAIL;
  if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
    ::close(lockFd);
    return S_FALSE;
  }
  ::unlink(path.c_str());
  // Not blocking: a client that goes away between the poll and the accept never holds the loop.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 16) != 0) {
    if (fd >= 0)
      ::close(fd);
    ::close(lockFd);
    return E_FAIL;
  }
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.acceptThread.joinable()) {
    auto state = m_state;
    try {
      s.acceptThread = std::thread([state] { state->AcceptLoop(); });
    } catch (const std::system_error&) {
      // Nobody to accept: the class is left for another server.
      ::unlink(path.c_str());
      ::close(fd);
      ::close(lockFd);
      return E_FAIL;
    }
  } else {
    s.Wake();  // the running loop polls the new socket from its next round
  }
  s.listeners.push_back(State::Listener{clsid, fd, lockFd, path});
  s.classes.push_back(clsid);
  return S_OK;
}

void CLocalServer::Stop()
{
  State& s = *m_state;
  s.stopping = true;
  if (s.wakeWrite >= 0)
    s.Wake();
  if (s.acceptThread.joinable())
    s.acceptThread.join();
  std::vector<std::shared_ptr<State::Connection>> connections;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    for (State::Listener& l : s.listeners) {
      ::close(l.fd);
      ::unlink(l.path.c_str());
      ::close(l.lockFd);
    }
    s.listeners.clear();
    s.classes.clear();
    connections = std::move(s.connections);
    s.connections.clear();
    for (auto& c : connections)
      ::shutdown(c->fd, SHUT_RDWR);
  }
  // The connections' last calls may wait for the home thread: serve them meanwhile.
  for (auto& c : connections) {
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (c->finished)
          break;
      }
      if (s.home && s.home->IsCurrentThread())
        RunQueuedCalls();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    c->thread.join();
    ::close(c->fd);
  }
  if (s.wakeRead >= 0) {
    ::close(s.wakeRead);
    ::close(s.wakeWrite);
    s.wakeRead = s.wakeWrite = -1;
  }
  s.stopping = false;
}

size_t CLocalServer::HeldObjectCount() const
{
  return m_state->held.load();
}

size_t CLocalServer::ConnectionCount() const
{
  std::lock_guard<std::mutex> lock(m_state->mutex);
  size_t open = 0;
  for (const auto& c : m_state->connections)
    open += c->finished ? 0 : 1;
  return open;
}

size_t CLocalServer::RestingCount() const
{
  std::lock_guard<std::mutex> lock(m_state->mutex);
  size_t resting = 0;
  for (const auto& c : m_state->connections)
    resting += !c->finished && !c->evicted && c->restingSinceNs.load() != 0 ? 1 : 0;
  return resting;
}

size_t CLocalServer::ReceivingBytes() const
{
  return m_state->budget.Used();
}

void CLocalServer::SetLastReleaseCallback(std::function<void()> callback)
{
  std::lock_guard<std::mutex> lock(m_state->mutex);
  m_state->lastRelease = std::move(callback);
}

}  // namespace quarn::com
