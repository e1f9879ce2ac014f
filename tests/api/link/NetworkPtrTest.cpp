// The transaction helper: against a simulated reader over a real pseudo-terminal in virtual
// time, and against a recording network where only the arguments passed down matter.
#include "ApiTiming.h"
#include "BusTestSupport.h"

namespace {

using quarn::sim::SimFault;

SimFault ResultFault(BYTE result, int count = 1)
{
  SimFault fault;
  fault.kind = SimFault::Result;
  fault.count = count;
  fault.result = result;
  return fault;
}

SimFault SilenceFault(int count = 1)
{
  SimFault fault;
  fault.kind = SimFault::Silence;
  fault.count = count;
  return fault;
}

class NetworkPtrTest : public BusTest {
protected:
  void SetUp() override
  {
    BusTest::SetUp();
    m_helper.Attach(m_network, &m_reader);
    // The reader logs on again through its own helper, as the reader object does.
    m_readerHelper.Attach(m_network, &m_reader);
    m_reader.onReLogon = [this] {
      CQR9MessageLogon logon(QR9_LOGON_LEVEL_INSTALLER, 1234);
      const HRESULT hr = m_readerHelper.Transact(m_buffer, logon, FALSE, -1, atTimeoutNormal);
      return hr == S_OK ? S_OK : E_FAIL;
    };
    m_bus.Update(5, [](quarn::sim::CSimReader& reader) {
      reader.installerPin = 1234;
      reader.SetNeedsLogon(qcGetQR9SerialNumber, true);
    });
  }

  HRESULT GetSerialNumber()
  {
    CQR9MessageGetQR9SerialNumber message;
    return m_helper.Transact(m_reply, message, FALSE, -1, atTimeoutNormal, &m_length);
  }

  // The command codes of the command frames on the bus, in order (0xFF for other frames).
  std::vector<int> Commands()
  {
    std::vector<int> codes;
    for (const auto& frame : m_bus.Frames())
      codes.push_back(frame.request.frameType == QR9_FRAME_COMMAND ? frame.request.code : 0xFF);
    return codes;
  }

  void LogOn()
  {
    m_bus.Update(5, [](quarn::sim::CSimReader& reader) { reader.logon = quarn::sim::SimLogon::Installer; });
  }

  CTestReader m_reader;
  CNetworkPtr m_helper;
  CNetworkPtr m_readerHelper;
  BYTE m_reply[QR9_FRAME_BUFFER_SIZE] = {};
  BYTE m_buffer[QR9_FRAME_BUFFER_SIZE] = {};
  LONG m_length = -1;
};

TEST_F(NetworkPtrTest, TransactLearnsTheAddressAndReadsTheAnswer)
{
  LogOn();
  m_reader.address = 5;
  EXPECT_EQ(m_helper.GetAddress(), QR9_NO_ADDRESS);
  EXPECT_EQ(GetSerialNumber(), S_OK);
  EXPECT_EQ(m_helper.GetAddress(), 5);
  ASSERT_EQ(m_length, 10);
  CQR9Reply reply;
  ASSERT_EQ(reply.Assign(m_reply, m_length), S_OK);
  DWORD serial = 0;
  EXPECT_TRUE(reply.GetU32LE(CQR9Reply::kDataIndex, &serial));
  EXPECT_EQ(serial, 100005u);
}

TEST_F(NetworkPtrTest, NothingGoesOutWithoutNetworkReaderAddressOrFrame)
{
  CNetworkPtr detached;
  CQR9MessageGetQR9SerialNumber message;
  m_length = 7;
  EXPECT_EQ(detached.Transact(m_reply, message, FALSE, -1, 0, &m_length), E_NOTCONNECTED);
  EXPECT_EQ(m_length, 0);

  CNetworkPtr noReader;
  noReader.Attach(m_network, nullptr);
  EXPECT_EQ(noReader.Transact(m_reply, message, FALSE, -1, 0), E_UNEXPECTED);

  m_reader.address = static_cast<SHORT>(QR9_NO_ADDRESS);
  EXPECT_EQ(m_helper.Transact(m_reply, message, FALSE, -1, 0), S_FALSE);

  m_reader.address = 5;
  CQR9MessageChangeSettings unencodable(12345, 8, 0, 0, 5000);
  EXPECT_EQ(m_helper.Transact(m_reply, unencodable, TRUE, -1, 0), E_ENCODEFAILED);
  EXPECT_EQ(FramesOnBus(0), 0u);
}

TEST_F(NetworkPtrTest, RefusalLeadsToOneReLogonAndOneRetry)
{
  // How the reader's ReLogon goes: a logon on the bus, or a given result without traffic.
  enum EReLogon { OnTheBus, SucceedsQuietly, Fails };
  struct Case {
    const char* name;
    VARIANT_BOOL autoAuthorize;
    EReLogon reLogon;
    HRESULT expected;
    int reLogons;
    std::vector<int> commands;
  };
  const Case cases[] = {
      {"AutoAuthorize off", VARIANT_FALSE, OnTheBus, E_NOTAUTHORIZED, 0, {qcGetQR9SerialNumber}},
      {"AutoAuthorize on", VARIANT_TRUE, OnTheBus, S_OK, 1, {qcGetQR9SerialNumber, qcLogon, qcGetQR9SerialNumber}},
      // The reader still refuses after the re-logon: the command went out twice, no more.
      {"refused twice",
       VARIANT_TRUE,
       SucceedsQuietly,
       E_NOTAUTHORIZED,
       1,
       {qcGetQR9SerialNumber, qcGetQR9SerialNumber}},
      {"re-logon fails", VARIANT_TRUE, Fails, E_NOTAUTHORIZED, 1, {qcGetQR9SerialNumber}},
  };
  const auto logOnByBus = m_reader.onReLogon;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearFrames();
    m_bus.Update(5, [](quarn::sim::CSimReader& reader) { reader.logon = quarn::sim::SimLogon::None; });
    m_reader.reLogons = 0;
    m_reader.autoAuthorize = c.autoAuthorize;
    if (c.reLogon == OnTheBus)
      m_reader.onReLogon = logOnByBus;
    else
      m_reader.onReLogon = [&c] { return c.reLogon == Fails ? E_FAIL : S_OK; };
    EXPECT_EQ(GetSerialNumber(), c.expected);
    EXPECT_EQ(m_reader.reLogons, c.reLogons);
    EXPECT_EQ(FramesOnBus(c.commands.size()), c.commands.size());
    EXPECT_EQ(Commands(), c.commands);
  }
}

TEST_F(NetworkPtrTest, RefusedPollLogsOnAgainWithoutPollingAgain)
{
  m_reader.autoAuthorize = VARIANT_TRUE;
  m_bus.InjectFault(5, ResultFault(QR9_RESULT_NOTAUTHORIZED));
  EXPECT_EQ(m_helper.Poll(m_reply), E_NOTAUTHORIZED);
  EXPECT_EQ(m_reader.reLogons, 1);
  EXPECT_EQ(FramesOnBus(2), 2u);
  EXPECT_EQ(Commands(), (std::vector<int>{0xFF, qcLogon}));
}

TEST_F(NetworkPtrTest, RefusedReLogonDoesNotStartAnotherOne)
{
  // The reader refuses everything, its logon too: the re-logon's own refusal must not start a
  // re-logon of its own, which would never end.
  m_reader.autoAuthorize = VARIANT_TRUE;
  m_bus.InjectFault(5, ResultFault(QR9_RESULT_NOTAUTHORIZED, -1));
  EXPECT_EQ(GetSerialNumber(), E_NOTAUTHORIZED);
  EXPECT_EQ(m_reader.reLogons, 1);
  EXPECT_EQ(FramesOnBus(2), 2u);
  EXPECT_EQ(Commands(), (std::vector<int>{qcGetQR9SerialNumber, qcLogon}));
}

TEST_F(NetworkPtrTest, TimeOutIsRetriedOnceAtTheReadersNewAddress)
{
  LogOn();
  // The reader answers at 6 now; the helper still uses 5 until the time-out.
  m_bus.AddReader(6);
  m_helper.SetAddress(5);
  m_reader.address = 6;
  m_bus.InjectFault(5, SilenceFault(-1));
  EXPECT_EQ(GetSerialNumber(), S_OK);
  EXPECT_EQ(m_helper.GetAddress(), 6);
  EXPECT_EQ(m_reply[0], 6);
  EXPECT_EQ(FramesOnBus(3), 3u);

  // Address unchanged: the time-out stands, nothing more goes out.
  ClearFrames();
  m_bus.InjectFault(6, SilenceFault(-1));
  EXPECT_EQ(GetSerialNumber(), E_TIMEOUT);
  EXPECT_EQ(FramesOnBus(2), 2u);
}

TEST_F(NetworkPtrTest, BusyCommandIsWaitedFor)
{
  LogOn();
  m_bus.Update(5, [](quarn::sim::CSimReader& reader) { reader.SetCommandBusyTime(qcGetQR9SerialNumber, 2000); });
  EXPECT_EQ(GetSerialNumber(), S_INPROGRESS);
  EXPECT_EQ(GetSerialNumber(), E_COMMANDINPROGRESS);
  EXPECT_EQ(FramesOnBus(1), 1u);

  const std::uint64_t before = PausedMs();
  EXPECT_EQ(m_helper.WaitWhileBusy(m_reply, atTimeoutLong, &m_length), S_OK);
  EXPECT_EQ(m_length, 10);
  EXPECT_EQ(m_reply[5], 0xA5);  // the serial number's low byte
  const std::uint64_t waited = PausedMs() - before;
  // Polls 250 ms apart until the reader is done (real time adds to the virtual pauses).
  EXPECT_GE(waited, 1000u);
  EXPECT_LE(waited, 2000u);
  EXPECT_EQ(m_network->GetAddressStatus(5), S_OK);
}

TEST_F(NetworkPtrTest, WaitWhileBusyGivesUpAndForgetsTheBusyState)
{
  LogOn();
  m_bus.Update(5, [](quarn::sim::CSimReader& reader) { reader.SetCommandBusyTime(qcGetQR9SerialNumber, 60000); });
  EXPECT_EQ(GetSerialNumber(), S_INPROGRESS);
  ClearFrames();
  const std::uint64_t before = PausedMs();
  EXPECT_EQ(m_helper.WaitWhileBusy(m_reply, atTimeoutLong), E_TIMEOUT);
  const std::uint64_t waited = PausedMs() - before;
  EXPECT_GE(waited, 4000u);
  EXPECT_LE(waited, 5000u);
  // Polls 250 ms apart over the 5000 ms, and nothing else.
  const auto polls = m_bus.Frames();
  EXPECT_GE(polls.size(), 16u);
  EXPECT_LE(polls.size(), 21u);
  for (const auto& frame : polls)
    EXPECT_EQ(frame.request.frameType, QR9_FRAME_POLL);
  EXPECT_EQ(m_network->GetAddressStatus(5), S_OK);
}

TEST_F(NetworkPtrTest, UnansweredPollCountsAsBusy)
{
  m_reader.address = 5;
  m_bus.InjectFault(5, SilenceFault());
  EXPECT_EQ(m_helper.Poll(m_reply), S_INPROGRESS);
  EXPECT_EQ(FramesOnBus(1), 1u);  // one try only
  EXPECT_EQ(PausedMs(), 1100u);
}

// A network that records what reaches it and answers with a fixed result.
class CRecordingNetwork : public _ICommunication {
public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT Transact(BYTE* request, LONG length, BYTE*, LONG* replyLength, SHORT tries, LONG readTimeout,
                   ULONG turnaround) override
  {
    frame.assign(request, request + length);
    capacity = *replyLength;
    this->tries = tries;
    this->readTimeout = readTimeout;
    this->turnaround = turnaround;
    return S_OK;
  }
  HRESULT ResetStatus(BYTE address) override
  {
    resetAddress = address;
    return S_OK;
  }
  HRESULT Lock() override { return S_OK; }
  HRESULT Unlock() override { return S_OK; }

  std::vector<BYTE> frame;
  LONG capacity = 0;
  SHORT tries = 0;
  LONG readTimeout = 0;
  ULONG turnaround = 0;
  int resetAddress = -1;
};

TEST(NetworkPtrArguments, TimeoutIndexTriesAndFramePassDown)
{
  char dir[] = "/tmp/quarn-netptr-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  quarn::platform::SetRegistryDirectory(dir);

  CRecordingNetwork network;
  CTestReader reader;
  reader.address = 0x0107;  // only the low byte goes on the bus
  CNetworkPtr helper;
  helper.Attach(&network, &reader);
  BYTE reply[QR9_FRAME_BUFFER_SIZE];

  struct Case {
    WORD index;
    LONG readTimeout;
  };
  const Case cases[] = {
      {QR9_DEFAULT_TIMEOUT_INDEX, -1},
      {atTimeoutNormal, GetApiTimeout(atTimeoutNormal)},
      {atTimeoutLong, GetApiTimeout(atTimeoutLong)},
      {atTimeoutShort, GetApiTimeout(atTimeoutShort)},
      {atTimeoutVeryLong, GetApiTimeout(atTimeoutVeryLong)},
      {atPollInterval, GetApiTimeout(atPollInterval)},
      {atTimeoutMedium, GetApiTimeout(atTimeoutNormal)},  // only 0-4 pick their own entry
      {7, GetApiTimeout(atTimeoutNormal)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "index " << c.index);
    CQR9MessageGetQR9SerialNumber message;
    EXPECT_EQ(helper.Transact(reply, message, TRUE, 3, c.index), S_OK);
    EXPECT_EQ(network.readTimeout, c.readTimeout);
  }
  EXPECT_EQ(network.tries, 3);
  EXPECT_EQ(network.turnaround, 1000u);
  EXPECT_EQ(network.capacity, QR9_FRAME_BUFFER_SIZE);
  // Address 7, command frame, code without the reply bit for a no-reply transaction.
  ASSERT_GE(network.frame.size(), 5u);
  EXPECT_EQ(network.frame[0], 7);
  EXPECT_EQ(network.frame[3], qcGetQR9SerialNumber);

  EXPECT_EQ(helper.ResetStatus(), S_OK);
  EXPECT_EQ(network.resetAddress, 7);

  quarn::platform::SetRegistryDirectory(std::string(dir) + "/gone");
  std::filesystem::remove_all(dir);
}

}  // namespace
