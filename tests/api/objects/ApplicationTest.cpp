// The Application object against simulated buses behind pseudo-terminals. Every COM port
// points into the test's temporary folder: ports 1 to 32 at devices that do not exist, then
// the ports a test uses at its buses.
#include "Application.h"
#include "Collection.h"
#include "EventLog.h"
#include "ProximityReader.h"
#include "ReaderNetwork.h"

#include "ObjectTestSupport.h"

#include "SimBus.h"

#include "tests/api/framework/ProcessEventsAdvice.h"

#include "platform/base/Text.h"
#include "platform/base/Time.h"
#include "platform/com/Com.h"
#include "platform/eventlog/EventLog.h"
#include "platform/registry/Registry.h"
#include "platform/serial/Serial.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using quarn::test::RegisterClassObject;

// Runs the Application object against COM ports that exist only in a temporary registry folder.
// SetUp maps all ports to missing devices and registers the classes; a test then puts simulated
// buses behind chosen ports with AddBus, creates the application through COM and scans or searches
// for networks. Readers come into play once Connected has opened a network. Results are checked
// through return codes, events at a sink and captured event log entries. TearDown waits for the
// API's workers before it revokes the classes, drops the buses and deletes the folder they use.
class ApplicationTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    // mkdtemp replaces the six X in place, so this has to be a writable array; each test gets a
    // folder of its own.
    char dir[] = "/tmp/quarn-application-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    m_dir = dir;
    // Has to come before the key is opened, so that the port entries are written to the test's
    // folder.
    quarn::platform::SetRegistryDirectory(m_dir);
    CRegistry ports;
    ASSERT_EQ(ERROR_SUCCESS, ports.Open(HKEY_LOCAL_MACHINE, u"Software\\Tarvelo\\Quarn\\Ports", CRegistry::OpenCreate));
    for (int n = 1; n <= 32; ++n) {
      const std::u16string name = u"COM" + quarn::platform::Utf8ToUtf16(std::to_string(n));
      const std::u16string path = quarn::platform::Utf8ToUtf16(m_dir + "/no-port-" + std::to_string(n));
      ASSERT_EQ(ERROR_SUCCESS, ports.SetString(name.c_str(), path.c_str()));
    }
    // Collection stays last in this list: the creation test revokes m_cookies.back() and counts on
    // it being that class.
    m_cookies = {RegisterClassObject<CApplication>(), RegisterClassObject<CReaderNetwork>(),
                 RegisterClassObject<CProximityReader>(), RegisterClassObject<CCollection>()};
  }

  void TearDown() override
  {
    EXPECT_TRUE(quarn::test::WaitForApiWorkers());
    for (DWORD cookie : m_cookies)
      CoRevokeClassObject(cookie);
    m_buses.clear();
    SetErrorInfo(0, nullptr);  // the errors reported here stay with this test
    // The registry is pointed away from the folder before the folder is deleted.
    quarn::platform::SetRegistryDirectory(m_dir + "/gone");
    std::filesystem::remove_all(m_dir);
  }

  // A bus behind COMn with readers at the given addresses.
  quarn::sim::CSimBus& AddBus(int port, std::vector<BYTE> addresses = {})
  {
    auto bus = std::make_unique<quarn::sim::CSimBus>();
    EXPECT_EQ(S_OK, bus->Start());
    EXPECT_EQ(S_OK, bus->MapComPort(port, m_dir + "/com" + std::to_string(port)));
    for (BYTE a : addresses)
      bus->AddReader(a);
    // The bus lives behind a unique_ptr, so the returned reference stays valid when later calls
    // make the vector grow.
    m_buses.push_back(std::move(bus));
    return *m_buses.back();
  }

  static CComPtr<IApplication> NewApplication()
  {
    CComPtr<IApplication> app;
    // Goes through the class object registered in SetUp. On failure the pointer stays null and the
    // expectation is recorded, but the test goes on.
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_Application, nullptr, CLSCTX_ALL, IID_IApplication,
                                     reinterpret_cast<void**>(&app)));
    return app;
  }


  static CComPtr<IReaderNetwork> Connected(IApplication* app, SHORT port)
  {
    CComPtr<IReaderNetwork> network;
    EXPECT_EQ(S_OK, app->FindReaderNetwork(port, &network));
    // Stays false when no network was found, so the check after the block fails instead of a null
    // pointer being used.
    VARIANT_BOOL ok = VARIANT_FALSE;
    if (network) {
      EXPECT_EQ(S_OK, network->Connect(br9600, CComBSTR(u"8N2"), &ok));
    }
    EXPECT_EQ(VARIANT_TRUE, ok);
    return network;
  }

  // Declared first and therefore destroyed last, after the buses and all other members of the
  // fixture.
  quarn::platform::ScopedVirtualClock m_clock;
  std::string m_dir;
  std::vector<DWORD> m_cookies;
  std::vector<std::unique_ptr<quarn::sim::CSimBus>> m_buses;
};

TEST_F(ApplicationTest, ScanFindsExactlyThePortsThatExistAndAreFree)
{
  AddBus(3);
  AddBus(7);
  CSerial other;  // another program holds COM7
  // Keeps COM7 open for the rest of the test, so of the two mapped ports only COM3 is free and the
  // scan must count 1.
  ASSERT_EQ(0, other.Open(u"\\\\.\\COM7"));

  CComPtr<IApplication> app = NewApplication();
  quarn::test::ProcessEventsAdvice advice;
  auto sink = quarn::test::AdviseEventSink(app, &advice);
  SHORT found = -1;
  EXPECT_EQ(S_OK, app->ScanReaderNetworks(VARIANT_FALSE, 1, 31, &found));
  EXPECT_EQ(1, found);
  LONG count = 0;
  EXPECT_EQ(S_OK, app->get_ReaderNetworkCount(&count));
  EXPECT_EQ(1, count);

  CComPtr<IReaderNetwork> network;
  EXPECT_EQ(S_OK, app->FindReaderNetwork(3, &network));
  ASSERT_TRUE(network);
  SHORT port = 0;
  network->get_PortNumber(&port);
  EXPECT_EQ(3, port);
  CComPtr<IApplication> owner;
  EXPECT_EQ(S_OK, network->get_Application(&owner));
  // Compares the COM identity of the two objects, not the interface pointers.
  EXPECT_TRUE(owner.IsEqualObject(app));

  CComPtr<IReaderNetwork> held;
  EXPECT_EQ(S_FALSE, app->FindReaderNetwork(7, &held));
  EXPECT_FALSE(held);

  // Events are only required to occur at least once; their exact number is left open.
  EXPECT_TRUE(sink->Count(DISPID_OnProcessInfo, ptScanningNetworks, sptItemFound) > 0);
  EXPECT_TRUE(sink->Count(DISPID_OnProcessInfo, ptApplicationChange, sptItemAdded) > 0);
  EXPECT_TRUE(sink->Count(DISPID_OnProcessFinished, ptScanningNetworks, S_OK) > 0);

  // A network of this module that holds its port open is not found again: an explicit scan
  // empties the collection first, so it is dropped.
  VARIANT_BOOL ok = VARIANT_FALSE;
  // The local pointer keeps the network and its open port alive while the scan empties the
  // collection. COM3 is then held here and COM7 by the other handle, which leaves nothing to find.
  ASSERT_EQ(S_OK, network->Connect(br9600, CComBSTR(u"8N2"), &ok));
  EXPECT_EQ(S_FALSE, app->ScanReaderNetworks(VARIANT_FALSE, 1, 31, &found));
  EXPECT_EQ(0, found);
  EXPECT_TRUE(sink->Count(DISPID_OnProcessInfo, ptApplicationChange, sptCleared) > 0);
  advice.Unadvise();
}

TEST_F(ApplicationTest, PortRangesAreCheckedAndSinglePortsScanned)
{
  CComPtr<IApplication> app = NewApplication();
  struct Case {
    SHORT first, last;
    HRESULT result;
  };
  // The valid range is 1 to 31 with first not above last. 0-31 starts too low, 5-4 is reversed and
  // 1-32 ends too high; 5-5 is a legal range of one port, but has no device, so it gives S_FALSE
  // and 0.
  for (const Case& c :
       {Case{0, 31, E_INVALIDARG}, Case{5, 4, E_INVALIDARG}, Case{1, 32, E_INVALIDARG}, Case{5, 5, S_FALSE}}) {
    SHORT found = -1;
    EXPECT_EQ(c.result, app->ScanReaderNetworks(VARIANT_FALSE, c.first, c.last, &found)) << c.first << "-" << c.last;
    if (c.result == S_FALSE) {
      EXPECT_EQ(0, found);
    }
  }
  for (SHORT port : {0, 32, -1}) {
    CComPtr<IReaderNetwork> network;
    EXPECT_EQ(E_INVALIDARG, app->FindReaderNetwork(port, &network)) << port;
  }
  CComPtr<IReaderNetwork> none;
  EXPECT_EQ(S_FALSE, app->FindReaderNetwork(4, &none));  // no device behind COM4
  EXPECT_FALSE(none);
  EXPECT_EQ(E_POINTER, app->FindReaderNetwork(3, nullptr));
}

TEST_F(ApplicationTest, AccessorsScanOnceAndFindAddsAPortThatAppearedLater)
{
  AddBus(3);
  CComPtr<IApplication> app = NewApplication();
  // Starts at a value that is not expected, so the check shows that the getter wrote the status.
  ECollectingStatus status = csBusy;
  EXPECT_EQ(S_OK, app->get_IsScanning(&status));
  EXPECT_EQ(csNotCollected, status);

  CComPtr<ICollection> networks;
  // Asking for the collection triggers the first scan: the status goes from csNotCollected to
  // csCollected, and COM3 makes the count 1.
  ASSERT_EQ(S_OK, app->get_ReaderNetworks(&networks));
  LONG count = 0;
  networks->get_Count(&count);
  EXPECT_EQ(1, count);
  EXPECT_EQ(S_OK, app->get_IsScanning(&status));
  EXPECT_EQ(csCollected, status);

  AddBus(4);  // appears after the first scan: the accessors do not scan again
  EXPECT_EQ(S_OK, app->get_ReaderNetworkCount(&count));
  EXPECT_EQ(1, count);
  CComPtr<IReaderNetwork> later;
  // Looking for a particular port tries it even after the scan and adds the network it finds,
  // which raises the count from 1 to 2.
  EXPECT_EQ(S_OK, app->FindReaderNetwork(4, &later));
  EXPECT_TRUE(later);
  EXPECT_EQ(S_OK, app->get_ReaderNetworkCount(&count));
  EXPECT_EQ(2, count);
  // The collection handed out earlier is a copy.
  networks->get_Count(&count);
  EXPECT_EQ(1, count);

  // A network that outlives its application loses the link instead of keeping a freed owner.
  CComPtr<IApplication> owner;
  EXPECT_EQ(S_OK, later->get_Application(&owner));
  EXPECT_TRUE(owner.IsEqualObject(app));
  // This pointer also holds the application, so it has to go before app.Release() can drop the
  // last reference held here. The network kept in later must not keep its application alive.
  owner.Release();
  networks.Release();
  app.Release();
  EXPECT_EQ(E_FAIL, later->get_Application(&owner));
  EXPECT_FALSE(owner);
}

TEST_F(ApplicationTest, AsynchronousScanRunsOnItsWorkerAndReportsTheEnd)
{
  AddBus(3);
  CComPtr<IApplication> app = NewApplication();
  quarn::test::ProcessEventsAdvice advice;
  auto sink = quarn::test::AdviseEventSink(app, &advice);
  // The caller passes no place for the count, which is accepted for an asynchronous scan; the
  // result comes with the finishing event.
  EXPECT_EQ(S_OK, app->ScanReaderNetworks(VARIANT_TRUE, 1, 31, nullptr));
  EXPECT_EQ(S_OK, sink->WaitFinished(ptScanningNetworks));
  // The worker ends after its last event.
  ECollectingStatus status = csNotCollected;
  // Waits until the status is no longer busy. It also stops when the getter fails, so that an
  // error shows up at once and not as a long wait.
  EXPECT_TRUE(quarn::test::WaitUntil([&] { return app->get_IsScanning(&status) != S_OK || status != csBusy; }));
  EXPECT_EQ(csCollected, status);
  LONG count = 0;
  EXPECT_EQ(S_OK, app->get_ReaderNetworkCount(&count));
  EXPECT_EQ(1, count);
  EXPECT_EQ(S_FALSE, app->CancelScanning());  // nothing runs any more
  advice.Unadvise();
}

// Seconds since 2000-01-01 of the computer's local time.
DWORD LocalSecondsSince2000()
{
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::tm epoch{};
  // tm_year counts from 1900 and the zeroed month is January, so 100 and day 1 give 2000-01-01
  // 00:00:00.
  epoch.tm_year = 100;
  epoch.tm_mday = 1;
  const std::time_t base = timegm(&epoch);
  // timegm reads the local fields as if they were UTC, so the time zone drops out of the
  // difference: a local time of 2000-01-02 00:00:00 gives 86400 in every zone.
  return static_cast<DWORD>(timegm(&local) - base);
}

TEST_F(ApplicationTest, SynchronizeClocksSetsEveryReaderAndLogsOneEntryPerReader)
{
  quarn::sim::CSimBus& bus = AddBus(3, {1, 2});
  // The names are set before the network is connected; the log messages are expected to carry
  // them.
  bus.Update(1, [](quarn::sim::CSimReader& r) { r.name = "Entrance"; });
  bus.Update(2, [](quarn::sim::CSimReader& r) { r.name = "Office"; });
  CComPtr<IApplication> app = NewApplication();
  CComPtr<IReaderNetwork> network = Connected(app, 3);

  LONG count = 0;
  EXPECT_EQ(S_OK, app->get_ReaderCount(&count));
  EXPECT_EQ(2, count);
  CComPtr<ICollection> readers;
  ASSERT_EQ(S_OK, app->get_Readers(&readers));
  readers->get_Count(&count);
  EXPECT_EQ(2, count);
  CComPtr<IProximityReader> second;
  ASSERT_EQ(S_OK, app->FindReader(3, 2, &second));
  SHORT address = -1;
  second->get_NetworkAddress(&address);
  EXPECT_EQ(2, address);

  // The capture starts just before the call, so the two entries counted below come from the
  // synchronization and not from the preparation.
  quarn::platform::ScopedEventLogCapture log;
  VARIANT_BOOL succeeded = VARIANT_FALSE;
  EXPECT_EQ(S_OK, app->SynchronizeClocks(&succeeded));
  EXPECT_EQ(VARIANT_TRUE, succeeded);
  const auto entries = log.Entries();
  ASSERT_EQ(2u, entries.size());
  // The entries are expected in the order of the addresses: reader 1, Entrance, then reader 2,
  // Office.
  for (const auto& [entry, name] :
       {std::pair{entries[0], std::u16string(u"Entrance")}, std::pair{entries[1], std::u16string(u"Office")}}) {
    EXPECT_EQ(u"QuarnAPI", entry.source);
    EXPECT_EQ(MSG_QUARNAPI_INFORMATION, entry.eventId);
    EXPECT_EQ(EVENTLOG_INFORMATION_TYPE, entry.type);
    ASSERT_EQ(1u, entry.strings.size());
    EXPECT_EQ(u"The clock of reader " + name + u" has been synchronized.", entry.strings[0]);
  }
  const DWORD now = LocalSecondsSince2000();
  for (BYTE a : {1, 2}) {
    DWORD seconds = 0;
    bus.Update(a, [&](quarn::sim::CSimReader& r) { seconds = r.ClockSeconds(); });
    // Both values are unsigned, so the smaller is taken from the larger; a negative difference
    // would wrap to a huge number. Up to ten minutes of deviation are allowed.
    EXPECT_LT(seconds > now ? seconds - now : now - seconds, 600u) << int(a);
  }
}

TEST_F(ApplicationTest, SynchronizeClocksReportsEachFailureAndTheSummary)
{
  quarn::sim::CSimBus& bus = AddBus(3, {1, 2});
  bus.Update(2, [](quarn::sim::CSimReader& r) { r.name = "Office"; });
  CComPtr<IApplication> app = NewApplication();
  CComPtr<IReaderNetwork> network = Connected(app, 3);
  CComPtr<ICollection> readers;
  // The readers are collected while both still answer; the fault comes afterwards.
  ASSERT_EQ(S_OK, app->get_Readers(&readers));
  CComPtr<IProximityReader> office;
  ASSERT_EQ(S_OK, app->FindReader(3, 2, &office));
  CComBSTR name;
  office->get_Name(&name);  // read now, so the failing reader still has its name

  quarn::sim::SimFault silence;
  silence.kind = quarn::sim::SimFault::Silence;
  silence.count = -1;
  bus.InjectFault(2, silence);
  quarn::platform::ScopedEventLogCapture log;
  VARIANT_BOOL succeeded = VARIANT_TRUE;
  EXPECT_EQ(S_FALSE, app->SynchronizeClocks(&succeeded));
  EXPECT_EQ(VARIANT_FALSE, succeeded);
  const auto entries = log.Entries();
  // One entry for the reader that succeeded, one for the silent reader and one closing summary.
  // The failure of one reader does not stop the others from being set.
  ASSERT_EQ(3u, entries.size());
  EXPECT_EQ(MSG_QUARNAPI_INFORMATION, entries[0].eventId);
  EXPECT_EQ(MSG_QUARNAPI_ERROR, entries[1].eventId);
  EXPECT_EQ(EVENTLOG_ERROR_TYPE, entries[1].type);
  ASSERT_EQ(1u, entries[1].strings.size());
  // A position of 0 means that the text begins this way. A failing HRESULT has its top bit set, so
  // the code starts with 8 here, and its remaining digits are left open.
  EXPECT_EQ(0u, entries[1].strings[0].find(u"Failure while synchronizing the clock of reader Office (error 0x8"))
      << quarn::platform::Utf16ToUtf8(entries[1].strings[0]);
  EXPECT_EQ(MSG_QUARNAPI_ERROR, entries[2].eventId);
  EXPECT_EQ(u"Failure while synchronizing the clocks of all readers. Not all readers can be synchronized.",
            entries[2].strings.at(0));
}

TEST_F(ApplicationTest, WithoutReadersSynchronizeFailsAndReadersIsEmpty)
{
  CComPtr<IApplication> app = NewApplication();
  CComPtr<ICollection> readers;
  // No port has a device, so there is no network and no reader: the call gives S_FALSE and a null
  // pointer, not an empty collection.
  EXPECT_EQ(S_FALSE, app->get_Readers(&readers));
  EXPECT_FALSE(readers);
  quarn::platform::ScopedEventLogCapture log;
  VARIANT_BOOL succeeded = VARIANT_TRUE;
  EXPECT_EQ(S_FALSE, app->SynchronizeClocks(&succeeded));
  EXPECT_EQ(VARIANT_FALSE, succeeded);
  const auto entries = log.Entries();
  // Without readers there are no entries for single readers, only the summary, and the result is
  // false even though no clock was refused.
  ASSERT_EQ(1u, entries.size());
  EXPECT_EQ(MSG_QUARNAPI_ERROR, entries[0].eventId);
  EXPECT_EQ(u"Failure while synchronizing the clocks of all readers. Not all readers can be synchronized.",
            entries[0].strings.at(0));
  EXPECT_EQ(E_POINTER, app->SynchronizeClocks(nullptr));
}

TEST_F(ApplicationTest, CreationFailsWithoutTheCollectionClassAndNameIsThisModule)
{
  {
    // The inner block releases this application before the Collection class is revoked below.
    CComPtr<IApplication> app = NewApplication();
    CComBSTR name;
    ASSERT_EQ(S_OK, app->get_Name(&name));
    // In the test the module is the test program itself; canonical resolves the link to the full
    // path that get_Name must return.
    EXPECT_EQ(std::filesystem::canonical("/proc/self/exe").string(), quarn::platform::Utf16ToUtf8(name.m_str));
  }
  CoRevokeClassObject(m_cookies.back());  // Collection
  // Removes the cookie as well, so that TearDown does not revoke the same class a second time.
  m_cookies.pop_back();
  CComPtr<IApplication> app;
  EXPECT_TRUE(FAILED(
      CoCreateInstance(CLSID_Application, nullptr, CLSCTX_ALL, IID_IApplication, reinterpret_cast<void**>(&app))));
  EXPECT_FALSE(app);
}

}  // namespace
