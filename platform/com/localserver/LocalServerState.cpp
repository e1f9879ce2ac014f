/*
 * Runs the server's accept loop and the threads that answer its clients. The loop takes a client
 * and starts a thread, which receives one message at a time, has it decoded and carried out, and
 * sends the reply. Objects handed to a client enter its connection's table under an id, and a
 * count over all connections tells when the last one goes. The mutex guards the lists and the
 * connections' flags, while a table needs no lock because its own thread alone uses it. A thread
 * that ends marks its connection finished and wakes the loop, which joins it and closes the
 * descriptor.
 */
#include "LocalServerState.h"

#include "platform/com/Activation.h"
#include "platform/com/Apartment.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Proxy.h"
#include "WireException.h"
#include "WireMessage.h"
#include "WireRequest.h"
#include "platform/base/PrivateRuntime.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quarn::com {

namespace {

// How long the accept loop rests when the process has no descriptor left even to refuse a
// client with.
constexpr int kOutOfDescriptorsRestMs = 100;

// Covers the process's and the system's descriptor limits and a kernel short of memory; other
// accept errors concern just the one client.
bool OutOfDescriptors(int error)
{
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// The descriptor kept in reserve: given up for a moment to take and close a client when the
// process has none left.
int OpenReserve()
{
  return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

}  // namespace

void CLocalServer::State::Wake()
{
  const char byte = 1;
  // The byte makes wakeRead readable, which ends a poll that may be waiting without a timeout.
  [[maybe_unused]] ssize_t n = ::write(wakeWrite, &byte, 1);
}

void CLocalServer::State::AfterRelease()
{
  if (held.load() != 0)
    return;
  std::function<void()> callback;
  {
    // The callback is copied under the mutex but run after it is let go, so it may use the server
    // without a deadlock.
    std::lock_guard<std::mutex> lock(mutex);
    callback = lastRelease;
  }
  if (callback)
    InHome([&callback]() -> HRESULT {
      callback();
      return S_OK;
    });
}

HRESULT CLocalServer::State::Hold(Connection& c, IUnknown* object, uint64_t* id)
{
  IDispatch* dispatch = nullptr;
  HRESULT hr = E_NOINTERFACE;
  // QueryInterface is called here only on an object that any thread may call, or when there is no
  // home. Otherwise the proxy is made in the home apartment.
  if (!home || IsAgile(object))
    hr = object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
  else
    hr = home->Call([&]() -> HRESULT {
      return WrapForApartment(object, IID_IDispatch, home, reinterpret_cast<void**>(&dispatch));
    });
  if (FAILED(hr) || !dispatch)
    return DISP_E_TYPEMISMATCH;
  *id = c.nextId++;
  // The table takes over the reference got above. Ids start at 1, so 0 can stand for no object,
  // and an object held twice has two ids with a reference each.
  c.objects.emplace(*id, dispatch);
  ++held;
  return S_OK;
}

void CLocalServer::State::Drop(Connection& c, uint64_t id)
{
  auto it = c.objects.find(id);
  if (it == c.objects.end())
    return;
  IDispatch* object = it->second;
  // The entry goes before Release, so the table never holds a pointer that may be dead, and the
  // count falls before AfterRelease tests it.
  c.objects.erase(it);
  --held;
  object->Release();
  AfterRelease();
}

void CLocalServer::State::ReleaseAll(Connection& c)
{
  auto objects = std::move(c.objects);
  c.objects.clear();
  // The count falls in one step: with 3 objects here and none elsewhere it goes from 3 to 0, and
  // the callback runs once, after the last Release.
  held -= objects.size();
  for (auto& [id, object] : objects)
    object->Release();
  if (!objects.empty())
    AfterRelease();
}

void CLocalServer::State::Serve(const std::shared_ptr<Connection>& c)
{
  // What the calls here make (API objects, their workers) belongs to the multithreaded
  // apartment, never to the home one.
  const bool joined = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  std::vector<uint8_t> body;
  while (!stopping) {
    size_t taken = 0;
    const detail::ReceiveRules rules{limits.messageBytes, &budget, limits.receiveTimeoutMs, limits.leastBytesPerSecond,
                                     &c->restingSinceNs};
    const detail::Received got = detail::ReceiveMessage(c->fd, &body, rules, &taken);
    std::vector<uint8_t> reply;
    bool answer = true;
    const bool valid = got == detail::Received::Message && Handle(*c, body, &reply, &answer);
    // Swapping with an empty vector frees the memory, which clear() would keep, so the bytes are
    // really gone before the budget gets them back.
    std::vector<uint8_t>().swap(body);
    budget.Give(taken);
    if (got == detail::Received::Ended)
      break;
    if (!valid) {
      // A malformed message, one the limits leave no room for, or one that stopped coming
      // ends the connection with a clear answer.
      detail::WireWriter w;
      w.U8(detail::kWireReply);
      w.U32(static_cast<uint32_t>(got == detail::Received::Refused    ? E_OUTOFMEMORY
                                  : got == detail::Received::TimedOut ? RPC_E_TIMEOUT
                                                                      : E_INVALIDARG));
      detail::SendMessage(c->fd, w.Data());
      break;
    }
    // A release request has no reply; the client doesn't wait for one.
    if (answer && !detail::SendMessage(c->fd, reply))
      break;
  }
  // The objects are released while this thread is still in its apartment, so this comes before
  // CoUninitialize.
  ReleaseAll(*c);
  if (joined)
    CoUninitialize();
  {
    std::lock_guard<std::mutex> lock(mutex);
    ::shutdown(c->fd, SHUT_RDWR);
    // The descriptor is shut down but left open for Reap to close. Until then its number can't be
    // reused, so MakeRoom can't shut down a stranger's.
    c->finished = true;
  }
  Wake();  // its descriptor and thread are let go at once
}

bool CLocalServer::State::Handle(Connection& c, const std::vector<uint8_t>& body, std::vector<uint8_t>* reply,
                                 bool* answer)
{
  // Ids are looked up in this connection's table alone, so a client can't name an object held for
  // another.
  auto lookup = [&c](uint64_t id) -> IDispatch* {
    auto it = c.objects.find(id);
    return it == c.objects.end() ? nullptr : it->second;
  };
  auto toObject = [&lookup](uint64_t objectId, IDispatch** object) -> HRESULT {
    IDispatch* found = lookup(objectId);
    if (!found)
      return E_INVALIDARG;
    // The decoded argument gets a reference of its own, apart from the table's.
    found->AddRef();
    *object = found;
    return S_OK;
  };
  detail::WireRequest q;
  if (!detail::DecodeRequest(body.data(), body.size(), &q, toObject))
    return false;
  detail::WireWriter w;
  w.U8(detail::kWireReply);
  switch (q.kind) {
  case detail::WireRequest::kCreate: {
    bool served = false;
    {
      std::lock_guard<std::mutex> lock(mutex);
      for (const CLSID& k : classes)
        served = served || IsEqualCLSID(k, q.clsid);
    }
    // Made in the home apartment, and handed here as something any thread may call.
    IDispatch* created = nullptr;
    HRESULT hr = served ? InHome([&]() -> HRESULT {
      CComPtr<IUnknown> object;
      HRESULT made = CoCreateInstance(q.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                      reinterpret_cast<void**>(&object));
      if (SUCCEEDED(made))
        made = WrapForApartment(object, IID_IDispatch, home, reinterpret_cast<void**>(&created));
      // Success without a pointer becomes an error, so Hold below is never given null.
      return SUCCEEDED(made) && !created ? DISP_E_TYPEMISMATCH : made;
    })
                        : REGDB_E_CLASSNOTREG;
    uint64_t id = 0;
    if (SUCCEEDED(hr))
      hr = Hold(c, created, &id);
    // Hold took its own reference, so the one from creation is given back whether or not it
    // succeeded.
    if (created)
      created->Release();
    w.U32(static_cast<uint32_t>(hr));
    w.U64(id);
    break;
  }
  case detail::WireRequest::kNames: {
    const uint32_t count = static_cast<uint32_t>(q.names.size());
    std::vector<LPOLESTR> pointers;
    for (std::u16string& name : q.names)
      pointers.push_back(name.data());
    // Filled beforehand so that the reply carries one id for each name even when the object is
    // gone or the call fails.
    std::vector<DISPID> ids(count, DISPID_UNKNOWN);
    IDispatch* object = lookup(q.id);
    const HRESULT hr = object ? object->GetIDsOfNames(IID_NULL, pointers.data(), count, 0, ids.data())
                              : RPC_E_DISCONNECTED;
    w.U32(static_cast<uint32_t>(hr));
    for (DISPID d : ids)
      w.U32(static_cast<uint32_t>(d));
    break;
  }
  case detail::WireRequest::kInvoke: {
    IDispatch* object = lookup(q.id);
    DISPPARAMS params{q.args.data(), q.named.data(), static_cast<UINT>(q.args.size()),
                      static_cast<UINT>(q.named.size())};
    VARIANT result;
    VariantInit(&result);
    EXCEPINFO exception{};
    UINT argErr = 0;
    HRESULT hr = object ? object->Invoke(static_cast<DISPID>(q.dispid), IID_NULL, 0, q.flags, &params,
                                         q.wantResult ? &result : nullptr, &exception, &argErr)
                        : RPC_E_DISCONNECTED;
    // The value has its own writer, so a half-written one can be thrown away without touching the
    // reply.
    detail::WireWriter value;
    if (SUCCEEDED(hr)) {
      // Notes what this value added to the table: if it held id 5 and then failed to be written,
      // Drop takes 5 out again.
      std::vector<uint64_t> heldForValue;
      auto toId = [this, &c, &heldForValue](IUnknown* out, uint64_t* id) {
        const HRESULT made = Hold(c, out, id);
        if (SUCCEEDED(made))
          heldForValue.push_back(*id);
        return made;
      };
      const HRESULT written = detail::WriteVariant(value, result, toId);
      if (FAILED(written)) {
        // The client never learns the ids of a value that does not travel.
        for (uint64_t id : heldForValue)
          Drop(c, id);
        hr = written;
        value = detail::WireWriter();
      }
    }
    // The reply keeps its order of status, value, argument index and exception, so a failed call
    // still sends an empty value.
    if (value.Data().empty())
      value.U16(VT_EMPTY);
    w.U32(static_cast<uint32_t>(hr));
    w.Data().insert(w.Data().end(), value.Data().begin(), value.Data().end());
    w.U32(argErr);
    detail::WriteException(w, hr, exception);
    detail::ClearExcepInfo(exception);
    VariantClear(&result);
    break;
  }
  case detail::WireRequest::kRelease:
    *answer = false;
    Drop(c, q.id);  // released twice: nothing held
    return true;
  default:
    return false;
  }
  *reply = std::move(w.Data());
  return true;
}

bool CLocalServer::State::MakeRoom()
{
  size_t open = 0;
  Connection* longest = nullptr;
  uint64_t longestSince = 0;
  for (const auto& c : connections) {
    if (c->finished || c->evicted)
      continue;
    ++open;
    const uint64_t since = c->restingSinceNs.load();
    // The earliest start is the longest rest: of connections resting since 500 and 900, the first
    // is chosen. A 0 means busy and is passed over.
    if (since && (!longest || since < longestSince)) {
      longest = c.get();
      longestSince = since;
    }
  }
  // Evicted connections aren't counted, so the newcomer may come in before the evicted thread has
  // ended.
  if (open < limits.connections)
    return true;
  if (!longest)
    return false;
  // Its thread sees the end of its stream and releases the client's objects.
  longest->evicted = true;
  ::shutdown(longest->fd, SHUT_RDWR);
  return true;
}

void CLocalServer::State::Reap()
{
  std::vector<std::shared_ptr<Connection>> ended;
  {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto it = connections.begin(); it != connections.end();) {
      if ((*it)->finished) {
        // Only the list is changed under the mutex; joining and closing follow outside it, so no
        // other thread waits for them.
        ended.push_back(*it);
        it = connections.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : ended) {
    c->thread.join();
    ::close(c->fd);
  }
}

bool CLocalServer::State::Accept(int listenFd)
{
  int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) {
    if (!OutOfDescriptors(errno))
      return true;  // none waiting any more, or it went away
    // Without a descriptor the client would stay waiting and the listener ready: the
    // reserve one makes room to take the client and close it, so it learns at once.
    if (reserve < 0)
      reserve = OpenReserve();
    if (reserve < 0)
      return false;
    ::close(reserve);
    fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0)
      ::close(fd);
    reserve = OpenReserve();
    // False when even the freed descriptor didn't let the client be taken, which makes the loop
    // rest.
    return fd >= 0;
  }
  // Only this user's own processes are served.
  if (!quarn::platform::PeerIsThisUser(fd)) {
    ::close(fd);
    return true;
  }
  // Reap locks the mutex itself, so it must run before the lock below.
  Reap();
  auto c = std::make_shared<Connection>();
  c->fd = fd;
  // Held until the connection is in the list, so a thread that ends at once can't mark it finished
  // before Reap can find it.
  std::lock_guard<std::mutex> lock(mutex);
  if (!MakeRoom()) {
    ::close(fd);
    return true;
  }
  std::weak_ptr<State> self = shared_from_this();
  try {
    c->thread = std::thread([self, c] {
      if (auto state = self.lock())
        state->Serve(c);
    });
  } catch (const std::system_error&) {
    ::close(fd);  // no thread to serve it
    return true;
  }
  connections.push_back(c);
  return true;
}

void CLocalServer::State::AcceptLoop()
{
  reserve = OpenReserve();
  bool resting = false;
  for (;;) {
    std::vector<pollfd> fds;
    {
      // The list is built anew each round, so a listener added before a Wake is polled in the next
      // one.
      std::lock_guard<std::mutex> lock(mutex);
      fds.push_back(pollfd{wakeRead, POLLIN, 0});
      // While resting the listeners are left out, as a client still waiting would make poll return
      // at once, over and over.
      if (!resting)
        for (const Listener& l : listeners)
          fds.push_back(pollfd{l.fd, POLLIN, 0});
    }
    if (::poll(fds.data(), fds.size(), resting ? kOutOfDescriptorsRestMs : -1) < 0 && errno != EINTR)
      break;
    if (fds[0].revents & POLLIN) {
      char drain[64];
      [[maybe_unused]] ssize_t n = ::read(wakeRead, drain, sizeof drain);
    }
    if (stopping)
      break;
    Reap();
    resting = false;
    // Entry 0 is the wake descriptor; listeners start at 1.
    for (size_t i = 1; i < fds.size(); ++i)
      if ((fds[i].revents & POLLIN) && !Accept(fds[i].fd))
        resting = true;
  }
  if (reserve >= 0)
    ::close(reserve);
  reserve = -1;
}

}  // namespace quarn::com
