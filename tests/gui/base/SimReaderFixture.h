// A real reader object on a real network, with a simulated reader at address 5 behind the
// network's pseudo-terminal (virtual time, stores in a temporary folder), and the API's
// classes the reader creates served from this process.
#pragma once

#include "ReaderNetworkTestSupport.h"

#include "TimeBlock.h"
#include "TimeScheme.h"
#include "User.h"
#include "UserDatabase.h"
#include "UserGroup.h"

namespace quarn::test {

class SimReaderTest : public NetworkTest {
protected:
  void SetUp() override
  {
    NetworkTest::SetUp();
    for (DWORD cookie : {RegisterClassObject<CUserDatabase>(), RegisterClassObject<CUser>(),
                         RegisterClassObject<CUserGroup>(), RegisterClassObject<CTimeScheme>(),
                         RegisterClassObject<CTimeBlock>()})
      m_cookies.push_back(cookie);
    m_bus.AddReader(5);
    SetReader([](quarn::sim::CSimReader& r) {
      r.serialNumber = 4711;
      r.installerPin = 1111;
      r.userPin = 2222;
    });
    Connect();
    CComObject<CProximityReader>* object = nullptr;
    ASSERT_EQ(CComObject<CProximityReader>::CreateInstance(&object), S_OK);
    m_reader = object;
    ASSERT_EQ(m_reader->_SetNetworkAddress(5), S_OK);
    CComPtr<_IInitialize> init;
    ASSERT_EQ(m_reader->QueryInterface(IID__IInitialize, reinterpret_cast<void**>(&init)), S_OK);
    ASSERT_EQ(init->_Initialize(m_network, m_reader, 1), S_OK);
  }
  void TearDown() override
  {
    m_reader.Release();
    NetworkTest::TearDown();
  }

  void SetReader(const std::function<void(quarn::sim::CSimReader&)>& change) { ASSERT_TRUE(m_bus.Update(5, change)); }
  template <class T>
  T FromReader(const std::function<T(quarn::sim::CSimReader&)>& read)
  {
    T value{};
    m_bus.Update(5, [&](quarn::sim::CSimReader& r) { value = read(r); });
    return value;
  }

  CComPtr<IProximityReader> m_reader;
};

}  // namespace quarn::test
