#include "Serial.h"

#include "PtyPort.h"
#include "platform/base/Sync.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <vector>

namespace {

constexpr LPCWSTR kPort = u"\\\\.\\COM7";
constexpr LONG kInvalidArg = static_cast<LONG>(E_INVALIDARG);

using SerialPty = PtyPortTest;

TEST_F(SerialPty, OpensConfiguresAndReadsBackThroughTheDevice)
{
  CSerial port;
  ASSERT_EQ(port.Open(kPort), 0);
  EXPECT_EQ(port.Open(kPort), 1247);  // already open: nothing changes
  EXPECT_TRUE(port.IsOpen());
  ASSERT_EQ(port.Configure(19200, 8, NOPARITY, TWOSTOPBITS), 0);
  EXPECT_EQ(port.GetBaudrate(), 19200);
  EXPECT_EQ(port.GetStopBits(), TWOSTOPBITS);
  EXPECT_EQ(port.GetDataBits(), 8);
  EXPECT_EQ(port.GetParity(), NOPARITY);
  // The far end sees the speed and stop bits the port set.
  termios far{};
  ASSERT_EQ(tcgetattr(m_master, &far), 0);
  EXPECT_EQ(cfgetospeed(&far), static_cast<speed_t>(B19200));
  EXPECT_TRUE(far.c_cflag & CSTOPB);
  ASSERT_EQ(port.Configure(57600, 8, NOPARITY, ONESTOPBIT), 0);
  EXPECT_EQ(port.GetBaudrate(), 57600);
  EXPECT_EQ(port.GetStopBits(), ONESTOPBIT);
  EXPECT_EQ(port.Configure(12345, 8, NOPARITY, ONESTOPBIT), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(port.GetBaudrate(), 57600);  // a refused format leaves the line as it was

  for (DWORD mode : {1u, 2u, 0u}) {
    ASSERT_EQ(port.SetHandshake(mode), 0);
    EXPECT_EQ(port.GetHandshake(), static_cast<LONG>(mode));
  }
  EXPECT_EQ(port.SetHandshake(3), kInvalidArg);
  EXPECT_EQ(port.GetLastError(), kInvalidArg);
  EXPECT_EQ(port.GetHandshake(), 0);
  EXPECT_EQ(port.SetReadMode(2), kInvalidArg);
  EXPECT_EQ(port.GetEventMask(), EV_RXCHAR | EV_BREAK | EV_ERR);
  // A pseudo-terminal has no modem lines and no line-error counters.
  EXPECT_FALSE(port.IsCtsOn());
  EXPECT_EQ(port.GetLineErrors(), 0u);
  EXPECT_EQ(port.Close(), 0);
  EXPECT_EQ(port.Close(), 0);
}

TEST(SerialLineSettings, FormatLandsInTheTermiosStructure)
{
  const struct {
    BYTE data;
    DWORD parity;
    BYTE stop;
    tcflag_t size, cflags;
    bool check;
  } cases[] = {
      {8, NOPARITY, ONESTOPBIT, CS8, 0, false},
      {7, ODDPARITY, ONESTOPBIT, CS7, PARENB | PARODD, true},
      {7, EVENPARITY, TWOSTOPBITS, CS7, PARENB | CSTOPB, true},
      {6, MARKPARITY, ONESTOPBIT, CS6, PARENB | PARODD | CMSPAR, true},
      {8, SPACEPARITY, TWOSTOPBITS, CS8, PARENB | CMSPAR | CSTOPB, true},
      {5, NOPARITY, ONE5STOPBITS, CS5, CSTOPB, false},
  };
  for (const auto& c : cases) {
    termios t{};
    t.c_cflag = PARENB | PARODD | CMSPAR | CSTOPB | CS5;  // leftovers that must go
    t.c_iflag = INPCK | PARMRK;
    ASSERT_EQ(CSerial::BuildLineSettings(t, 38400, c.data, c.parity, c.stop), 0u);
    EXPECT_EQ(t.c_cflag & CSIZE, c.size);
    EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR | CSTOPB), c.cflags);
    EXPECT_EQ((t.c_iflag & INPCK) != 0, c.check);
    EXPECT_EQ(t.c_iflag & PARMRK, 0u);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B38400));
  }
  const struct {
    DWORD baud;
    BYTE data;
    DWORD parity;
    BYTE stop;
  } refused[] = {{9600, 9, NOPARITY, ONESTOPBIT}, {9600, 4, NOPARITY, ONESTOPBIT},   {9600, 8, 5, ONESTOPBIT},
                 {9600, 8, NOPARITY, 3},          {9600, 8, NOPARITY, ONE5STOPBITS}, {9600, 5, NOPARITY, TWOSTOPBITS},
                 {14400, 8, NOPARITY, ONESTOPBIT}};
  for (const auto& c : refused) {
    termios t{};
    t.c_cflag = CS8;
    EXPECT_EQ(CSerial::BuildLineSettings(t, c.baud, c.data, c.parity, c.stop),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(t.c_cflag, static_cast<tcflag_t>(CS8));
  }
}

TEST_F(SerialPty, ExclusiveOpenAndPortState)
{
  EXPECT_EQ(CSerial::GetPortState(kPort), 0);
  EXPECT_EQ(CSerial::GetPortState(u"\\\\.\\COM8"), 1);  // mapped to a missing device
  EXPECT_EQ(CSerial::GetPortState(u"COMX"), 1);
  EXPECT_EQ(CSerial::GetPortState(u"/dev/null"), 1);  // a path is no port name
  EXPECT_EQ(CSerial::GetPortState(nullptr), 1);
  {
    CSerial first;
    ASSERT_EQ(first.Open(kPort), 0);
    CSerial second;
    EXPECT_EQ(second.Open(kPort), static_cast<LONG>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(second.IsOpen());
    EXPECT_EQ(CSerial::GetPortState(kPort), 2);
    EXPECT_EQ(CSerial::GetPortState(u"com7"), 2);
  }
  EXPECT_EQ(CSerial::GetPortState(kPort), 0);
  CSerial again;
  EXPECT_EQ(again.Open(kPort), 0);
  // A setting that names no absolute path is no port; a file that is no terminal neither.
  SetPortSetting(9, "relative/path");
  EXPECT_EQ(CSerial::ResolveDevice(u"COM9"), "");
  MapPort(10, "/dev/null");
  CSerial notATerminal;
  EXPECT_EQ(notATerminal.Open(u"COM10"), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(CSerial::ResolveDevice(u"\\\\.\\COM12"), "/dev/ttyS11");
  EXPECT_EQ(CSerial::ResolveDevice(u"COM0"), "");
  EXPECT_EQ(CSerial::ResolveDevice(u"COM256"), "");
}

// A machine store that cannot be read says nothing about where COMn leads: the port fails
// with the store's error instead of opening /dev/ttyS{n-1}. Only a missing setting falls back.
TEST_F(SerialPty, ACorruptMachineStoreFailsThePortInsteadOfGuessingTheDevice)
{
  DWORD error = 0;
  EXPECT_EQ(CSerial::ResolveDevice(u"COM4", &error), "/dev/ttyS3");  // no setting for COM4
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_SUCCESS));
  const std::string store = quarn::platform::RegistryStorePath(HKEY_LOCAL_MACHINE);
  // Damaged content, and a store truncated to nothing (which holds no setting either).
  for (const std::string& content : {std::string(8192, '\x5A'), std::string()}) {
    SCOPED_TRACE(content.size());
    quarn::platform::SetRegistryDirectory(m_dir);  // no open connection to the store
    for (const char* side : {"-wal", "-shm"})
      std::filesystem::remove(store + side);
    {
      std::ofstream damaged(store, std::ios::binary | std::ios::trunc);
      damaged << content;
    }
    for (LPCWSTR port : {u"COM4", kPort}) {
      EXPECT_EQ(CSerial::ResolveDevice(port, &error), "");
      EXPECT_EQ(error, static_cast<DWORD>(ERROR_BADDB));
      CSerial serial;
      EXPECT_EQ(serial.Open(port), static_cast<LONG>(ERROR_BADDB));
      EXPECT_FALSE(serial.IsOpen());
      EXPECT_EQ(CSerial::GetPortState(port), -1);
    }
  }
}

TEST(Serial, ClosedPortReportsInvalidHandle)
{
  CSerial port;
  EXPECT_EQ(port.GetBaudrate(), -1);
  EXPECT_EQ(port.GetLastError(), static_cast<LONG>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(port.GetEventMask(), 0u);
  EXPECT_EQ(port.GetParity(), -1);
  BYTE b = 0;
  DWORD n = 99;
  EXPECT_EQ(port.Read(&b, 1, &n, nullptr, 10), static_cast<LONG>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(port.Write(&b, 1, nullptr, nullptr, 10), static_cast<LONG>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(port.Purge(), static_cast<LONG>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(port.Close(), 0);
}

TEST_F(SerialPty, TimedReadEndsWithTimeoutAndLeavesNothingPending)
{
  CSerial port;
  ASSERT_EQ(port.Open(kPort), 0);
  ASSERT_EQ(port.SetReadMode(CSerial::EReadBlocking), 0);
  BYTE buffer[3] = {};
  DWORD n = 99;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(port.Read(buffer, 3, &n, nullptr, 50), static_cast<LONG>(ERROR_TIMEOUT));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  EXPECT_EQ(n, 0u);
  // Part of an answer arrives too late: the read still times out and hands out nothing.
  ASSERT_EQ(::write(m_master, "\x01\x02", 2), 2);
  EXPECT_EQ(port.Read(buffer, 3, &n, nullptr, 50), static_cast<LONG>(ERROR_TIMEOUT));
  EXPECT_EQ(n, 0u);
  // A later answer goes to the later read, whole.
  ASSERT_EQ(::write(m_master, "\x07\x08\x09", 3), 3);
  ASSERT_EQ(port.Read(buffer, 3, &n, nullptr, 1000), 0);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(buffer[0], 0x07);
  EXPECT_EQ(buffer[2], 0x09);
  // With a caller's record the result and count land in it as well.
  OVERLAPPED record;
  record.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_EQ(::write(m_master, "\x05", 1), 1);
  EXPECT_EQ(port.Read(buffer, 1, nullptr, &record, 1000), 0);
  EXPECT_EQ(record.InternalHigh, 1u);
  EXPECT_EQ(WaitForSingleObject(record.hEvent, 0), WAIT_OBJECT_0);  // a waiting caller does not hang
  CloseHandle(record.hEvent);
  // Read mode 0 returns at once with what has arrived.
  ASSERT_EQ(port.SetReadMode(CSerial::EReadTimeout), 0);
  EXPECT_EQ(port.Read(buffer, 3, &n, nullptr, 1000), 0);
  EXPECT_EQ(n, 0u);
}

TEST_F(SerialPty, TimedWriteEndsWithTimeoutAndDropsWhatIsLeft)
{
  CSerial port;
  ASSERT_EQ(port.Open(kPort), 0);
  // The far end reads nothing, so the terminal's buffers fill up.
  const std::vector<BYTE> big(1 << 20, 0x55);
  DWORD n = 99;
  EXPECT_EQ(port.Write(big.data(), static_cast<DWORD>(big.size()), &n, nullptr, 100), static_cast<LONG>(ERROR_TIMEOUT));
  EXPECT_EQ(n, 0u);
  // Drain the far end; once empty, a new frame arrives alone, not behind leftovers.
  std::vector<BYTE> sink(1 << 16);
  for (;;) {
    pollfd p{m_master, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0 || ::read(m_master, sink.data(), sink.size()) <= 0)
      break;
  }
  ASSERT_EQ(port.Write("\x11\x22", 2, &n, nullptr, 1000), 0);
  EXPECT_EQ(n, 2u);
  BYTE got[4] = {};
  pollfd p{m_master, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 1000), 1);
  EXPECT_EQ(::read(m_master, got, sizeof got), 2);
  EXPECT_EQ(got[0], 0x11);
}

TEST_F(SerialPty, PurgeDropsWhatHasArrived)
{
  CSerial port;
  ASSERT_EQ(port.Open(kPort), 0);
  ASSERT_EQ(::write(m_master, "abc", 3), 3);
  ASSERT_EQ(port.WaitForEvent(nullptr, 1000), 0);  // the bytes have arrived
  EXPECT_EQ(port.Purge(), 0);
  BYTE buffer[3];
  DWORD n = 99;
  EXPECT_EQ(port.Read(buffer, 3, &n, nullptr, 0), 0);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(port.WaitForEvent(nullptr, 20), static_cast<LONG>(ERROR_TIMEOUT));
}

}  // namespace
