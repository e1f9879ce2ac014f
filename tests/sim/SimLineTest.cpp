// The line side of the simulated readers: boot-loader activation, the settings frame, the
// line-setting parameters and readers that hear only their own line.
#include "SimBusFixture.h"

#include "QR9Reply.h"

namespace {

using quarn::sim::CSimReader;

class SimLine : public SimBusTest {
protected:
  void SetUp() override
  {
    SimBusTest::SetUp();
    m_bus.AddReader(1);
    m_bus.AddReader(2);
  }

  bool Present(BYTE address)
  {
    CQR9MessageReportPresence presence;
    Send(Encode(presence, address));
    return Receive(6, 200).size() == 6;
  }
};

TEST_F(SimLine, BootLoaderTakesActivationWithASixByteAnswer)
{
  m_bus.Update(1, [](CSimReader& r) { r.softwareMode = quarn::sim::kSoftwareModeBootloader; });
  CQR9MessageActivateBootLoader activate;
  // [address][0xFB][2][command][result][checksum]: the result only.
  EXPECT_EQ(Exchange(activate, 1), WithChecksum({1, 0xFB, 2, 0x82, 0}));
  bool activated = false;
  m_bus.Update(1, [&](CSimReader& r) { activated = r.bootloaderActivated; });
  EXPECT_TRUE(activated);
  // The application refuses it.
  EXPECT_EQ(Exchange(activate, 2), WithChecksum({2, 0xFB, 2, 0x82, 0xF1}));
}

TEST_F(SimLine, SettingsFrameMovesOnlyTheAddressedReader)
{
  m_bus.Update(2, [](CSimReader& r) { r.lineSpeed = 9600; });
  // 19200 8N1, sent at 9600 8N2: the reader answers on the old line, then switches.
  Send(WithChecksum({1, 0x0D, 0x2A, 0x08, 0xE2, 0x04}));
  EXPECT_EQ(Receive(6), WithChecksum({1, 0xFB, 2, 0x0D, 0}));
  EXPECT_FALSE(Present(1)) << "reader 1 listens at 19200 8N1 now";
  EXPECT_TRUE(Present(2));

  ASSERT_EQ(m_port.Configure(19200, 8, NOPARITY, ONESTOPBIT), 0);
  EXPECT_TRUE(Present(1));
  EXPECT_FALSE(Present(2)) << "reader 2 stays at 9600 8N2";
}

TEST_F(SimLine, SettingsFrameTheReaderCannotFollowIsRefusedAndChangesNothing)
{
  struct Case {
    const char* name;
    BYTE baud, frame, result;
    bool bootLoader;
  };
  const Case cases[] = {
      {"unknown speed code", 0x01, 0x0C, 0x02, false},
      {"unknown frame code", 0x2A, 0x0E, 0x02, false},
      {"boot loader", 0x2A, 0x0C, 0xF1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_bus.Update(1, [&](CSimReader& r) {
      r.softwareMode = c.bootLoader ? quarn::sim::kSoftwareModeBootloader : quarn::sim::kSoftwareModeApplication;
    });
    Send(WithChecksum({1, 0x0D, c.baud, c.frame, 0xE2, 0x04}));
    EXPECT_EQ(Receive(6), WithChecksum({1, 0xFB, 2, 0x0D, c.result}));
    EXPECT_TRUE(Present(1));
  }
}

TEST_F(SimLine, LineParametersTakeEffectAtRestart)
{
  // A reader that has been told its line listens on it only.
  m_bus.Update(2, [](CSimReader& r) {
    r.lineSpeed = 9600;
    r.lineTwoStopBits = true;
    r.logon = quarn::sim::SimLogon::Installer;  // the line parameters are an installer's
  });
  CQR9MessageSetNVP baud(46, 0, 1, 0x12, nullptr);
  EXPECT_EQ(Exchange(baud, 2), WithChecksum({2, 0xFB, 2, 0x9D, 0}));
  CQR9MessageSetNVP frame(47, 0, 1, 0x08, nullptr);
  EXPECT_EQ(Exchange(frame, 2), WithChecksum({2, 0xFB, 2, 0x9D, 0}));
  EXPECT_TRUE(Present(2)) << "stored settings wait for the restart";

  m_bus.Update(2, [](CSimReader& r) { r.ApplyLineParameters(); });
  EXPECT_FALSE(Present(2));
  ASSERT_EQ(m_port.Configure(57600, 8, NOPARITY, ONESTOPBIT), 0);
  EXPECT_TRUE(Present(2));
  const auto frames = m_bus.Frames();
  ASSERT_FALSE(frames.empty());
  EXPECT_TRUE(frames.back().heard);
}

}  // namespace
