// The reader object against simulated readers on a pseudo-terminal, in virtual time: logon
// and automatic re-logon, identity, clock, reset and boot loader, versions and properties.
#include "../link/BusTestSupport.h"
#include "ObjectTestSupport.h"

#include "Event.h"
#include "Parameter.h"
#include "ProximityReader.h"

#include "platform/com/Com.h"

#include <cmath>
#include <functional>

namespace {

// The fixture gives each test one reader object at address 5, bound to the test network, while the
// simulated reader behind it is changed and inspected through m_bus. Reader objects made by
// MakeReader are kept in m_readers with one reference each, and TearDown gives these back. A
// typical test sets up the simulated reader, clears the recorded frames, calls the object, and
// then compares both the returned values and the frames that went over the line.
class ProximityReaderTest : public BusTest {
protected:
  void SetUp() override
  {
    // The base class goes first because MakeReader takes the network from m_network.
    BusTest::SetUp();
    m_reader = MakeReader(5);
  }
  void TearDown() override
  {
    // An asynchronous Reset runs on a worker that still uses its reader object, so the workers
    // must have ended before the references are released and the bus is taken down.
    EXPECT_TRUE(quarn::test::WaitForApiWorkers());
    for (IProximityReader* reader : m_readers)
      reader->Release();
    m_readers.clear();
    BusTest::TearDown();
  }

  // A reader object bound to the test network at an address (no name or serial read).
  IProximityReader* MakeReader(SHORT address)
  {
    CComObject<CProximityReader>* object = nullptr;
    EXPECT_EQ(CComObject<CProximityReader>::CreateInstance(&object), S_OK);
    IProximityReader* reader = object;
    // CreateInstance hands out an object with a reference count of zero. This AddRef is the
    // fixture's own reference, which TearDown releases; without it the temporary interface pointer
    // obtained below would destroy the object when released.
    reader->AddRef();
    m_readers.push_back(reader);
    EXPECT_EQ(reader->_SetNetworkAddress(address), S_OK);
    // _Initialize only asks the network for its interfaces.
    auto* network = m_network->AsNetwork();
    CComPtr<_IInitialize> init;
    EXPECT_EQ(reader->QueryInterface(IID__IInitialize, reinterpret_cast<void**>(&init)), S_OK);
    EXPECT_EQ(init->_Initialize(network, reader, 1), S_OK);
    return reader;
  }

  // Codes of the command frames sent since the last ClearFrames.
  std::vector<BYTE> CommandCodes(std::size_t expected = 0)
  {
    FramesOnBus(expected);
    std::vector<BYTE> codes;
    for (const auto& frame : m_bus.Frames())
      if (!frame.broken && frame.request.frameType == QR9_FRAME_COMMAND)
        codes.push_back(frame.request.code);
    return codes;
  }

  void SetReader(const std::function<void(quarn::sim::CSimReader&)>& change, BYTE address = 5)
  {
    // A failed ASSERT in a helper leaves just the helper. The test itself carries on, so later
    // failures in it can stem from an address that has no simulated reader.
    ASSERT_TRUE(m_bus.Update(address, change));
  }

  // A null BSTR becomes an empty string, so a getter that leaves its output null can be compared
  // like any other text.
  static std::u16string Text(BSTR text) { return text ? std::u16string(text) : std::u16string(); }

  IProximityReader* m_reader = nullptr;
  std::vector<IProximityReader*> m_readers;
};

// ---- logon ------------------------------------------------------------------------------------

TEST_F(ProximityReaderTest, LogonSendsTheLevelAndPinAndRefusesAWrongPin)
{
  SetReader([](quarn::sim::CSimReader& r) {
    r.installerPin = 4711;
    r.userPin = 1234;
  });
  // Each row gives the level and PIN passed in, the expected result and the level byte expected on
  // the line. The last row passes a level outside the named ones: it goes out as level byte 0, and
  // so the user PIN 1234 is accepted.
  struct Case {
    ELogonLevel level;
    LONG pin;
    HRESULT result;
    BYTE levelByte;
  } cases[] = {{llInstaller, 4711, S_OK, 1},
               {llUser, 1234, S_OK, 0},
               {llInstaller, 1234, S_FALSE, 1},
               {static_cast<ELogonLevel>(7), 1234, S_OK, 0}};
  for (const Case& c : cases) {
    // Level and PIN are folded into one number to tell the rows apart in a failure message: level
    // 7 with PIN 1234 shows as 701234.
    SCOPED_TRACE(c.level * 100000 + c.pin);
    ClearFrames();
    VARIANT_BOOL succeeded = VARIANT_TRUE;
    EXPECT_EQ(m_reader->Logon(c.level, c.pin, VARIANT_FALSE, &succeeded), c.result);
    // Refusal is reported twice, as S_FALSE and as VARIANT_FALSE. The flag starts as VARIANT_TRUE,
    // so the refused row also proves that Logon writes it.
    EXPECT_EQ(succeeded, c.result == S_OK ? VARIANT_TRUE : VARIANT_FALSE);
    // A null output pointer is allowed here, because the HRESULT alone carries the answer: S_OK
    // for logged on, S_FALSE for not.
    EXPECT_EQ(m_reader->get_IsLoggedOn(nullptr), c.result);
    ASSERT_EQ(FramesOnBus(1), 1u);
    const std::vector<BYTE> payload = m_bus.Frames()[0].request.payload;
    ASSERT_EQ(payload.size(), 6u);
    EXPECT_EQ(payload[0], 0);
    EXPECT_EQ(payload[1], c.levelByte);
    // The PIN travels low byte first. 4711 is 0x1267, so byte 2 is 0x67 and byte 3 is 0x12; the
    // shift binds tighter than the bitwise or, which puts them together again.
    EXPECT_EQ(payload[2] | payload[3] << 8, c.pin);
  }
  // A refused PIN is no error: no error information is left behind.
  CComPtr<IErrorInfo> info;
  m_reader->Logon(llInstaller, 1, VARIANT_FALSE, nullptr);
  // GetErrorInfo returns S_FALSE when the thread has no error object, so anything but S_OK means
  // that the refusal set none.
  EXPECT_NE(GetErrorInfo(0, &info), S_OK);

  ClearFrames();
  // An unknown level is refused before anything is sent, unlike the unnamed level 7 above, which
  // goes out as a user logon.
  EXPECT_EQ(m_reader->Logon(llUnknown, 4711, VARIANT_TRUE, nullptr), E_INVALIDARG);
  EXPECT_EQ(FramesOnBus(0), 0u);
}

TEST_F(ProximityReaderTest, AutoAuthorizeLogsOnAgainAfterTheReaderLostItsLogon)
{
  SetReader([](quarn::sim::CSimReader& r) {
    r.installerPin = 4711;
    // From here on the simulated reader answers the serial number command only while logged on,
    // which gives the test a command that can be refused.
    r.SetNeedsLogon(qcGetQR9SerialNumber, true);
  });
  VARIANT_BOOL succeeded = VARIANT_FALSE;
  ASSERT_EQ(m_reader->Logon(llInstaller, 4711, VARIANT_TRUE, &succeeded), S_OK);
  ASSERT_EQ(succeeded, VARIANT_TRUE);
  EXPECT_EQ(m_reader->get_AutoAuthorize(&succeeded), S_OK);

  // The reader restarts behind the object's back (a power cycle) and forgets the logon.
  DWORD bootMs = 0;
  SetReader([&](quarn::sim::CSimReader& r) {
    r.Restart();
    // The boot time and the boot loader window are read from the simulated reader itself, so the
    // wait below fits whatever values it uses.
    bootMs = r.bootMs + r.bootloaderWindowMs;
  });
  // Milliseconds are turned into nanoseconds of virtual time. The application must be running
  // again, or the next command would meet a reader that is still starting.
  m_clock.clock().SleepNs(std::uint64_t{bootMs} * 1000000u);
  ClearFrames();
  LONG serial = 0;
  EXPECT_EQ(m_reader->GetSerialNumber(VARIANT_TRUE, &serial), S_OK);
  EXPECT_EQ(serial, 100005);
  // The first request is refused, the object logs on with the PIN it kept, and then it repeats the
  // request. The caller sees one successful call.
  EXPECT_EQ(CommandCodes(3), (std::vector<BYTE>{qcGetQR9SerialNumber, qcLogon, qcGetQR9SerialNumber}));
  EXPECT_EQ(m_reader->get_IsLoggedOn(nullptr), S_OK);
}

TEST_F(ProximityReaderTest, WithoutAutoAuthorizeTheRefusalStandsButThePinIsKeptForReLogon)
{
  SetReader([](quarn::sim::CSimReader& r) {
    r.installerPin = 4711;
    r.SetNeedsLogon(qcGetQR9SerialNumber, true);
  });
  ASSERT_EQ(m_reader->Logon(llInstaller, 4711, VARIANT_FALSE, nullptr), S_OK);
  // The logon is taken away directly in the simulated reader, without a restart, so the object has
  // no sign of it until the next command is refused.
  SetReader([](quarn::sim::CSimReader& r) { r.logon = quarn::sim::SimLogon::None; });
  ClearFrames();
  LONG serial = 0;
  EXPECT_EQ(m_reader->GetSerialNumber(VARIANT_TRUE, &serial), E_NOTAUTHORIZED);
  // A single frame shows that the refusal led to neither a logon nor a second try.
  EXPECT_EQ(CommandCodes(1), (std::vector<BYTE>{qcGetQR9SerialNumber}));
  // The reader's own re-logons (after a reset or a file-system change) still have the PIN.
  ClearFrames();
  EXPECT_EQ(m_reader->ReLogon(), S_OK);
  ASSERT_EQ(CommandCodes(1), (std::vector<BYTE>{qcLogon}));
  // The payload is 0 for logging on, 1 for the installer level, then 4711 low byte first (0x67,
  // 0x12) and two zero bytes.
  EXPECT_EQ(m_bus.Frames()[0].request.payload, (std::vector<BYTE>{0, 1, 0x67, 0x12, 0, 0}));
  EXPECT_EQ(m_reader->get_IsLoggedOn(nullptr), S_OK);
}

TEST_F(ProximityReaderTest, LogoffForgetsThePinAndKeepsTheLevel)
{
  ASSERT_EQ(m_reader->Logon(llUser, 0, VARIANT_TRUE, nullptr), S_OK);
  // ReLogon succeeds while the PIN is still kept. The same call after Logoff has to fail, which
  // shows that it was Logoff that dropped the PIN.
  EXPECT_EQ(m_reader->ReLogon(), S_OK);
  ClearFrames();
  EXPECT_EQ(m_reader->Logoff(), S_OK);
  ASSERT_EQ(FramesOnBus(1), 1u);
  // Logoff uses the same six-byte payload as a logon, with 1 in the first byte and zeros in place
  // of the PIN.
  EXPECT_EQ(m_bus.Frames()[0].request.payload, (std::vector<BYTE>{1, llUser, 0, 0, 0, 0}));
  ELogonLevel level = llUnknown;
  EXPECT_EQ(m_reader->get_LogonLevel(&level), S_OK);
  EXPECT_EQ(level, llUser);
  EXPECT_EQ(m_reader->get_IsLoggedOn(nullptr), S_FALSE);
  // Auto-authorize stays on: the re-logon sends the "no PIN" value, which the reader refuses.
  EXPECT_EQ(m_reader->ReLogon(), S_FALSE);
  EXPECT_EQ(m_reader->get_IsLoggedOn(nullptr), S_FALSE);
}

TEST_F(ProximityReaderTest, UnboundReaderFailsWithTheNetworkText)
{
  CComObject<CProximityReader>* object = nullptr;
  ASSERT_EQ(CComObject<CProximityReader>::CreateInstance(&object), S_OK);
  // This object is not made by MakeReader, so it has no network and is not in m_readers. The smart
  // pointer holds its reference and frees it at the end of the test.
  CComPtr<IProximityReader> reader(object);
  EXPECT_EQ(reader->Logon(llUser, 0, VARIANT_TRUE, nullptr), E_FAIL);
  CComPtr<IErrorInfo> info;
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  CComBSTR description;
  info->GetDescription(&description);
  // Only a part of the text is searched for, so the rest of the message can change without
  // breaking the test.
  EXPECT_NE(Text(description).find(u"was not connected"), std::u16string::npos);
  EXPECT_EQ(reader->Logoff(), E_FAIL);
  CComBSTR name;
  EXPECT_EQ(reader->get_Name(&name), E_FAIL);
  EXPECT_EQ(reader->_SetName(CComBSTR(u"Hall")), S_OK);
  EXPECT_EQ(reader->get_Name(&name), S_OK);  // a cached name needs no network
  EXPECT_EQ(Text(name), u"Hall");
}

// ---- identity and address -----------------------------------------------------------------------

TEST_F(ProximityReaderTest, NameIsReadOnceWithoutPadding)
{
  SetReader([](quarn::sim::CSimReader& r) { r.name = "Main entrance"; });
  ClearFrames();
  CComBSTR name;
  ASSERT_EQ(m_reader->get_Name(&name), S_OK);
  EXPECT_EQ(Text(name), u"Main entrance");
  CComBSTR again;
  ASSERT_EQ(m_reader->get_Name(&again), S_OK);
  EXPECT_EQ(Text(again), u"Main entrance");
  // Two calls of get_Name led to one command, so the second answer came from the cache.
  EXPECT_EQ(CommandCodes(1).size(), 1u);
  EXPECT_EQ(m_reader->get_Name(nullptr), E_POINTER);
}

TEST_F(ProximityReaderTest, SerialNumberIsCachedUnlessRefreshed)
{
  ClearFrames();
  LONG serial = 0;
  ASSERT_EQ(m_reader->get_SerialNumber(&serial), S_OK);
  EXPECT_EQ(serial, 100005);
  // The number changes behind the object's back, which makes a cached answer (100005) differ from
  // a fresh one.
  SetReader([](quarn::sim::CSimReader& r) { r.serialNumber = 0xFEDCBA98u; });
  ASSERT_EQ(m_reader->GetSerialNumber(VARIANT_FALSE, &serial), S_OK);
  EXPECT_EQ(serial, 100005);
  ASSERT_EQ(m_reader->GetSerialNumber(1, &serial), S_OK);  // any non-zero value refreshes
  // The new number has its top bit set and is negative as a LONG. The cast compares the 32 bits
  // instead of the signed value.
  EXPECT_EQ(static_cast<DWORD>(serial), 0xFEDCBA98u);
  // Three calls made two commands: the first read and the forced refresh.
  EXPECT_EQ(CommandCodes(2).size(), 2u);
}

TEST_F(ProximityReaderTest, NetworkAddressOutsideTheBusIsRefused)
{
  // 256 is the first value past one byte, and the others are negative, down to the smallest SHORT.
  // A refused value must leave the address 5 in place, which is checked next.
  for (SHORT bad : {SHORT(256), SHORT(-1), SHORT(-32768)})
    EXPECT_EQ(m_reader->_SetNetworkAddress(bad), E_INVALIDARG) << bad;
  SHORT address = 0;
  ASSERT_EQ(m_reader->get_NetworkAddress(&address), S_OK);
  EXPECT_EQ(address, 5);
  // Moving to the address the reader already has is not an error but has no effect, hence S_FALSE;
  // 300 does not fit the bus and is an error.
  EXPECT_EQ(m_reader->ChangeNetworkAddress(5, VARIANT_TRUE, VARIANT_FALSE), S_FALSE);
  EXPECT_EQ(m_reader->ChangeNetworkAddress(300, VARIANT_TRUE, VARIANT_FALSE), E_INVALIDARG);
}

TEST_F(ProximityReaderTest, ReadersShareTheBusEachAtItsAddress)
{
  m_bus.AddReader(9);
  SetReader([](quarn::sim::CSimReader& r) { r.name = "Garage"; }, 9);
  IProximityReader* other = MakeReader(9);
  CComBSTR first, second;
  ASSERT_EQ(m_reader->get_Name(&first), S_OK);
  ASSERT_EQ(other->get_Name(&second), S_OK);
  // Reader 5 keeps its default name, which proves that the name set at address 9 reached that
  // reader alone and that each object asks its own address.
  EXPECT_EQ(Text(first), u"Reader 5");
  EXPECT_EQ(Text(second), u"Garage");
}

// ---- software mode, versions, turbo mode ----------------------------------------------------------

TEST_F(ProximityReaderTest, SoftwareModeAndVersions)
{
  ESoftwareMode mode = smUnknown;
  ASSERT_EQ(m_reader->get_SoftwareMode(&mode), S_OK);
  EXPECT_EQ(mode, smApplication);
  INT version = 0;
  ASSERT_EQ(m_reader->_GetSoftwareMode(&mode, &version, VARIANT_TRUE), S_OK);
  // The version given along with the mode is that of the running software, here the application,
  // and matches the vtApplication row below.
  EXPECT_EQ(version, 150);

  struct Case {
    EVersionType type;
    SHORT version;
  } cases[] = {{vtHardware, 10}, {vtBootloader, 110}, {vtOS, 130}, {vtApplication, 150}, {vtFirmware, 150}};
  for (const Case& c : cases) {
    SHORT v = -1;
    EXPECT_EQ(m_reader->GetVersion(c.type, &v), S_OK) << c.type;
    EXPECT_EQ(v, c.version) << c.type;
  }
  CComVariant value;
  // The odd spelling is deliberate: property names are found without regard to case. The version
  // comes back as a 16-bit integer, as from GetVersion.
  ASSERT_EQ(m_reader->GetProperty(CComBSTR(u"applicationVERSION"), &value), S_OK);
  EXPECT_EQ(value.vt, VT_I2);
  EXPECT_EQ(value.iVal, 150);
}

TEST_F(ProximityReaderTest, AVersionAskedOfAReaderBusyWithAnotherCommandFailsAsBusy)
{
  SetReader([](quarn::sim::CSimReader& reader) { reader.SetCommandBusyTime(qcGetQR9SerialNumber, 3000); });
  CQR9MessageGetQR9SerialNumber longCommand;
  // The long command goes out through Exchange, past the reader object. Its S_INPROGRESS answer
  // means that the reader is busy for the next 3000 ms of virtual time.
  ASSERT_EQ(Exchange(Encode(longCommand, 5)), S_INPROGRESS);
  ClearFrames();

  // Neither the version command nor the memory goes out; no version 0 passes for an answer.
  for (EVersionType type : {vtApplication, vtOS, vtBootloader}) {
    SHORT v = -1;
    EXPECT_EQ(m_reader->GetVersion(type, &v), E_COMMANDINPROGRESS) << type;
    // The output starts as -1 and ends as 0 even though the call failed, so a caller has to go by
    // the HRESULT and not by the value.
    EXPECT_EQ(v, 0) << type;
  }
  EXPECT_TRUE(CommandCodes().empty());

  // 3000 ms in nanoseconds, just long enough for the simulated reader to finish the command. The
  // poll after it must be answered normally before the version is asked for again.
  m_clock.clock().Advance(3000ull * 1000000u);
  CQR9MessagePoll poll;
  ASSERT_EQ(Exchange(Encode(poll, 5)), S_OK);
  SHORT v = -1;
  EXPECT_EQ(m_reader->GetVersion(vtApplication, &v), S_OK);
  EXPECT_EQ(v, 150);
}

TEST_F(ProximityReaderTest, NoReaderAtTheAddressGivesNoReaderFound)
{
  IProximityReader* nobody = MakeReader(77);
  ESoftwareMode mode = smUnknown;
  // An empty address is a valid finding here: the call succeeds and the mode says that no reader
  // was found.
  EXPECT_EQ(nobody->get_SoftwareMode(&mode), S_OK);
  EXPECT_EQ(mode, smNoReaderFound);
  INT version = 0;
  EXPECT_EQ(nobody->_GetSoftwareMode(&mode, &version, VARIANT_TRUE), S_FALSE);  // fast: no error
  // The last argument decides how silence is reported: VARIANT_TRUE gives S_FALSE, VARIANT_FALSE
  // turns the same silence into E_TIMEOUT.
  EXPECT_EQ(nobody->_GetSoftwareMode(&mode, &version, VARIANT_FALSE), E_TIMEOUT);
}

TEST_F(ProximityReaderTest, TurboModeSendsTheLineCodesAndWaits)
{
  ClearFrames();
  const std::uint64_t before = PausedMs();
  EXPECT_EQ(m_reader->_SetTurboMode(19200, 8, 0, 2), S_OK);
  // The pause is measured in virtual time and checked as a lower bound, so a longer wait also
  // passes.
  EXPECT_GE(PausedMs() - before, 1200u);
  ASSERT_GE(FramesOnBus(1), 1u);
  EXPECT_EQ(m_bus.Frames()[0].request.frameType, QR9_FRAME_SETTINGS);
  EXPECT_EQ(m_bus.Frames()[0].request.payload, (std::vector<BYTE>{0x2A, 0x0C, 0xE2, 0x04}));

  // A speed the readers have no code for would set another speed: refused, nothing sent.
  ClearFrames();
  EXPECT_EQ(m_reader->_SetTurboMode(115200, 8, 0, 2), E_INVALIDARG);
  EXPECT_EQ(FramesOnBus(0), 0u);

  // A reader that does not answer has not switched: that is the failure, after the default
  // two tries.
  SetReader([](quarn::sim::CSimReader& r) { r.lineSpeed = 38400; });
  EXPECT_EQ(m_reader->_SetTurboMode(19200, 8, 0, 2), E_TIMEOUT);
  EXPECT_EQ(FramesOnBus(2), 2u);
  CComPtr<IErrorInfo> info;
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  CComBSTR description;
  info->GetDescription(&description);
  EXPECT_NE(Text(description).find(u"switching to turbo mode"), std::u16string::npos);
}

// Answer frames as the readers send them, byte for byte: [address][0xFB][n][command][result]
// [data][checksum], n counting the command byte, the result byte and the data. Those of the
// reader's commands go over the line in place of the simulated reader's own answer.
TEST_F(ProximityReaderTest, AnswerFramesOfTheReadersAreDecodedToTheirValues)
{
  // Queues a prepared frame to stand in for the simulated reader's answer. It must be called
  // before the command whose answer it replaces.
  auto overLine = [this](const std::vector<BYTE>& frame) {
    quarn::sim::SimFault replace;
    replace.kind = quarn::sim::SimFault::Replace;
    replace.noise = frame;
    m_bus.InjectFault(5, replace);
  };
  auto serial = [this](HRESULT expected, LONG value) {
    LONG number = 0;
    // VARIANT_TRUE forces a read from the reader. Without it the second serial number case would
    // get the number cached by the first, and its frame would not be read.
    EXPECT_EQ(m_reader->GetSerialNumber(VARIANT_TRUE, &number), expected);
    if (expected == S_OK) {
      EXPECT_EQ(number, value);
    }
  };
  auto logon = [this](HRESULT expected) {
    VARIANT_BOOL succeeded = VARIANT_FALSE;
    EXPECT_EQ(m_reader->Logon(llUser, 0, VARIANT_FALSE, &succeeded), expected);
    EXPECT_EQ(succeeded, expected == S_OK ? VARIANT_TRUE : VARIANT_FALSE);
    EXPECT_EQ(m_reader->get_IsLoggedOn(nullptr), expected == S_OK ? S_OK : S_FALSE);
  };
  auto name = [this](HRESULT expected, const std::u16string& text) {
    // A name kept from an earlier case would be returned without any command, so the cached name
    // is replaced before get_Name is called.
    m_reader->_SetName(CComBSTR(u""));
    CComBSTR read;
    EXPECT_EQ(m_reader->get_Name(&read), expected);
    EXPECT_EQ(Text(read), text);
  };
  const std::string thirty = "Entrance hall, north side, 30!";
  // n is 33: one command byte, one result byte, 30 characters and the closing zero added below.
  // Taking 3 from n gives the 30 characters of the name.
  std::vector<BYTE> nameFrame = {5, 0xFB, 33, 0xA0, 0x00};
  nameFrame.insert(nameFrame.end(), thirty.begin(), thirty.end());
  nameFrame.push_back(0);

  struct Case {
    const char* name;
    std::vector<BYTE> frame;  // without its checksum
    std::function<void(const std::vector<BYTE>&)> check;
  };
  // The checks run in the loop below, one row at a time. They capture the local helpers by
  // reference, so the table must not outlive this function.
  const Case cases[] = {
      {"data answer with data (the serial number, bytes 5-8)",
       {5, 0xFB, 6, 0xA1, 0x00, 0x78, 0x56, 0x34, 0x12},
       [&](const std::vector<BYTE>& f) {
         overLine(f);
         // The four data bytes stand low byte first: 0x78, 0x56, 0x34, 0x12 give 0x12345678. With
         // the command and result bytes that makes n = 6.
         serial(S_OK, 0x12345678);
       }},
      {"command byte without the reply bit",
       {5, 0xFB, 6, 0x21, 0x00, 0x04, 0x03, 0x02, 0x01},
       [&](const std::vector<BYTE>& f) {
         overLine(f);
         // 0x21 is 0xA1 with bit 0x80 cleared. Both forms have to be taken as the answer to the
         // serial number command.
         serial(S_OK, 0x01020304);
       }},
      {"data answer without data (a logon taken)",
       {5, 0xFB, 2, 0x80, 0x00},
       [&](const std::vector<BYTE>& f) {
         overLine(f);
         logon(S_OK);
       }},
      {"refusal (a wrong PIN, result 1)",
       {5, 0xFB, 2, 0x80, 0x01},
       [&](const std::vector<BYTE>& f) {
         overLine(f);
         logon(S_FALSE);
       }},
      {"busy",
       {5, 0xFB, 2, 0xA0, 0xFF},
       [&](const std::vector<BYTE>& f) {
         overLine(f);
         // Result byte 0xFF becomes S_INPROGRESS and 0xFE in the next row becomes E_NOTAUTHORIZED.
         // In both cases the name must stay empty.
         name(S_INPROGRESS, u"");
       }},
      {"not authorised",
       {5, 0xFB, 2, 0xA0, 0xFE},
       [&](const std::vector<BYTE>& f) {
         overLine(f);
         name(E_NOTAUTHORIZED, u"");
       }},
      {"a 30-character name: n less 3 characters from byte 5", nameFrame,
       [&](const std::vector<BYTE>& f) {
         overLine(f);
         name(S_OK, std::u16string(thirty.begin(), thirty.end()));
       }},
      {"the answer to ActivateBootLoader: six bytes, the result only",
       {5, 0xFB, 2, 0x82, 0x00},
       [&](const std::vector<BYTE>& f) {
         overLine(f);
         CQR9MessageActivateBootLoader message;
         EXPECT_EQ(Exchange(Encode(message, 5)), S_OK);
         // Five bytes from the table plus the checksum make six. As n covers just the command and
         // result bytes, no data remains.
         EXPECT_EQ(m_replyLength, 6);
         CQR9Reply reply;
         ASSERT_EQ(reply.Assign(m_reply.data(), static_cast<std::size_t>(m_replyLength)), S_OK);
         EXPECT_EQ(reply.Result(), S_OK);
         EXPECT_EQ(reply.DataLength(), 0u);
       }},
      {"GetNVP: number, size, attributes from byte 5, then minimum, maximum, default, value",
       {5, 0xFB, 9, 0x9C, 0x00, 46, 1, 0xA0, 0x01, 0x3A, 0x3A, 0x2A},
       [&](const std::vector<BYTE>& f) {
         CComObject<CParameter>* object = nullptr;
         ASSERT_EQ(CComObject<CParameter>::CreateInstance(&object), S_OK);
         CComPtr<IParameter> parameter(object);
         // This row does not use the bus; the frame is decoded directly. Byte 5 is the number 46,
         // byte 6 the size 1 and byte 7 the attributes 0xA0, followed by minimum 0x01, maximum
         // 0x3A, default 0x3A and value 0x2A.
         ASSERT_EQ(parameter->_Decode(const_cast<BYTE*>(f.data()), static_cast<INT>(f.size()), -1), S_OK);
         ENVP number{};
         SHORT size = 0;
         CComVariant value, minimum, maximum;
         parameter->get_Number(&number);
         parameter->get_Size(&size);
         parameter->get_Value(&value);
         parameter->get_Min(&minimum);
         parameter->get_Max(&maximum);
         EXPECT_EQ(static_cast<LONG>(number), 46);
         EXPECT_EQ(size, 1);
         EXPECT_EQ(value, CComVariant(static_cast<BYTE>(0x2A)));
         // The minimum is expected as a long, while the maximum and the value are expected as
         // bytes. The type is part of what is compared, so the constants are written with theirs.
         EXPECT_EQ(minimum, CComVariant(1L));
         EXPECT_EQ(maximum, CComVariant(static_cast<BYTE>(0x3A)));
         VARIANT_BOOL installer = VARIANT_FALSE;
         parameter->get_CanBeChangedByInstaller(&installer);
         EXPECT_EQ(installer, VARIANT_TRUE);
       }},
      {"an event record from byte 5: a parameter change, ID 65 at one hour",
       {5, 0xFB, 14, 0x98, 0x00, 0x10, 0x0E, 0x00, 0x00, 0x41, 13, 2, 0x10, 0x27, 0, 0, 3},
       [&](const std::vector<BYTE>& f) {
         CComObject<CEvent>* object = nullptr;
         ASSERT_EQ(CComObject<CEvent>::CreateInstance(&object), S_OK);
         CComPtr<IEvent> event(object);
         // As the event database passes it: the frame without its checksum.
         ASSERT_EQ(object->_DecodeBytes(const_cast<BYTE*>(f.data()), static_cast<LONG>(f.size()) - 1), S_OK);
         LONG id = 0;
         EEventClass eventClass{};
         EEventDataType type{};
         DATE date = 0;
         CComVariant data, extra;
         event->get_ID(&id);
         event->get_Class(&eventClass);
         event->get_DataType(&type);
         event->get_Date(&date);
         event->get_Data(&data);
         event->get_ExtraData(&extra);
         EXPECT_EQ(id, 65);
         EXPECT_EQ(eventClass, ecConfiguration);
         EXPECT_EQ(type, edParameter);
         // The first four data bytes are 0x10, 0x0E, 0, 0, which is 0x0E10 or 3600 seconds after
         // the start of 2000: one hour, or 1/24 of a day.
         EXPECT_NEAR(date, 36526.0 + 1.0 / 24, 1e-9);  // 2000-01-01 01:00
         EXPECT_EQ(data, CComVariant(13L));
         // The bytes 0x10, 0x27, 0, 0 are 0x2710, which is 10000, and the event hands this out as
         // text rather than as a number.
         EXPECT_EQ(extra, CComVariant(u"10000"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<BYTE> frame = c.frame;
    // This guards the table itself: the first serial number row has 9 bytes, 3 + 6. It must run
    // before the checksum is added, because n does not count that byte.
    ASSERT_EQ(frame.size(), 3u + frame[2]) << "n counts the bytes behind the first three";
    // The checksum is worked out over all bytes before it, from the address on, and then becomes
    // the last byte of the frame.
    frame.push_back(QR9Checksum(frame.data(), frame.size()));
    c.check(frame);
    m_network->ResetStatus(5);  // a busy answer leaves the address busy
  }
}

// ---- properties ------------------------------------------------------------------------------

TEST_F(ProximityReaderTest, FileSystemCapacities)
{
  struct Case {
    SHORT fileSystem;
    LONG users, events, fields;
  } cases[] = {{0, 5000, 0, 1},     {11, 1000, 500, 7}, {16, 600, 500, 31},
               {17, 250, 1750, 31}, {18, 0, 0, 0},      {-1, 0, 0, 0}};
  for (const Case& c : cases) {
    const auto row = CProximityReader::FileSystemCapacity(c.fileSystem);
    EXPECT_EQ(row.maxUsers, c.users) << c.fileSystem;
    EXPECT_EQ(row.maxEvents, c.events) << c.fileSystem;
    EXPECT_EQ(row.userFields, c.fields) << c.fileSystem;
  }
}

TEST_F(ProximityReaderTest, GetPropertyArguments)
{
  CComVariant value(42);
  EXPECT_EQ(m_reader->GetProperty(nullptr, &value), E_INVALIDARG);
  // The value starts as 42, so VT_EMPTY proves that a failing call clears the caller's variant. A
  // null name is an invalid argument, a null output an invalid pointer.
  EXPECT_EQ(value.vt, VT_EMPTY);
  EXPECT_EQ(m_reader->GetProperty(CComBSTR(u"FileSystem"), nullptr), E_POINTER);
  // A name past the reader information needs the file system first; its failure is returned.
  EXPECT_TRUE(FAILED(m_reader->GetProperty(CComBSTR(u"NoSuchProperty"), &value)));
  EXPECT_EQ(value.vt, VT_EMPTY);
}

// ---- clock ------------------------------------------------------------------------------------

TEST_F(ProximityReaderTest, ClockConversion)
{
  DWORD seconds = 99;
  ASSERT_TRUE(CProximityReader::DateToClockSeconds(36526.0 + 0.6 / 86400.0, &seconds));
  // 0.6 seconds past the start of 2000 becomes 1, so the conversion rounds to the nearest second.
  // Cutting off would give 0, and would also lose a second to small errors in the floating-point
  // date.
  EXPECT_EQ(seconds, 1u);
  ASSERT_TRUE(CProximityReader::DateToClockSeconds(36526.0 + 1.5, &seconds));
  EXPECT_EQ(seconds, 129600u);
  EXPECT_FALSE(CProximityReader::DateToClockSeconds(36525.0, &seconds));            // before 2000
  // 50000 days are 4,320,000,000 seconds, more than the 4,294,967,295 that a DWORD holds.
  EXPECT_FALSE(CProximityReader::DateToClockSeconds(36526.0 + 50000.0, &seconds));  // past 32 bits
  EXPECT_DOUBLE_EQ(CProximityReader::ClockSecondsToDate(0), 36526.0);
  // Two days and 43200 seconds are 2.5 days, and 36526 + 2.5 is 36528.5.
  EXPECT_DOUBLE_EQ(CProximityReader::ClockSecondsToDate(86400 * 2 + 43200), 36528.5);
}

TEST_F(ProximityReaderTest, TimeWrittenAndReadBack)
{
  const DATE when = 36526.0 + 9000.25;  // 2024-08-22 06:00:00
  ASSERT_EQ(m_reader->put_Time(when), S_OK);
  m_clock.clock().SleepNs(3'000'000'000u);
  DATE read = 0;
  ASSERT_EQ(m_reader->get_Time(&read), S_OK);
  // Dates count in days, so the difference times 86400 is in seconds. Three seconds have passed on
  // the virtual clock; the half second of tolerance covers rounding.
  EXPECT_NEAR((read - when) * 86400.0, 3.0, 0.5);
  SetReader([](quarn::sim::CSimReader& r) { r.SetClockSeconds(0); });
  // The reader's clock was set back behind the object, and the new time shows at once, so the time
  // is read from the reader on each of these calls and not kept.
  ASSERT_EQ(m_reader->get_Time(&read), S_OK);
  EXPECT_NEAR(read, 36526.0, 1.0 / 86400.0);
  // A date the reader's clock cannot hold is refused before anything is sent.
  ClearFrames();
  // 30000 lies before 36526, the first day the clock can express.
  EXPECT_EQ(m_reader->put_Time(30000.0), E_INVALIDARG);
  EXPECT_EQ(FramesOnBus(0), 0u);
}

// ---- reset and boot loader ----------------------------------------------------------------------

TEST_F(ProximityReaderTest, ResetWaitsForTheApplicationAndLogsOnAgain)
{
  SetReader([](quarn::sim::CSimReader& r) { r.installerPin = 4711; });
  ASSERT_EQ(m_reader->Logon(llInstaller, 4711, VARIANT_TRUE, nullptr), S_OK);
  // RFID is switched off and the card options are read before the reset, so that the checks at the
  // end can tell a state renewed by the reset from one that was left alone.
  ASSERT_EQ(m_reader->put_EnableRFID(VARIANT_FALSE), S_OK);
  CComVariant options;
  ASSERT_EQ(m_reader->GetProperty(CComBSTR(u"ReaderCardOptions"), &options), S_OK);
  EXPECT_EQ(options.vt, VT_I4);
  EXPECT_EQ(options.lVal, 0x21);

  VARIANT_BOOL succeeded = VARIANT_FALSE;
  ASSERT_EQ(m_reader->Reset(VARIANT_FALSE, VARIANT_FALSE, VARIANT_FALSE, &succeeded), S_OK);
  EXPECT_EQ(succeeded, VARIANT_TRUE);
  ESoftwareMode mode = smUnknown;
  ASSERT_EQ(m_reader->get_SoftwareMode(&mode), S_OK);
  EXPECT_EQ(mode, smApplication);
  quarn::sim::SimLogon logon = quarn::sim::SimLogon::None;
  SetReader([&](quarn::sim::CSimReader& r) {
    logon = r.logon;
    // The reader information changes after the reset. An object that still held the options read
    // earlier would go on returning 0x21 instead of 0x22.
    r.readerInformation[0] = 0x22;
  });
  // The logon is checked in the simulated reader as well as in the object, since the object's own
  // flag could be out of date.
  EXPECT_EQ(logon, quarn::sim::SimLogon::Installer);
  EXPECT_EQ(m_reader->get_IsLoggedOn(nullptr), S_OK);
  // The reset turned the RFID interface on again and made the reader card options stale.
  EXPECT_EQ(m_reader->get_EnableRFID(&succeeded), S_OK);
  ASSERT_EQ(m_reader->GetProperty(CComBSTR(u"readercardoptions"), &options), S_OK);
  EXPECT_EQ(options.lVal, 0x22);
}

TEST_F(ProximityReaderTest, AsynchronousResetRunsOnAWorker)
{
  VARIANT_BOOL succeeded = VARIANT_FALSE;
  ASSERT_EQ(m_reader->Reset(VARIANT_TRUE, VARIANT_FALSE, VARIANT_FALSE, &succeeded), S_OK);
  // For an asynchronous reset this says that the work was started; whether it has finished is told
  // by get_IsResetting.
  EXPECT_EQ(succeeded, VARIANT_TRUE);
  ECollectingStatus status = csBusy;
  // The wait also ends when the call stops returning S_OK, so that an error does not use up the
  // whole waiting time. The status check after it tells the two endings apart.
  ASSERT_TRUE(quarn::test::WaitUntil([&] { return m_reader->get_IsResetting(&status) != S_OK || status == csReady; }));
  ASSERT_EQ(status, csReady);
  int restarts = 0;
  SetReader([&](quarn::sim::CSimReader& r) { restarts = r.restarts; });
  EXPECT_EQ(restarts, 1);
  ESoftwareMode mode = smUnknown;
  ASSERT_EQ(m_reader->get_SoftwareMode(&mode), S_OK);
  EXPECT_EQ(mode, smApplication);
}

TEST_F(ProximityReaderTest, ResetIntoTheBootLoaderKeepsItThere)
{
  VARIANT_BOOL succeeded = VARIANT_FALSE;
  ASSERT_EQ(m_reader->Reset(VARIANT_FALSE, VARIANT_TRUE, VARIANT_FALSE, &succeeded), S_OK);
  EXPECT_EQ(succeeded, VARIANT_TRUE);
  m_clock.clock().SleepNs(60'000'000'000u);  // long past the boot loader's window
  ESoftwareMode mode = smUnknown;
  // A reader that had merely passed through its boot loader would be running the application by
  // now.
  ASSERT_EQ(m_reader->get_SoftwareMode(&mode), S_OK);
  EXPECT_EQ(mode, smBootloader);
}

TEST_F(ProximityReaderTest, ResetWithoutPollingReturnsAtOnce)
{
  ClearFrames();
  VARIANT_BOOL succeeded = VARIANT_FALSE;
  ASSERT_EQ(m_reader->Reset(VARIANT_FALSE, VARIANT_FALSE, VARIANT_TRUE, &succeeded), S_OK);
  // Success here means that the command was sent. No reply was asked for and no poll follows, so
  // nothing confirms that the reader came back.
  EXPECT_EQ(succeeded, VARIANT_TRUE);
  FramesOnBus(1);
  ASSERT_EQ(m_bus.Frames().size(), 1u);
  EXPECT_EQ(m_bus.Frames()[0].request.code, qcReset);
  EXPECT_FALSE(m_bus.Frames()[0].request.replyWanted);
  int restarts = 0;
  SetReader([&](quarn::sim::CSimReader& r) { restarts = r.restarts; });
  EXPECT_EQ(restarts, 1);
}

TEST_F(ProximityReaderTest, SilentReaderTimesOutAfterThreeAttempts)
{
  IProximityReader* nobody = MakeReader(77);
  VARIANT_BOOL succeeded = VARIANT_TRUE;
  std::uint64_t before = PausedMs();
  EXPECT_EQ(nobody->Reset(VARIANT_FALSE, VARIANT_FALSE, VARIANT_FALSE, &succeeded), S_FALSE);
  EXPECT_EQ(succeeded, VARIANT_FALSE);
  // Three attempts of at least 18000 ms each make 54000 ms of virtual time, so the test does not
  // wait that long in reality.
  EXPECT_GE(PausedMs() - before, 3u * 18000u);
  // With the boot loader as the target, the same silence is an error instead of S_FALSE.
  EXPECT_EQ(nobody->Reset(VARIANT_FALSE, VARIANT_TRUE, VARIANT_FALSE, &succeeded), E_WRONGHWMODE);
}

TEST_F(ProximityReaderTest, InterruptBootingCatchesTheBootLoader)
{
  // The restart comes directly before the call, because the boot loader can be caught just while
  // its window is open.
  SetReader([](quarn::sim::CSimReader& r) { r.Restart(); });
  VARIANT_BOOL succeeded = VARIANT_FALSE;
  ASSERT_EQ(m_reader->InterruptBooting(&succeeded), S_OK);
  EXPECT_EQ(succeeded, VARIANT_TRUE);
  // The sleep goes well past that window. If the boot loader had been seen but not held, the
  // application would have started meanwhile.
  m_clock.clock().SleepNs(60'000'000'000u);
  ESoftwareMode mode = smUnknown;
  ASSERT_EQ(m_reader->get_SoftwareMode(&mode), S_OK);
  EXPECT_EQ(mode, smBootloader);

  IProximityReader* nobody = MakeReader(77);
  ClearFrames();
  const std::uint64_t before = PausedMs();
  EXPECT_EQ(nobody->InterruptBooting(&succeeded), S_FALSE);
  EXPECT_EQ(succeeded, VARIANT_FALSE);
  // With nobody answering, the search goes on for at least 3000 ms before it gives up without an
  // error.
  EXPECT_GE(PausedMs() - before, 3000u);
  EXPECT_TRUE(CommandCodes().empty());  // no boot-loader command without a boot loader
}

// A reader that answers later than the short time-out but within the read time-out (a slow
// line): every command reaches it, and so must the polls of its reset, into the boot loader
// and back into the application.
TEST_F(ProximityReaderTest, AResetFindsAReaderThatAnswersLate)
{
  quarn::sim::SimFault late;
  late.kind = quarn::sim::SimFault::Late;
  // The count of -1 keeps the delay in force for the whole test, across both resets, instead of
  // for a fixed number of answers.
  late.count = -1;
  late.delayMs = 60;
  m_bus.InjectFault(5, late);
  VARIANT_BOOL succeeded = VARIANT_FALSE;
  ASSERT_EQ(m_reader->Reset(VARIANT_FALSE, VARIANT_TRUE, VARIANT_FALSE, &succeeded), S_OK);
  EXPECT_EQ(succeeded, VARIANT_TRUE);
  ESoftwareMode mode = smUnknown;
  ASSERT_EQ(m_reader->get_SoftwareMode(&mode), S_OK);
  EXPECT_EQ(mode, smBootloader);
  // The flag is set back to false so that the second reset has to set it itself.
  succeeded = VARIANT_FALSE;
  ASSERT_EQ(m_reader->Reset(VARIANT_FALSE, VARIANT_FALSE, VARIANT_FALSE, &succeeded), S_OK);
  EXPECT_EQ(succeeded, VARIANT_TRUE);
  ASSERT_EQ(m_reader->get_SoftwareMode(&mode), S_OK);
  EXPECT_EQ(mode, smApplication);
  int restarts = 0;
  SetReader([&](quarn::sim::CSimReader& r) { restarts = r.restarts; });
  EXPECT_EQ(restarts, 2);  // each reset found the reader at its first attempt
}

TEST_F(ProximityReaderTest, EnableRfidSendsOnlyChanges)
{
  ClearFrames();
  EXPECT_EQ(m_reader->put_EnableRFID(VARIANT_TRUE), S_OK);
  // The interface is on from the start, so switching it on again is no change and sends nothing.
  EXPECT_EQ(FramesOnBus(0), 0u);
  // VARIANT_TRUE is -1, so the value 1 counts as false here and switches the interface off.
  EXPECT_EQ(m_reader->put_EnableRFID(1), S_OK);  // only VARIANT_TRUE is true
  VARIANT_BOOL on = VARIANT_TRUE;
  EXPECT_EQ(m_reader->get_EnableRFID(&on), S_FALSE);
  EXPECT_EQ(on, VARIANT_FALSE);
  // The local starts as 1, so the 0 compared below must have come from the reader: the change
  // reached it and not just the object's own state.
  WORD mode = 1;
  SetReader([&](quarn::sim::CSimReader& r) { mode = r.rfidMode; });
  EXPECT_EQ(mode, 0);
}

}  // namespace
