// Readers simulated behind pseudo-terminals and the real API's Application over them, for
// the tests of windows that work on readers. Every COM port points into the test's own
// folder: ports 1 to 32 at devices that do not exist, then the ports a test uses at its
// buses. The registry stores live in that folder too; pauses run in virtual time. The
// readers' user databases, users, user groups and time schemes are served too.
#pragma once

#include "TempStore.h"

#include "api/framework/Collection.h"
#include "api/objects/Application.h"
#include "api/objects/Parameter.h"
#include "api/objects/ParameterDatabase.h"
#include "api/objects/ProximityReader.h"
#include "api/objects/ReaderNetwork.h"
#include "api/objects/TimeBlock.h"
#include "api/objects/TimeScheme.h"
#include "api/objects/User.h"
#include "api/objects/UserDatabase.h"
#include "api/objects/UserGroup.h"
#include "sim/SimBus.h"
#include "tests/api/objects/ObjectTestSupport.h"

#include "platform/base/Text.h"
#include "platform/base/Time.h"
#include "platform/com/Com.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace quarn::test {

class SimulatedReadersTest : public TempStoreTest {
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
    m_cookies = {RegisterClassObject<CApplication>(), RegisterClassObject<CReaderNetwork>(),
                 RegisterClassObject<CProximityReader>(), RegisterClassObject<CCollection>(),
                 RegisterClassObject<CParameterDatabase>(), RegisterClassObject<CParameter>(),
                 RegisterClassObject<CUserDatabase>(), RegisterClassObject<CUser>(),
                 RegisterClassObject<CUserGroup>(), RegisterClassObject<CTimeScheme>(),
                 RegisterClassObject<CTimeBlock>()};
  }
  void TearDown() override
  {
    m_app.Release();
    for (DWORD cookie : m_cookies)
      CoRevokeClassObject(cookie);
    m_buses.clear();
    SetErrorInfo(0, nullptr);
    TempStoreTest::TearDown();
  }

  // A bus behind COMn with readers at the given addresses.
  quarn::sim::CSimBus& AddBus(int port, const std::vector<BYTE>& addresses)
  {
    auto bus = std::make_unique<quarn::sim::CSimBus>();
    EXPECT_EQ(S_OK, bus->Start());
    EXPECT_EQ(S_OK, bus->MapComPort(port, (m_root / ("com" + std::to_string(port))).string()));
    for (BYTE a : addresses)
      bus->AddReader(a);
    m_buses.push_back(std::move(bus));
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

  quarn::platform::ScopedVirtualClock m_clock;
  CComPtr<IApplication> m_app;
  std::vector<std::unique_ptr<quarn::sim::CSimBus>> m_buses;

private:
  std::vector<DWORD> m_cookies;
};

}  // namespace quarn::test
