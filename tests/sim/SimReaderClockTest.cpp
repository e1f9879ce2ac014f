// A simulated reader's clock and restart, driven directly (no line) in virtual time.
#include "SimReaderTestSupport.h"

#include "platform/base/Time.h"

#include <gtest/gtest.h>

namespace {

using quarn::sim::CSimReader;
using quarn::sim::SimRequest;
using quarn::test::Command;

// Byte 2 of a presence answer carries the software mode, which the restart tests read to tell
// which stage the reader is in.
SimRequest Presence()
{
  SimRequest request;
  request.address = 3;
  request.frameType = QR9_FRAME_PRESENCE;
  request.payload = {0x0C};
  return request;
}

TEST(SimReaderClock, ClockRunsFromWhatWasSet)
{
  quarn::platform::ScopedVirtualClock clock;
  CSimReader reader(3);
  // The time travels least significant byte first, so this sets 0x40302010. In the answer, byte 4
  // is the result, bytes 5 to 8 are the time and the last byte is the checksum.
  ASSERT_EQ(reader.Answer(Command(qcSetRTCTime, {0x10, 0x20, 0x30, 0x40})).size(), 6u);
  Sleep(2500);
  const std::vector<BYTE> answer = reader.Answer(Command(qcGetRTCTime));
  ASSERT_EQ(answer.size(), 10u);
  EXPECT_EQ(answer[4], 0);
  EXPECT_EQ(answer[5], 0x12);  // two whole seconds later
  EXPECT_EQ(answer[8], 0x40);
  // A malformed setting is refused and leaves the clock alone.
  EXPECT_EQ(reader.Answer(Command(qcSetRTCTime, {1, 2}))[4], 0x02);
  // Still the set value plus two seconds, 0x40302010 + 2, so the refused two-byte setting wrote
  // nothing.
  EXPECT_EQ(reader.ClockSeconds(), 0x40302012u);
}

// Logon and RFID mode are first moved off the values a reset leaves, otherwise the checks behind
// it would pass without one. Each Sleep then moves the virtual clock just to the end of a stage:
// silent for bootMs, boot loader for bootloaderWindowMs, then the application.
TEST(SimReaderClock, ResetIsSilentThenBootLoaderThenApplication)
{
  quarn::platform::ScopedVirtualClock clock;
  CSimReader reader(3);
  reader.logon = quarn::sim::SimLogon::Installer;
  reader.rfidMode = 0;
  EXPECT_TRUE(reader.Answer(Command(qcReset)).empty());
  EXPECT_EQ(reader.logon, quarn::sim::SimLogon::None);
  EXPECT_EQ(reader.rfidMode, 256);
  EXPECT_TRUE(reader.Answer(Presence()).empty());
  Sleep(reader.bootMs);
  std::vector<BYTE> answer = reader.Answer(Presence());
  ASSERT_EQ(answer.size(), 6u);
  EXPECT_EQ(answer[2], quarn::sim::kSoftwareModeBootloader);
  Sleep(reader.bootloaderWindowMs);
  answer = reader.Answer(Presence());
  ASSERT_EQ(answer.size(), 6u);
  EXPECT_EQ(answer[2], quarn::sim::kSoftwareModeApplication);
}

// Activation has to arrive inside the boot loader window, hence the sleep of bootMs alone. Three
// windows later an unactivated reader would be in the application.
TEST(SimReaderClock, ActivatedBootLoaderStays)
{
  quarn::platform::ScopedVirtualClock clock;
  CSimReader reader(3);
  reader.Restart();
  Sleep(reader.bootMs);
  EXPECT_EQ(reader.Answer(Command(qcActivateBootLoader))[4], 0);
  Sleep(reader.bootloaderWindowMs * 3);
  EXPECT_EQ(reader.Answer(Presence())[2], quarn::sim::kSoftwareModeBootloader);
  // Application commands are refused in the boot loader.
  EXPECT_EQ(reader.Answer(Command(qcGetRTCTime))[4], 0xF1);
}

TEST(SimReaderClock, ReaderInformationAndRfidMode)
{
  CSimReader reader(3);
  EXPECT_EQ(reader.Answer(Command(qcGetReaderInformation, {1}))[5], reader.readerInformation[1]);
  EXPECT_EQ(reader.Answer(Command(qcGetReaderInformation, {2}))[4], 0x02);
  EXPECT_EQ(reader.Answer(Command(qcSetRFIDInterfaceMode, {0, 0, 0}))[4], 0);
  EXPECT_EQ(reader.rfidMode, 0);
}

}  // namespace
