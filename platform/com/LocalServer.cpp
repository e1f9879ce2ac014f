// The local server: IDispatch calls to another process of the same user over a
// Unix-domain socket. See LocalServer.h.
#include "LocalServer.h"

#include "Activation.h"
#include "ComPtr.h"
#include "ErrorInfo.h"
#include "Proxy.h"
#include "RegistryRead.h"
#include "platform/base/FileTrust.h"
#include "platform/base/PrivateRuntime.h"
#include "platform/base/Text.h"
#include "platform/base/Time.h"
#include "platform/registry/LocalSocketFolder.h"
#include "platform/registry/Registry.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quarn::com {

namespace {

// Message kinds.
enum : uint8_t {
  kCreate = detail::WireRequest::kCreate,    // clsid -> hr, object id
  kNames = detail::WireRequest::kNames,      // object id, names -> hr, dispids
  kInvoke = detail::WireRequest::kInvoke,    // object id, dispid, flags, arguments, named dispids, result
                                             // wanted -> hr, result, argErr, exception
  kRelease = detail::WireRequest::kRelease,  // object id (no answer)
  kReply = 0x80,
};

constexpr int kMaxDepth = 8;
constexpr uint32_t kMaxNames = 64;
constexpr int kStartTimeoutMs = 20000;  // bounds the wait for a started server

// Objects in a VARIANT: 0 for null, else the table id.
enum : uint8_t { kObjectNull = 0, kObjectRef = 1 };

// ---- socket I/O -----------------------------------------------------------------------------

bool WriteAll(int fd, const uint8_t* data, size_t size)
{
  while (size) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, uint8_t* data, size_t size)
{
  while (size) {
    const ssize_t n = ::recv(fd, data, size, 0);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool SendMessage(int fd, const std::vector<uint8_t>& body)
{
  uint8_t head[4];
  const uint32_t size = static_cast<uint32_t>(body.size());
  for (int i = 0; i < 4; ++i)
    head[i] = static_cast<uint8_t>(size >> (8 * i));
  std::vector<uint8_t> all(head, head + 4);
  all.insert(all.end(), body.begin(), body.end());
  return WriteAll(fd, all.data(), all.size());
}

// The bytes that messages being received may hold together, taken as they arrive and given
// back once a message is handled.
class ReceiveBudget {
public:
  explicit ReceiveBudget(size_t limit) : m_limit(limit) {}
  bool Take(size_t bytes)
  {
    size_t now = m_used.load();
    do {
      if (bytes > m_limit - now)
        return false;
    } while (!m_used.compare_exchange_weak(now, now + bytes));
    return true;
  }
  void Give(size_t bytes) { m_used -= bytes; }
  size_t Used() const { return m_used.load(); }

private:
  const size_t m_limit;
  std::atomic<size_t> m_used{0};
};

enum class Received {
  Message,
  Ended,      // end of stream or an I/O error
  Malformed,  // a length of nothing
  Refused,    // a length over the limit, or no room left in the budget
  TimedOut,   // the body did not come within the time-out
};

// How often a wait for a message's body looks at the process clock: a clock that tests move
// on is seen within this time.
constexpr int kClockLookMs = 100;

// Waits until fd has something to read (bytes, its end or an error: recv tells which); false
// once the process clock passes deadlineNs with nothing there.
bool WaitReadable(int fd, uint64_t deadlineNs)
{
  for (;;) {
    const uint64_t now = quarn::platform::Clock().NowNs();
    const uint64_t leftMs = now >= deadlineNs ? 0 : (deadlineNs - now + 999999) / 1000000;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<uint64_t>(leftMs, kClockLookMs)));
    if (ready != 0 && !(ready < 0 && errno == EINTR))
      return true;
    if (leftMs == 0)
      return false;
  }
}

// One message, its body read as it arrives: a length header reserves nothing. With a
// budget, *taken holds what the body took of it (give it back once the body is handled).
// With a time-out, the whole body must come within it (on the process clock) once its length
// came; the wait for a message's length has none.
Received ReceiveMessage(int fd, std::vector<uint8_t>* body, size_t limit, ReceiveBudget* budget = nullptr,
                        size_t* taken = nullptr, uint32_t timeoutMs = 0)
{
  body->clear();
  uint8_t head[4];
  if (!ReadAll(fd, head, 4))
    return Received::Ended;
  const uint32_t size = head[0] | (head[1] << 8) | (head[2] << 16) | (static_cast<uint32_t>(head[3]) << 24);
  if (size == 0)
    return Received::Malformed;
  if (size > limit)
    return Received::Refused;
  const uint64_t deadline = quarn::platform::Clock().NowNs() + uint64_t{timeoutMs} * 1000000u;
  uint8_t chunk[64 * 1024];
  while (body->size() < size) {
    if (timeoutMs && !WaitReadable(fd, deadline))
      return Received::TimedOut;
    const size_t want = std::min(sizeof chunk, size - body->size());
    const ssize_t n = ::recv(fd, chunk, want, 0);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return Received::Ended;
    const size_t got = static_cast<size_t>(n);
    if (budget) {
      if (!budget->Take(got))
        return Received::Refused;
      *taken += got;
    }
    body->insert(body->end(), chunk, chunk + got);
  }
  return Received::Message;
}

void WriteGuid(detail::WireWriter& w, const GUID& g)
{
  w.U32(g.Data1);
  w.U16(g.Data2);
  w.U16(g.Data3);
  for (uint8_t b : g.Data4)
    w.U8(b);
}

bool ReadGuid(detail::WireReader& r, GUID* g)
{
  uint32_t d1 = 0;
  uint16_t d2 = 0, d3 = 0;
  if (!r.U32(&d1) || !r.U16(&d2) || !r.U16(&d3))
    return false;
  g->Data1 = d1;
  g->Data2 = d2;
  g->Data3 = d3;
  for (auto& b : g->Data4)
    if (!r.U8(&b))
      return false;
  return true;
}

uint64_t Fnv1a(const std::string& text)
{
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// The exception of a failed call, or the thread's error info turned into one.
void WriteException(detail::WireWriter& w, HRESULT hr, EXCEPINFO& info)
{
  if (hr == DISP_E_EXCEPTION) {
    if (info.pfnDeferredFillIn) {
      info.pfnDeferredFillIn(&info);
      info.pfnDeferredFillIn = nullptr;
    }
  } else if (FAILED(hr)) {
    CComPtr<IErrorInfo> error;
    if (GetErrorInfo(0, &error) == S_OK && error) {
      SysFreeString(info.bstrSource);
      SysFreeString(info.bstrDescription);
      info.bstrSource = info.bstrDescription = nullptr;
      error->GetSource(&info.bstrSource);
      error->GetDescription(&info.bstrDescription);
    } else {
      w.U8(0);
      return;
    }
  } else {
    w.U8(0);
    return;
  }
  w.U8(1);
  w.U16(info.wCode);
  w.U32(static_cast<uint32_t>(info.scode));
  for (BSTR s : {info.bstrSource, info.bstrDescription, info.bstrHelpFile}) {
    if (s)
      w.Text(s, SysStringLen(s));
    else
      w.Null16();
  }
  w.U32(info.dwHelpContext);
}

void ClearExcepInfo(EXCEPINFO& info)
{
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrHelpFile);
  info = EXCEPINFO{};
}

}  // namespace

// ---- wire format ------------------------------------------------------------------------------

namespace detail {

void WireWriter::U16(uint16_t v)
{
  U8(static_cast<uint8_t>(v));
  U8(static_cast<uint8_t>(v >> 8));
}
void WireWriter::U32(uint32_t v)
{
  U16(static_cast<uint16_t>(v));
  U16(static_cast<uint16_t>(v >> 16));
}
void WireWriter::U64(uint64_t v)
{
  U32(static_cast<uint32_t>(v));
  U32(static_cast<uint32_t>(v >> 32));
}
void WireWriter::F64(double v)
{
  uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  U64(bits);
}
void WireWriter::Text(const char16_t* s, uint32_t length)
{
  U32(length);
  for (uint32_t i = 0; i < length; ++i)
    U16(static_cast<uint16_t>(s[i]));
}
void WireWriter::Null16()
{
  U32(0xFFFFFFFFu);
}

bool WireReader::U8(uint8_t* v)
{
  if (m_pos >= m_size)
    return false;
  *v = m_data[m_pos++];
  return true;
}
bool WireReader::U16(uint16_t* v)
{
  if (m_size - m_pos < 2)
    return false;
  *v = static_cast<uint16_t>(m_data[m_pos] | (m_data[m_pos + 1] << 8));
  m_pos += 2;
  return true;
}
bool WireReader::U32(uint32_t* v)
{
  uint16_t lo = 0, hi = 0;
  if (m_size - m_pos < 4 || !U16(&lo) || !U16(&hi))
    return false;
  *v = lo | (static_cast<uint32_t>(hi) << 16);
  return true;
}
bool WireReader::U64(uint64_t* v)
{
  uint32_t lo = 0, hi = 0;
  if (m_size - m_pos < 8 || !U32(&lo) || !U32(&hi))
    return false;
  *v = lo | (static_cast<uint64_t>(hi) << 32);
  return true;
}
bool WireReader::F64(double* v)
{
  uint64_t bits = 0;
  if (!U64(&bits))
    return false;
  std::memcpy(v, &bits, sizeof bits);
  return true;
}
bool WireReader::Bstr(BSTR* v)
{
  *v = nullptr;
  uint32_t length = 0;
  if (!U32(&length))
    return false;
  if (length == 0xFFFFFFFFu)
    return true;
  if (length > Remaining() / 2)
    return false;
  std::u16string text(length, u'\0');
  for (auto& c : text) {
    uint16_t unit = 0;
    U16(&unit);
    c = static_cast<char16_t>(unit);
  }
  *v = SysAllocStringLen(text.data(), length);
  return *v != nullptr;
}

HRESULT WriteVariant(WireWriter& w, const VARIANT& in, const ObjectToId& toId, int depth)
{
  if (depth > kMaxDepth)
    return DISP_E_BADVARTYPE;
  const VARIANT* v = &in;
  // A reference travels as the value it points at.
  VARIANT copy;
  VariantInit(&copy);
  if (in.vt & VT_BYREF) {
    if (FAILED(VariantCopyInd(&copy, &in)))
      return DISP_E_BADVARTYPE;
    v = &copy;
  }
  HRESULT hr = S_OK;
  const VARTYPE vt = v->vt;
  w.U16(vt);
  switch (vt) {
  case VT_EMPTY:
  case VT_NULL:
    break;
  case VT_I1:
  case VT_UI1:
    w.U8(v->bVal);
    break;
  case VT_I2:
  case VT_UI2:
  case VT_BOOL:
    w.U16(static_cast<uint16_t>(v->uiVal));
    break;
  case VT_I4:
  case VT_UI4:
  case VT_INT:
  case VT_UINT:
  case VT_ERROR:
    w.U32(v->ulVal);
    break;
  case VT_R4: {
    w.F64(v->fltVal);
    break;
  }
  case VT_R8:
  case VT_DATE:
    w.F64(v->dblVal);
    break;
  case VT_I8:
  case VT_UI8:
  case VT_CY:
    w.U64(v->ullVal);
    break;
  case VT_BSTR:
    if (v->bstrVal)
      w.Text(v->bstrVal, SysStringLen(v->bstrVal));
    else
      w.Null16();
    break;
  case VT_DISPATCH:
  case VT_UNKNOWN: {
    if (!v->punkVal) {
      w.U8(kObjectNull);
      break;
    }
    uint64_t id = 0;
    hr = toId ? toId(v->punkVal, &id) : DISP_E_TYPEMISMATCH;
    if (SUCCEEDED(hr)) {
      w.U8(kObjectRef);
      w.U64(id);
    }
    break;
  }
  case VT_ARRAY | VT_UI1:
  case VT_ARRAY | VT_VARIANT: {
    SAFEARRAY* array = v->parray;
    LONG lower = 0, upper = -1;
    if (!array || SafeArrayGetDim(array) != 1 || FAILED(SafeArrayGetLBound(array, 1, &lower)) ||
        FAILED(SafeArrayGetUBound(array, 1, &upper))) {
      hr = DISP_E_BADVARTYPE;
      break;
    }
    const long long span = static_cast<long long>(upper) - lower + 1;
    const uint32_t count = span > 0 ? static_cast<uint32_t>(span) : 0;
    w.U32(static_cast<uint32_t>(lower));
    w.U32(count);
    void* data = nullptr;
    if (FAILED(hr = SafeArrayAccessData(array, &data)))
      break;
    if (vt == (VT_ARRAY | VT_UI1)) {
      const auto* bytes = static_cast<const uint8_t*>(data);
      w.Data().insert(w.Data().end(), bytes, bytes + count);
    } else {
      const auto* items = static_cast<const VARIANT*>(data);
      for (uint32_t i = 0; i < count && SUCCEEDED(hr); ++i)
        hr = WriteVariant(w, items[i], toId, depth + 1);
    }
    SafeArrayUnaccessData(array);
    break;
  }
  default:
    hr = DISP_E_BADVARTYPE;
  }
  VariantClear(&copy);
  return hr;
}

HRESULT ReadVariant(WireReader& r, VARIANT* v, const IdToObject& toObject, int depth)
{
  VariantInit(v);
  if (depth > kMaxDepth)
    return E_INVALIDARG;
  uint16_t vt = 0;
  if (!r.U16(&vt))
    return E_INVALIDARG;
  VARIANT out;
  VariantInit(&out);
  bool ok = true;
  switch (vt) {
  case VT_EMPTY:
  case VT_NULL:
    break;
  case VT_I1:
  case VT_UI1:
    ok = r.U8(&out.bVal);
    break;
  case VT_I2:
  case VT_UI2:
  case VT_BOOL: {
    uint16_t x = 0;
    ok = r.U16(&x);
    out.uiVal = x;
    break;
  }
  case VT_I4:
  case VT_UI4:
  case VT_INT:
  case VT_UINT:
  case VT_ERROR: {
    uint32_t x = 0;
    ok = r.U32(&x);
    out.ulVal = x;
    break;
  }
  case VT_R4: {
    double x = 0;
    ok = r.F64(&x);
    out.fltVal = static_cast<float>(x);
    break;
  }
  case VT_R8:
  case VT_DATE:
    ok = r.F64(&out.dblVal);
    break;
  case VT_I8:
  case VT_UI8:
  case VT_CY: {
    uint64_t x = 0;
    ok = r.U64(&x);
    out.ullVal = x;
    break;
  }
  case VT_BSTR:
    ok = r.Bstr(&out.bstrVal);
    break;
  case VT_DISPATCH:
  case VT_UNKNOWN: {
    uint8_t form = 0;
    if (!r.U8(&form) || form > kObjectRef)
      return E_INVALIDARG;
    out.vt = VT_DISPATCH;
    if (form == kObjectRef) {
      uint64_t id = 0;
      if (!r.U64(&id))
        return E_INVALIDARG;
      IDispatch* object = nullptr;
      const HRESULT hr = toObject ? toObject(id, &object) : E_INVALIDARG;
      if (FAILED(hr))
        return hr;
      out.pdispVal = object;
    }
    *v = out;
    return S_OK;
  }
  case VT_ARRAY | VT_UI1:
  case VT_ARRAY | VT_VARIANT: {
    uint32_t lower = 0, count = 0;
    if (!r.U32(&lower) || !r.U32(&count))
      return E_INVALIDARG;
    const bool bytes = vt == (VT_ARRAY | VT_UI1);
    // Every element takes at least one byte (two for a VARIANT).
    if (count > r.Remaining() / (bytes ? 1 : 2))
      return E_INVALIDARG;
    // Both bounds must be LONGs: the upper one is lower + count - 1 (lower - 1 when empty).
    const long long first = static_cast<int32_t>(lower);
    const long long last = first + static_cast<long long>(count) - 1;
    if (last > INT32_MAX || last < INT32_MIN)
      return E_INVALIDARG;
    SAFEARRAY* array = SafeArrayCreateVector(bytes ? VT_UI1 : VT_VARIANT, static_cast<LONG>(lower), count);
    if (!array)
      return E_OUTOFMEMORY;
    void* data = nullptr;
    HRESULT hr = SafeArrayAccessData(array, &data);
    for (uint32_t i = 0; i < count && SUCCEEDED(hr); ++i) {
      if (bytes)
        hr = r.U8(static_cast<uint8_t*>(data) + i) ? S_OK : E_INVALIDARG;
      else
        hr = ReadVariant(r, static_cast<VARIANT*>(data) + i, toObject, depth + 1);
    }
    if (data)
      SafeArrayUnaccessData(array);
    if (FAILED(hr)) {
      SafeArrayDestroy(array);
      return hr;
    }
    out.parray = array;
    break;
  }
  default:
    return DISP_E_BADVARTYPE;
  }
  if (!ok) {
    VariantClear(&out);
    return E_INVALIDARG;
  }
  out.vt = vt;
  *v = out;
  return S_OK;
}

WireRequest::~WireRequest()
{
  for (VARIANT& a : args)
    VariantClear(&a);
}

bool DecodeRequest(const uint8_t* data, size_t size, WireRequest* request, const IdToObject& toObject)
{
  WireReader r(data, size);
  WireRequest& q = *request;
  bool ok = r.U8(&q.kind);
  switch (ok ? q.kind : 0) {
  case WireRequest::kCreate:
    ok = ReadGuid(r, &q.clsid);
    break;
  case WireRequest::kNames: {
    uint32_t count = 0;
    ok = r.U64(&q.id) && r.U32(&count) && count != 0 && count <= kMaxNames;
    for (uint32_t i = 0; ok && i < count; ++i) {
      BSTR name = nullptr;
      ok = r.Bstr(&name) && name;
      if (ok)
        q.names.emplace_back(name, SysStringLen(name));
      SysFreeString(name);
    }
    break;
  }
  case WireRequest::kInvoke: {
    uint32_t argCount = 0, namedCount = 0;
    uint8_t wantResult = 0;
    // Every argument takes at least its two type bytes.
    ok = r.U64(&q.id) && r.U32(&q.dispid) && r.U16(&q.flags) && r.U32(&argCount) && argCount <= r.Remaining() / 2;
    if (ok)
      q.args.resize(argCount);
    for (VARIANT& a : q.args)
      VariantInit(&a);
    for (uint32_t i = 0; ok && i < argCount; ++i)
      ok = ReadVariant(r, &q.args[i], toObject) == S_OK;
    ok = ok && r.U32(&namedCount) && namedCount <= argCount;
    for (uint32_t i = 0; ok && i < namedCount; ++i) {
      uint32_t d = 0;
      ok = r.U32(&d);
      q.named.push_back(static_cast<DISPID>(d));
    }
    ok = ok && r.U8(&wantResult);
    q.wantResult = wantResult != 0;
    break;
  }
  case WireRequest::kRelease:
    ok = r.U64(&q.id);
    break;
  default:
    ok = false;
  }
  if (ok && r.AtEnd())
    return true;
  for (VARIANT& a : q.args)
    VariantClear(&a);
  q.args.clear();
  q.names.clear();
  q.named.clear();
  return false;
}

}  // namespace detail

// ---- names --------------------------------------------------------------------------------------

std::string LocalServerSocketPath(REFCLSID clsid)
{
  const std::string folder = quarn::platform::LocalSocketFolder();
  if (folder.empty())
    return {};
  std::string name = quarn::platform::Utf16ToUtf8(GuidToString(clsid));
  name = name.substr(1, name.size() - 2);  // without braces
  char store[17];
  std::snprintf(store, sizeof store, "%016llx",
                static_cast<unsigned long long>(Fnv1a(quarn::platform::RegistryStorePath(HKEY_CLASSES_ROOT))));
  return folder + "/quarn-com-" + name + "-" + std::string(store, 12) + ".socket";
}

namespace {

// Tells the caller (error info on its thread) that there is no folder for the class's
// socket, and returns hr.
HRESULT ReportNoSocketFolder(REFCLSID clsid, REFIID iid, HRESULT hr)
{
  const std::u16string settings = quarn::platform::Utf8ToUtf16(quarn::platform::SettingsFolderPath());
  return ReportClassError(clsid, iid,
                          u"There is no folder that only you can write for the automation server's socket: no "
                          u"private runtime folder, and the folder of your settings (" +
                              settings +
                              u") may be written by someone else. Close that folder to other users, or set "
                              u"XDG_RUNTIME_DIR to a folder of yours that is closed to them.",
                          hr);
}

}  // namespace

// ---- server ----------------------------------------------------------------------------------------

namespace {

// How long the accept loop rests when the process has no descriptor left even to refuse a
// client with.
constexpr int kOutOfDescriptorsRestMs = 100;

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

struct CLocalServer::State : std::enable_shared_from_this<CLocalServer::State> {
  struct Connection {
    int fd = -1;
    std::thread thread;
    std::map<uint64_t, IDispatch*> objects;  // touched on the connection's thread only
    uint64_t nextId = 1;
    bool finished = false;  // under the state's mutex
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
  ReceiveBudget budget;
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
  void Wake()
  {
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeWrite, &byte, 1);
  }

  void AfterRelease()
  {
    if (held.load() != 0)
      return;
    std::function<void()> callback;
    {
      std::lock_guard<std::mutex> lock(mutex);
      callback = lastRelease;
    }
    if (callback)
      InHome([&callback]() -> HRESULT {
        callback();
        return S_OK;
      });
  }

  // Adds an object to a connection's table: itself when it is free-threaded (or there is no
  // home), else a proxy that runs its calls in the home apartment.
  HRESULT Hold(Connection& c, IUnknown* object, uint64_t* id)
  {
    IDispatch* dispatch = nullptr;
    HRESULT hr = E_NOINTERFACE;
    if (!home || IsAgile(object))
      hr = object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
    else
      hr = home->Call([&]() -> HRESULT {
        return WrapForApartment(object, IID_IDispatch, home, reinterpret_cast<void**>(&dispatch));
      });
    if (FAILED(hr) || !dispatch)
      return DISP_E_TYPEMISMATCH;
    *id = c.nextId++;
    c.objects.emplace(*id, dispatch);
    ++held;
    return S_OK;
  }

  // Releases one object of a connection's table (none when the id holds none).
  void Drop(Connection& c, uint64_t id)
  {
    auto it = c.objects.find(id);
    if (it == c.objects.end())
      return;
    IDispatch* object = it->second;
    c.objects.erase(it);
    --held;
    object->Release();
    AfterRelease();
  }

  // Releases all of a connection's objects.
  void ReleaseAll(Connection& c)
  {
    auto objects = std::move(c.objects);
    c.objects.clear();
    held -= objects.size();
    for (auto& [id, object] : objects)
      object->Release();
    if (!objects.empty())
      AfterRelease();
  }

  // The connection's thread: its requests one after the other, each read as it arrives.
  void Serve(const std::shared_ptr<Connection>& c)
  {
    // What the calls here make (API objects, their workers) belongs to the multithreaded
    // apartment, never to the home one.
    const bool joined = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    std::vector<uint8_t> body;
    while (!stopping) {
      size_t taken = 0;
      const Received got =
          ReceiveMessage(c->fd, &body, limits.messageBytes, &budget, &taken, limits.receiveTimeoutMs);
      std::vector<uint8_t> reply;
      bool answer = true;
      const bool valid = got == Received::Message && Handle(*c, body, &reply, &answer);
      std::vector<uint8_t>().swap(body);
      budget.Give(taken);
      if (got == Received::Ended)
        break;
      if (!valid) {
        // A malformed message, one the limits leave no room for, or one that stopped coming
        // ends the connection with a clear answer.
        detail::WireWriter w;
        w.U8(kReply);
        w.U32(static_cast<uint32_t>(got == Received::Refused    ? E_OUTOFMEMORY
                                    : got == Received::TimedOut ? RPC_E_TIMEOUT
                                                                : E_INVALIDARG));
        SendMessage(c->fd, w.Data());
        break;
      }
      if (answer && !SendMessage(c->fd, reply))
        break;
    }
    ReleaseAll(*c);
    if (joined)
      CoUninitialize();
    {
      std::lock_guard<std::mutex> lock(mutex);
      ::shutdown(c->fd, SHUT_RDWR);
      c->finished = true;
    }
    Wake();  // its descriptor and thread are let go at once
  }

  // One request; false when it is malformed.
  bool Handle(Connection& c, const std::vector<uint8_t>& body, std::vector<uint8_t>* reply, bool* answer)
  {
    auto lookup = [&c](uint64_t id) -> IDispatch* {
      auto it = c.objects.find(id);
      return it == c.objects.end() ? nullptr : it->second;
    };
    auto toObject = [&lookup](uint64_t objectId, IDispatch** object) -> HRESULT {
      IDispatch* found = lookup(objectId);
      if (!found)
        return E_INVALIDARG;
      found->AddRef();
      *object = found;
      return S_OK;
    };
    detail::WireRequest q;
    if (!detail::DecodeRequest(body.data(), body.size(), &q, toObject))
      return false;
    detail::WireWriter w;
    w.U8(kReply);
    switch (q.kind) {
    case kCreate: {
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
        HRESULT made =
            CoCreateInstance(q.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&object));
        if (SUCCEEDED(made))
          made = WrapForApartment(object, IID_IDispatch, home, reinterpret_cast<void**>(&created));
        return SUCCEEDED(made) && !created ? DISP_E_TYPEMISMATCH : made;
      })
                          : REGDB_E_CLASSNOTREG;
      uint64_t id = 0;
      if (SUCCEEDED(hr))
        hr = Hold(c, created, &id);
      if (created)
        created->Release();
      w.U32(static_cast<uint32_t>(hr));
      w.U64(id);
      break;
    }
    case kNames: {
      const uint32_t count = static_cast<uint32_t>(q.names.size());
      std::vector<LPOLESTR> pointers;
      for (std::u16string& name : q.names)
        pointers.push_back(name.data());
      std::vector<DISPID> ids(count, DISPID_UNKNOWN);
      IDispatch* object = lookup(q.id);
      const HRESULT hr = object ? object->GetIDsOfNames(IID_NULL, pointers.data(), count, 0, ids.data())
                                : RPC_E_DISCONNECTED;
      w.U32(static_cast<uint32_t>(hr));
      for (DISPID d : ids)
        w.U32(static_cast<uint32_t>(d));
      break;
    }
    case kInvoke: {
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
      detail::WireWriter value;
      if (SUCCEEDED(hr)) {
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
      if (value.Data().empty())
        value.U16(VT_EMPTY);
      w.U32(static_cast<uint32_t>(hr));
      w.Data().insert(w.Data().end(), value.Data().begin(), value.Data().end());
      w.U32(argErr);
      WriteException(w, hr, exception);
      ClearExcepInfo(exception);
      VariantClear(&result);
      break;
    }
    case kRelease:
      *answer = false;
      Drop(c, q.id);  // released twice: nothing held
      return true;
    default:
      return false;
    }
    *reply = std::move(w.Data());
    return true;
  }

  // Joins and closes the connections that ended.
  void Reap()
  {
    std::vector<std::shared_ptr<Connection>> ended;
    {
      std::lock_guard<std::mutex> lock(mutex);
      for (auto it = connections.begin(); it != connections.end();) {
        if ((*it)->finished) {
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

  // Takes one waiting client and serves it on a thread of its own, or refuses it (closes
  // it at once) when it runs as another user, the connections are at their limit or no
  // thread can be made. False when the process is out of descriptors and the client could
  // not even be refused.
  bool Accept(int listenFd)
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
      return fd >= 0;
    }
    // Only this user's own processes are served.
    if (!quarn::platform::PeerIsThisUser(fd)) {
      ::close(fd);
      return true;
    }
    Reap();
    auto c = std::make_shared<Connection>();
    c->fd = fd;
    std::lock_guard<std::mutex> lock(mutex);
    if (connections.size() >= limits.connections) {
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

  void AcceptLoop()
  {
    reserve = OpenReserve();
    bool resting = false;
    for (;;) {
      std::vector<pollfd> fds;
      {
        std::lock_guard<std::mutex> lock(mutex);
        fds.push_back(pollfd{wakeRead, POLLIN, 0});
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
      for (size_t i = 1; i < fds.size(); ++i)
        if ((fds[i].revents & POLLIN) && !Accept(fds[i].fd))
          resting = true;
    }
    if (reserve >= 0)
      ::close(reserve);
    reserve = -1;
  }
};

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
    return ReportNoSocketFolder(clsid, IID_IUnknown, E_FAIL);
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

size_t CLocalServer::ReceivingBytes() const
{
  return m_state->budget.Used();
}

void CLocalServer::SetLastReleaseCallback(std::function<void()> callback)
{
  std::lock_guard<std::mutex> lock(m_state->mutex);
  m_state->lastRelease = std::move(callback);
}

// ---- client -------------------------------------------------------------------------------------

namespace {

// {c0a7e1d2-5b9f-4e3a-9c61-2f4d8e7b1a35}: answered by proxies with themselves, so that a
// proxy passed back to its server travels as its id.
constexpr IID IID_IRemoteObjectPrivate = {0xc0a7e1d2, 0x5b9f, 0x4e3a, {0x9c, 0x61, 0x2f, 0x4d, 0x8e, 0x7b, 0x1a, 0x35}};

class ClientConnection {
public:
  explicit ClientConnection(int fd) : m_fd(fd) {}
  ~ClientConnection() { ::close(m_fd); }

  // One request and its answer (the reply kind byte checked); RPC_E_DISCONNECTED when the
  // server is gone or answered nonsense.
  HRESULT Request(const detail::WireWriter& request, std::vector<uint8_t>* reply)
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_broken || !SendMessage(m_fd, request.Data()) ||
        ReceiveMessage(m_fd, reply, LocalServerLimits{}.messageBytes) != Received::Message || (*reply)[0] != kReply) {
      m_broken = true;
      return RPC_E_DISCONNECTED;
    }
    return S_OK;
  }
  void Post(const detail::WireWriter& message)
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_broken && !SendMessage(m_fd, message.Data()))
      m_broken = true;
  }

private:
  int m_fd;
  std::mutex m_mutex;
  bool m_broken = false;
};

class CRemoteDispatch final : public IDispatch {
public:
  CRemoteDispatch(std::shared_ptr<ClientConnection> connection, uint64_t id)
      : m_connection(std::move(connection)), m_id(id)
  {
  }

  HRESULT QueryInterface(REFIID riid, void** ppv) override
  {
    if (!ppv)
      return E_POINTER;
    *ppv = nullptr;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, IID_IAgileObject) ||
        IsEqualIID(riid, IID_IRemoteObjectPrivate)) {
      *ppv = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++m_ref; }
  ULONG Release() override
  {
    const ULONG left = --m_ref;
    if (left == 0) {
      detail::WireWriter w;
      w.U8(kRelease);
      w.U64(m_id);
      m_connection->Post(w);
      delete this;
    }
    return left;
  }

  HRESULT GetTypeInfoCount(UINT* count) override
  {
    if (!count)
      return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override
  {
    if (info)
      *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* dispids) override
  {
    if (!names || !dispids || count == 0)
      return E_INVALIDARG;
    if (count > kMaxNames)
      return E_INVALIDARG;
    detail::WireWriter w;
    w.U8(kNames);
    w.U64(m_id);
    w.U32(count);
    for (UINT i = 0; i < count; ++i) {
      if (!names[i])
        return E_INVALIDARG;
      w.Text(names[i], static_cast<uint32_t>(std::char_traits<char16_t>::length(names[i])));
    }
    std::vector<uint8_t> reply;
    HRESULT hr = m_connection->Request(w, &reply);
    if (FAILED(hr))
      return hr;
    detail::WireReader r(reply.data() + 1, reply.size() - 1);
    uint32_t result = 0;
    if (!r.U32(&result))
      return RPC_E_DISCONNECTED;
    for (UINT i = 0; i < count; ++i) {
      uint32_t d = 0;
      if (!r.U32(&d))
        return RPC_E_DISCONNECTED;
      dispids[i] = static_cast<DISPID>(d);
    }
    return static_cast<HRESULT>(result);
  }
  HRESULT Invoke(DISPID dispid, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                 UINT* argErr) override
  {
    if (!params)
      return E_INVALIDARG;
    if (result)
      VariantInit(result);
    detail::WireWriter w;
    w.U8(kInvoke);
    w.U64(m_id);
    w.U32(static_cast<uint32_t>(dispid));
    w.U16(flags);
    w.U32(params->cArgs);
    auto toId = [this](IUnknown* object, uint64_t* id) -> HRESULT {
      CComPtr<IUnknown> remote;
      if (FAILED(object->QueryInterface(IID_IRemoteObjectPrivate, reinterpret_cast<void**>(&remote))))
        return DISP_E_TYPEMISMATCH;  // objects of this process are not served to the other one
      auto* proxy = static_cast<CRemoteDispatch*>(static_cast<IDispatch*>(remote.p));
      if (proxy->m_connection != m_connection)
        return DISP_E_TYPEMISMATCH;
      *id = proxy->m_id;
      return S_OK;
    };
    for (UINT i = 0; i < params->cArgs; ++i) {
      const HRESULT hr = detail::WriteVariant(w, params->rgvarg[i], toId);
      if (FAILED(hr)) {
        if (argErr)
          *argErr = i;
        return hr;
      }
    }
    w.U32(params->cNamedArgs);
    for (UINT i = 0; i < params->cNamedArgs; ++i)
      w.U32(static_cast<uint32_t>(params->rgdispidNamedArgs[i]));
    w.U8(result ? 1 : 0);
    std::vector<uint8_t> reply;
    HRESULT hr = m_connection->Request(w, &reply);
    if (FAILED(hr))
      return hr;
    detail::WireReader r(reply.data() + 1, reply.size() - 1);
    uint32_t answer = 0;
    if (!r.U32(&answer))
      return RPC_E_DISCONNECTED;
    std::shared_ptr<ClientConnection> connection = m_connection;
    auto toObject = [connection](uint64_t id, IDispatch** object) -> HRESULT {
      *object = new CRemoteDispatch(connection, id);
      (*object)->AddRef();
      return S_OK;
    };
    VARIANT value;
    if (FAILED(detail::ReadVariant(r, &value, toObject)))
      return RPC_E_DISCONNECTED;
    if (result)
      *result = value;
    else
      VariantClear(&value);
    uint32_t error = 0;
    uint8_t hasException = 0;
    if (!r.U32(&error) || !r.U8(&hasException))
      return RPC_E_DISCONNECTED;
    if (argErr && (answer == static_cast<uint32_t>(DISP_E_TYPEMISMATCH) ||
                   answer == static_cast<uint32_t>(DISP_E_PARAMNOTFOUND)))
      *argErr = error;
    if (hasException) {
      EXCEPINFO info{};
      uint16_t code = 0;
      uint32_t scode = 0, helpContext = 0;
      bool ok = r.U16(&code) && r.U32(&scode) && r.Bstr(&info.bstrSource) && r.Bstr(&info.bstrDescription) &&
                r.Bstr(&info.bstrHelpFile) && r.U32(&helpContext);
      info.wCode = code;
      info.scode = static_cast<SCODE>(scode);
      info.dwHelpContext = helpContext;
      if (ok && static_cast<HRESULT>(answer) == DISP_E_EXCEPTION && exception) {
        *exception = info;
      } else {
        // A failure with error info: the caller finds it on its thread.
        if (ok && info.bstrDescription)
          ReportError(static_cast<HRESULT>(answer), IID_IDispatch,
                      info.bstrSource ? std::u16string_view(info.bstrSource, SysStringLen(info.bstrSource))
                                      : std::u16string_view(),
                      std::u16string_view(info.bstrDescription, SysStringLen(info.bstrDescription)));
        ClearExcepInfo(info);
      }
    }
    return static_cast<HRESULT>(answer);
  }

private:
  ~CRemoteDispatch() = default;

  std::atomic<ULONG> m_ref{0};
  std::shared_ptr<ClientConnection> m_connection;
  uint64_t m_id;
};

class CRemoteClassFactory final : public IClassFactory {
public:
  CRemoteClassFactory(std::shared_ptr<ClientConnection> connection, const CLSID& clsid)
      : m_connection(std::move(connection)), m_clsid(clsid)
  {
  }
  HRESULT QueryInterface(REFIID riid, void** ppv) override
  {
    if (!ppv)
      return E_POINTER;
    *ppv = nullptr;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory) || IsEqualIID(riid, IID_IAgileObject)) {
      *ppv = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++m_ref; }
  ULONG Release() override
  {
    const ULONG left = --m_ref;
    if (left == 0)
      delete this;
    return left;
  }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
  {
    if (!ppv)
      return E_POINTER;
    *ppv = nullptr;
    if (outer)
      return CLASS_E_NOAGGREGATION;
    detail::WireWriter w;
    w.U8(kCreate);
    WriteGuid(w, m_clsid);
    std::vector<uint8_t> reply;
    HRESULT hr = m_connection->Request(w, &reply);
    if (FAILED(hr))
      return hr;
    detail::WireReader r(reply.data() + 1, reply.size() - 1);
    uint32_t answer = 0;
    uint64_t id = 0;
    if (!r.U32(&answer) || !r.U64(&id))
      return RPC_E_DISCONNECTED;
    if (FAILED(static_cast<HRESULT>(answer)))
      return static_cast<HRESULT>(answer);
    CComPtr<IDispatch> proxy(new CRemoteDispatch(m_connection, id));
    return proxy->QueryInterface(riid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

private:
  ~CRemoteClassFactory() = default;
  std::atomic<ULONG> m_ref{0};
  std::shared_ptr<ClientConnection> m_connection;
  CLSID m_clsid;
};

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
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// The program of LocalServer32: a path, quoted when it holds blanks, maybe with arguments.
std::string ServerProgram(const std::u16string& value)
{
  std::u16string path;
  if (!value.empty() && value.front() == u'"') {
    const size_t end = value.find(u'"', 1);
    path = end == std::u16string::npos ? std::u16string() : value.substr(1, end - 1);
  } else {
    path = value;
  }
  return quarn::platform::Utf16ToUtf8(path);
}

// Opens the server program once and checks the file opened (it and every folder up to the
// root trusted, the path still naming it): *fd is what will run. S_OK, CO_E_APPNOTFOUND or
// E_ACCESSDENIED.
HRESULT OpenServerProgram(const std::string& program, int* fd)
{
  *fd = ::open(program.c_str(), O_PATH | O_CLOEXEC);
  if (*fd < 0)
    return errno == ENOENT || errno == ENOTDIR ? CO_E_APPNOTFOUND : E_ACCESSDENIED;
  const quarn::platform::FileTrust trust = quarn::platform::CheckOpenFileTrust(*fd, program);
  if (trust == quarn::platform::FileTrust::Trusted)
    return S_OK;
  ::close(*fd);
  *fd = -1;
  return trust == quarn::platform::FileTrust::Missing ? CO_E_APPNOTFOUND : E_ACCESSDENIED;
}

// Starts the opened program detached (it outlives this process); false when it cannot be
// run. The descriptor is run, never the name: a path swapped after the check runs nothing.
bool StartServer(int programFd, const std::string& program)
{
  int status[2];
  if (::pipe2(status, O_CLOEXEC) != 0)
    return false;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(status[0]);
    ::close(status[1]);
    return false;
  }
  if (child == 0) {
    ::close(status[0]);
    ::setsid();
    if (::fork() != 0)
      ::_exit(0);  // the server is adopted by init, never this process's zombie
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
    }
    const char* argv[] = {program.c_str(), "-Embedding", nullptr};
    ::fexecve(programFd, const_cast<char* const*>(argv), environ);
    const int error = errno;
    [[maybe_unused]] ssize_t n = ::write(status[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(status[1]);
  int reaped = 0;
  while (::waitpid(child, &reaped, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t n = 0;
  while ((n = ::read(status[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  ::close(status[0]);
  return n == 0;  // the pipe closed on exec
}

}  // namespace

HRESULT GetLocalServerClassObject(REFCLSID clsid, REFIID riid, void** ppv)
{
  if (!ppv)
    return E_INVALIDARG;
  *ppv = nullptr;
  const std::string path = LocalServerSocketPath(clsid);
  if (path.empty())
    return ReportNoSocketFolder(clsid, IID_IClassFactory, CO_E_SERVER_EXEC_FAILURE);
  if (path.size() >= sizeof(sockaddr_un::sun_path))
    return CO_E_SERVER_EXEC_FAILURE;
  int fd = Connect(path);
  if (fd < 0) {
    // Nobody serves the class: start its program, which only runs from a trusted place.
    std::u16string value;
    const LSTATUS rc = detail::ReadRegistryString(
        HKEY_CLASSES_ROOT, u"CLSID\\" + GuidToString(clsid) + u"\\LocalServer32", u"", &value);
    if (rc != ERROR_SUCCESS)
      return rc == ERROR_FILE_NOT_FOUND || rc == ERROR_INVALID_DATATYPE ? REGDB_E_CLASSNOTREG : REGDB_E_READREGDB;
    const std::string program = ServerProgram(value);
    if (program.empty() || program.front() != '/')
      return CO_E_APPNOTFOUND;
    int programFd = -1;
    const HRESULT opened = OpenServerProgram(program, &programFd);
    if (FAILED(opened))
      return opened;
    const bool started = StartServer(programFd, program);
    ::close(programFd);
    if (!started)
      return CO_E_SERVER_EXEC_FAILURE;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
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
  CComPtr<IClassFactory> factory(new CRemoteClassFactory(std::make_shared<ClientConnection>(fd), clsid));
  return factory->QueryInterface(riid, ppv);
}

}  // namespace quarn::com
