// The local server's state: its listening sockets, its connections (a thread each) and the
// objects each connection holds for its client. Shared by the server and its threads.
#pragma once

#include "LocalServer.h"
#include "ReceiveBudget.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quarn::com {

struct CLocalServer::State : std::enable_shared_from_this<CLocalServer::State> {
  struct Connection {
    int fd = -1;
    std::thread thread;
    std::map<uint64_t, IDispatch*> objects;  // touched on the connection's thread only
    uint64_t nextId = 1;
    bool finished = false;  // under the state's mutex
    bool evicted = false;   // closed to make room for another client; under the state's mutex
    // The process clock when the wait for its next message began; 0 while a message comes or a
    // call runs.
    std::atomic<uint64_t> restingSinceNs{0};
  };
  struct Listener {
    CLSID clsid;
    int fd = -1;
    int lockFd = -1;
    std::string path;
  };

  State(std::shared_ptr<CApartment> apartment, const LocalServerLimits& l)
    : home(std::move(apartment)), limits(l), budget(l.receivingBytes)
  {
  }

  const std::shared_ptr<CApartment> home;
  const LocalServerLimits limits;
  detail::ReceiveBudget budget;
  mutable std::mutex mutex;
  std::vector<Listener> listeners;
  std::vector<std::shared_ptr<Connection>> connections;
  std::vector<CLSID> classes;
  std::thread acceptThread;
  int wakeRead = -1;
  int wakeWrite = -1;
  int reserve = -1;  // the accept loop's
  std::atomic<size_t> held{0};
  std::atomic<bool> stopping{false};
  std::function<void()> lastRelease;

  // Runs fn in the home apartment (or here without one).
  template <class F>
  HRESULT InHome(F&& fn)
  {
    if (!home)
      return fn();
    return home->Call(std::forward<F>(fn));
  }

  // Makes the accept loop go round: a socket to listen on, a connection that ended, a stop.
  void Wake();

  // Runs the last-release callback in the home apartment once no object is held.
  void AfterRelease();

  // Adds an object to a connection's table: itself when it is free-threaded (or there is no
  // home), else a proxy that runs its calls in the home apartment.
  HRESULT Hold(Connection& c, IUnknown* object, uint64_t* id);

  // Releases one object of a connection's table (none when the id holds none).
  void Drop(Connection& c, uint64_t id);

  // Releases all of a connection's objects.
  void ReleaseAll(Connection& c);

  // The connection's thread: its requests one after the other, each read as it arrives.
  void Serve(const std::shared_ptr<Connection>& c);

  // One request; false when it is malformed.
  bool Handle(Connection& c, const std::vector<uint8_t>& body, std::vector<uint8_t>* reply, bool* answer);

  // Joins and closes the connections that ended.
  void Reap();

  // At the connection limit, closes the connection resting longest between its messages;
  // false when every connection is busy receiving a message or running a call. Under the
  // mutex.
  bool MakeRoom();

  // Takes one waiting client and serves it on a thread of its own, or refuses it (closes
  // it at once) when it runs as another user, the connections are at their limit with none
  // resting, or no thread can be made. False when the process is out of descriptors and the client could
  // not even be refused.
  bool Accept(int listenFd);

  // The accept thread: takes clients until the server stops.
  void AcceptLoop();
};


}  // namespace quarn::com
