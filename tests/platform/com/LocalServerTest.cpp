// The local server: values on the wire, calls across a real socket, the peer check, and
// references released when a client goes away.
#include "DispatchTestUtil.h"
#include "EchoObject.h"
#include "RegistryFixture.h"

#include "platform/base/Text.h"
#include "platform/base/Time.h"
#include "platform/com/localserver/LocalServer.h"
#include "platform/com/localserver/LocalServerClient.h"
#include "platform/com/localserver/LocalServerSocket.h"
#include "platform/com/localserver/WireVariant.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using quarn::com::detail::WireReader;
using quarn::com::detail::WireWriter;
using quarn::test::Var;

using namespace quarn::test::echo;

CEchoFactory g_factory;

// Waits (bounded only to end a hang) until done() holds.
template <class F>
bool Eventually(F done)
{
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// ---- values on the wire ----------------------------------------------------------------------

Var RoundTrip(const VARIANT& in, HRESULT* hr)
{
  WireWriter w;
  *hr = quarn::com::detail::WriteVariant(w, in, nullptr);
  Var out;
  if (FAILED(*hr))
    return out;
  WireReader r(w.Data().data(), w.Data().size());
  *hr = quarn::com::detail::ReadVariant(r, &out.v, nullptr);
  if (SUCCEEDED(*hr) && !r.AtEnd())
    *hr = E_FAIL;
  return out;
}

TEST(LocalServerWire, ValuesKeepTypeAndContent)
{
  Var date;
  date.v.vt = VT_DATE;
  date.v.date = 46000.75;
  Var big;
  big.v.vt = VT_I8;
  big.v.llVal = -(1ll << 40);
  Var nullText;
  nullText.v.vt = VT_BSTR;
  nullText.v.bstrVal = nullptr;
  Var list;
  list.v.vt = VT_ARRAY | VT_VARIANT;
  list.v.parray = SafeArrayCreateVector(VT_VARIANT, 1, 2);
  LONG index = 1;
  Var first(u"one");
  SafeArrayPutElement(list.v.parray, &index, &first.v);
  index = 2;
  Var second(LONG{2});
  SafeArrayPutElement(list.v.parray, &index, &second.v);
  Var bytes;
  bytes.v.vt = VT_ARRAY | VT_UI1;
  bytes.v.parray = SafeArrayCreateVector(VT_UI1, 0, 3);
  for (LONG i = 0; i < 3; ++i) {
    BYTE b = static_cast<BYTE>(0xFD + i);
    SafeArrayPutElement(bytes.v.parray, &i, &b);
  }
  LONG referenced = 42;
  VARIANT byRef;
  VariantInit(&byRef);
  byRef.vt = VT_I4 | VT_BYREF;
  byRef.plVal = &referenced;

  const struct {
    const char* name;
    Var in;
    VARTYPE vt;  // expected type on arrival
  } cases[] = {
      {"number", Var(LONG{-7}), VT_I4},
      {"double", Var(2.5), VT_R8},
      {"boolean", Var::Bool(true), VT_BOOL},
      {"missing argument", Var::Missing(), VT_ERROR},
      {"date", date, VT_DATE},
      {"64-bit", big, VT_I8},
      {"text", Var(u"Gr\u00fc\u00dfe"), VT_BSTR},
      {"empty text", Var(u""), VT_BSTR},
      {"null text", nullText, VT_BSTR},
      {"array of values", list, VT_ARRAY | VT_VARIANT},
      {"array of bytes", bytes, VT_ARRAY | VT_UI1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HRESULT hr = E_FAIL;
    Var out = RoundTrip(c.in.v, &hr);
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(out.v.vt, c.vt);
    if (c.vt & VT_ARRAY) {
      LONG lower = -1, upper = -1, inLower = -2, inUpper = -2;
      SafeArrayGetLBound(out.v.parray, 1, &lower);
      SafeArrayGetUBound(out.v.parray, 1, &upper);
      SafeArrayGetLBound(c.in.v.parray, 1, &inLower);
      SafeArrayGetUBound(c.in.v.parray, 1, &inUpper);
      EXPECT_EQ(lower, inLower);
      EXPECT_EQ(upper, inUpper);
    } else if (c.vt == VT_ERROR) {
      EXPECT_EQ(out.v.scode, DISP_E_PARAMNOTFOUND);
    } else {
      EXPECT_EQ(VarCmp(&out.v, const_cast<VARIANT*>(&c.in.v), 0, 0), VARCMP_EQ);
    }
    if (c.vt == VT_BSTR) {
      EXPECT_EQ(out.v.bstrVal == nullptr, c.in.v.bstrVal == nullptr);
    }
  }
  {
    SCOPED_TRACE("by reference");
    HRESULT hr = E_FAIL;
    Var out = RoundTrip(byRef, &hr);
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(out.v.vt, VT_I4);
    EXPECT_EQ(out.v.lVal, 42);
  }
  // Array content.
  HRESULT hr = E_FAIL;
  Var out = RoundTrip(list.v, &hr);
  Var element;
  index = 1;
  ASSERT_EQ(SafeArrayGetElement(out.v.parray, &index, &element.v), S_OK);
  EXPECT_EQ(element.Text(), u"one");
  out = RoundTrip(bytes.v, &hr);
  BYTE b = 0;
  LONG last = 2;
  ASSERT_EQ(SafeArrayGetElement(out.v.parray, &last, &b), S_OK);
  EXPECT_EQ(b, 0xFF);
}

TEST(LocalServerWire, MalformedBytesAreRefused)
{
  auto bytesOf = [](std::initializer_list<uint8_t> b) { return std::vector<uint8_t>(b); };
  // Nested arrays beyond the depth limit.
  std::vector<uint8_t> deep;
  for (int i = 0; i < 20; ++i)
    deep.insert(deep.end(), {0x0C, 0x20, 0, 0, 0, 0, 1, 0, 0, 0});
  deep.insert(deep.end(), {0, 0});
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    HRESULT expected;
  } cases[] = {
      {"nothing", {}, E_INVALIDARG},
      {"truncated number", bytesOf({0x03, 0x00, 0x01, 0x02}), E_INVALIDARG},
      {"text longer than the message", bytesOf({0x08, 0x00, 0xFF, 0xFF, 0xFF, 0x7F, 0x41, 0x00}), E_INVALIDARG},
      {"array count beyond the message", bytesOf({0x0C, 0x20, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}), E_INVALIDARG},
      {"type not carried", bytesOf({0x1A, 0x00}), DISP_E_BADVARTYPE},
      {"object without a table", bytesOf({0x09, 0x00, 0x01, 1, 0, 0, 0, 0, 0, 0, 0}), E_INVALIDARG},
      {"bad object form", bytesOf({0x09, 0x00, 0x07}), E_INVALIDARG},
      {"too deep", deep, E_INVALIDARG},
      // Bounds whose upper one (lower + count - 1) is no LONG.
      {"empty array below the lowest index", bytesOf({0x11, 0x20, 0, 0, 0, 0x80, 0, 0, 0, 0}), E_INVALIDARG},
      {"array past the highest index", bytesOf({0x11, 0x20, 0xFF, 0xFF, 0xFF, 0x7F, 2, 0, 0, 0, 1, 2}), E_INVALIDARG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WireReader r(c.bytes.data(), c.bytes.size());
    VARIANT v;
    EXPECT_EQ(quarn::com::detail::ReadVariant(r, &v, nullptr), c.expected);
    EXPECT_EQ(v.vt, VT_EMPTY);
  }
}

TEST(LocalServerWire, ArraysAtTheEndsOfTheIndexRangeTravel)
{
  const struct {
    const char* name;
    LONG lower;
    ULONG count;
  } cases[] = {{"lowest index", INT32_MIN, 1},
               {"highest index", INT32_MAX, 1},
               {"empty at the lowest but one", INT32_MIN + 1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Var bytes;
    bytes.v.vt = VT_ARRAY | VT_UI1;
    bytes.v.parray = SafeArrayCreateVector(VT_UI1, c.lower, c.count);
    ASSERT_NE(bytes.v.parray, nullptr);
    HRESULT hr = E_FAIL;
    Var out = RoundTrip(bytes.v, &hr);
    ASSERT_EQ(hr, S_OK);
    LONG lower = 0;
    ASSERT_EQ(SafeArrayGetLBound(out.v.parray, 1, &lower), S_OK);
    EXPECT_EQ(lower, c.lower);
    EXPECT_EQ(out.v.parray->rgsabound[0].cElements, c.count);
  }
  // An array whose upper bound would not be a LONG is never made.
  EXPECT_EQ(SafeArrayCreateVector(VT_UI1, INT32_MIN, 0), nullptr);
  EXPECT_EQ(SafeArrayCreateVector(VT_VARIANT, INT32_MAX, 2), nullptr);
}

// ---- calls across a socket ----------------------------------------------------------------------

class LocalServerTest : public RegistryStoreTest {
protected:
  void SetUp() override
  {
    RegistryStoreTest::SetUp();
    m_runtime = m_dir + "/run";
    ASSERT_EQ(mkdir(m_runtime.c_str(), 0700), 0);
    const char* previous = getenv("XDG_RUNTIME_DIR");
    m_previousRuntime = previous ? previous : "";
    m_hadRuntime = previous != nullptr;
    setenv("XDG_RUNTIME_DIR", m_runtime.c_str(), 1);
    ASSERT_EQ(CoRegisterClassObject(kServedClsid, &g_factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &m_cookie),
              S_OK);
    m_server = std::make_unique<quarn::com::CLocalServer>(quarn::com::HostApartment());
    ASSERT_EQ(m_server->Serve(kServedClsid), S_OK);
    m_socketPath = quarn::com::LocalServerSocketPath(kServedClsid);
    std::lock_guard<std::mutex> lock(g_blockMutex);
    g_unblock = false;
  }
  void TearDown() override
  {
    {
      std::lock_guard<std::mutex> lock(g_blockMutex);
      g_unblock = true;
      g_blockChanged.notify_all();
    }
    m_server.reset();
    CoRevokeClassObject(m_cookie);
    quarn::com::ShutdownHostApartment();
    EXPECT_EQ(g_live.load(), 0);
    if (m_hadRuntime)
      setenv("XDG_RUNTIME_DIR", m_previousRuntime.c_str(), 1);
    else
      unsetenv("XDG_RUNTIME_DIR");
    RegistryStoreTest::TearDown();
  }

  // The server again, with other limits.
  void RestartWith(const quarn::com::LocalServerLimits& limits)
  {
    m_server.reset();
    m_server = std::make_unique<quarn::com::CLocalServer>(quarn::com::HostApartment(), limits);
    ASSERT_EQ(m_server->Serve(kServedClsid), S_OK);
  }

  CComPtr<IDispatch> Create()
  {
    CComPtr<IClassFactory> factory;
    EXPECT_EQ(
        quarn::com::GetLocalServerClassObject(kServedClsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
        S_OK);
    CComPtr<IDispatch> object;
    if (factory) {
      EXPECT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&object)), S_OK);
    }
    return object;
  }

  // A raw connection to the served class (for peers that do not speak through a proxy).
  int RawConnect() const
  {
    const std::string& path = m_socketPath;
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }
  static bool RawSend(int fd, const WireWriter& body)
  {
    const uint32_t size = static_cast<uint32_t>(body.Data().size());
    std::vector<uint8_t> all{static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                             static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 24)};
    all.insert(all.end(), body.Data().begin(), body.Data().end());
    return send(fd, all.data(), all.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(all.size());
  }
  // A raw connection whose reads give up after 20 s (a server that never answers).
  int RawConnectBounded() const
  {
    const int fd = RawConnect();
    const timeval bound{20, 0};
    if (fd >= 0)
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    return fd;
  }
  static bool RawSendBytes(int fd, const std::vector<uint8_t>& bytes)
  {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0)
        return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }
  static std::vector<uint8_t> Header(uint32_t size)
  {
    return {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size >> 16),
            static_cast<uint8_t>(size >> 24)};
  }
  // Sends bytes and waits until the server took them all (its connection's thread read them).
  static bool RawSendTaken(int fd, const std::vector<uint8_t>& bytes)
  {
    return RawSendBytes(fd, bytes) && Eventually([fd] {
             int waiting = -1;
             return ioctl(fd, TIOCOUTQ, &waiting) == 0 && waiting == 0;
           });
  }
  // A whole message (length and body) calling Echo of the first created object with a byte
  // array, arrayBytes + 34 bytes of body.
  static std::vector<uint8_t> EchoMessage(uint32_t arrayBytes)
  {
    WireWriter echo;
    echo.U8(3);
    echo.U64(1);
    echo.U32(kEcho);
    echo.U16(DISPATCH_METHOD);
    echo.U32(1);
    echo.U16(VT_ARRAY | VT_UI1);
    echo.U32(0);
    echo.U32(arrayBytes);
    echo.Data().resize(echo.Data().size() + arrayBytes, 0x5A);
    echo.U32(0);
    echo.U8(1);
    std::vector<uint8_t> message = Header(static_cast<uint32_t>(echo.Data().size()));
    message.insert(message.end(), echo.Data().begin(), echo.Data().end());
    return message;
  }
  // Whether the server closed fd (its end of stream is there at once, nothing before it).
  static bool ClosedByServer(int fd)
  {
    char byte;
    return recv(fd, &byte, 1, 0) == 0;
  }
  // Creates the served object on a raw connection; false when no S_OK came.
  static bool RawCreate(int fd)
  {
    uint8_t id[8];
    return RawSend(fd, CreateRequest()) && RawReplyResult(fd) == 0 && recv(fd, id, sizeof id, MSG_WAITALL) == 8;
  }
  static WireWriter CreateRequest()
  {
    WireWriter w;
    w.U8(1);
    w.U32(kServedClsid.Data1);
    w.U16(kServedClsid.Data2);
    w.U16(kServedClsid.Data3);
    for (uint8_t b : kServedClsid.Data4)
      w.U8(b);
    return w;
  }
  static WireWriter InvokeRequest(uint64_t id, DISPID dispid)
  {
    WireWriter w;
    w.U8(3);
    w.U64(id);
    w.U32(static_cast<uint32_t>(dispid));
    w.U16(DISPATCH_METHOD | DISPATCH_PROPERTYGET);
    w.U32(0);  // arguments
    w.U32(0);  // named
    w.U8(1);   // result wanted
    return w;
  }
  // The reply's HRESULT, or 1 when the connection ended without one.
  static uint32_t RawReplyResult(int fd)
  {
    uint8_t head[9];
    size_t got = 0;
    while (got < sizeof head) {
      const ssize_t n = recv(fd, head + got, sizeof head - got, 0);
      if (n <= 0)
        return 1;
      got += static_cast<size_t>(n);
    }
    return head[5] | (head[6] << 8) | (head[7] << 16) | (static_cast<uint32_t>(head[8]) << 24);
  }

  std::string m_runtime;
  std::string m_socketPath;  // worked out here: another user's runtime folder is elsewhere
  std::string m_previousRuntime;
  bool m_hadRuntime = false;
  DWORD m_cookie = 0;
  std::unique_ptr<quarn::com::CLocalServer> m_server;
};

TEST_F(LocalServerTest, CallsRunInTheHomeApartmentAndCarryValuesAndErrors)
{
  CComPtr<IDispatch> object = Create();
  ASSERT_TRUE(object);
  EXPECT_EQ(m_server->HeldObjectCount(), 1u);

  auto home = quarn::test::CallByName(object, u"IsThreadHome", DISPATCH_METHOD, {});
  ASSERT_EQ(home.hr, S_OK);
  EXPECT_EQ(home.result.v.boolVal, VARIANT_TRUE);

  auto echo = quarn::test::CallByName(object, u"Echo", DISPATCH_METHOD, {Var(u"hello")});
  ASSERT_EQ(echo.hr, S_OK);
  EXPECT_EQ(echo.result.v.vt, VT_BSTR);
  EXPECT_EQ(echo.result.Text(), u"hello");

  EXPECT_EQ(quarn::test::DispidOf(object, u"NoSuchName"), DISPID_UNKNOWN);
  auto wrongCount = quarn::test::CallByName(object, u"Echo", DISPATCH_METHOD, {});
  EXPECT_EQ(wrongCount.hr, DISP_E_BADPARAMCOUNT);

  EXCEPINFO info{};
  auto failed = quarn::test::CallByName(object, u"Fail", DISPATCH_METHOD, {}, {}, &info);
  EXPECT_EQ(failed.hr, DISP_E_EXCEPTION);
  EXPECT_EQ(info.scode, E_INVALIDARG);
  EXPECT_EQ(quarn::test::ToText(info.bstrSource), u"Echo");
  EXPECT_EQ(quarn::test::ToText(info.bstrDescription), u"The value is out of range.");
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrHelpFile);
}

TEST_F(LocalServerTest, ObjectsStayAliveWhileTheClientHoldsThem)
{
  CComPtr<IDispatch> object = Create();
  ASSERT_TRUE(object);
  CComPtr<IDispatch> child;
  {
    auto made = quarn::test::CallByName(object, u"Child", DISPATCH_METHOD, {});
    ASSERT_EQ(made.hr, S_OK);
    ASSERT_EQ(made.result.v.vt, VT_DISPATCH);
    child = made.result.v.pdispVal;
  }
  object.Release();
  // The server drops its entry on the connection's thread and the object's last release runs
  // in its apartment after that: both are waited for.
  ASSERT_TRUE(Eventually([&] { return m_server->HeldObjectCount() == 1 && g_live.load() == 1; }));
  // The child still answers, and passes back to the server as itself.
  auto echo = quarn::test::CallByName(child, u"Echo", DISPATCH_METHOD, {Var(static_cast<IDispatch*>(child))});
  ASSERT_EQ(echo.hr, S_OK);
  ASSERT_EQ(echo.result.v.vt, VT_DISPATCH);
  auto again = quarn::test::CallByName(echo.result.v.pdispVal, u"Echo", DISPATCH_METHOD, {Var(LONG{5})});
  EXPECT_EQ(again.result.Text(), u"5");
  EXPECT_EQ(g_live.load(), 1);
  echo.result = Var();
  child.Release();
  EXPECT_TRUE(Eventually([&] { return m_server->HeldObjectCount() == 0 && g_live.load() == 0; }));
}

TEST_F(LocalServerTest, SocketIsPrivateAndAnotherUserIsRefused)
{
  const std::string path = quarn::com::LocalServerSocketPath(kServedClsid);
  ASSERT_EQ(path.rfind(m_runtime + "/", 0), 0u);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Even when the file modes let another user reach the socket, the server does not serve it.
  ASSERT_EQ(chmod(m_dir.c_str(), 0711), 0);
  ASSERT_EQ(chmod(m_runtime.c_str(), 0711), 0);
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0)
      _exit(100);
    const int fd = RawConnect();
    if (fd < 0)
      _exit(101);
    RawSend(fd, CreateRequest());
    _exit(RawReplyResult(fd) == 1 ? 0 : 102);  // closed without an answer
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  chmod(m_runtime.c_str(), 0700);
  chmod(m_dir.c_str(), 0700);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(m_server->HeldObjectCount(), 0u);
  EXPECT_EQ(g_live.load(), 0);
  // This user is still served.
  EXPECT_TRUE(Create());
}

TEST_F(LocalServerTest, MalformedMessageGetsAnErrorAndTheServerGoesOn)
{
  const int fd = RawConnect();
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(RawSend(fd, CreateRequest()));
  ASSERT_EQ(RawReplyResult(fd), 0u);  // S_OK, then the object id
  uint8_t id[8];
  ASSERT_EQ(recv(fd, id, sizeof id, MSG_WAITALL), 8);
  WireWriter bad;
  bad.U8(3);
  bad.U64(1);
  bad.U32(kEcho);
  bad.U16(DISPATCH_METHOD);
  bad.U32(1);
  bad.U16(VT_BSTR);
  bad.U32(1000);  // a text that the message does not hold
  ASSERT_TRUE(RawSend(fd, bad));
  EXPECT_EQ(RawReplyResult(fd), static_cast<uint32_t>(E_INVALIDARG));
  char rest;
  EXPECT_EQ(recv(fd, &rest, 1, 0), 0);  // and the connection ends, its object released
  close(fd);
  EXPECT_TRUE(Eventually([&] { return m_server->HeldObjectCount() == 0 && g_live.load() == 0; }));
  CComPtr<IDispatch> object = Create();
  ASSERT_TRUE(object);
  EXPECT_EQ(quarn::test::CallByName(object, u"Echo", DISPATCH_METHOD, {Var(LONG{1})}).hr, S_OK);
}

TEST_F(LocalServerTest, ClientKilledMidCallReleasesItsReferences)
{
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = RawConnect();
    if (fd < 0 || !RawSend(fd, CreateRequest()) || RawReplyResult(fd) != 0)
      _exit(101);
    uint8_t id[8];
    if (recv(fd, id, sizeof id, MSG_WAITALL) != 8)
      _exit(102);
    RawSend(fd, InvokeRequest(1, kChild));  // a second object held for this client
    RawReplyResult(fd);
    RawSend(fd, InvokeRequest(1, kBlock));
    pause();
    _exit(0);
  }
  {
    std::unique_lock<std::mutex> lock(g_blockMutex);
    ASSERT_TRUE(g_blockChanged.wait_for(lock, std::chrono::seconds(20), [] { return g_blocking; }));
  }
  EXPECT_EQ(m_server->HeldObjectCount(), 2u);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  {
    std::lock_guard<std::mutex> lock(g_blockMutex);
    g_unblock = true;
    g_blockChanged.notify_all();
  }
  EXPECT_TRUE(Eventually([&] { return m_server->HeldObjectCount() == 0 && g_live.load() == 0; }));
  EXPECT_TRUE(Eventually([&] { return m_server->ConnectionCount() == 0; }));
}

TEST_F(LocalServerTest, FreeThreadedObjectsRunOnTheirConnectionAndNeverHoldTheHome)
{
  CComPtr<IDispatch> object = Create();
  ASSERT_TRUE(object);
  auto made = quarn::test::CallByName(object, u"AgileChild", DISPATCH_METHOD, {});
  ASSERT_EQ(made.hr, S_OK);
  ASSERT_EQ(made.result.v.vt, VT_DISPATCH);
  CComPtr<IDispatch> agile = made.result.v.pdispVal;
  made.result = Var();
  EXPECT_EQ(quarn::test::CallByName(agile, u"IsThreadHome", DISPATCH_METHOD, {}).result.v.boolVal, VARIANT_FALSE);
  EXPECT_EQ(quarn::test::CallByName(object, u"IsThreadHome", DISPATCH_METHOD, {}).result.v.boolVal, VARIANT_TRUE);

  // A free-threaded call that waits (on a reader that does not answer, say) holds its own
  // connection only: another client is created and served in the home apartment meanwhile.
  std::thread waiting([agile] { quarn::test::CallByName(agile, u"Block", DISPATCH_METHOD, {}); });
  {
    std::unique_lock<std::mutex> lock(g_blockMutex);
    ASSERT_TRUE(g_blockChanged.wait_for(lock, std::chrono::seconds(20), [] { return g_blocking; }));
  }
  std::atomic<bool> served{false};
  std::thread other([this, &served] {
    CComPtr<IDispatch> second = Create();
    served = second && quarn::test::CallByName(second, u"Echo", DISPATCH_METHOD, {Var(LONG{3})}).hr == S_OK;
  });
  EXPECT_TRUE(Eventually([&] { return served.load(); })) << "the home apartment waited for the blocked call";
  {
    std::lock_guard<std::mutex> lock(g_blockMutex);
    g_unblock = true;
    g_blockChanged.notify_all();
  }
  waiting.join();
  other.join();
  agile.Release();
  object.Release();
  EXPECT_TRUE(Eventually([&] { return m_server->HeldObjectCount() == 0 && g_live.load() == 0; }));
}

// A result that cannot travel holds nothing for the client: the objects it named before the
// value that failed are let go with it, and the connection goes on.
TEST_F(LocalServerTest, AResultThatCannotTravelHoldsNoObject)
{
  CComPtr<IDispatch> object = Create();
  ASSERT_TRUE(object);
  EXPECT_EQ(quarn::test::CallByName(object, u"Unsendable", DISPATCH_METHOD, {}).hr, DISP_E_BADVARTYPE);
  EXPECT_TRUE(Eventually([&] { return m_server->HeldObjectCount() == 1 && g_live.load() == 1; }))
      << m_server->HeldObjectCount() << " held, " << g_live.load() << " alive";
  EXPECT_EQ(quarn::test::CallByName(object, u"Echo", DISPATCH_METHOD, {Var(LONG{4})}).result.Text(), u"4");
  object.Release();
  EXPECT_TRUE(Eventually([&] { return m_server->HeldObjectCount() == 0 && g_live.load() == 0; }));
}

// At the connection limit a newcomer takes the place of the client resting longest between its
// messages; while every connection receives a message or runs a call, it is refused.
TEST_F(LocalServerTest, AtTheConnectionLimitTheLongestRestingClientMakesRoom)
{
  quarn::com::LocalServerLimits limits;
  limits.connections = 2;
  RestartWith(limits);
  const int first = RawConnectBounded();
  ASSERT_TRUE(RawCreate(first));
  const int second = RawConnectBounded();
  ASSERT_TRUE(RawCreate(second));
  // Both rest (their threads wait for a next message): the first has rested longer and is closed
  // for the third, which is served.
  ASSERT_TRUE(Eventually([&] { return m_server->RestingCount() == 2; }));
  const int third = RawConnectBounded();
  EXPECT_TRUE(RawCreate(third));
  EXPECT_TRUE(ClosedByServer(first));
  close(first);
  ASSERT_TRUE(Eventually([&] { return m_server->ConnectionCount() == 2; }));
  // Both places busy inside a message: a fourth is closed at once, unanswered, and the two
  // keep theirs.
  std::vector<uint8_t> threeOfFour = Header(17);
  threeOfFour.pop_back();
  ASSERT_TRUE(RawSendTaken(second, threeOfFour));
  ASSERT_TRUE(RawSendTaken(third, threeOfFour));
  const int fourth = RawConnectBounded();
  RawSend(fourth, CreateRequest());
  EXPECT_EQ(RawReplyResult(fourth), 1u);
  close(fourth);
  EXPECT_EQ(m_server->ConnectionCount(), 2u);
  for (int fd : {second, third})
    close(fd);
  EXPECT_TRUE(Eventually([&] { return m_server->HeldObjectCount() == 0 && g_live.load() == 0; }));
}

// Every place taken by clients that rest between calls locks nobody out: a legitimate client
// is served through its proxy, and only the client resting longest gives way.
TEST_F(LocalServerTest, ALegitimateClientIsServedWhileEveryPlaceIsHeldByRestingClients)
{
  const quarn::com::LocalServerLimits limits;
  std::vector<int> resting;
  for (size_t i = 0; i < limits.connections; ++i) {
    resting.push_back(RawConnectBounded());
    ASSERT_TRUE(RawCreate(resting.back())) << i;
  }
  ASSERT_EQ(m_server->ConnectionCount(), limits.connections);
  ASSERT_TRUE(Eventually([&] { return m_server->RestingCount() == limits.connections; }));
  CComPtr<IDispatch> object = Create();
  ASSERT_TRUE(object);
  auto echo = quarn::test::CallByName(object, u"Echo", DISPATCH_METHOD, {Var(u"served")});
  ASSERT_EQ(echo.hr, S_OK);
  EXPECT_EQ(echo.result.Text(), u"served");
  EXPECT_TRUE(ClosedByServer(resting.front()));
  for (size_t i = 1; i < resting.size(); ++i) {
    pollfd p{resting[i], POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << "resting client " << i << " was closed too";
  }
  object.Release();
  for (int fd : resting)
    close(fd);
  EXPECT_TRUE(Eventually([&] { return m_server->HeldObjectCount() == 0 && g_live.load() == 0; }));
}

TEST_F(LocalServerTest, MessagesTakeMemoryAsTheyArriveWithinTheLimits)
{
  quarn::com::LocalServerLimits limits;
  limits.messageBytes = 1u << 20;
  limits.receivingBytes = (1u << 20) + (1u << 19);
  RestartWith(limits);
  // A message of the whole size allowed: Echo of a byte array.
  const std::vector<uint8_t> message = EchoMessage(limits.messageBytes - 34);
  ASSERT_EQ(message.size(), 4 + limits.messageBytes);

  // Its header alone takes nothing; its bytes count as they come.
  const int slow = RawConnectBounded();
  ASSERT_TRUE(RawCreate(slow));
  const size_t part = 600u << 10;
  ASSERT_TRUE(RawSendBytes(slow, std::vector<uint8_t>(message.begin(), message.begin() + 4)));
  ASSERT_TRUE(RawSendBytes(slow, std::vector<uint8_t>(message.begin() + 4, message.begin() + 4 + part)));
  ASSERT_TRUE(Eventually([&] { return m_server->ReceivingBytes() == part; })) << m_server->ReceivingBytes();

  // Another whole message does not fit beside it: that client is refused, the first goes on.
  const int greedy = RawConnectBounded();
  ASSERT_TRUE(RawCreate(greedy));
  std::thread sender([&] { RawSendBytes(greedy, message); });
  EXPECT_EQ(RawReplyResult(greedy), static_cast<uint32_t>(E_OUTOFMEMORY));
  sender.join();
  close(greedy);
  ASSERT_TRUE(RawSendBytes(slow, std::vector<uint8_t>(message.begin() + 4 + part, message.end())));
  EXPECT_EQ(RawReplyResult(slow), 0u);
  EXPECT_TRUE(Eventually([&] { return m_server->ReceivingBytes() == 0; }));

  // A message over the limit of one is refused at its header.
  const int large = RawConnectBounded();
  ASSERT_TRUE(RawSendBytes(large, Header(limits.messageBytes + 1)));
  EXPECT_EQ(RawReplyResult(large), static_cast<uint32_t>(E_OUTOFMEMORY));
  close(large);
  close(slow);
  EXPECT_TRUE(Eventually([&] { return m_server->HeldObjectCount() == 0 && g_live.load() == 0; }));
}

// A client that stops sending in the middle of a message gives its room back after the receive
// time-out (on the process clock): it cannot keep the others refused for as long as it likes.
TEST_F(LocalServerTest, AMessageThatStopsHalfWayIsDroppedAfterTheReceiveTimeOut)
{
  quarn::platform::ScopedVirtualClock clock;
  quarn::com::LocalServerLimits limits;
  limits.messageBytes = 64u << 10;
  limits.receivingBytes = 64u << 10;
  RestartWith(limits);
  const int stalled = RawConnectBounded();
  ASSERT_TRUE(RawCreate(stalled));
  const size_t sent = limits.receivingBytes - 8;
  std::vector<uint8_t> part = Header(limits.messageBytes);
  part.resize(4 + sent, 0);
  ASSERT_TRUE(RawSendBytes(stalled, part));
  ASSERT_TRUE(Eventually([&] { return m_server->ReceivingBytes() == sent; })) << m_server->ReceivingBytes();
  // Meanwhile there is no room for another client's request: it is refused.
  const int refused = RawConnectBounded();
  ASSERT_TRUE(RawSend(refused, CreateRequest()));
  EXPECT_EQ(RawReplyResult(refused), static_cast<uint32_t>(E_OUTOFMEMORY));
  close(refused);
  // Past the time-out its sender is told and closed.
  clock.clock().Advance(limits.receiveTimeoutMs * 1000000ull);
  EXPECT_EQ(RawReplyResult(stalled), static_cast<uint32_t>(RPC_E_TIMEOUT));
  char rest;
  EXPECT_EQ(recv(stalled, &rest, 1, 0), 0);
  close(stalled);
  EXPECT_TRUE(Eventually([&] { return m_server->ReceivingBytes() == 0 && m_server->HeldObjectCount() == 0; }));
  const int next = RawConnectBounded();
  EXPECT_TRUE(RawCreate(next));
  close(next);
  EXPECT_TRUE(Eventually([&] { return m_server->HeldObjectCount() == 0 && g_live.load() == 0; }));
}

// The receive time-out is one of rest, from one byte of a message to its next, its length's
// included: clients that stop inside the length are cut and leave their places to others.
TEST_F(LocalServerTest, ClientsThatStopInsideTheLengthAreCutAndLockNobodyOut)
{
  quarn::platform::ScopedVirtualClock clock;
  const quarn::com::LocalServerLimits limits;
  RestartWith(limits);
  std::vector<uint8_t> threeOfFour = Header(17);
  threeOfFour.pop_back();
  std::vector<int> stalled;
  for (size_t i = 0; i < limits.connections; ++i) {
    stalled.push_back(RawConnectBounded());
    ASSERT_GE(stalled.back(), 0);
    ASSERT_TRUE(RawSendTaken(stalled.back(), threeOfFour));
  }
  ASSERT_EQ(m_server->ConnectionCount(), limits.connections);
  // While they stay, every place is taken: another client is closed at once, its request (which
  // may find the connection closed already) unanswered.
  const int early = RawConnectBounded();
  RawSend(early, CreateRequest());
  EXPECT_EQ(RawReplyResult(early), 1u);
  close(early);
  clock.clock().Advance(limits.receiveTimeoutMs * 1000000ull);
  for (int fd : stalled) {
    ASSERT_EQ(RawReplyResult(fd), static_cast<uint32_t>(RPC_E_TIMEOUT));
    close(fd);
  }
  ASSERT_TRUE(Eventually([&] { return m_server->ConnectionCount() == 0; })) << m_server->ConnectionCount();
  const int next = RawConnectBounded();
  EXPECT_TRUE(RawCreate(next));
  close(next);
  EXPECT_TRUE(Eventually([&] { return m_server->HeldObjectCount() == 0 && g_live.load() == 0; }));
}

// A client that rests between its messages keeps its connection however long it rests.
TEST_F(LocalServerTest, AClientAtRestIsNotCut)
{
  quarn::platform::ScopedVirtualClock clock;
  const quarn::com::LocalServerLimits limits;
  RestartWith(limits);
  const int client = RawConnectBounded();
  ASSERT_TRUE(RawCreate(client));
  clock.clock().Advance(10ull * limits.receiveTimeoutMs * 1000000ull);
  pollfd p{client, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 300), 0) << "a client at rest was cut";
  EXPECT_TRUE(RawCreate(client));
  close(client);
  EXPECT_TRUE(Eventually([&] { return m_server->HeldObjectCount() == 0 && g_live.load() == 0; }));
}

// A slow sender that never rests a whole time-out is served while its message comes at the least
// rate, and cut once it falls behind: no message holds a connection for longer than its length
// allows at that rate.
TEST_F(LocalServerTest, AMessageMustComeWholeAtTheLeastRate)
{
  struct Case {
    const char* name;
    uint32_t leastBytesPerSecond;
    uint32_t pieceBytes;  // one piece every two thirds of the time-out
    bool served;
  };
  // 65,570 bytes in 8 KiB pieces: 9 pieces over 8 rests of 20 s, 160 s.
  const Case cases[] = {
      {"within the least rate", 256, 8192, true},    // 30 s + 65,570 B at 256 B/s: 286 s
      {"behind the least rate", 1024, 8192, false},  // 30 s + 64 s
      {"a byte at a time at the default rate", quarn::com::LocalServerLimits{}.leastBytesPerSecond, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quarn::platform::ScopedVirtualClock clock;
    quarn::com::LocalServerLimits limits;
    limits.leastBytesPerSecond = c.leastBytesPerSecond;
    RestartWith(limits);
    const int client = RawConnectBounded();
    ASSERT_TRUE(RawCreate(client));
    const std::vector<uint8_t> message = EchoMessage(64u << 10);
    const uint64_t rest = limits.receiveTimeoutMs * 2ull / 3 * 1000000ull;
    bool cut = false;
    for (size_t at = 0; at < message.size() && !cut; at += c.pieceBytes) {
      const size_t end = std::min(message.size(), at + c.pieceBytes);
      if (!RawSendTaken(client, std::vector<uint8_t>(message.begin() + at, message.begin() + end)))
        break;
      if (end < message.size()) {
        clock.clock().Advance(rest);
        pollfd p{client, POLLIN, 0};
        cut = poll(&p, 1, 300) == 1;  // the server answers only to cut it
      }
    }
    EXPECT_EQ(RawReplyResult(client), c.served ? 0u : static_cast<uint32_t>(RPC_E_TIMEOUT));
    EXPECT_EQ(cut, !c.served);
    close(client);
    EXPECT_TRUE(Eventually([&] { return m_server->HeldObjectCount() == 0 && m_server->ReceivingBytes() == 0; }));
  }
  EXPECT_TRUE(Eventually([&] { return g_live.load() == 0; }));
}

// Serving fails when a descriptor it needs cannot be had, whichever it is; the class is then
// left for another server to claim, and nothing of the failed attempt stays open.
TEST_F(LocalServerTest, AServeThatFailsLeavesTheClassUnclaimed)
{
  m_server.reset();
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct Restore {
    rlimit limit;
    ~Restore() { setrlimit(RLIMIT_NOFILE, &limit); }
  } restore{saved};
  const int lowest = dup(0);
  ASSERT_GE(lowest, 0);
  close(lowest);
  // The lock file, the socket and the wake pipe's two ends: four descriptors.
  for (int room = 0; room < 4; ++room) {
    SCOPED_TRACE(room);
    {
      quarn::com::CLocalServer failing(quarn::com::HostApartment());
      rlimit lowered = saved;
      lowered.rlim_cur = static_cast<rlim_t>(lowest + room);
      ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
      const HRESULT hr = failing.Serve(kServedClsid);
      ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
      EXPECT_EQ(hr, E_FAIL);
      quarn::com::CLocalServer other(quarn::com::HostApartment());
      // (A client of a class still claimed would wait for ever: nobody accepts on its socket.)
      ASSERT_EQ(other.Serve(kServedClsid), S_OK) << "the failed server still claims the class";
      CComPtr<IDispatch> object = Create();
      ASSERT_TRUE(object);
      EXPECT_EQ(quarn::test::CallByName(object, u"Echo", DISPATCH_METHOD, {Var(LONG{room})}).hr, S_OK);
    }
    const int next = dup(0);
    EXPECT_EQ(next, lowest) << "a descriptor was left open";
    close(next);
  }
  m_server = std::make_unique<quarn::com::CLocalServer>(quarn::com::HostApartment());
}

TEST_F(LocalServerTest, WithoutDescriptorsClientsAreRefusedAndServedAgainOnceOthersLeave)
{
  // The server's process may open three descriptors more; its clients are another process.
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  const int lowest = dup(0);
  ASSERT_GE(lowest, 0);
  close(lowest);
  rlimit lowered = saved;
  lowered.rlim_cur = static_cast<rlim_t>(lowest) + 3;
  struct Restore {
    rlimit limit;
    ~Restore() { setrlimit(RLIMIT_NOFILE, &limit); }
  } restore{saved};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);

  constexpr int kClients = 8;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setrlimit(RLIMIT_NOFILE, &saved);
    int fds[kClients];
    for (int& fd : fds)
      fd = RawConnectBounded();
    // Each client is answered or refused (its connection closed), none left waiting.
    uint8_t counts[3] = {0, 0, 0};  // answered, refused, waiting
    for (int fd : fds) {
      uint8_t head[9];
      const ssize_t got = fd < 0 ? 0 : (RawSend(fd, CreateRequest()), recv(fd, head, sizeof head, MSG_WAITALL));
      ++counts[got == sizeof head ? 0 : got < 0 && errno == EAGAIN ? 2 : 1];
    }
    [[maybe_unused]] ssize_t n = write(report[1], counts, sizeof counts);
    _exit(0);  // every client leaves
  }
  close(report[1]);
  uint8_t counts[3] = {0, 0, 0};
  pollfd wait{report[0], POLLIN, 0};
  const bool reported = poll(&wait, 1, 60000) == 1 && read(report[0], counts, sizeof counts) == 3;
  close(report[0]);
  if (!reported)
    kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(reported) << "clients were left waiting";
  EXPECT_EQ(counts[2], 0) << "clients were left waiting";
  EXPECT_EQ(counts[0] + counts[1], kClients);
  EXPECT_GE(counts[0], 1);
  EXPECT_GE(counts[1], 1) << "the descriptors did not run out";
  // Their descriptors are given back at once: the next client is served within the same limit.
  ASSERT_TRUE(Eventually([&] { return m_server->ConnectionCount() == 0; }));
  const int next = RawConnectBounded();
  ASSERT_GE(next, 0);
  EXPECT_TRUE(RawCreate(next));
  close(next);
}

TEST_F(LocalServerTest, TheServerProgramRunsOnlyFromFoldersNobodyElseCanChange)
{
  m_server->Stop();
  // The client starts the program as it finds it in this class store.
  setenv("QUARN_REGISTRY_DIR", m_dir.c_str(), 1);
  const std::string above = m_dir + "/above";
  const std::string program = above + "/bin/server";
  std::filesystem::create_directories(above + "/bin");
  std::filesystem::copy_file(QUARN_COM_TEST_SERVER, program);
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  ASSERT_EQ(chmod((above + "/bin").c_str(), 0755), 0);
  WriteString(HKEY_CLASSES_ROOT, u"CLSID\\" + quarn::com::GuidToString(kServedClsid) + u"\\LocalServer32", u"",
              quarn::platform::Utf8ToUtf16(program));
  const struct {
    const char* name;
    mode_t aboveMode;  // a folder above the program's own
    HRESULT expected;
  } cases[] = {
      // Another user could swap the program's folder for one of theirs between check and start.
      {"a folder above that all may write", 0777, E_ACCESSDENIED},
      {"a folder above that its group may write", 0775, E_ACCESSDENIED},
      {"a sticky folder above", 01777, S_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(chmod(above.c_str(), c.aboveMode), 0);
    const std::string started = above + "/bin/started";
    std::filesystem::remove(started);
    CComPtr<IClassFactory> factory;
    EXPECT_EQ(
        quarn::com::GetLocalServerClassObject(kServedClsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
        c.expected);
    if (FAILED(c.expected)) {
      EXPECT_FALSE(std::filesystem::exists(started)) << "the program ran";
      continue;
    }
    // Started as "-Embedding" under the path it was checked at, and serving.
    ASSERT_TRUE(factory);
    std::ifstream arguments(started);
    std::string first;
    std::getline(arguments, first);
    EXPECT_EQ(first, "-Embedding");
    CComPtr<IDispatch> object;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&object)), S_OK);
    EXPECT_EQ(quarn::test::CallByName(object, u"Echo", DISPATCH_METHOD, {Var(u"started")}).result.Text(), u"started");
  }
  chmod(above.c_str(), 0755);
  unsetenv("QUARN_REGISTRY_DIR");
}

// Without a private runtime folder the socket lives where the program keeps its one-instance
// lock: beside the user's settings store, when nobody else may write that folder. Where
// neither is, serving fails and a client is told why.
TEST_F(LocalServerTest, WithoutAPrivateRuntimeFolderTheSettingsFolderHoldsTheSocket)
{
  if (std::filesystem::exists("/run/user/" + std::to_string(getuid())))
    GTEST_SKIP() << "this machine has a session folder for the user";
  if (getuid() != 0)
    GTEST_SKIP() << "needs root to give a folder to another user";
  m_server->Stop();
  // Another user took our folder in the shared temporary folder first.
  const std::string shared = m_dir + "/shared";
  const std::string taken = shared + "/quarn-" + std::to_string(getuid());
  std::filesystem::create_directories(taken);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(chown(taken.c_str(), 65534, 65534), 0);
  struct Restore {
    std::string dir;
    bool hadTemp;
    std::string temp;
    ~Restore()
    {
      [[maybe_unused]] const int owned = chown(dir.c_str(), 0, 0);
      chmod(dir.c_str(), 0700);
      if (hadTemp)
        setenv("TMPDIR", temp.c_str(), 1);
      else
        unsetenv("TMPDIR");
    }
  } restore{m_dir, getenv("TMPDIR") != nullptr, getenv("TMPDIR") ? getenv("TMPDIR") : ""};
  setenv("TMPDIR", shared.c_str(), 1);
  unsetenv("XDG_RUNTIME_DIR");
  const struct {
    const char* name;
    mode_t mode;  // of the settings folder (the one of the user store)
    uid_t owner;
    bool served;
  } cases[] = {
      {"the user's own folder", 0700, 0, true},
      {"a folder its group may write", 0770, 0, false},
      {"a folder of another user", 0700, 65534, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(chown(m_dir.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(chmod(m_dir.c_str(), c.mode), 0);
    quarn::com::CLocalServer server(quarn::com::HostApartment());
    const HRESULT served = server.Serve(kServedClsid);
    CComPtr<IClassFactory> factory;
    const HRESULT got = quarn::com::GetLocalServerClassObject(kServedClsid, IID_IClassFactory,
                                                              reinterpret_cast<void**>(&factory));
    if (c.served) {
      ASSERT_EQ(served, S_OK);
      EXPECT_EQ(quarn::com::LocalServerSocketPath(kServedClsid).rfind(m_dir + "/", 0), 0u);
      ASSERT_EQ(got, S_OK);
      CComPtr<IDispatch> object;
      ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&object)), S_OK);
      EXPECT_EQ(quarn::test::CallByName(object, u"Echo", DISPATCH_METHOD, {Var(u"here")}).result.Text(), u"here");
    } else {
      EXPECT_TRUE(FAILED(served));
      EXPECT_EQ(got, CO_E_SERVER_EXEC_FAILURE);
      CComPtr<IErrorInfo> error;
      ASSERT_EQ(GetErrorInfo(0, &error), S_OK) << "the client is told why";
      CComBSTR description;
      error->GetDescription(&description);
      const std::string text = quarn::platform::Utf16ToUtf8(description.view());
      EXPECT_NE(text.find(m_dir), std::string::npos) << text;
      EXPECT_NE(text.find("XDG_RUNTIME_DIR"), std::string::npos) << text;
    }
  }
}

TEST_F(LocalServerTest, NoServerAndNoProgramIsAClearFailure)
{
  m_server->Stop();
  CComPtr<IClassFactory> factory;
  // Not registered with a program at all.
  EXPECT_EQ(quarn::com::GetLocalServerClassObject(kServedClsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            REGDB_E_CLASSNOTREG);
  // A program that is not an absolute path is never searched for.
  WriteString(HKEY_CLASSES_ROOT, u"CLSID\\" + quarn::com::GuidToString(kServedClsid) + u"\\LocalServer32", u"",
              u"quarn-nowhere");
  EXPECT_EQ(quarn::com::GetLocalServerClassObject(kServedClsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            CO_E_APPNOTFOUND);
  EXPECT_FALSE(factory);
}

}  // namespace
