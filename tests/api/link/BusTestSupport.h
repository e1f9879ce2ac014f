// Test support for the bus exchange and the transaction helper: a minimal network object
// (TestNetwork.h), a reader object that answers what the helper asks of a reader
// (TestReader.h), and a fixture with a simulated bus behind COM5 in virtual time.
#pragma once

#include "NetworkPtr.h"
#include "TestNetwork.h"
#include "TestReader.h"

#include "SimBus.h"
#include "tests/support/WaitUntil.h"

#include "platform/base/Time.h"
#include "platform/com/Object.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// A simulated bus behind COM5, opened by a test network at 9600 8N2; stores in a temporary
// folder; virtual time.
class BusTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    char dir[] = "/tmp/quarn-bus-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    m_dir = dir;
    quarn::platform::SetRegistryDirectory(m_dir);
    ASSERT_EQ(m_bus.Start(), S_OK);
    ASSERT_EQ(m_bus.MapComPort(5, m_dir + "/com5"), S_OK);
    ASSERT_EQ(CComObject<CTestNetwork>::CreateInstance(&m_network), S_OK);
    m_network->AddRef();
    ASSERT_EQ(m_network->Open(u"\\\\.\\COM5"), 0);
    ASSERT_EQ(m_network->Configure(9600, 8, NOPARITY, TWOSTOPBITS), 0);
    ASSERT_EQ(m_network->SetReadMode(CSerial::EReadBlocking), 0);
    ASSERT_EQ(m_network->SetHandshake(CSerial::EHandshakeOff), 0);
    m_bus.AddReader(5);
  }

  void TearDown() override
  {
    if (m_network)
      m_network->Release();
    m_bus.Stop();
    quarn::platform::SetRegistryDirectory(m_dir + "/gone");
    std::filesystem::remove_all(m_dir);
  }

  std::vector<BYTE> Encode(CQR9Message& message, BYTE address, bool reply = true)
  {
    message.SetAddress(address);
    message.SetReplyWanted(reply);
    BYTE frame[QR9_FRAME_BUFFER_SIZE];
    const int n = message.Encode(frame, sizeof frame);
    EXPECT_GT(n, 0);
    return std::vector<BYTE>(frame, frame + (n > 0 ? n : 0));
  }

  // One exchange of a raw frame through _ICommunication.
  HRESULT Exchange(std::vector<BYTE> frame, SHORT tries = 2, LONG readTimeout = -1)
  {
    m_reply.assign(QR9_FRAME_BUFFER_SIZE, 0);
    m_replyLength = QR9_FRAME_BUFFER_SIZE;
    return m_network->Transact(frame.data(), static_cast<LONG>(frame.size()), m_reply.data(), &m_replyLength, tries,
                               readTimeout, 1000);
  }

  // Frames that reached the bus. The bus logs a frame after it answered it, so this waits
  // (real time) until the expected number is there.
  std::size_t FramesOnBus(std::size_t expected)
  {
    if (expected)
      m_bus.WaitForFrames(expected, 1000);
    return m_bus.Frames().size();
  }

  // Empties the bus's log once the frames sent so far are logged (the bus at rest).
  void ClearFrames()
  {
    EXPECT_TRUE(m_bus.WaitIdle());
    m_bus.ClearFrames();
  }

  // Virtual time the code under test spent in pauses, in milliseconds.
  std::uint64_t PausedMs() { return m_clock.clock().SkippedNs() / 1000000u; }

  quarn::platform::ScopedVirtualClock m_clock;
  std::string m_dir;
  quarn::sim::CSimBus m_bus;
  CComObject<CTestNetwork>* m_network = nullptr;
  std::vector<BYTE> m_reply;
  LONG m_replyLength = 0;
};
