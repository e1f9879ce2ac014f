// Test support of the reader network: the reader, parameter and collection classes that the
// network creates through the class store, a fixture with a simulated
// bus behind COM5 in virtual time, and one with a reader on it and its databases.
#pragma once

#include "ObjectTestSupport.h"

#include "Application.h"
#include "Collection.h"
#include "Event.h"
#include "EventDatabase.h"
#include "Parameter.h"
#include "ParameterDatabase.h"
#include "ProximityReader.h"
#include "ReaderNetwork.h"
#include "User.h"
#include "UserDatabase.h"
#include "UserGroup.h"

#include "ApiTiming.h"
#include "QR9Message.h"
#include "QR9Reply.h"
#include "SimBus.h"

#include "tests/api/framework/ProcessEventsAdvice.h"

#include "platform/base/Text.h"
#include "platform/base/Time.h"
#include "platform/com/Com.h"
#include "platform/registry/Registry.h"
#include "platform/registry/SettingsRoot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

namespace quarn::test {

// A network on COM5 with a simulated bus behind it; stores in a temporary folder; virtual time.
class NetworkTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    char dir[] = "/tmp/quarn-net-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    m_dir = dir;
    quarn::platform::SetRegistryDirectory(m_dir);
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    // The network makes real reader objects, and they their parameter databases.
    m_cookies = {RegisterClassObject<CProximityReader>(), RegisterClassObject<CParameterDatabase>(),
                 RegisterClassObject<CParameter>(), RegisterClassObject<CCollection>()};
    ASSERT_EQ(m_bus.Start(), S_OK);
    ASSERT_EQ(m_bus.MapComPort(5, m_dir + "/com5"), S_OK);
    CComObject<CReaderNetwork>* object = nullptr;
    ASSERT_EQ(CComObject<CReaderNetwork>::CreateInstance(&object), S_OK);
    m_network = object;
    m_object = object;
    ASSERT_EQ(m_network->_Initialize(nullptr, 5), S_OK);
    CComObject<CEventSink>::CreateInstance(&m_sink);
    m_sinkRef = static_cast<IDispatch*>(m_sink);
    m_advice = AdviseProcessEvents(m_network, m_sinkRef);
  }

  void TearDown() override
  {
    EXPECT_TRUE(quarn::test::WaitForApiWorkers());
    m_advice.Unadvise();
    m_advice.point.Release();
    m_network.Release();
    m_sinkRef.Release();
    m_bus.Stop();
    for (DWORD cookie : m_cookies)
      CoRevokeClassObject(cookie);
    SetErrorInfo(0, nullptr);
    CoUninitialize();
    quarn::platform::SetRegistryDirectory(m_dir + "/gone");
    std::filesystem::remove_all(m_dir);
  }

  void Connect(LONG baud = 9600, const char16_t* framing = u"8N2")
  {
    VARIANT_BOOL ok = VARIANT_FALSE;
    CComBSTR text(framing);
    ASSERT_EQ(m_network->Connect(static_cast<EBaudrate>(baud), text, &ok), S_OK);
    ASSERT_EQ(ok, VARIANT_TRUE);
  }

  void SetApiValue(LPCWSTR name, DWORD value)
  {
    CRegistry key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, quarn::settings::kApiKey), ERROR_SUCCESS);
    ASSERT_EQ(key.SetDWORD(name, value), ERROR_SUCCESS);
  }

  // The frames of the exchanges so far, once the bus is at rest.
  std::vector<quarn::sim::SimFrameRecord> SettledFrames()
  {
    SettleLine();
    return m_bus.Frames();
  }

  // Waits until the bus is at rest: every request sent so far is logged, so a request resent
  // by an earlier retry cannot land in the log after the caller clears it.
  void SettleLine() { EXPECT_TRUE(m_bus.WaitIdle()); }

  // The addresses of the presence probes on the bus.
  std::vector<int> ProbedAddresses()
  {
    std::vector<int> addresses;
    for (const auto& frame : SettledFrames())
      if (!frame.broken && frame.request.frameType == QR9_FRAME_PRESENCE)
        addresses.push_back(frame.request.address);
    return addresses;
  }

  // The reader of a collection whose bus address is `address` (copies are keyed 0, 1, ...).
  CComPtr<IProximityReader> ReaderAt(ICollection* readers, SHORT address)
  {
    CComPtr<IProximityReader> found;
    quarn::api::ForEachItem<IProximityReader>(readers, [&](IProximityReader* reader) {
      SHORT a = -1;
      reader->get_NetworkAddress(&a);
      if (a == address)
        found = reader;
    });
    return found;
  }

  CComPtr<ICollection> Readers()
  {
    CComPtr<ICollection> readers;
    EXPECT_EQ(m_network->get_Readers(&readers), S_OK);
    return readers;
  }

  quarn::platform::ScopedVirtualClock m_clock;
  std::string m_dir;
  quarn::sim::CSimBus m_bus;
  std::vector<DWORD> m_cookies;
  CComPtr<IReaderNetwork> m_network;
  CReaderNetwork* m_object = nullptr;
  CComObject<CEventSink>* m_sink = nullptr;
  CComPtr<IDispatch> m_sinkRef;
  ProcessEventsAdvice m_advice;
};

// A reader at address 5 on the simulated bus, bound to the network, with its event and user
// databases as clients reach them, and a recording sink on each.
class ReaderDatabasesTest : public NetworkTest {
protected:
  void SetUp() override
  {
    NetworkTest::SetUp();
    for (DWORD cookie :
         {RegisterClassObject<CUserDatabase>(), RegisterClassObject<CUser>(), RegisterClassObject<CUserGroup>(),
          RegisterClassObject<CEventDatabase>(), RegisterClassObject<CEvent>()})
      m_cookies.push_back(cookie);
    m_bus.AddReader(5);
    Connect();
    m_reader = MakeBoundReader(m_network, 5);
    ASSERT_EQ(m_reader->get_EventDatabase(&m_events), S_OK);
    ASSERT_EQ(m_reader->get_UserDatabase(&m_users), S_OK);
    m_eventSink = AdviseEventSink(m_events);
    m_userSink = AdviseEventSink(m_users);
  }
  void TearDown() override
  {
    EXPECT_TRUE(quarn::test::WaitForApiWorkers());
    // The sinks stay advised while the databases live and hold the records they were told of.
    m_eventSink->Clear();
    m_userSink->Clear();
    m_eventSink.Release();
    m_userSink.Release();
    m_events.Release();
    m_users.Release();
    m_reader.Release();
    NetworkTest::TearDown();
  }

  // The result of the last OnProcessFinished of a process type that a sink heard.
  static LONG Finished(CEventSink* sink, LONG type) { return sink->Finished(type); }

  CComPtr<IProximityReader> m_reader;
  CComPtr<IEventDatabase> m_events;
  CComPtr<IUserDatabase> m_users;
  CComPtr<CEventSink> m_eventSink;
  CComPtr<CEventSink> m_userSink;
};

// A sub-object of class T bound to a network and a reader, as a reader binds its own.
template <class T, class I>
CComPtr<I> MakeBoundObject(IReaderNetwork* network, IProximityReader* reader)
{
  CComObject<T>* object = nullptr;
  EXPECT_EQ(CComObject<T>::CreateInstance(&object), S_OK);
  CComPtr<I> bound(object);
  CComPtr<_IInitialize> init;
  bound->QueryInterface(IID__IInitialize, reinterpret_cast<void**>(&init));
  EXPECT_EQ(init->_Initialize(network, reader, 0), S_OK);
  return bound;
}

// Faults that lose one record in the middle of a read of records, where the reader answers
// busy to each request and gives the record to the poll that follows: the busy answer to the
// request lost (the link sends it again and the reader moves on), the record's answer to a
// poll lost, or the reader restarting in place of that answer.
struct RecordFault {
  const char* what;
  quarn::sim::SimFault fault;
};
inline std::vector<RecordFault> FaultsLosingARecord(int request, int after)
{
  using quarn::sim::SimFault;
  std::vector<RecordFault> faults = {{"the busy answer to a request lost", {}},
                                     {"the record's answer to a poll lost", {}},
                                     {"the reader restarted", {}},
                                     {"the record's answer corrupted", {}},
                                     {"the busy answer corrupted", {}},
                                     {"the reader restarted on a request", {}}};
  faults[0].fault.kind = SimFault::Silence;
  faults[0].fault.only = request;
  faults[1].fault.kind = SimFault::Silence;
  faults[1].fault.only = SimFault::kPolls;
  faults[2].fault.kind = SimFault::Restart;
  faults[2].fault.only = SimFault::kPolls;
  faults[3].fault.kind = SimFault::BadChecksum;
  faults[3].fault.only = SimFault::kPolls;
  faults[4].fault.kind = SimFault::BadChecksum;
  faults[4].fault.only = request;
  faults[5].fault.kind = SimFault::Restart;
  faults[5].fault.only = request;
  for (RecordFault& f : faults)
    f.fault.after = after;
  return faults;
}

// Faults of a long read: one answer in 200 lost for as long as the read runs, one corrupted
// answer, one reader restart (each somewhere in the middle).
inline std::vector<RecordFault> FaultsOfALongRead(int after)
{
  using quarn::sim::SimFault;
  std::vector<RecordFault> faults = {
      {"one answer in 200 lost", {}}, {"one corrupted answer", {}}, {"one reader restart", {}}};
  faults[0].fault.kind = SimFault::Silence;
  faults[0].fault.count = -1;
  faults[0].fault.every = 200;
  faults[1].fault.kind = SimFault::BadChecksum;
  faults[1].fault.after = after;
  faults[2].fault.kind = SimFault::Restart;
  faults[2].fault.after = after;
  return faults;
}

}  // namespace quarn::test
