#include "SimBusFixture.h"
#include "SimSite.h"

#include "platform/base/Time.h"

#include <algorithm>
#include <chrono>

namespace {

using quarn::sim::CSimReader;
using quarn::sim::SimFault;

class SimReaders : public SimBusTest {
protected:
  void SetUp() override
  {
    SimBusTest::SetUp();
    m_bus.AddReader(5);
    m_bus.Update(5, [](CSimReader& r) {
      r.name = "Front door";
      r.serialNumber = 0x12345678;
      r.versions = {11, 120, 131, 152};
      r.installerPin = 1234;
      r.userPin = 42;
    });
  }
};

TEST_F(SimReaders, AnswersPresenceAndIdentityCommands)
{
  CQR9MessageReportPresence presence;
  Send(Encode(presence, 5));
  EXPECT_EQ(Receive(6), WithChecksum({5, 0xFD, 14, 0, 152}));

  // Data answers: [address][0xFB][n][command][result][data][checksum], the command byte being
  // the request's code byte.
  CQR9MessageGetQR9SerialNumber serial;
  EXPECT_EQ(Exchange(serial, 5), WithChecksum({5, 0xFB, 6, 0xA1, 0, 0x78, 0x56, 0x34, 0x12}));
  CQR9MessageGetVersionInformation versions;
  EXPECT_EQ(Exchange(versions, 5), WithChecksum({5, 0xFB, 6, 0xA5, 0, 11, 120, 131, 152}));

  // The name: the 30-character field and its terminator; n is the name's 30 characters + 3.
  CQR9MessageGetQR9Name name;
  std::vector<BYTE> field = {5, 0xFB, 33, 0xA0, 0};
  for (char c : std::string("Front door                    "))
    field.push_back(static_cast<BYTE>(c));
  field.push_back(0);
  EXPECT_EQ(Exchange(name, 5), WithChecksum(field));

  // Logon: a wrong PIN is refused with result 1; the right one for the level is taken.
  const struct {
    LONG level;
    LONG pin;
    BYTE result;
  } logons[] = {{2, 42, 0x01}, {2, 1234, 0x00}, {1, 1234, 0x01}, {1, 42, 0x00}};
  for (const auto& c : logons) {
    CQR9MessageLogon logon(c.level, c.pin);
    EXPECT_EQ(Exchange(logon, 5), WithChecksum({5, 0xFB, 2, 0x80, c.result}));
  }
  CQR9MessageLogoff logoff(1);
  EXPECT_EQ(Exchange(logoff, 5), WithChecksum({5, 0xFB, 2, 0x80, 0}));
  m_bus.Update(5, [](CSimReader& r) { EXPECT_EQ(r.logon, quarn::sim::SimLogon::None); });
}

TEST_F(SimReaders, SilentForAnAbsentAddress)
{
  CQR9MessageReportPresence presence;
  Send(Encode(presence, 6));
  EXPECT_TRUE(Receive(1, 100).empty());
  ASSERT_TRUE(m_bus.WaitForFrames(1, 1000));
  EXPECT_EQ(m_bus.Frames()[0].request.address, 6);
}

TEST_F(SimReaders, ModeLogonAndUnknownCommands)
{
  CQR9MessageNoPayload<31> unknown;  // a code no reader command has
  EXPECT_EQ(Exchange(unknown, 5), WithChecksum({5, 0xFB, 2, 0x9F, 0xFD}));

  m_bus.Update(5, [](CSimReader& r) { r.SetNeedsLogon(qcGetQR9SerialNumber, true); });
  CQR9MessageGetQR9SerialNumber serial;
  EXPECT_EQ(Exchange(serial, 5), WithChecksum({5, 0xFB, 2, 0xA1, 0xFE}));
  CQR9MessageLogon logon(1, 42);
  Exchange(logon, 5);
  EXPECT_EQ(Exchange(serial, 5)[4], 0x00);

  m_bus.Update(5, [](CSimReader& r) { r.softwareMode = quarn::sim::kSoftwareModeBootloader; });
  CQR9MessageReportPresence presence;
  Send(Encode(presence, 5));
  EXPECT_EQ(Receive(6), WithChecksum({5, 0xFD, 13, 0, 120}));
  CQR9MessageGetQR9Name name;
  EXPECT_EQ(Exchange(name, 5), WithChecksum({5, 0xFB, 2, 0xA0, 0xF1}));  // wrong mode
  CQR9MessageGetVersionInformation versions;
  EXPECT_EQ(Exchange(versions, 5)[4], 0x00);
  EXPECT_EQ(Exchange(serial, 5)[4], 0x00);  // the boot loader tells its serial number
}

TEST_F(SimReaders, LongCommandIsBusyUntilItsTimeHasPassed)
{
  quarn::platform::ScopedVirtualClock clock;
  m_bus.Update(5, [](CSimReader& r) { r.SetCommandBusyTime(qcGetQR9SerialNumber, 5000); });
  CQR9MessageGetQR9SerialNumber serial;
  EXPECT_EQ(Exchange(serial, 5), WithChecksum({5, 0xFB, 2, 0xA1, 0xFF}));
  // A poll's answer carries the command it reports.
  CQR9MessagePoll poll;
  EXPECT_EQ(Exchange(poll, 5), WithChecksum({5, 0xFB, 2, 0xA1, 0xFF}));
  // Another command while it runs is answered busy too.
  CQR9MessageGetVersionInformation versions;
  EXPECT_EQ(Exchange(versions, 5), WithChecksum({5, 0xFB, 2, 0xA5, 0xFF}));
  clock.clock().Advance(5000ull * 1000000u);
  EXPECT_EQ(Exchange(poll, 5), WithChecksum({5, 0xFB, 6, 0xA1, 0, 0x78, 0x56, 0x34, 0x12}));
  // Nothing left to report: the poll's own frame type stands in the command byte.
  EXPECT_EQ(Exchange(poll, 5), WithChecksum({5, 0xFB, 2, 0x0C, 0}));

  // Without the reply bit the reader acknowledges busy and leaves the result to the poll.
  CQR9MessageLogon logon(2, 999);
  EXPECT_EQ(Exchange(logon, 5, false), WithChecksum({5, 0xFB, 2, 0x00, 0xFF}));
  EXPECT_EQ(Exchange(poll, 5), WithChecksum({5, 0xFB, 2, 0x00, 0x01}));
}

TEST_F(SimReaders, InjectedFaultsShowOnTheLine)
{
  CQR9MessageGetQR9SerialNumber serial;
  const std::vector<BYTE> clean = WithChecksum({5, 0xFB, 6, 0xA1, 0, 0x78, 0x56, 0x34, 0x12});

  SimFault noise;
  noise.kind = SimFault::Noise;
  noise.noise = {0xAA, 0x55, 0xFB};
  m_bus.InjectFault(5, noise);
  Send(Encode(serial, 5));
  std::vector<BYTE> expected = {0xAA, 0x55, 0xFB};
  expected.insert(expected.end(), clean.begin(), clean.end());
  EXPECT_EQ(Receive(expected.size()), expected);
  EXPECT_EQ(Exchange(serial, 5), clean);  // one answer only

  SimFault checksum;
  checksum.kind = SimFault::BadChecksum;
  m_bus.InjectFault(5, checksum);
  const std::vector<BYTE> answer = Exchange(serial, 5);
  ASSERT_EQ(answer.size(), clean.size());
  EXPECT_TRUE(std::equal(answer.begin(), answer.end() - 1, clean.begin()));
  EXPECT_NE(answer.back(), clean.back());

  SimFault result;
  result.kind = SimFault::Result;
  result.result = 0x05;
  m_bus.InjectFault(5, result);
  std::vector<BYTE> refused(clean.begin(), clean.end() - 1);
  refused[4] = 0x05;  // the result byte, with a checksum to match
  EXPECT_EQ(Exchange(serial, 5), WithChecksum(refused));

  SimFault silence;
  silence.kind = SimFault::Silence;
  silence.count = 2;
  m_bus.InjectFault(5, silence);
  for (int i = 0; i < 2; ++i) {
    Send(Encode(serial, 5));
    EXPECT_TRUE(Receive(1, 100).empty());
  }
  EXPECT_EQ(Exchange(serial, 5), clean);

  // A restart the line does not show: the answer goes out, the next one too, and only the
  // cursors the restart reset tell.
  m_bus.Update(5, [](CSimReader& r) {
    r.events.Fill(3, 100, 1, 8);
    r.events.readCursor = 2;
  });
  SimFault unseen;
  unseen.kind = SimFault::RestartUnseen;
  m_bus.InjectFault(5, unseen);
  EXPECT_EQ(Exchange(serial, 5), clean);
  EXPECT_EQ(Exchange(serial, 5), clean);
  m_bus.Update(5, [](CSimReader& r) {
    EXPECT_EQ(r.restarts, 1);
    EXPECT_EQ(r.events.readCursor, 0u);
    EXPECT_EQ(r.bootMs, 1500u) << "its boot time stays for later restarts";
  });

  SimFault late;
  late.kind = SimFault::Late;
  late.delayMs = 2000;  // far beyond the short read, even on a loaded machine
  m_bus.InjectFault(5, late);
  Send(Encode(serial, 5));
  EXPECT_TRUE(Receive(1, 50).empty());
  EXPECT_EQ(Receive(clean.size(), 10000), clean);
}

// Once the bus is at rest every frame sent is logged: one whose answer a Late fault holds back
// for a second, and one cut off half-way that the frame gap ends.
TEST_F(SimReaders, AtRestEveryFrameSentIsLogged)
{
  CQR9MessageGetQR9SerialNumber serial;
  SimFault late;
  late.kind = SimFault::Late;
  late.delayMs = 1000;
  m_bus.InjectFault(5, late);
  Send(Encode(serial, 5));
  ASSERT_TRUE(m_bus.WaitIdle(30000));
  auto frames = m_bus.Frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].request.code, qcGetQR9SerialNumber);
  EXPECT_FALSE(frames[0].answer.empty());

  m_bus.ClearFrames();
  Send({0x05, 0x0B, 0x01});
  ASSERT_TRUE(m_bus.WaitIdle(30000));
  frames = m_bus.Frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(frames[0].broken);
}

// Two faults on one answer: once silence or a restart took the answer away, a checksum error,
// a result or a replacement after it has nothing to change (the answer's buffer is empty).
TEST_F(SimReaders, AFaultAfterTheAnswerIsGoneChangesNothing)
{
  CQR9MessageGetQR9SerialNumber serial;
  const std::vector<BYTE> clean = WithChecksum({5, 0xFB, 6, 0xA1, 0, 0x78, 0x56, 0x34, 0x12});
  m_bus.Update(5, [](CSimReader& r) {
    r.bootMs = 0;  // a restarted reader answers again at once
    r.bootloaderWindowMs = 0;
  });
  for (const SimFault::Kind first : {SimFault::Silence, SimFault::Restart}) {
    for (const SimFault::Kind second : {SimFault::BadChecksum, SimFault::Result, SimFault::Replace}) {
      SCOPED_TRACE(std::to_string(first) + " then " + std::to_string(second));
      int restarts = 0;
      m_bus.Update(5, [&](CSimReader& r) { restarts = r.restarts; });
      SimFault gone;
      gone.kind = first;
      SimFault after;
      after.kind = second;
      after.result = 0x05;
      after.noise = {0xAA};
      m_bus.InjectFault(5, gone);
      m_bus.InjectFault(5, after);
      Send(Encode(serial, 5));
      EXPECT_TRUE(Receive(1, 100).empty()) << "no answer";
      EXPECT_EQ(Exchange(serial, 5), clean) << "both faults used up on the one answer";
      m_bus.Update(5, [&](CSimReader& r) { EXPECT_EQ(r.restarts, restarts + (first == SimFault::Restart)); });
    }
  }
}

// quarn-readersim --silent and --late: the reader stays silent or late for every answer, the
// others answer as ever.
TEST_F(SimBusTest, SiteOptionsMakeAReaderSilentOrLateForGood)
{
  quarn::sim::SimSiteSetup setup;
  std::string error;
  ASSERT_TRUE(quarn::sim::ParseSimSite(
      {"--reader", "1", "--reader", "2", "--reader", "3", "--silent", "2", "--late", "3:1000"}, &setup, &error))
      << error;
  quarn::sim::SetUpSimSite(setup, m_bus, 700000000);
  CQR9MessageGetQR9SerialNumber serial;
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(Exchange(serial, 1).size(), 10u) << round;
    Send(Encode(serial, 2));
    EXPECT_TRUE(Receive(1, 200).empty()) << round;
    Send(Encode(serial, 3));
    EXPECT_TRUE(Receive(1, 50).empty()) << round;  // far within the second it holds the answer back
    EXPECT_EQ(Receive(10, 10000).size(), 10u) << round;
  }
}

// --faults-on-signal: the readers answer until the faults are switched on, and again once off.
TEST_F(SimBusTest, SiteFaultsOnSignalWaitUntilSwitchedOn)
{
  quarn::sim::SimSiteSetup setup;
  std::string error;
  ASSERT_TRUE(quarn::sim::ParseSimSite({"--reader", "4", "--silent", "4", "--faults-on-signal"}, &setup, &error))
      << error;
  quarn::sim::SetUpSimSite(setup, m_bus, 700000000);
  CQR9MessageGetQR9SerialNumber serial;
  EXPECT_EQ(Exchange(serial, 4).size(), 10u);
  quarn::sim::SetSimSiteFaults(setup, m_bus, true);
  for (int i = 0; i < 2; ++i) {
    Send(Encode(serial, 4));
    EXPECT_TRUE(Receive(1, 200).empty()) << i;
  }
  quarn::sim::SetSimSiteFaults(setup, m_bus, false);
  EXPECT_EQ(Exchange(serial, 4).size(), 10u);
}

TEST_F(SimReaders, AFaultEveryNthAnswerShapesOnlyThose)
{
  CQR9MessageGetQR9SerialNumber serial;
  SimFault silence;
  silence.kind = SimFault::Silence;
  silence.count = -1;
  silence.every = 3;
  m_bus.InjectFault(5, silence);
  std::vector<bool> answered;
  for (int i = 0; i < 7; ++i) {
    Send(Encode(serial, 5));
    answered.push_back(!Receive(1, 100).empty());
    Receive(64, 20);  // the rest of the answer
  }
  EXPECT_EQ(answered, (std::vector<bool>{true, true, false, true, true, false, true}));
  m_bus.ClearFaults();

  // A run of two: the answer it strikes and the next one, whatever it answers.
  silence.run = 2;
  m_bus.InjectFault(5, silence);
  answered.clear();
  for (int i = 0; i < 8; ++i) {
    Send(Encode(serial, 5));
    answered.push_back(!Receive(1, 100).empty());
    Receive(64, 20);
  }
  EXPECT_EQ(answered, (std::vector<bool>{true, true, false, false, true, true, false, false}));
  m_bus.ClearFaults();
}

// A log holds at most 65,535 events, as its 16-bit count tells; a reader in use logs while its
// log is read.
TEST_F(SimReaders, ALogHoldsWhatItsCountTellsAndLogsWhileItIsRead)
{
  m_bus.Update(5, [](CSimReader& r) {
    r.events.capacity = 100000;
    r.events.Fill(70000, 100, 1, 8);
    EXPECT_EQ(r.events.records.size(), 65535u);
    r.events.records.resize(3);
    r.events.logEvery = 2;
    r.events.logID = 9;
  });
  CQR9MessageGetEventLogInfo info;
  EXPECT_EQ(Exchange(info, 5), WithChecksum({5, 0xFB, 7, 0x97, 0, 0, 0xFF, 0xFF, 3, 0}));
  for (int i = 0; i < 4; ++i) {
    CQR9MessageReadNextEvent read(i == 0, true);
    Exchange(read, 5);
  }
  m_bus.Update(5, [](CSimReader& r) {
    ASSERT_EQ(r.events.records.size(), 5u);
    EXPECT_EQ(r.events.records[4][4], 9);
    EXPECT_EQ(r.events.records[4][0], r.events.records[3][0] + 1) << "a second after the newest";
  });
}

TEST_F(SimReaders, LogsEveryFrameWithItsTime)
{
  const std::uint64_t before = quarn::platform::Clock().NowNs();
  CQR9MessagePoll poll;
  CQR9MessageGetQR9Name name;
  Exchange(poll, 5);
  Send({0x05, 0x0B, 0x01});  // cut off half-way
  EXPECT_TRUE(Receive(1, 100).empty());
  Exchange(name, 5);
  std::vector<BYTE> bad = Encode(name, 5);
  bad.back() ^= 1;
  Send(bad);
  EXPECT_TRUE(Receive(1, 100).empty());  // a broken frame is never answered

  ASSERT_TRUE(m_bus.WaitForFrames(4, 1000));
  const auto frames = m_bus.Frames();
  ASSERT_GE(frames.size(), 4u);
  EXPECT_FALSE(frames[0].broken);
  EXPECT_EQ(frames[0].bytes, Encode(poll, 5));
  EXPECT_EQ(frames[0].answer, WithChecksum({5, 0xFB, 2, 0x0C, 0}));
  EXPECT_TRUE(frames[1].broken);
  EXPECT_TRUE(frames[1].answer.empty());
  EXPECT_FALSE(frames[2].broken);
  EXPECT_EQ(frames[2].request.code, qcGetQR9Name);
  EXPECT_TRUE(frames[2].request.replyWanted);
  EXPECT_TRUE(frames[3].broken);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_GE(frames[i].timeNs, i ? frames[i - 1].timeNs : before);
  }
}

TEST_F(SimReaders, HearsOnlyItsOwnLineSpeed)
{
  m_bus.SetLineSpeed(19200);
  CQR9MessageReportPresence presence;
  Send(Encode(presence, 5));
  EXPECT_TRUE(Receive(1, 100).empty());
  ASSERT_TRUE(m_bus.WaitForFrames(1, 1000));
  EXPECT_FALSE(m_bus.Frames()[0].heard);
  ASSERT_EQ(m_port.Configure(19200, 8, NOPARITY, TWOSTOPBITS), 0);
  Send(Encode(presence, 5));
  EXPECT_EQ(Receive(6).size(), 6u);
}

}  // namespace
