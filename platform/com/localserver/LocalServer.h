// The local server: late-bound calls (IDispatch) to objects of another process of the same
// user, over a Unix-domain socket in the folder of the user's local sockets (the private
// runtime folder, else the settings folder when nobody else may write it: LocalSocketFolder).
//
// A server process serves classes it registered in the process (CoRegisterClassObject): for
// each it holds a lock file and listens on a socket named after the class and the class
// store in use, so separate stores have separate servers. Each accepted peer must run as
// this user (SO_PEERCRED); any other is closed at once.
//
// Each connection has a thread of its own (in the multithreaded apartment) that reads the
// client's requests and makes its calls. The served classes are created in the server's
// home apartment (the GUI thread); an object bound to that apartment is held as a proxy,
// so its calls run there, queued through the apartment's call queue, while free-threaded
// objects (IAgileObject: the API's objects that the program's own hand out) are called on
// the connection's thread. A client that waits on a reader holds its own connection, never
// the home apartment.
//
// Objects that cross to the client (the created instance, VT_DISPATCH/VT_UNKNOWN results)
// are held in a table of the connection until the client releases its proxy, and all of a
// connection's objects are released when the client closes it or dies. A result that fails
// to travel holds none.
//
// Limits (LocalServerLimits): the open connections (one thread each), one message's size,
// the bytes of all messages being received, read as they arrive, the time a message begun
// may rest between two of its bytes, its length's included, and the least rate at which it
// must come whole (both on the process clock). A client beyond a limit, or one that comes
// while the process has no descriptor left, is refused (its connection closed); the server
// goes on serving the others and never ends for it. A client that rests between messages
// keeps its connection until the connections are at their limit and another comes: then the
// one resting longest is closed to make room.
//
// The client side: LocalServerClient.h; the messages: WireMessage.h, WireRequest.h and
// WireVariant.h. A malformed message ends the connection with a clear error; it never reaches
// an object.
#pragma once

#include "platform/com/Apartment.h"
#include "platform/com/Com.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace quarn::com {

struct LocalServerLimits {
  size_t connections = 64;            // open at once, each with a thread
  size_t messageBytes = 16u << 20;    // one message's body
  size_t receivingBytes = 64u << 20;  // the bodies of all connections, as received
  uint32_t receiveTimeoutMs = 30000;  // from a byte of a message begun to its next
  // A message begun must be whole within receiveTimeoutMs plus its length at this rate (a
  // message of the largest size within about five minutes).
  uint32_t leastBytesPerSecond = 64u << 10;
};

class CLocalServer {
public:
  // home: the apartment that creates the served classes and runs the calls of objects bound
  // to it (null: everything runs on the connection's thread).
  explicit CLocalServer(std::shared_ptr<CApartment> home, LocalServerLimits limits = {});
  ~CLocalServer();
  CLocalServer(const CLocalServer&) = delete;
  CLocalServer& operator=(const CLocalServer&) = delete;

  // Serves clsid (created with CoCreateInstance in the home apartment). S_FALSE when another
  // process of this user serves it already (nothing is listened on), E_FAIL without a
  // folder for the socket (with error info that says so) or when the socket cannot be opened.
  HRESULT Serve(REFCLSID clsid);
  // Stops listening, drops every connection and releases their objects. Call on the home
  // apartment's thread (its queued calls are run meanwhile).
  void Stop();

  // Objects held for clients now, open connections, and the bytes of messages being
  // received.
  size_t HeldObjectCount() const;
  size_t ConnectionCount() const;
  // Connections whose thread waits for the first byte of their next message (those a new client
  // at the limit may close).
  size_t RestingCount() const;
  size_t ReceivingBytes() const;
  // Posted to the home thread (run at once without a home) when the last held object is
  // released (or a connection that held objects ends).
  void SetLastReleaseCallback(std::function<void()> callback);

  struct State;

private:
  std::shared_ptr<State> m_state;
};

}  // namespace quarn::com
