// The reader network against simulated readers on a pseudo-terminal, in virtual time: the
// port and its line format, discovery (scan order, events, vetting), FindReader,
// CheckPresence with boot-loader activation, the readers collection and line changes.
#include "ReaderNetworkTestSupport.h"


namespace {

using quarn::sim::CSimReader;
using quarn::test::Event;
using quarn::test::NetworkTest;
using quarn::test::Text;

std::u16string Name(IProximityReader* reader)
{
  CComBSTR name;
  reader->get_Name(&name);
  return Text(name);
}

LONG Serial(IProximityReader* reader)
{
  LONG serial = 0;
  reader->get_SerialNumber(&serial);
  return serial;
}

TEST_F(NetworkTest, ConnectSetsTheLineAndReportsItsFormat)
{
  EXPECT_EQ(m_network->Connect(br9600, nullptr, nullptr), E_INVALIDARG) << "a missing framing text";
  m_network->Disconnect(nullptr);
  Connect(19200, u"8N1");
  EBaudrate baud{};
  CComBSTR frame;
  EXPECT_EQ(m_network->get_Baudrate(&baud), S_OK);
  EXPECT_EQ(baud, br19200);
  EXPECT_EQ(m_network->get_CharacterFrame(&frame), S_OK);
  EXPECT_EQ(Text(frame), u"8N1");

  // A second Connect leaves the port as it is.
  VARIANT_BOOL ok = VARIANT_TRUE;
  EXPECT_EQ(m_network->Connect(br9600, CComBSTR(u"8N2"), &ok), S_FALSE);
  EXPECT_EQ(ok, VARIANT_FALSE);
  m_network->get_Baudrate(&baud);
  EXPECT_EQ(baud, br19200);

  EXPECT_EQ(m_network->Disconnect(&ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  frame.Empty();
  m_network->get_CharacterFrame(&frame);
  EXPECT_EQ(Text(frame), u"");
  m_network->get_Baudrate(&baud);
  EXPECT_EQ(static_cast<LONG>(baud), -1);
}

TEST_F(NetworkTest, FramingTextParse)
{
  struct Case {
    const char16_t* text;
    HRESULT hr;
    BYTE dataBits, parity, stopBits;
  } cases[] = {
      {u"8N2", S_OK, 8, NOPARITY, TWOSTOPBITS},      {u"8n2", S_OK, 8, NOPARITY, TWOSTOPBITS},
      {u"7E1", S_OK, 7, EVENPARITY, ONESTOPBIT},     {u"5S1", S_OK, 5, SPACEPARITY, ONESTOPBIT},
      {u"9X3", S_OK, 8, NOPARITY, TWOSTOPBITS},      {u"8N12", E_INVALIDARG, 8, NOPARITY, TWOSTOPBITS},
      {u"", E_INVALIDARG, 8, NOPARITY, TWOSTOPBITS},
  };
  for (const Case& c : cases) {
    CComBSTR text(c.text);
    BYTE d = 0, p = 0, s = 0;
    EXPECT_EQ(CReaderNetwork::ParseFraming(text, &d, &p, &s), c.hr) << std::string(c.text, c.text + text.Length());
    EXPECT_EQ(d, c.dataBits);
    EXPECT_EQ(p, c.parity);
    EXPECT_EQ(s, c.stopBits);
  }
}

TEST_F(NetworkTest, ConnectBeforeInitializeAndOnAMissingPort)
{
  CComObject<CReaderNetwork>* object = nullptr;
  ASSERT_EQ(CComObject<CReaderNetwork>::CreateInstance(&object), S_OK);
  CComPtr<IReaderNetwork> fresh(object);
  EXPECT_EQ(fresh->Connect(br9600, CComBSTR(u"8N2"), nullptr), E_UNEXPECTED);
  EXPECT_EQ(fresh->_Initialize(nullptr, 33), E_INVALIDARG);
  // COM7 is mapped to a device that does not exist.
  CRegistry ports;
  ASSERT_EQ(ports.Create(HKEY_LOCAL_MACHINE, u"Software\\Tarvelo\\Quarn\\Ports"), ERROR_SUCCESS);
  ASSERT_EQ(ports.SetString(u"COM7", quarn::platform::Utf8ToUtf16(m_dir + "/none").c_str()), ERROR_SUCCESS);
  ASSERT_EQ(fresh->_Initialize(nullptr, 7), S_OK);
  VARIANT_BOOL ok = VARIANT_TRUE;
  EXPECT_EQ(fresh->Connect(br9600, CComBSTR(u"8N2"), &ok), S_FALSE);
  EXPECT_EQ(ok, VARIANT_FALSE);
}

class ScanTest : public NetworkTest {
protected:
  void SetUp() override
  {
    NetworkTest::SetUp();
    m_bus.AddReader(1);
    m_bus.AddReader(2);
    m_bus.Update(1, [](CSimReader& r) {
      r.name = "Front door";
      r.serialNumber = 4711;
    });
    m_bus.Update(2, [](CSimReader& r) {
      r.name = "Back door";
      r.serialNumber = 4712;
    });
    Connect();
  }

  // Readers 1 and 2 hear 9600 8N2 only; scanned, with no event left over.
  void ScanReadersOfTheDefaultLine()
  {
    for (BYTE a : {1, 2})
      m_bus.Update(a, [](CSimReader& r) { r.lineSpeed = 9600; });
    SHORT count = 0;
    ASSERT_EQ(m_network->ScanReaders(VARIANT_FALSE, 0, 4, &count), S_OK);
    m_sink->Clear();
  }
};

TEST_F(ScanTest, ScanProbesInOrderFiresEventsAndTakesTheReaders)
{
  SHORT count = 0;
  EXPECT_EQ(m_network->ScanReaders(VARIANT_FALSE, 0, 32, &count), S_OK);
  EXPECT_EQ(count, 2);

  std::vector<int> expected{255, 255, 0, 1, 2, 3, 3};
  for (int a = 4; a <= 32; ++a)
    expected.push_back(a);
  EXPECT_EQ(ProbedAddresses(), expected);

  EXPECT_EQ(m_sink->Count(ptNetworkChange, sptCleared), 1);
  EXPECT_EQ(m_sink->Count(ptNetworkChange, sptItemAdded), 2);
  EXPECT_EQ(m_sink->Count(ptScanningReaders, sptItemFound), 2);
  std::vector<LONG> progress;
  for (const Event& e : m_sink->Events())
    if (e.id == DISPID_OnProcessInfo && e.Sub() == sptProgress)
      progress.push_back(e.args[3].lVal);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), 0);
  EXPECT_EQ(progress.back(), 100);
  const auto events = m_sink->Events();
  EXPECT_EQ(events.front().id, DISPID_OnProcessStarted);
  EXPECT_EQ(events.back().id, DISPID_OnProcessFinished);
  EXPECT_EQ(events.back().args[2].lVal, S_OK);

  CComPtr<ICollection> readers = Readers();
  LONG n = 0;
  readers->get_Count(&n);
  EXPECT_EQ(n, 2);
  CComPtr<IProximityReader> front = ReaderAt(readers, 1);
  CComPtr<IProximityReader> back = ReaderAt(readers, 2);
  ASSERT_TRUE(front && back);
  // Bound with 0: the readers' names and serial numbers were read while they were taken.
  SettleLine();  // a request resent during the scan may still be on its way
  m_bus.ClearFrames();
  EXPECT_EQ(Name(front), u"Front door");
  EXPECT_EQ(Serial(front), 4711);
  EXPECT_EQ(Name(back), u"Back door");
  EXPECT_EQ(Serial(back), 4712);
  EXPECT_TRUE(m_bus.Frames().empty());
  SHORT address = 0;
  back->get_NetworkAddress(&address);
  EXPECT_EQ(address, 2);

  // The caller's copy is its own.
  readers->Clear();
  LONG kept = 0;
  EXPECT_EQ(m_network->get_ReaderCount(&kept), S_OK);
  EXPECT_EQ(kept, 2);
}

// A reader that answers its probe after the probe's time-out is not lost: the next probe
// reads its presence answer, and the scan takes it. Reader 5 follows no reader found, so it
// gets no second probe of its own.
TEST_F(ScanTest, AReaderWhoseAnswerComesAfterItsProbesTimeOutIsTaken)
{
  m_bus.AddReader(5);
  m_bus.Update(5, [](CSimReader& r) { r.serialNumber = 4715; });
  quarn::sim::SimFault late;
  late.kind = quarn::sim::SimFault::Late;
  late.delayMs = 150;  // "TimeoutShort" is 50 ms
  m_bus.InjectFault(5, late);
  SHORT count = 0;
  EXPECT_EQ(m_network->ScanReaders(VARIANT_FALSE, 0, 8, &count), S_OK);
  EXPECT_EQ(count, 3);
  CComPtr<IProximityReader> slow = ReaderAt(Readers(), 5);
  ASSERT_TRUE(slow);
  EXPECT_EQ(Serial(slow), 4715);
  EXPECT_EQ(m_sink->Count(ptScanningReaders, sptItemFound), 3);
}

TEST_F(ScanTest, ReaderAt255IsProbedOnceThenTheRange)
{
  m_bus.AddReader(255);
  SHORT count = 0;
  EXPECT_EQ(m_network->ScanReaders(VARIANT_FALSE, 5, 7, &count), S_OK);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(ProbedAddresses(), (std::vector<int>{255, 5, 6, 7}));
}

TEST_F(ScanTest, ArgumentsAndClosedPort)
{
  struct Case {
    SHORT start, end;
    HRESULT hr;
  } cases[] = {{-1, 10, E_INVALIDARG}, {10, 5, E_INVALIDARG}, {0, 256, E_INVALIDARG}};
  for (const Case& c : cases) {
    SHORT count = 9;
    EXPECT_EQ(m_network->ScanReaders(VARIANT_FALSE, c.start, c.end, &count), c.hr) << c.start << ".." << c.end;
  }
  m_network->Disconnect(nullptr);
  SHORT count = 0;
  EXPECT_EQ(m_network->ScanReaders(VARIANT_FALSE, 0, 32, &count), E_NOTCONNECTED);

  // Readers on a closed port is an error and leaves the network unscanned.
  CComPtr<ICollection> readers;
  EXPECT_EQ(m_network->get_Readers(&readers), E_NOTCONNECTED);
  EXPECT_EQ(readers, nullptr);
  ECollectingStatus status{};
  m_network->get_IsScanning(&status);
  EXPECT_EQ(status, csNotCollected);
  LONG n = 5;
  EXPECT_EQ(m_network->get_ReaderCount(&n), S_FALSE);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(m_network->CancelScanning(), S_FALSE);
}

TEST_F(ScanTest, ImplicitScanOfReadersHasNoFoundOrProgressEvents)
{
  CComPtr<ICollection> readers = Readers();
  LONG n = 0;
  readers->get_Count(&n);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(m_sink->Count(ptNetworkChange, sptItemAdded), 2);
  for (const Event& e : m_sink->Events())
    EXPECT_EQ(e.Type(), ptNetworkChange);
  ECollectingStatus status{};
  m_network->get_IsScanning(&status);
  EXPECT_EQ(status, csCollected);
}

TEST_F(ScanTest, OutOfDateReaderIsTakenOnlyWhenTheSinkSaysSo)
{
  m_bus.Update(2, [](CSimReader& r) { r.versions.application = 120; });
  SHORT count = 0;
  // No answer from the sink: not taken.
  EXPECT_EQ(m_network->ScanReaders(VARIANT_FALSE, 0, 4, &count), S_OK);
  EXPECT_EQ(count, 1);
  // Asked twice: the address right after a found reader is probed a second time.
  EXPECT_EQ(m_sink->Count(ptScanningReaders, sptItemFailed), 2);

  m_sink->answerFailed = true;
  m_sink->failedAnswer = 1;  // S_FALSE: refused
  EXPECT_EQ(m_network->ScanReaders(VARIANT_FALSE, 0, 4, &count), S_OK);
  EXPECT_EQ(count, 1);

  m_sink->failedAnswer = 0;  // S_OK: accepted
  EXPECT_EQ(m_network->ScanReaders(VARIANT_FALSE, 0, 4, &count), S_OK);
  EXPECT_EQ(count, 2);

  // FindReader never takes it.
  CComPtr<IProximityReader> reader;
  m_network->_RemoveReader(2);
  EXPECT_EQ(m_network->FindReader(2, &reader), E_UNEXPECTED);
  EXPECT_EQ(reader, nullptr);
  // A lower minimum lets it in.
  SetApiValue(u"MinQAPVersion", 110);
  EXPECT_EQ(m_network->ScanReaders(VARIANT_FALSE, 2, 2, &count), S_OK);
  EXPECT_EQ(m_network->FindReader(2, &reader), S_OK);
  EXPECT_NE(reader, nullptr);
}

TEST_F(ScanTest, BadSerialIsRefusedUnlessAllowed)
{
  m_bus.Update(1, [](CSimReader& r) { r.serialNumber = 0; });
  SHORT count = 0;
  EXPECT_EQ(m_network->ScanReaders(VARIANT_FALSE, 0, 4, &count), S_OK);
  EXPECT_EQ(count, 1);
  CComPtr<IProximityReader> reader;
  EXPECT_EQ(m_network->FindReader(1, &reader), E_ACCESSDENIED);
  EXPECT_EQ(reader, nullptr);

  SetApiValue(u"AllowBadSerial", 1);
  EXPECT_EQ(m_network->ScanReaders(VARIANT_FALSE, 0, 4, &count), S_OK);
  EXPECT_EQ(count, 2);
}

TEST_F(ScanTest, OldFirmwareIsBoundWithoutReadingItsIdentity)
{
  // A presence answer whose low version byte is below 135: the reader object is bound with 1
  // and the byte stands for its version (below the default minimum of 142).
  m_bus.Update(1, [](CSimReader& r) { r.versions.application = 134; });
  m_sink->answerFailed = true;
  m_sink->failedAnswer = 0;
  SHORT count = 0;
  EXPECT_EQ(m_network->ScanReaders(VARIANT_FALSE, 1, 1, &count), S_OK);
  // Bound with 1: its identity was not asked for.
  for (const auto& frame : SettledFrames())
    EXPECT_TRUE(frame.broken || frame.request.frameType != QR9_FRAME_COMMAND ||
                (frame.request.code != qcGetQR9Name && frame.request.code != qcGetQR9SerialNumber));
  CComPtr<ICollection> readers = Readers();
  EXPECT_NE(ReaderAt(readers, 1), nullptr);
  EXPECT_EQ(m_sink->Count(ptScanningReaders, sptItemFailed), 1);
}

TEST_F(ScanTest, AsynchronousScanRunsOnItsSlotAndCanBeCancelled)
{
  SHORT count = 0;
  EXPECT_EQ(m_network->ScanReaders(VARIANT_TRUE, 0, 32, &count), S_OK);
  EXPECT_EQ(m_sink->WaitFinished(ptScanningReaders), S_OK);
  // The worker ends after its last event.
  ECollectingStatus status{};
  EXPECT_TRUE(quarn::test::WaitUntil([&] { return m_network->get_IsScanning(&status) != S_OK || status != csBusy; }));
  EXPECT_EQ(status, csCollected);
  LONG n = 0;
  m_network->get_ReaderCount(&n);
  EXPECT_EQ(n, 2);

  // A long scan is cancelled at the end of a probe.
  m_sink->Clear();
  EXPECT_EQ(m_network->ScanReaders(VARIANT_TRUE, 0, 254, &count), S_OK);
  EXPECT_EQ(m_network->CancelScanning(), S_OK);
  const auto events = m_sink->Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().id, DISPID_OnProcessFinished);
  EXPECT_EQ(events.back().args[2].lVal, S_FALSE);
  // An earlier cancel request does not stop a later scan.
  EXPECT_EQ(m_network->ScanReaders(VARIANT_FALSE, 0, 4, &count), S_OK);
  EXPECT_EQ(count, 2);
}

TEST_F(ScanTest, FindReaderScansOnceThenProbesOneAddress)
{
  CComPtr<IProximityReader> reader;
  EXPECT_EQ(m_network->FindReader(256, &reader), E_INVALIDARG);
  EXPECT_EQ(m_network->FindReader(2, &reader), S_OK);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(ProbedAddresses(), (std::vector<int>{255, 255, 2}));
  reader.Release();

  m_bus.ClearFrames();
  EXPECT_EQ(m_network->FindReader(1, &reader), S_OK) << "probed and added";
  EXPECT_EQ(m_sink->Count(ptFindingReader, sptItemFound), 2);
  reader.Release();
  EXPECT_EQ(m_network->FindReader(9, &reader), S_FALSE);
  EXPECT_EQ(reader, nullptr);
  EXPECT_EQ(ProbedAddresses(), (std::vector<int>{1, 9}));
}

TEST_F(ScanTest, ChangeReaderAddressNeverDropsAReader)
{
  SHORT count = 0;
  ASSERT_EQ(m_network->ScanReaders(VARIANT_FALSE, 0, 4, &count), S_OK);
  EXPECT_EQ(m_network->_ChangeReaderAddress(1, 256), E_INVALIDARG);
  EXPECT_EQ(m_network->_ChangeReaderAddress(7, 8), S_FALSE) << "nothing kept at 7";
  EXPECT_EQ(m_network->_ChangeReaderAddress(1, 2), E_INVALIDARG) << "2 is held by another reader";
  CComPtr<ICollection> readers = Readers();
  ASSERT_NE(ReaderAt(readers, 1), nullptr);
  ASSERT_NE(ReaderAt(readers, 2), nullptr);

  CComPtr<IProximityReader> moved = ReaderAt(readers, 1);
  EXPECT_EQ(m_network->_ChangeReaderAddress(1, 7), S_OK);
  // Kept under 7 now: found there without a probe (no reader answers at 7).
  CComPtr<IProximityReader> atSeven;
  EXPECT_EQ(m_network->FindReader(7, &atSeven), S_OK);
  EXPECT_EQ(atSeven.p, moved.p);
  EXPECT_EQ(m_network->_RemoveReader(7), S_OK);
  LONG n = 0;
  m_network->get_ReaderCount(&n);
  EXPECT_EQ(n, 1);
}

TEST_F(ScanTest, AReaderKeptAfterItsNetworkWentFailsItsCallsCleanly)
{
  SHORT count = 0;
  ASSERT_EQ(m_network->ScanReaders(VARIANT_FALSE, 0, 4, &count), S_OK);
  CComPtr<IProximityReader> kept = ReaderAt(Readers(), 1);
  ASSERT_NE(kept, nullptr);
  DATE time = 0;
  // The simulator answers in real time and can miss the read time-out under load.
  HRESULT read = E_FAIL;
  for (int attempt = 0; attempt < 20 && read != S_OK; ++attempt)
    read = kept->get_Time(&time);
  ASSERT_EQ(read, S_OK) << "the reader's transaction helper is made while the network lives";
  SettleLine();  // a request resent while a read above retried may still be on its way
  m_bus.ClearFrames();

  m_advice.Unadvise();
  m_advice.point.Release();
  m_sink->Clear();  // the events recorded hold the network
  m_network.Release();
  m_object = nullptr;

  EXPECT_TRUE(FAILED(kept->get_Time(&time)));
  EXPECT_TRUE(FAILED(kept->put_Time(45000.0)));
  SHORT version = 0;
  EXPECT_TRUE(FAILED(kept->GetVersion(vtApplication, &version)));
  VARIANT_BOOL ok = VARIANT_TRUE;
  EXPECT_TRUE(FAILED(kept->Reset(VARIANT_FALSE, VARIANT_FALSE, VARIANT_FALSE, &ok)));
  EXPECT_TRUE(m_bus.Frames().empty());
}

TEST_F(ScanTest, APortWhoseDeviceWentAwayIsOpenedAgainWhenItIsBack)
{
  SHORT count = 0;
  ASSERT_EQ(m_network->ScanReaders(VARIANT_FALSE, 0, 4, &count), S_OK);
  CComPtr<IProximityReader> reader = ReaderAt(Readers(), 1);
  ASSERT_NE(reader, nullptr);
  DATE time = 0;

  // The simulator dies; a new one starts on the same link (another pseudo-terminal behind it).
  m_bus.Stop();
  EXPECT_EQ(reader->get_Time(&time), E_NOTCONNECTED) << "the device is gone";
  CComPtr<IProximityReader> found;
  EXPECT_EQ(m_network->FindReader(2, &found), E_NOTCONNECTED) << "still gone: it is tried again, and fails";
  ASSERT_EQ(m_bus.Start(), S_OK);
  ASSERT_EQ(m_bus.MapComPort(5, m_dir + "/com5"), S_OK);

  // The simulator answers in real time and can miss the read time-out under load.
  HRESULT read = E_FAIL;
  for (int attempt = 0; attempt < 20 && read != S_OK; ++attempt)
    read = reader->get_Time(&time);
  EXPECT_EQ(read, S_OK) << "the next transaction opens the port again and reaches the reader";
  VARIANT_BOOL connected = VARIANT_FALSE;
  EXPECT_EQ(m_network->get_IsConnected(&connected), S_OK);
  EXPECT_EQ(connected, VARIANT_TRUE);
  BSTR frame = nullptr;
  ASSERT_EQ(m_network->get_CharacterFrame(&frame), S_OK);
  EXPECT_EQ(std::u16string(frame), u"8N2") << "with the line as it was set";
  SysFreeString(frame);
  EXPECT_EQ(m_network->FindReader(2, &found), S_OK);
  EXPECT_NE(found, nullptr);

  // A disconnected network is not opened behind the caller's back.
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(m_network->Disconnect(&ok), S_OK);
  EXPECT_EQ(reader->get_Time(&time), E_NOTCONNECTED);
  EXPECT_EQ(m_network->get_IsConnected(&connected), S_OK);
  EXPECT_EQ(connected, VARIANT_FALSE);
}

TEST_F(NetworkTest, CheckPresenceActivatesABootLoader)
{
  m_bus.AddReader(3);
  m_bus.Update(3, [](CSimReader& r) { r.softwareMode = quarn::sim::kSoftwareModeBootloader; });
  Connect();
  CComPtr<IProximityReader> reader;
  EXPECT_EQ(m_network->CheckPresence(VARIANT_FALSE, smBootloader, 3, 2000, VARIANT_TRUE, &reader), S_OK);
  ASSERT_NE(reader, nullptr);
  bool activated = false;
  m_bus.Update(3, [&](CSimReader& r) { activated = r.bootloaderActivated; });
  EXPECT_TRUE(activated);
  EXPECT_EQ(m_sink->Count(ptNetworkChange, sptItemAdded), 1);

  // Wanting the boot loader of a reader in its application: no until the time-out.
  m_bus.AddReader(4);
  reader.Release();
  EXPECT_EQ(m_network->CheckPresence(VARIANT_FALSE, smBootloader, 4, 300, VARIANT_FALSE, &reader), S_FALSE);
  EXPECT_EQ(reader, nullptr);
  // On a closed port it ends at the deadline too.
  m_network->Disconnect(nullptr);
  EXPECT_EQ(m_network->CheckPresence(VARIANT_FALSE, smNone, 4, 500, VARIANT_FALSE, &reader), S_FALSE);
}

TEST_F(ScanTest, SettingsTheReadersHaveNoCodeForAreRefusedBeforeAnythingIsSent)
{
  EXPECT_EQ(m_network->ChangeSettings(br19200, CComBSTR(u"8N2"), VARIANT_TRUE, VARIANT_FALSE), E_UNEXPECTED)
      << "not scanned";
  SHORT count = 0;
  ASSERT_EQ(m_network->ScanReaders(VARIANT_FALSE, 0, 4, &count), S_OK);
  EXPECT_EQ(m_network->ChangeSettings(br9600, CComBSTR(u"8N2"), VARIANT_TRUE, VARIANT_FALSE), S_FALSE);
  SettledFrames();
  m_bus.ClearFrames();
  m_sink->Clear();
  EXPECT_EQ(m_network->ChangeSettings(br115200, CComBSTR(u"8N2"), VARIANT_TRUE, VARIANT_FALSE), E_INVALIDARG);
  EXPECT_EQ(m_network->ChangeSettings(br9600, CComBSTR(u"5N1"), VARIANT_TRUE, VARIANT_FALSE), E_INVALIDARG);
  EXPECT_EQ(m_network->SetTurboMode(br115200), E_INVALIDARG);
  EXPECT_TRUE(m_bus.Frames().empty());
  EXPECT_TRUE(m_sink->Events().empty());
  EBaudrate baud{};
  m_network->get_Baudrate(&baud);
  EXPECT_EQ(baud, br9600);
}

TEST_F(ScanTest, ChangeSettingsMovesTheReadersAndThePort)
{
  ScanReadersOfTheDefaultLine();
  // The line parameters are an installer's to change.
  for (BYTE a : {1, 2})
    m_bus.Update(a, [](CSimReader& r) { r.logon = quarn::sim::SimLogon::Installer; });
  EXPECT_EQ(m_network->ChangeSettings(br19200, CComBSTR(u"8N1"), VARIANT_TRUE, VARIANT_FALSE), S_OK);
  const auto events = m_sink->Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().id, DISPID_OnProcessFinished);
  EXPECT_EQ(events.back().args[2].lVal, S_OK);
  EXPECT_EQ(m_sink->Count(ptChangingNetworkSettings, sptItemModified), 2);
  for (BYTE a : {1, 2}) {
    m_bus.Update(a, [&](CSimReader& r) {
      EXPECT_EQ(r.nvpBaudCode, 0x2A);
      EXPECT_EQ(r.nvpFrameCode, 0x08);
      EXPECT_EQ(r.lineSpeed, 19200u);
      EXPECT_FALSE(r.lineTwoStopBits);
      EXPECT_EQ(r.restarts, 1);
    });
  }
  EBaudrate baud{};
  m_network->get_Baudrate(&baud);
  EXPECT_EQ(baud, br19200);
  CComBSTR frame;
  m_network->get_CharacterFrame(&frame);
  EXPECT_EQ(Text(frame), u"8N1");
  // The readers answer on the new line.
  CComPtr<ICollection> readers = Readers();
  for (SHORT a : {1, 2}) {
    CComPtr<IProximityReader> reader = ReaderAt(readers, a);
    ASSERT_NE(reader, nullptr);
    ESoftwareMode mode = smUnknown;
    reader->get_SoftwareMode(&mode);
    EXPECT_EQ(mode, smApplication) << a;
  }
}

TEST_F(ScanTest, ChangeSettingsDropsReadersThatDoNotFollow)
{
  SHORT count = 0;
  ASSERT_EQ(m_network->ScanReaders(VARIANT_FALSE, 0, 4, &count), S_OK);
  // Reader 1 goes to its boot loader: it cannot take the new settings.
  m_bus.Update(1, [](CSimReader& r) { r.softwareMode = quarn::sim::kSoftwareModeBootloader; });
  // Reader 2 listens at 9600 8N2 only and refuses the new parameters: it stays there.
  m_bus.Update(2, [](CSimReader& r) { r.lineSpeed = 9600; });
  quarn::sim::SimFault refuse;
  refuse.kind = quarn::sim::SimFault::Result;
  refuse.count = -1;
  refuse.result = 0x02;
  m_bus.InjectFault(2, refuse);
  m_sink->Clear();
  EXPECT_EQ(m_network->ChangeSettings(br19200, CComBSTR(u"8N1"), VARIANT_TRUE, VARIANT_FALSE), S_OK);
  EXPECT_EQ(m_sink->Count(ptChangingNetworkSettings, sptItemFailed), 2);
  EXPECT_EQ(m_sink->Count(ptNetworkChange, sptItemRemoved), 2);
  const auto events = m_sink->Events();
  EXPECT_EQ(events.back().id, DISPID_OnProcessFinished);
  EXPECT_EQ(events.back().args[2].lVal, E_FAIL);
  LONG n = 9;
  m_network->get_ReaderCount(&n);
  EXPECT_EQ(n, 0);
  CComBSTR frame;
  m_network->get_CharacterFrame(&frame);
  EXPECT_EQ(Text(frame), u"8N1");
}

TEST_F(ScanTest, TurboModeThereAndBackKeepsEveryReader)
{
  ScanReadersOfTheDefaultLine();
  for (EBaudrate speed : {br19200, br9600}) {
    SCOPED_TRACE(speed);
    EXPECT_EQ(m_network->SetTurboMode(speed), S_OK);
    EBaudrate baud{};
    m_network->get_Baudrate(&baud);
    EXPECT_EQ(baud, speed);
    for (BYTE a : {1, 2})
      m_bus.Update(a, [&](CSimReader& r) { EXPECT_EQ(r.lineSpeed, static_cast<DWORD>(speed)); });
    LONG n = 0;
    m_network->get_ReaderCount(&n);
    EXPECT_EQ(n, 2);
  }
  EXPECT_EQ(m_sink->Count(ptNetworkChange, sptItemRemoved), 0);
}

TEST_F(ScanTest, TurboModeDropsAReaderThatDoesNotAnswer)
{
  SHORT count = 0;
  ASSERT_EQ(m_network->ScanReaders(VARIANT_FALSE, 0, 4, &count), S_OK);
  // Reader 2 moved to another line behind the network's back: it hears nothing now.
  m_bus.Update(2, [](CSimReader& r) { r.lineSpeed = 38400; });
  m_bus.ClearFrames();
  m_sink->Clear();
  EXPECT_EQ(m_network->SetTurboMode(br19200), S_OK);
  EXPECT_EQ(m_sink->Count(ptNetworkChange, sptItemRemoved), 1);
  CComPtr<ICollection> readers;
  ASSERT_EQ(m_network->get_Readers(&readers), S_OK);
  LONG n = 0;
  readers->get_Count(&n);
  EXPECT_EQ(n, 1);
  CComVariant item;
  ASSERT_EQ(readers->get_FirstItem(&item), S_OK);
  CComQIPtr<IProximityReader> kept(item.vt == VT_DISPATCH ? item.pdispVal : nullptr);
  ASSERT_NE(kept, nullptr);
  SHORT address = 0;
  kept->get_NetworkAddress(&address);
  EXPECT_EQ(address, 1);
  // The settings went to the silent reader twice (the default tries).
  int settingsFrames = 0;
  for (const auto& frame : m_bus.Frames())
    if (!frame.broken && frame.request.frameType == QR9_FRAME_SETTINGS && frame.request.address == 2)
      ++settingsFrames;
  EXPECT_EQ(settingsFrames, 2);
  m_bus.Update(1, [](CSimReader& r) { EXPECT_EQ(r.lineSpeed, 19200u); });
}

}  // namespace
