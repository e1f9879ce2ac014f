// What a network already knows (its port, its line speed and character frame, whether it is
// connected, the fast time-out, its event sinks, and once scanned its readers, also through
// the application) answers at once while another thread's exchange holds the line.
// The line is held by an exchange with an address where no reader answers: its retry pause
// waits at the closed gate of the test's clock until the test opens it. A call that waited
// for that exchange would return only once the gate's bound let the exchange go on, and the
// gate would then be empty.
#include "ReaderNetworkTestSupport.h"
#include "UserDatabase.h"

#include "tests/api/framework/ProcessEventsAdvice.h"
#include "tests/gui/base/GateClock.h"

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quarn::test {
namespace {

class HeldFactsTest : public NetworkTest {
protected:
  void SetUp() override
  {
    NetworkTest::SetUp();
    m_bus.AddReader(1);
    Connect();
  }
  void TearDown() override
  {
    ReleaseLine();
    if (m_gate)
      quarn::platform::SetClock(m_gate->Inner());
    NetworkTest::TearDown();
  }

  // Another thread polls address 9 of the network (the fixture's by default), where no reader
  // is; true once its retry pause waits at the gate with the line held.
  bool HoldLine(IReaderNetwork* network = nullptr)
  {
    if (!network)
      network = m_network;
    CComPtr<_ICommunication> line;
    EXPECT_EQ(network->QueryInterface(IID__ICommunication, reinterpret_cast<void**>(&line)), S_OK);
    return HoldLineWith([line] {
      BYTE request[] = {9, QR9_FRAME_POLL, 0};
      request[2] = QR9Checksum(request, 2);
      BYTE reply[64] = {};
      LONG length = sizeof reply;
      return line->Transact(request, sizeof request, reply, &length, 1, -1, 0);
    });
  }
  // The same with an exchange of the test's own that meets a missing answer.
  bool HoldLineWith(std::function<HRESULT()> exchange)
  {
    if (!m_gate) {
      m_gate = std::make_shared<GateClock>();
      quarn::platform::SetClock(m_gate);
    }
    m_gate->SetOpen(false);
    m_exchange = std::thread([this, exchange = std::move(exchange)] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      m_exchangeResult = exchange();
      CoUninitialize();
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);  // bounds a hang only
    while (m_gate->Held() != 1) {
      if (std::chrono::steady_clock::now() > end)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  // True when the exchange still waits at the gate: nothing done since HoldLine waited for it.
  bool StillHeld() { return m_gate && m_gate->Held() == 1; }
  void ReleaseLine()
  {
    if (m_gate)
      m_gate->SetOpen(true);
    if (m_exchange.joinable())
      m_exchange.join();
  }

  using Call = std::pair<std::string, std::function<void()>>;
  // Each call in turn while the network's line is held, then the held exchange's own end. A
  // call that waited for the exchange returns only after the gate's bound let it go on.
  void ExpectEachAnswersWhileHeld(const std::vector<Call>& calls, IReaderNetwork* network = nullptr)
  {
    ASSERT_TRUE(HoldLine(network));
    for (const auto& [name, call] : calls) {
      call();
      EXPECT_TRUE(StillHeld()) << name << " waited for the exchange";
      if (!StillHeld()) {  // hold the line again for the next call
        ReleaseLine();
        ASSERT_TRUE(HoldLine(network));
      }
    }
    ReleaseLine();
    EXPECT_EQ(m_exchangeResult, E_TIMEOUT) << "the held exchange ends as before";
  }

  std::shared_ptr<GateClock> m_gate;
  std::thread m_exchange;
  HRESULT m_exchangeResult = S_OK;
};

// The held facts as the caller sees them.
struct Facts {
  SHORT port = 0;
  LONG baud = 0;
  VARIANT_BOOL connected = VARIANT_FALSE;
};

Facts ReadFacts(IReaderNetwork* network)
{
  Facts facts;
  EXPECT_EQ(network->get_PortNumber(&facts.port), S_OK);
  EBaudrate baud{};
  EXPECT_EQ(network->get_Baudrate(&baud), S_OK);
  facts.baud = baud;
  EXPECT_EQ(network->get_IsConnected(&facts.connected), S_OK);
  return facts;
}

TEST_F(HeldFactsTest, TheNetworksFactsAnswerWhileAnExchangeHoldsTheLine)
{
  struct Case {
    const char* name;
    std::function<void()> before;  // brings the network into the state
    LONG baud;
    const char16_t* frame;
  };
  const Case cases[] = {
      {"as connected", [] {}, 9600, u"8N2"},
      {"after a rate change",
       [this] {
         SHORT count = 0;
         ASSERT_EQ(m_network->ScanReaders(VARIANT_FALSE, 0, 2, &count), S_OK);
         ASSERT_EQ(m_network->ChangeSettings(br19200, CComBSTR(u"8N1"), VARIANT_FALSE, VARIANT_FALSE), S_OK);
       },
       19200, u"8N1"},
      {"after the port was lost and came back",
       [this] {
         m_bus.Stop();
         CComPtr<IProximityReader> reader = ReaderAt(Readers(), 1);
         ASSERT_NE(reader, nullptr);
         DATE time = 0;
         ASSERT_EQ(reader->get_Time(&time), E_NOTCONNECTED) << "the exchange finds the device gone";
         const Facts lost = ReadFacts(m_network);
         EXPECT_EQ(lost.connected, VARIANT_FALSE);
         EXPECT_EQ(lost.baud, -1);
         EXPECT_EQ(lost.port, 5);
         ASSERT_EQ(m_bus.Start(), S_OK);
         ASSERT_EQ(m_bus.MapComPort(5, m_dir + "/com5"), S_OK);
         VARIANT_BOOL connected = VARIANT_FALSE;
         ASSERT_EQ(m_network->get_IsConnected(&connected), S_OK);
         EXPECT_EQ(connected, VARIANT_TRUE) << "asking opens the port again";
       },
       19200, u"8N1"},  // as it was set before it was lost
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    if (HasFatalFailure())
      return;

    CComObject<CEventSink>* sink = nullptr;
    ASSERT_EQ(CComObject<CEventSink>::CreateInstance(&sink), S_OK);
    CComPtr<IDispatch> sinkRef = static_cast<IDispatch*>(sink);
    DWORD cookie = 0;
    ExpectEachAnswersWhileHeld({
        {"get_PortNumber",
         [&] {
           SHORT port = 0;
           EXPECT_EQ(m_network->get_PortNumber(&port), S_OK);
           EXPECT_EQ(port, 5);
         }},
        {"get_Baudrate",
         [&] {
           EBaudrate baud{};
           EXPECT_EQ(m_network->get_Baudrate(&baud), S_OK);
           EXPECT_EQ(baud, c.baud);
         }},
        {"get_CharacterFrame",
         [&] {
           CComBSTR frame;
           EXPECT_EQ(m_network->get_CharacterFrame(&frame), S_OK);
           EXPECT_EQ(std::u16string(frame.m_str ? frame.m_str : u""), c.frame);
         }},
        {"get_IsConnected",
         [&] {
           VARIANT_BOOL connected = VARIANT_FALSE;
           EXPECT_EQ(m_network->get_IsConnected(&connected), S_OK);
           EXPECT_EQ(connected, VARIANT_TRUE);
         }},
        {"SetFastTimeout",
         [&] {
           EXPECT_EQ(m_network->SetFastTimeout(VARIANT_TRUE), S_OK);
           EXPECT_TRUE(m_object->IsFastTimeout());
           EXPECT_EQ(m_network->SetFastTimeout(VARIANT_FALSE), S_OK);
           EXPECT_FALSE(m_object->IsFastTimeout());
         }},
        {"Advise", [&] { EXPECT_EQ(m_advice.point->Advise(sinkRef, &cookie), S_OK); }},
        {"Unadvise",
         [&] {
           EXPECT_EQ(m_advice.point->Unadvise(cookie), S_OK);
           EXPECT_EQ(m_advice.point->Unadvise(cookie), CONNECT_E_NOCONNECTION);
         }},
    });
  }
}

// The readers of a scanned network: handing them out, finding one and changing the list wait
// for no exchange.
TEST_F(HeldFactsTest, AScannedNetworksReadersAnswerWhileAnExchangeHoldsTheLine)
{
  m_bus.AddReader(2);
  SHORT found = 0;
  ASSERT_EQ(m_network->ScanReaders(VARIANT_FALSE, 0, 3, &found), S_OK);
  ASSERT_EQ(found, 2);
  CComPtr<IProximityReader> second = ReaderAt(Readers(), 2);
  ASSERT_NE(second, nullptr);

  auto count = [this] {
    LONG n = -1;
    EXPECT_EQ(m_network->get_ReaderCount(&n), S_OK);
    return n;
  };
  ExpectEachAnswersWhileHeld({
      {"get_ReaderCount", [&] { EXPECT_EQ(count(), 2); }},
      {"get_IsScanning",
       [&] {
         ECollectingStatus status = csBusy;
         EXPECT_EQ(m_network->get_IsScanning(&status), S_OK);
         EXPECT_EQ(status, csCollected);
       }},
      {"get_Readers",
       [&] {
         CComPtr<ICollection> readers;
         ASSERT_EQ(m_network->get_Readers(&readers), S_OK);
         LONG n = 0;
         readers->get_Count(&n);
         EXPECT_EQ(n, 2);
         EXPECT_TRUE(ReaderAt(readers, 1));
         EXPECT_TRUE(ReaderAt(readers, 2).IsEqualObject(second));
       }},
      {"FindReader",
       [&] {
         CComPtr<IProximityReader> reader;
         EXPECT_EQ(m_network->FindReader(2, &reader), S_OK);
         EXPECT_TRUE(reader.IsEqualObject(second)) << "the reader of the list, not a new one";
       }},
      {"_ChangeReaderAddress",
       [&] {
         EXPECT_EQ(m_network->_ChangeReaderAddress(2, 7), S_OK);
         CComPtr<IProximityReader> moved;
         EXPECT_EQ(m_network->FindReader(7, &moved), S_OK);
         EXPECT_TRUE(moved.IsEqualObject(second));
       }},
      {"_RemoveReader",
       [&] {
         EXPECT_EQ(m_network->_RemoveReader(7), S_OK);
         EXPECT_EQ(m_network->_RemoveReader(7), S_FALSE);
         EXPECT_EQ(count(), 1);
       }},
  });
}

// The application's readers go through its networks: once they are scanned, these wait for
// no exchange either.
TEST_F(HeldFactsTest, TheApplicationsReadersAnswerWhileAnExchangeHoldsTheLine)
{
  // Every other port at a device that does not exist; COM5 is the bus, left to the application.
  CRegistry ports;
  ASSERT_EQ(ports.Open(HKEY_LOCAL_MACHINE, u"Software\\Tarvelo\\Quarn\\Ports", CRegistry::OpenCreate), ERROR_SUCCESS);
  for (int n = 1; n <= 32; ++n) {
    if (n == 5)
      continue;
    const std::u16string name = u"COM" + quarn::platform::Utf8ToUtf16(std::to_string(n));
    const std::u16string path = quarn::platform::Utf8ToUtf16(m_dir + "/no-port-" + std::to_string(n));
    ASSERT_EQ(ports.SetString(name.c_str(), path.c_str()), ERROR_SUCCESS);
  }
  VARIANT_BOOL done = VARIANT_FALSE;
  ASSERT_EQ(m_network->Disconnect(&done), S_OK);
  m_cookies.push_back(RegisterClassObject<CReaderNetwork>());

  CComObject<CApplication>* object = nullptr;
  ASSERT_EQ(CComObject<CApplication>::CreateInstance(&object), S_OK);
  CComPtr<IApplication> app(object);
  CComPtr<IReaderNetwork> network;
  ASSERT_EQ(app->FindReaderNetwork(5, &network), S_OK);
  ASSERT_NE(network, nullptr);
  ASSERT_EQ(network->Connect(br9600, CComBSTR(u"8N2"), &done), S_OK);
  SHORT found = 0;
  ASSERT_EQ(network->ScanReaders(VARIANT_FALSE, 0, 2, &found), S_OK);
  ASSERT_EQ(found, 1);

  ExpectEachAnswersWhileHeld(
      {
          {"get_ReaderCount",
           [&] {
             LONG n = -1;
             EXPECT_EQ(app->get_ReaderCount(&n), S_OK);
             EXPECT_EQ(n, 1);
           }},
          {"get_Readers",
           [&] {
             CComPtr<ICollection> readers;
             ASSERT_EQ(app->get_Readers(&readers), S_OK);
             EXPECT_TRUE(ReaderAt(readers, 1));
           }},
          {"FindReader",
           [&] {
             CComPtr<IProximityReader> reader;
             EXPECT_EQ(app->FindReader(5, 1, &reader), S_OK);
             EXPECT_TRUE(reader);
           }},
      },
      network);
}

// A reader's sub-object whose set-up asks the reader (the user database reads its facts) is
// made without the reader's own lock: the reader's logon state and address answer while that
// set-up waits on the line, and the sub-object is made once.
TEST_F(HeldFactsTest, AReadersFactsAnswerWhileItsUserDatabaseIsMadeOnAHeldLine)
{
  m_cookies.push_back(RegisterClassObject<CUserDatabase>());
  SHORT found = 0;
  ASSERT_EQ(m_network->ScanReaders(VARIANT_FALSE, 0, 2, &found), S_OK);
  CComPtr<IProximityReader> reader = ReaderAt(Readers(), 1);
  ASSERT_NE(reader, nullptr);
  ESoftwareConfiguration configuration = scUnknown;  // known from here on: the silence meets the set-up
  ASSERT_EQ(reader->get_SoftwareConfiguration(&configuration), S_OK);
  quarn::sim::SimFault silence;
  silence.kind = quarn::sim::SimFault::Silence;
  m_bus.InjectFault(1, silence);
  CComPtr<IUserDatabase> made;
  ASSERT_TRUE(HoldLineWith([reader, &made] { return reader->get_UserDatabase(&made); }));

  VARIANT_BOOL loggedOn = VARIANT_TRUE;
  EXPECT_EQ(reader->get_IsLoggedOn(&loggedOn), S_FALSE);
  EXPECT_EQ(loggedOn, VARIANT_FALSE);
  SHORT address = 0;
  EXPECT_EQ(reader->get_NetworkAddress(&address), S_OK);
  EXPECT_EQ(address, 1);
  EXPECT_TRUE(StillHeld()) << "the reader's facts waited for its user database's set-up";

  ReleaseLine();
  EXPECT_EQ(m_exchangeResult, S_OK);
  ASSERT_NE(made, nullptr);
  CComPtr<IUserDatabase> again;
  ASSERT_EQ(reader->get_UserDatabase(&again), S_OK);
  EXPECT_TRUE(again.IsEqualObject(made));
}

// A client lets go of the network while a call on another thread waits in an exchange with one
// of its readers: the exchange keeps the network until it ends and gets its answer, and
// the reader then finds no network.
TEST_F(HeldFactsTest, AnExchangeKeepsItsNetworkWhenTheClientLetsGoOfIt)
{
  SHORT found = 0;
  ASSERT_EQ(m_network->ScanReaders(VARIANT_FALSE, 0, 2, &found), S_OK);
  CComPtr<IProximityReader> reader = ReaderAt(Readers(), 1);
  ASSERT_NE(reader, nullptr);
  quarn::sim::SimFault silence;
  silence.kind = quarn::sim::SimFault::Silence;
  m_bus.InjectFault(1, silence);
  DATE time = 0;
  ASSERT_TRUE(HoldLineWith([reader, &time] { return reader->get_Time(&time); }));

  // The client's last references to the network go while the exchange waits for its retry (the
  // fixture's sink holds the scan's events, which name the network).
  m_advice.Unadvise();
  m_advice.point.Release();
  m_sinkRef.Release();
  m_object = nullptr;
  m_network.Release();
  EXPECT_TRUE(StillHeld()) << "letting go waited for the exchange";

  ReleaseLine();
  EXPECT_EQ(m_exchangeResult, S_OK) << "the retry was answered on the network it started on";
  EXPECT_NE(time, 0.0);
  CComPtr<IReaderNetwork> network;
  EXPECT_TRUE(FAILED(reader->get_Network(&network))) << "the network went once the exchange let go";
  EXPECT_EQ(reader->get_Time(&time), E_NOTCONNECTED);
}

}  // namespace
}  // namespace quarn::test
