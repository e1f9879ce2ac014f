// The bus exchange against a simulated reader over a real pseudo-terminal, in virtual time.
#include "BusTestSupport.h"

#include "platform/base/Sync.h"
#include "platform/base/WaitPump.h"

#include <thread>

namespace {

using quarn::sim::SimFault;

SimFault Fault(SimFault::Kind kind, int count = 1)
{
  SimFault fault;
  fault.kind = kind;
  fault.count = count;
  return fault;
}

SimFault ReplyResultFault(BYTE result, int count = 1)
{
  SimFault fault = Fault(SimFault::Result, count);
  fault.result = result;
  return fault;
}

SimFault NoiseFault(std::vector<BYTE> noise, int count = 1)
{
  SimFault fault = Fault(SimFault::Noise, count);
  fault.noise = std::move(noise);
  return fault;
}

std::vector<BYTE> FrameWithChecksum(std::vector<BYTE> frame)
{
  frame.push_back(QR9Checksum(frame.data(), frame.size()));
  return frame;
}

class CommunicationTest : public BusTest {
protected:
  std::vector<BYTE> SerialNumberFrame(BYTE address = 5)
  {
    CQR9MessageGetQR9SerialNumber message;
    return Encode(message, address);
  }
  std::vector<BYTE> PollFrame(BYTE address = 5)
  {
    CQR9MessagePoll message;
    return Encode(message, address);
  }
  // The serial number answer of reader 5 (100005): the command byte (code 33 with the reply
  // bit, as the request carried it), the result byte, the four data bytes.
  static std::vector<BYTE> SerialNumberAnswer()
  {
    return FrameWithChecksum({5, 0xFB, 6, 0xA1, 0, 0xA5, 0x86, 0x01, 0x00});
  }
  std::vector<BYTE> Reply() const { return std::vector<BYTE>(m_reply.begin(), m_reply.begin() + m_replyLength); }
};

TEST_F(CommunicationTest, CommandAnswerIsReadChecked)
{
  EXPECT_EQ(Exchange(SerialNumberFrame()), S_OK);
  EXPECT_EQ(Reply(), SerialNumberAnswer());
  EXPECT_EQ(FramesOnBus(1), 1u);
  EXPECT_EQ(PausedMs(), 0u);
  EXPECT_EQ(m_network->GetAddressStatus(5), S_OK);
}

TEST_F(CommunicationTest, ResultByteGivesResultAndStatus)
{
  struct Case {
    BYTE result;
    HRESULT expected;
  };
  const Case cases[] = {
      {0x00, S_OK},           {0x05, E_GENERALERROR5},
      {0xF3, E_TIMEOUT},      {0xFE, E_NOTAUTHORIZED},
      {0xFD, E_NOTSUPPORTED}, {0x42, static_cast<HRESULT>(0x80040242u)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "result byte " << int(c.result));
    m_bus.InjectFault(5, ReplyResultFault(c.result));
    EXPECT_EQ(Exchange(SerialNumberFrame()), c.expected);
    EXPECT_EQ(m_network->GetAddressStatus(5), c.expected);
    EXPECT_EQ(m_replyLength, 10);
    EXPECT_EQ(m_reply[4], c.result);
  }
  EXPECT_EQ(PausedMs(), 0u);
}

TEST_F(CommunicationTest, NoiseBeforeCommandAnswerIsSkipped)
{
  // A fake [x][0xFB] pair from another address in the noise is skipped as well.
  m_bus.InjectFault(5, NoiseFault({0x55, 0xFB, 0x07, 0xAA, 0x05, 0x13}));
  EXPECT_EQ(Exchange(SerialNumberFrame()), S_OK);
  EXPECT_EQ(Reply(), SerialNumberAnswer());
  EXPECT_EQ(FramesOnBus(1), 1u);
  EXPECT_EQ(PausedMs(), 0u);
}

TEST_F(CommunicationTest, ChatteringDeviceCannotHoldTheBus)
{
  // Far more noise than any frame before every answer: each try gives up after a bounded
  // number of skipped bytes.
  m_bus.InjectFault(5, NoiseFault(std::vector<BYTE>(700, 0x55), -1));
  EXPECT_EQ(Exchange(SerialNumberFrame()), E_TIMEOUT);
  EXPECT_EQ(FramesOnBus(2), 2u);
  EXPECT_EQ(PausedMs(), 2200u);
}

TEST_F(CommunicationTest, BadChecksumEndsTheExchangeAtOnce)
{
  struct Case {
    const char* name;
    std::vector<SimFault> faults;
    bool poll;
  };
  const Case cases[] = {
      {"plain answer", {Fault(SimFault::BadChecksum)}, false},
      // A corrupted refusal is no refusal: it would make the caller log on again.
      {"refusal", {ReplyResultFault(0xFE), Fault(SimFault::BadChecksum)}, false},
      {"reader time-out", {ReplyResultFault(0xF3), Fault(SimFault::BadChecksum)}, false},
      {"poll answer", {Fault(SimFault::BadChecksum)}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearFrames();
    for (const SimFault& fault : c.faults)
      m_bus.InjectFault(5, fault);
    EXPECT_EQ(Exchange(c.poll ? PollFrame() : SerialNumberFrame(), 3), E_INCORRECTCHECKSUM);
    EXPECT_EQ(FramesOnBus(1), 1u);
    EXPECT_EQ(m_network->GetAddressStatus(5), E_INCORRECTCHECKSUM);
  }
  EXPECT_EQ(PausedMs(), 0u);
}

TEST_F(CommunicationTest, NoAnswerRetriesWithPauses)
{
  struct Case {
    bool fast;
    SHORT tries;
    std::size_t frames;
    std::uint64_t pausedMs;
  };
  const Case cases[] = {
      {false, 2, 2, 2200},
      {true, 2, 2, 420},
      {false, 0, 2, 2200},  // tries below 1 mean 2
      {false, 1, 1, 1100},  // the last try pauses too
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "fast " << c.fast << " tries " << c.tries);
    ClearFrames();
    m_network->SetFastTimeoutFlag(c.fast);
    const std::uint64_t before = PausedMs();
    m_bus.InjectFault(5, Fault(SimFault::Silence, -1));
    EXPECT_EQ(Exchange(SerialNumberFrame(), c.tries, 0), E_TIMEOUT);
    m_bus.ClearFaults();
    EXPECT_EQ(FramesOnBus(c.frames), c.frames);
    EXPECT_EQ(PausedMs() - before, c.pausedMs);
    EXPECT_EQ(m_network->GetAddressStatus(5), E_TIMEOUT);
  }
}

TEST_F(CommunicationTest, APortThatIsGoneIsReportedAsSuchAtOnce)
{
  // The far end of the line goes away (as a USB adapter pulled out): the device hangs up.
  m_bus.Stop();
  const std::uint64_t before = PausedMs();
  EXPECT_EQ(Exchange(SerialNumberFrame()), E_NOTCONNECTED);
  EXPECT_EQ(Exchange(PollFrame()), E_NOTCONNECTED);
  EXPECT_EQ(PausedMs() - before, 0u) << "a lost port is not tried again";
  EXPECT_EQ(m_network->GetAddressStatus(5), E_NOTCONNECTED);
}

TEST_F(CommunicationTest, BusyReaderBlocksCommandsButNotPolls)
{
  m_bus.Update(5, [](quarn::sim::CSimReader& reader) { reader.SetCommandBusyTime(qcGetQR9SerialNumber, 3000); });
  EXPECT_EQ(Exchange(SerialNumberFrame()), S_INPROGRESS);
  EXPECT_EQ(m_network->GetAddressStatus(5), S_INPROGRESS);
  ASSERT_EQ(FramesOnBus(1), 1u);

  // The next command frame to that address does not reach the bus; another address does.
  EXPECT_EQ(Exchange(SerialNumberFrame()), E_COMMANDINPROGRESS);
  EXPECT_EQ(FramesOnBus(1), 1u);
  m_bus.AddReader(6);
  EXPECT_EQ(Exchange(SerialNumberFrame(6)), S_OK);
  EXPECT_EQ(FramesOnBus(2), 2u);

  // A poll goes out; while the reader works it keeps the status.
  EXPECT_EQ(Exchange(PollFrame()), S_INPROGRESS);
  EXPECT_EQ(FramesOnBus(3), 3u);

  m_clock.clock().Advance(3000ull * 1000000u);
  EXPECT_EQ(Exchange(PollFrame()), S_OK);
  EXPECT_EQ(Reply(), SerialNumberAnswer());
  EXPECT_EQ(m_network->GetAddressStatus(5), S_OK);
  EXPECT_EQ(Exchange(SerialNumberFrame()), S_INPROGRESS);  // goes out again: a new long command
  EXPECT_EQ(FramesOnBus(5), 5u);
}

TEST_F(CommunicationTest, ResetStatusUnblocksTheAddress)
{
  m_bus.Update(5, [](quarn::sim::CSimReader& reader) { reader.SetCommandBusyTime(qcGetQR9SerialNumber, 60000); });
  EXPECT_EQ(Exchange(SerialNumberFrame()), S_INPROGRESS);
  EXPECT_EQ(m_network->ResetStatus(5), S_OK);
  EXPECT_EQ(Exchange(SerialNumberFrame()), S_INPROGRESS);  // sent again: the reader answers busy
  EXPECT_EQ(FramesOnBus(2), 2u);
}

TEST_F(CommunicationTest, ResetRequestWithoutAnswerSucceeds)
{
  CQR9MessageReset reset;
  m_bus.InjectFault(5, Fault(SimFault::Silence));
  EXPECT_EQ(Exchange(Encode(reset, 5, false)), S_OK);
  EXPECT_EQ(m_replyLength, 0);
  EXPECT_EQ(FramesOnBus(1), 1u);
  EXPECT_EQ(PausedMs(), 1000u);  // the delay before the request, no pause after it
  EXPECT_EQ(m_network->GetAddressStatus(5), S_OK);
}

TEST_F(CommunicationTest, PresenceProbeWithFourthByteOneIsOrdinary)
{
  // F0 02 0C 01: a presence frame to address 240 whose checksum happens to be 1. It is no
  // Reset: no delay, and its answer is read and checked like any other.
  const std::vector<BYTE> probe{0xF0, 0x02, 0x0C, 0x01};
  ASSERT_EQ(QR9Checksum(probe.data(), 3), 0x01);
  m_bus.AddReader(240);
  EXPECT_EQ(Exchange(probe), S_OK);
  EXPECT_EQ(m_replyLength, 6);
  EXPECT_EQ(m_reply[1], QR9_ANSWER_PRESENCE);
  EXPECT_EQ(PausedMs(), 0u);

  m_bus.InjectFault(240, Fault(SimFault::BadChecksum));
  EXPECT_EQ(Exchange(probe), E_INCORRECTCHECKSUM);
  EXPECT_EQ(m_network->GetAddressStatus(240), S_OK);  // short frames keep their status on failures
}

TEST_F(CommunicationTest, AnswerFromAnotherAddressIsNotTaken)
{
  // Before the poll answer of reader 5 a sound answer of reader 7 arrives: that try fails,
  // the next one gets the right answer.
  m_bus.InjectFault(5, NoiseFault(FrameWithChecksum({7, 0xFB, 2, 0x0C, 0x00})));
  EXPECT_EQ(Exchange(PollFrame()), S_OK);
  EXPECT_EQ(m_reply[0], 5);
  EXPECT_EQ(FramesOnBus(2), 2u);
  EXPECT_EQ(PausedMs(), 1100u);

  // Another reader always answers first: no answer at all, and its refusal is not taken.
  m_bus.InjectFault(5, NoiseFault(FrameWithChecksum({7, 0xFB, 2, 0x0C, 0xFE}), -1));
  EXPECT_EQ(Exchange(PollFrame()), E_TIMEOUT);
  EXPECT_EQ(m_network->GetAddressStatus(5), E_TIMEOUT);
}

TEST_F(CommunicationTest, RequestsThatCannotGoOutTouchNothing)
{
  std::vector<BYTE> frame = SerialNumberFrame();
  BYTE reply[QR9_FRAME_BUFFER_SIZE];
  LONG length = sizeof reply;
  EXPECT_EQ(m_network->Transact(frame.data(), 3, nullptr, &length, 2, -1, 1000), E_FAIL);
  EXPECT_EQ(m_network->Transact(frame.data(), 2, reply, &length, 2, -1, 1000), E_FAIL);
  EXPECT_EQ(m_network->Transact(nullptr, 4, reply, &length, 2, -1, 1000), E_FAIL);
  length = 2;  // no room for an answer
  EXPECT_EQ(m_network->Transact(frame.data(), static_cast<LONG>(frame.size()), reply, &length, 2, -1, 1000), E_FAIL);
  m_network->Close();
  length = sizeof reply;
  EXPECT_EQ(m_network->Transact(frame.data(), static_cast<LONG>(frame.size()), reply, &length, 2, -1, 1000),
            E_NOTCONNECTED);
  EXPECT_EQ(FramesOnBus(0), 0u);
  EXPECT_EQ(m_network->GetAddressStatus(5), S_OK);
  EXPECT_EQ(PausedMs(), 0u);
}

TEST_F(CommunicationTest, LockKeepsTheBusForItsHolder)
{
  _ICommunication* communication = m_network;
  ASSERT_EQ(communication->Lock(), S_OK);
  EXPECT_EQ(Exchange(SerialNumberFrame()), S_OK);  // re-entrant for the holder
  constexpr HRESULT kRunning = 12345;
  std::atomic<HRESULT> other{kRunning};
  // The other thread's first blocking wait serves its pump, whose work event stands signalled:
  // the pump then tells that the thread waits (for the bus, which nothing else holds).
  struct WaitSignal : quarn::platform::IWaitPump {
    HANDLE work = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    std::atomic<bool> waiting{false};
    ~WaitSignal() override { CloseHandle(work); }
    HANDLE WorkEvent() override { return work; }
    void Pump() override { waiting = true; }
  } signal;
  std::thread thread([&] {
    quarn::platform::SetThreadWaitPump(&signal);
    std::vector<BYTE> frame = SerialNumberFrame();
    BYTE reply[QR9_FRAME_BUFFER_SIZE];
    LONG length = sizeof reply;
    other = m_network->Transact(frame.data(), static_cast<LONG>(frame.size()), reply, &length, 2, -1, 1000);
    quarn::platform::SetThreadWaitPump(nullptr);
  });
  ASSERT_TRUE(quarn::test::WaitUntil([&] { return signal.waiting.load(); }));
  EXPECT_EQ(other.load(), kRunning);
  EXPECT_EQ(FramesOnBus(1), 1u);
  ASSERT_EQ(communication->Unlock(), S_OK);
  thread.join();
  EXPECT_EQ(other.load(), S_OK);
  EXPECT_EQ(FramesOnBus(2), 2u);
}

}  // namespace
