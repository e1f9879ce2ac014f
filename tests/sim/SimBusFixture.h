// Test fixture: a simulated bus behind a pseudo-terminal, reached through COM5 by the
// product's own serial port. Registry stores and the port's link live in a temporary folder.
#pragma once

#include "SimBus.h"

#include "QR9Message.h"
#include "platform/registry/Registry.h"
#include "platform/serial/Serial.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

class SimBusTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    char dir[] = "/tmp/quarn-sim-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    m_dir = dir;
    quarn::platform::SetRegistryDirectory(m_dir);
    ASSERT_EQ(m_bus.Start(), S_OK);
    ASSERT_EQ(m_bus.MapComPort(5, m_dir + "/com5"), S_OK);
    ASSERT_EQ(m_port.Open(u"\\\\.\\COM5"), 0);
    ASSERT_EQ(m_port.Configure(9600, 8, NOPARITY, TWOSTOPBITS), 0);
    ASSERT_EQ(m_port.SetReadMode(CSerial::EReadBlocking), 0);
  }

  void TearDown() override
  {
    m_port.Close();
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

  void Send(const std::vector<BYTE>& frame)
  {
    m_port.Purge();
    ASSERT_EQ(m_port.Write(frame.data(), static_cast<DWORD>(frame.size()), nullptr, nullptr, 1000), 0);
  }

  // Reads exactly count bytes; empty when they do not arrive in time.
  std::vector<BYTE> Receive(std::size_t count, DWORD timeoutMs = 1000)
  {
    std::vector<BYTE> bytes(count);
    DWORD n = 0;
    if (m_port.Read(bytes.data(), static_cast<DWORD>(count), &n, nullptr, timeoutMs) != 0)
      return {};
    return bytes;
  }

  // Sends a request and reads a whole data answer ([address][0xFB][n][n bytes][checksum]).
  std::vector<BYTE> Exchange(CQR9Message& message, BYTE address, bool reply = true)
  {
    Send(Encode(message, address, reply));
    std::vector<BYTE> answer = Receive(3);
    if (answer.size() != 3 || answer[1] != 0xFB)
      return answer;
    const std::vector<BYTE> rest = Receive(answer[2] + 1u);
    answer.insert(answer.end(), rest.begin(), rest.end());
    return answer;
  }

  static std::vector<BYTE> WithChecksum(std::vector<BYTE> frame)
  {
    frame.push_back(QR9Checksum(frame.data(), frame.size()));
    return frame;
  }

  std::string m_dir;
  quarn::sim::CSimBus m_bus;
  CSerial m_port;
};
