/*
 * Tests the pause that CSerial485 keeps between receiving and sending. The port is opened on a
 * simulated bus without readers, and a clock that advances by itself replaces the real one, so
 * waiting shows as clock time without real delays deciding the result. A read arms the pause, the
 * next write waits it out, and later writes go out at once until another read.
 */
#include "Serial485.h"

#include "SimBus.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace {

// Every look at the clock moves it on by one microsecond, so a spin ends deterministically
// and the clock shows how long a write waited.
class SteppingClock final : public quarn::platform::IClock {
public:
  std::uint64_t NowNs() override { return m_now += 1000; }
  void SleepNs(std::uint64_t ns) override { m_now += ns; }

private:
  std::atomic<std::uint64_t> m_now{1000000000ull};
};

class Serial485Test : public ::testing::Test {
protected:
  void SetUp() override
  {
    char dir[] = "/tmp/quarn-485-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    m_dir = dir;
    quarn::platform::SetRegistryDirectory(m_dir);
    ASSERT_EQ(m_bus.Start(), S_OK);
    ASSERT_EQ(m_bus.MapComPort(3, m_dir + "/com3"), S_OK);
    // COM3 can be opened only after the mapping above has tied it to the simulated bus.
    ASSERT_EQ(m_port.Open(u"\\\\.\\COM3"), 0);
    ASSERT_EQ(m_port.SetReadMode(CSerial::EReadBlocking), 0);
    m_previous = quarn::platform::SetClock(m_clock);
  }

  void TearDown() override
  {
    // The previous clock returns before the port closes, the port closes before the bus stops, and
    // the registry is pointed away from the folder before the folder is deleted.
    quarn::platform::SetClock(m_previous);
    m_port.Close();
    m_bus.Stop();
    quarn::platform::SetRegistryDirectory(m_dir + "/gone");
    std::filesystem::remove_all(m_dir);
  }

  std::uint64_t Now() { return quarn::platform::Clock().NowNs(); }

  std::string m_dir;
  quarn::sim::CSimBus m_bus;  // no readers: the line stays silent
  CSerial485 m_port;
  std::shared_ptr<SteppingClock> m_clock = std::make_shared<SteppingClock>();
  std::shared_ptr<quarn::platform::IClock> m_previous;
};

// The default turnaround of 1000 microseconds, in nanoseconds.
constexpr std::uint64_t kTurnaroundNs = 1000 * 1000;

TEST_F(Serial485Test, OnlyTheFirstWriteAfterAReadWaits)
{
  DWORD turnaround = 0;
  m_port.GetTurnaround(&turnaround);
  EXPECT_EQ(turnaround, 1000u);
  const BYTE byte = 0x42;

  // A fresh port has received nothing: no wait.
  std::uint64_t start = Now();
  ASSERT_EQ(m_port.Write(&byte, 1, nullptr, nullptr, 1000), 0);
  // Each look at the clock costs 1000 ns, so staying below 500,000 ns allows fewer than 500 looks.
  EXPECT_LT(Now() - start, kTurnaroundNs / 2);

  // A read that times out still sets the deadline.
  BYTE in = 0;
  const std::uint64_t beforeRead = Now();
  EXPECT_EQ(m_port.Read(&in, 1, nullptr, nullptr, 10), static_cast<LONG>(ERROR_TIMEOUT));
  EXPECT_EQ(m_port.GetLineState(), 1);
  ASSERT_EQ(m_port.Write(&byte, 1, nullptr, nullptr, 1000), 0);
  // Ends the measurement of the first write and starts that of the second, which has no read
  // before it and must not wait.
  const std::uint64_t afterFirst = Now();
  EXPECT_GE(afterFirst - beforeRead, kTurnaroundNs);
  EXPECT_EQ(m_port.GetLineState(), 2);

  ASSERT_EQ(m_port.WriteText("AB", nullptr, nullptr, 1000), 0);
  EXPECT_LT(Now() - afterFirst, kTurnaroundNs / 2);
}

TEST_F(Serial485Test, TurnaroundTimeIsTheCallersChoice)
{
  const BYTE byte = 0x42;
  BYTE in = 0;
  m_port.SetTurnaround(0);
  m_port.Read(&in, 1, nullptr, nullptr, 10);
  std::uint64_t start = Now();
  ASSERT_EQ(m_port.Write(&byte, 1, nullptr, nullptr, 1000), 0);
  // 100,000 ns is a tenth of the default turnaround, so a port that ignored the 0 would fail here.
  EXPECT_LT(Now() - start, 100000u);

  m_port.SetTurnaround(5000);
  const std::uint64_t beforeRead = Now();
  m_port.Read(&in, 1, nullptr, nullptr, 10);
  ASSERT_EQ(m_port.WriteText("A", nullptr, nullptr, 1000), 0);
  // 5000 microseconds are five times the default.
  EXPECT_GE(Now() - beforeRead, 5 * kTurnaroundNs);
}

}  // namespace
