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
// the bytes of all messages being received, read as they arrive, and the time a message's
// body may take to come (on the process clock). A client beyond a limit, or one that comes
// while the process has no descriptor left, is refused (its connection closed); the server
// goes on serving the others and never ends for it.
//
// Client side: CoGetClassObject with CLSCTX_LOCAL_SERVER connects to the class's socket
// (starting HKCR\CLSID\{clsid}\LocalServer32's program with "-Embedding" when nobody
// listens) and hands out a class object whose instances are IDispatch proxies. The program
// is opened once, checked as opened (it and every folder up to the root trusted), and that
// very file is run.
//
// Messages: a 32-bit length, then the body (kind byte and fields, little-endian). VARIANT
// values travel by type: numbers, booleans, errors, dates, strings, one-dimensional arrays
// of bytes or of VARIANT, and objects as references to the server's table. A malformed
// message ends the connection with a clear error; it never reaches an object.
#pragma once

#include "platform/com/Apartment.h"
#include "platform/com/Com.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quarn::com {

// The socket (and, with ".lock", the lock file) of a class in the folder of the user's local
// sockets; empty when there is none.
std::string LocalServerSocketPath(REFCLSID clsid);

struct LocalServerLimits {
  size_t connections = 64;                 // open at once, each with a thread
  size_t messageBytes = 16u << 20;         // one message's body
  size_t receivingBytes = 64u << 20;       // the bodies of all connections, as received
  uint32_t receiveTimeoutMs = 30000;       // for a message's body once its length came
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
  size_t ReceivingBytes() const;
  // Posted to the home thread (run at once without a home) when the last held object is
  // released (or a connection that held objects ends).
  void SetLastReleaseCallback(std::function<void()> callback);

  struct State;

private:
  std::shared_ptr<State> m_state;
};

namespace detail {

// The wire format, exposed for tests of malformed input.
class WireWriter {
public:
  void U8(uint8_t v) { m_data.push_back(v); }
  void U16(uint16_t v);
  void U32(uint32_t v);
  void U64(uint64_t v);
  void F64(double v);
  void Text(const char16_t* s, uint32_t length);
  void Null16();  // a null string
  const std::vector<uint8_t>& Data() const { return m_data; }
  std::vector<uint8_t>& Data() { return m_data; }

private:
  std::vector<uint8_t> m_data;
};

class WireReader {
public:
  WireReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  bool U8(uint8_t* v);
  bool U16(uint16_t* v);
  bool U32(uint32_t* v);
  bool U64(uint64_t* v);
  bool F64(double* v);
  // A BSTR (null when sent as null).
  bool Bstr(BSTR* v);
  size_t Remaining() const { return m_size - m_pos; }
  bool AtEnd() const { return m_pos == m_size; }

private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_pos = 0;
};

// Object references inside VARIANT values: the writer turns an object into an id, the
// reader an id into an object (AddRef'd). Either may fail with an HRESULT.
using ObjectToId = std::function<HRESULT(IUnknown* object, uint64_t* id)>;
using IdToObject = std::function<HRESULT(uint64_t id, IDispatch** object)>;

HRESULT WriteVariant(WireWriter& w, const VARIANT& v, const ObjectToId& toId, int depth = 0);
// DISP_E_BADVARTYPE for a type not carried, E_INVALIDARG for malformed bytes; on failure
// *v is left VT_EMPTY.
HRESULT ReadVariant(WireReader& r, VARIANT* v, const IdToObject& toObject, int depth = 0);

// A client's request as it arrives at the server (the kind byte and its fields).
struct WireRequest {
  enum Kind : uint8_t { kCreate = 1, kNames = 2, kInvoke = 3, kRelease = 4 };
  WireRequest() = default;
  ~WireRequest();
  WireRequest(const WireRequest&) = delete;
  WireRequest& operator=(const WireRequest&) = delete;

  uint8_t kind = 0;
  CLSID clsid{};                      // kCreate
  uint64_t id = 0;                    // the object of kNames, kInvoke, kRelease
  std::vector<std::u16string> names;  // kNames
  uint32_t dispid = 0;                // kInvoke
  uint16_t flags = 0;
  std::vector<VARIANT> args;          // owned: cleared with the request
  std::vector<DISPID> named;
  bool wantResult = false;
};
// Decodes a request body; false when it is malformed (an unknown kind, a field that the
// body does not hold, bytes left over, an object id toObject refuses). request holds
// nothing then.
bool DecodeRequest(const uint8_t* data, size_t size, WireRequest* request, const IdToObject& toObject);

}  // namespace detail

// The client side: a class object for clsid served by another process. Used by
// CoGetClassObject; E_ACCESSDENIED when the peer runs as another user,
// CO_E_SERVER_EXEC_FAILURE with error info when there is no folder for the socket.
HRESULT GetLocalServerClassObject(REFCLSID clsid, REFIID riid, void** ppv);

}  // namespace quarn::com
