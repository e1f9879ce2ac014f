// Test support of the reader's control objects: a real reader object in a real network on a
// simulated bus behind COM5 (virtual time), with the class objects the reader creates its
// sub-objects from registered for the test.
#pragma once

#include "../link/BusTestSupport.h"

#include "ProximityReader.h"
#include "ReaderNetwork.h"

#include "ObjectTestSupport.h"

#include "platform/com/Apartment.h"
#include "platform/com/Com.h"

#include <functional>
#include <string>
#include <vector>

namespace quarn::test {

class ControlTest : public BusTest {
protected:
  void SetUp() override
  {
    BusTest::SetUp();
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    // The bus test's own port user steps aside for a real network object on the same port.
    m_network->Release();
    m_network = nullptr;
    CComObject<CReaderNetwork>* network = nullptr;
    ASSERT_EQ(CComObject<CReaderNetwork>::CreateInstance(&network), S_OK);
    m_readerNetwork = network;
    ASSERT_EQ(m_readerNetwork->_Initialize(nullptr, 5), S_OK);
    VARIANT_BOOL connected = VARIANT_FALSE;
    ASSERT_EQ(m_readerNetwork->Connect(static_cast<EBaudrate>(9600), CComBSTR(u"8N2"), &connected), S_OK);
    ASSERT_EQ(connected, VARIANT_TRUE);
  }
  void TearDown() override
  {
    EXPECT_TRUE(quarn::test::WaitForApiWorkers());
    for (IProximityReader* reader : m_readers)
      reader->Release();
    m_readers.clear();
    m_readerNetwork.Release();
    for (DWORD cookie : m_cookies)
      CoRevokeClassObject(cookie);
    m_cookies.clear();
    CoUninitialize();
    BusTest::TearDown();
  }

  // Serves class T to CoCreateInstance for the rest of the test.
  template <class T>
  void Register()
  {
    m_cookies.push_back(RegisterClassObject<T>());
  }

  // A reader object bound to the test network at an address (no name or serial read). The
  // fixture holds one reference until the end of the test.
  IProximityReader* MakeReader(SHORT address = 5)
  {
    CComObject<CProximityReader>* object = nullptr;
    EXPECT_EQ(CComObject<CProximityReader>::CreateInstance(&object), S_OK);
    IProximityReader* reader = object;
    reader->AddRef();
    m_readers.push_back(reader);
    EXPECT_EQ(reader->_SetNetworkAddress(address), S_OK);
    CComPtr<_IInitialize> init;
    EXPECT_EQ(reader->QueryInterface(IID__IInitialize, reinterpret_cast<void**>(&init)), S_OK);
    EXPECT_EQ(init->_Initialize(m_readerNetwork, reader, 1), S_OK);
    return reader;
  }

  // Gives up the fixture's reference to a reader made by MakeReader.
  void DropReader(IProximityReader* reader)
  {
    for (auto it = m_readers.begin(); it != m_readers.end(); ++it) {
      if (*it == reader) {
        m_readers.erase(it);
        reader->Release();
        return;
      }
    }
  }

  void SetReader(const std::function<void(quarn::sim::CSimReader&)>& change, BYTE address = 5)
  {
    ASSERT_TRUE(m_bus.Update(address, change));
  }
  template <class R>
  R ReadReader(const std::function<R(quarn::sim::CSimReader&)>& read, BYTE address = 5)
  {
    R value{};
    m_bus.Update(address, [&](quarn::sim::CSimReader& r) { value = read(r); });
    return value;
  }

  // The command frames with that code since the last ClearFrames.
  std::vector<quarn::sim::SimRequest> Commands(BYTE code)
  {
    EXPECT_TRUE(m_bus.WaitIdle());
    std::vector<quarn::sim::SimRequest> found;
    for (const auto& frame : m_bus.Frames())
      if (!frame.broken && frame.request.frameType == QR9_FRAME_COMMAND && frame.request.code == code)
        found.push_back(frame.request);
    return found;
  }

  // The description of the thread's error information (empty without one).
  static std::u16string ErrorDescription() { return LastErrorDescription(); }

  CComPtr<IReaderNetwork> m_readerNetwork;
  std::vector<IProximityReader*> m_readers;
  std::vector<DWORD> m_cookies;
};

}  // namespace quarn::test
