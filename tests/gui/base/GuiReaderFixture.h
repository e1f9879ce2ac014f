// The one fixture of the GUI tests that drive readers: buses of simulated readers behind
// pseudo-terminals, the real API over them with every class it serves, the English texts,
// and the program's context with scriptable services (message box, dialog launcher, file
// dialog, locale), an installer account and no clock setting after logons.
//
// Every COM port points into the test's own folder: ports 1 to 32 at devices that do not
// exist, then the ports a test uses at its buses. The registry stores live in that folder
// too; pauses run in virtual time. A test whose windows follow the API's asynchronous work
// calls DeliverEvents() first, so that the API's events come to the GUI thread.
//
// The stall watchdog runs from the end of SetUp to TearDown: the test fails when the GUI
// thread kept the event loop stopped longer than StallWatchdog::kLimitMs in one slice of the
// program's work (StallWatchdog.h); the test's own waits do not count. A test whose program
// code blocks the GUI thread on purpose says so with AllowGuiThreadStalls().
#pragma once

#include "EnglishTexts.h"
#include "FakeServices.h"
#include "StallWatchdog.h"
#include "TempStore.h"

#include "api/framework/Collection.h"
#include "api/link/LanguageLibrary.h"
#include "api/objects/AccessControl.h"
#include "api/objects/Application.h"
#include "api/objects/Event.h"
#include "api/objects/EventDatabase.h"
#include "api/objects/HardwareControl.h"
#include "api/objects/Holiday.h"
#include "api/objects/MemoryAccess.h"
#include "api/objects/Parameter.h"
#include "api/objects/ParameterDatabase.h"
#include "api/objects/ProximityReader.h"
#include "api/objects/ReaderNetwork.h"
#include "api/objects/TimeBlock.h"
#include "api/objects/TimeScheme.h"
#include "api/objects/User.h"
#include "api/objects/UserDatabase.h"
#include "api/objects/UserGroup.h"
#include "gui/shell/base/BackgroundCall.h"
#include "gui/shell/base/LogonAccount.h"
#include "gui/shell/startup/AppContext.h"
#include "gui/shell/startup/ComEventLoop.h"
#include "sim/SimBus.h"
#include "tests/api/objects/ObjectTestSupport.h"

#include "platform/base/Text.h"
#include "platform/base/Time.h"
#include "platform/com/Com.h"
#include "platform/registry/Registry.h"
#include "platform/secrets/Secrets.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quarn::test {

class GuiReaderTest : public TempStoreTest {
protected:
  void SetUp() override
  {
    TempStoreTest::SetUp();
    CRegistry ports;
    ASSERT_EQ(ERROR_SUCCESS, ports.Open(HKEY_LOCAL_MACHINE, u"Software\\Tarvelo\\Quarn\\Ports", CRegistry::OpenCreate));
    for (int n = 1; n <= 32; ++n) {
      const std::u16string name = u"COM" + quarn::platform::Utf8ToUtf16(std::to_string(n));
      const std::u16string path = quarn::platform::Utf8ToUtf16((m_root / ("no-port-" + std::to_string(n))).string());
      ASSERT_EQ(ERROR_SUCCESS, ports.SetString(name.c_str(), path.c_str()));
    }
    // An installed program's settings: the user's store made and the machine key there, as
    // the first start and the first stored reader code leave them once per installation. A
    // store or key made in a step would sync them with the disk inside that step.
    CRegistry user;
    ASSERT_EQ(ERROR_SUCCESS, user.Open(HKEY_CURRENT_USER, u"Software\\Tarvelo\\Quarn", CRegistry::OpenCreate));
    const BYTE nothing[1] = {0};
    ASSERT_TRUE(quarn::platform::SealSecret(nothing)) << "the machine key is made";
    Serve<CApplication, CReaderNetwork, CProximityReader, CCollection, CParameterDatabase, CParameter, CUserDatabase,
          CUser, CUserGroup, CTimeScheme, CTimeBlock, CEventDatabase, CEvent, CAccessControl, CMemoryAccess,
          CHardwareControl, CHoliday>();
    ASSERT_TRUE(texts.Loaded());
    context.options = std::make_unique<COptionsInfo>();
    context.options->SynchronizeClock = false;
    context.options->SynchronizeClockAfterReset = false;
    context.messageBox = &messages;
    context.launcher = &launcher;
    context.fileDialog = &files;
    context.locale = &locale;
    SetLevel(LOGON_LEVEL_INSTALLER);
    watchdog.emplace();
  }
  void TearDown() override
  {
    if (watchdog && !m_stallsAllowed)
      watchdog->Check();
    watchdog.reset();
    // A worker that a closed window left running ends before the readers go.
    EXPECT_TRUE(QTest::qWaitFor([] { return quarn::shell::CBackgroundCall::LeftRunning() == 0; }, 30000));
    context.currentReader = nullptr;
    context.api.Release();
    QCoreApplication::processEvents();
    m_reader.Release();
    m_network.Release();
    m_app.Release();
    for (const auto& [clsid, cookie] : m_served)
      CoRevokeClassObject(cookie);
    m_buses.clear();
    SetErrorInfo(0, nullptr);
    if (m_apiTexts)
      FreeLanguageLibrary();
    TempStoreTest::TearDown();
    if (m_deliversEvents) {
      QCoreApplication::processEvents();
      quarn::shell::LeaveComEventLoop();
    }
  }

  // The GUI thread becomes the apartment the API's events are delivered to.
  void DeliverEvents()
  {
    if (m_deliversEvents)
      return;
    ASSERT_TRUE(quarn::shell::EnterComEventLoop(QCoreApplication::instance()));
    m_deliversEvents = true;
  }
  // The API's own texts (event descriptions, parameter names): the built English module.
  void LoadApiTexts()
  {
    CRegistry key;
    ASSERT_EQ(ERROR_SUCCESS, key.Open(HKEY_LOCAL_MACHINE, u"Software\\Tarvelo\\Quarn", CRegistry::OpenCreate));
    const std::string path = std::string(QUARN_LANG_0409_DIR) + "/../x";
    ASSERT_EQ(ERROR_SUCCESS, key.SetString(u"LanguagePath", quarn::platform::Utf8ToUtf16(path).c_str()));
    ASSERT_TRUE(LoadLanguageLibrary());
    m_apiTexts = true;
  }
  // For a test whose own code blocks the GUI thread on purpose.
  void AllowGuiThreadStalls() { m_stallsAllowed = true; }

  void SetLevel(DWORD level)
  {
    auto account = std::make_shared<CLogonAccount>();
    account->SetLevel(level);
    context.currentAccount = account;
  }

  // A bus behind COMn with readers at the given addresses; the first one becomes `bus`.
  quarn::sim::CSimBus& AddBus(int port, const std::vector<BYTE>& addresses)
  {
    auto added = std::make_unique<quarn::sim::CSimBus>();
    EXPECT_EQ(S_OK, added->Start());
    EXPECT_EQ(S_OK, added->MapComPort(port, (m_root / ("com" + std::to_string(port))).string()));
    for (BYTE a : addresses)
      added->AddReader(a);
    m_buses.push_back(std::move(added));
    if (!bus)
      bus = m_buses.back().get();
    return *m_buses.back();
  }

  // The API's Application connected at 9600 baud to the given ports, every reader found (a
  // bus may hold none).
  IApplication* Connect(const std::vector<SHORT>& ports)
  {
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_Application, nullptr, CLSCTX_ALL, IID_IApplication,
                                     reinterpret_cast<void**>(&m_app)));
    for (SHORT port : ports) {
      CComPtr<IReaderNetwork> network;
      EXPECT_EQ(S_OK, m_app->FindReaderNetwork(port, &network));
      VARIANT_BOOL ok = VARIANT_FALSE;
      SHORT found = 0;
      if (network) {
        EXPECT_EQ(S_OK, network->Connect(br9600, CComBSTR(u"8N2"), &ok));
        EXPECT_TRUE(SUCCEEDED(network->ScanReaders(VARIANT_FALSE, 0, 32, &found)));
      }
      EXPECT_EQ(VARIANT_TRUE, ok);
    }
    return m_app;
  }

  // The network of the API's Application behind the port, connected at 9600 baud without a
  // scan: its readers are not known yet.
  CComPtr<IReaderNetwork> ConnectNetwork(SHORT port)
  {
    if (!m_app) {
      EXPECT_EQ(S_OK, CoCreateInstance(CLSID_Application, nullptr, CLSCTX_ALL, IID_IApplication,
                                       reinterpret_cast<void**>(&m_app)));
    }
    CComPtr<IReaderNetwork> network;
    EXPECT_EQ(S_OK, m_app->FindReaderNetwork(port, &network));
    VARIANT_BOOL ok = VARIANT_FALSE;
    if (network) {
      EXPECT_EQ(S_OK, network->Connect(br9600, CComBSTR(u"8N2"), &ok));
    }
    EXPECT_EQ(VARIANT_TRUE, ok);
    return network;
  }
  // A new reader object for the address on the network: it knows nothing of the reader yet.
  static CComPtr<IProximityReader> NewReader(IReaderNetwork* network, SHORT address)
  {
    return quarn::test::MakeBoundReader(network, address);
  }
  // One reader at address 5 behind COM5 (serial number 4711, codes 1111 and 2222, the bus
  // `bus`), a network of its own on the line in m_network, connected without a scan, and a
  // reader object for it in m_reader that knows nothing of the reader yet.
  void OneUnscannedReader()
  {
    AddBus(5, {5});
    Sim(5, [](quarn::sim::CSimReader& r) {
      r.serialNumber = 4711;
      r.installerPin = 1111;
      r.userPin = 2222;
    });
    CComObject<CReaderNetwork>* object = nullptr;
    ASSERT_EQ(CComObject<CReaderNetwork>::CreateInstance(&object), S_OK);
    m_network = object;
    ASSERT_EQ(m_network->_Initialize(nullptr, 5), S_OK);
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(m_network->Connect(br9600, CComBSTR(u"8N2"), &ok), S_OK);
    ASSERT_EQ(ok, VARIANT_TRUE);
    m_reader = NewReader(m_network, 5);
    ASSERT_TRUE(m_reader);
  }
  // Stops serving one of the API's classes (a test serves a stand-in of its own instead).
  void Unserve(REFCLSID clsid)
  {
    for (auto it = m_served.begin(); it != m_served.end(); ++it)
      if (IsEqualCLSID(*it->first, clsid)) {
        CoRevokeClassObject(it->second);
        m_served.erase(it);
        return;
      }
  }

  // The element names of a reader's download (XML export) come from the ProgIDs.
  static void RegisterReaderExportProgIds()
  {
    for (const auto& [clsid, progId] : {std::pair{&CLSID_ProximityReader, u"QuarnAPI.ProximityReader.1"},
                                        {&CLSID_UserDatabase, u"QuarnAPI.UserDatabase.1"},
                                        {&CLSID_User, u"QuarnAPI.User.1"},
                                        {&CLSID_ParameterDatabase, u"QuarnAPI.ParameterDatabase.1"},
                                        {&CLSID_Parameter, u"QuarnAPI.Parameter.1"},
                                        {&CLSID_Holiday, u"QuarnAPI.Holiday.1"}})
      RegisterProgId(*clsid, progId);
  }

  CComPtr<IProximityReader> Reader(SHORT port, SHORT address)
  {
    CComPtr<IProximityReader> reader;
    EXPECT_EQ(S_OK, m_app->FindReader(port, address, &reader));
    return reader;
  }

  // The simulated reader at the address of the test's bus.
  void Sim(BYTE address, const std::function<void(quarn::sim::CSimReader&)>& change)
  {
    ASSERT_TRUE(bus && bus->Update(address, change)) << int(address);
  }
  template <class T>
  T FromSim(BYTE address, const std::function<T(quarn::sim::CSimReader&)>& read)
  {
    T value{};
    bus->Update(address, [&](quarn::sim::CSimReader& r) { value = read(r); });
    return value;
  }
  int Restarts(BYTE address)
  {
    return FromSim<int>(address, [](quarn::sim::CSimReader& r) { return r.restarts; });
  }
  std::vector<quarn::sim::SimUser> SimUsers(BYTE address)
  {
    return FromSim<std::vector<quarn::sim::SimUser>>(address, [](quarn::sim::CSimReader& r) { return r.users.users; });
  }

  template <class T>
  static T* Child(QWidget* window, const char* name)
  {
    return window->findChild<T*>(QString::fromLatin1(name));
  }
  // Waits (events running) until done; virtual time goes on as real time does.
  static bool Until(const std::function<bool()>& done, int milliseconds = 30000)
  {
    return QTest::qWaitFor(done, milliseconds);
  }
  // Runs the GUI thread's events until done() holds, checking it before every pass and
  // running what is left once it holds; false after timeoutMs.
  template <class Done>
  static bool PumpUntil(Done done, int timeoutMs = 20000)
  {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
      if (timer.elapsed() > timeoutMs)
        return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    QCoreApplication::processEvents();
    return true;
  }
  // Runs the GUI thread's events for about ms milliseconds, asleep while none is due (a
  // timer of its own ends the last wait).
  static void Pump(int ms = 50)
  {
    bool over = false;
    QTimer end;
    end.setSingleShot(true);
    end.setTimerType(Qt::PreciseTimer);
    QObject::connect(&end, &QTimer::timeout, [&over] { over = true; });
    end.start(ms);
    while (!over)
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }

  quarn::platform::ScopedVirtualClock m_clock;
  EnglishTexts texts;
  quarn::shell::AppContext context;
  FakeMessageBox messages;
  FakeDialogLauncher launcher;
  FakeFileDialog files;
  FakeLocale locale;
  CComPtr<IApplication> m_app;
  CComPtr<IReaderNetwork> m_network;   // OneUnscannedReader's
  CComPtr<IProximityReader> m_reader;  // OneUnscannedReader's
  quarn::sim::CSimBus* bus = nullptr;  // the first bus added
  std::vector<std::unique_ptr<quarn::sim::CSimBus>> m_buses;
  std::optional<StallWatchdog> watchdog;

private:
  template <class... Classes>
  void Serve()
  {
    (m_served.emplace_back(&Classes::GetObjectCLSID(), RegisterClassObject<Classes>()), ...);
  }

  std::vector<std::pair<const CLSID*, DWORD>> m_served;
  bool m_deliversEvents = false;
  bool m_apiTexts = false;
  bool m_stallsAllowed = false;
};

}  // namespace quarn::test
