// The hardware control of a reader against a simulated reader: outputs, inputs, the RFID
// interface mode, key and card emulation, transmitting IDs, and the reader's locate blinking.
#include "ControlTestSupport.h"

#include "HardwareControl.h"

#include "platform/base/TimerQueue.h"
#include "platform/com/Com.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace {

using quarn::sim::CSimReader;
using quarn::test::WaitUntil;

// Sets up a simulated reader at address 5 with its hardware control, so that a test can call the
// COM interface and then look at the frames sent or at the reader's own state.
class HardwareControlTest : public quarn::test::ControlTest {
protected:
  void SetUp() override
  {
    ControlTest::SetUp();
    Register<CHardwareControl>();
    // Address 5 is the one the failure tests later take off the bus with RemoveReader(5).
    m_reader = MakeReader(5);
    // A fatal failure here keeps the test body from running, so the tests can use m_control
    // without checking it again.
    ASSERT_EQ(m_reader->get_HardwareControl(&m_control), S_OK);
    ASSERT_TRUE(m_control);
  }
  void TearDown() override
  {
    // Background work has to end before the control and the base fixture go, or a worker could
    // still be using them.
    EXPECT_TRUE(quarn::test::WaitForApiWorkers());
    m_control.Release();
    ControlTest::TearDown();
  }

  // A raw pointer without a reference of its own. A test that drops the reader sets it to null
  // afterwards.
  IProximityReader* m_reader = nullptr;
  CComPtr<IHardwareControl> m_control;
};

// Asking the reader twice must give the same pointer, and the control must lead back to that same
// reader. The later part looks at the additional COM interfaces and at a control that was created
// without a reader.
TEST_F(HardwareControlTest, IsTheReadersOneObjectWithItsInterfaces)
{
  CComPtr<IHardwareControl> again;
  ASSERT_EQ(m_reader->get_HardwareControl(&again), S_OK);
  EXPECT_EQ(again.p, m_control.p);
  CComPtr<IProximityReader> reader;
  ASSERT_EQ(m_control->get_Reader(&reader), S_OK);
  EXPECT_EQ(reader.p, m_reader);

  // Class information names the coclass and gives the primary interface as default source.
  CComPtr<IProvideClassInfo2> classInfo;
  ASSERT_EQ(m_control->QueryInterface(IID_IProvideClassInfo2, reinterpret_cast<void**>(&classInfo)), S_OK);
  GUID source = GUID_NULL;
  EXPECT_EQ(classInfo->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source), S_OK);
  EXPECT_TRUE(IsEqualGUID(source, IID_IHardwareControl));
  CComPtr<ITypeInfo> typeInfo;
  EXPECT_EQ(classInfo->GetClassInfo(&typeInfo), S_OK);
  // Safe for untrusted callers and data, nothing enabled at first.
  CComPtr<IObjectSafety> safety;
  ASSERT_EQ(m_control->QueryInterface(IID_IObjectSafety, reinterpret_cast<void**>(&safety)), S_OK);
  // The start values differ from the expected results (0 against the flags, 1 against 0), so a
  // call that left them untouched would be noticed.
  DWORD supported = 0, enabled = 1;
  EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled), S_OK);
  EXPECT_EQ(supported, DWORD{INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA});
  EXPECT_EQ(enabled, 0u);
  CComPtr<ISupportErrorInfo> errorInfo;
  ASSERT_EQ(m_control->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&errorInfo)), S_OK);
  EXPECT_EQ(errorInfo->InterfaceSupportsErrorInfo(IID_IHardwareControl), S_OK);

  // An object bound to no reader has none to give and sends nothing.
  CComObject<CHardwareControl>* loose = nullptr;
  // CreateInstance hands out an object with a reference count of zero. The smart pointer on the
  // next line takes the first reference and destroys the object at the end.
  ASSERT_EQ(CComObject<CHardwareControl>::CreateInstance(&loose), S_OK);
  CComPtr<IHardwareControl> unbound(loose);
  CComPtr<IProximityReader> none;
  EXPECT_EQ(unbound->get_Reader(&none), E_UNEXPECTED);
  EXPECT_EQ(unbound->put_LEDs(lsAll), E_UNEXPECTED);
  // The control is still unbound here, so E_POINTER instead of E_UNEXPECTED shows that the null
  // check comes before the check for a reader.
  EXPECT_EQ(unbound->get_Reader(nullptr), E_POINTER);
}

// Each setter sends two bytes, a mask bit that selects the output and the new value. The relay's
// value is inverted: on goes out as 4, 0 and off as 4, 1. VARIANT_TRUE is -1, so a plain 1 does
// not count as true and switches the relay off.
TEST_F(HardwareControlTest, OutputSettersSendOneMaskBitWithItsValue)
{
  struct Case {
    const char* name;
    std::function<HRESULT(IHardwareControl*)> call;
    std::vector<BYTE> payload;
  } cases[] = {
      {"relay on", [](IHardwareControl* c) { return c->put_Relay(VARIANT_TRUE); }, {4, 0}},
      {"relay off", [](IHardwareControl* c) { return c->put_Relay(VARIANT_FALSE); }, {4, 1}},
      {"relay 1 is not true", [](IHardwareControl* c) { return c->put_Relay(1); }, {4, 1}},
      {"buzzer", [](IHardwareControl* c) { return c->put_Buzzer(bzLongBeep); }, {8, 10}},
      {"LEDs", [](IHardwareControl* c) { return c->put_LEDs(static_cast<ELEDState>(lsGreen | lsRed1)); }, {1, 6}},
      {"I/O contacts",
       [](IHardwareControl* c) { return c->put_IOContacts(static_cast<EIOContacts>(io1 | io3)); },
       {2, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Forgets the frames of the previous case, otherwise the count of one command below would not
    // hold.
    ClearFrames();
    EXPECT_EQ(c.call(m_control), S_OK);
    auto sent = Commands(qcSetOutputStatus);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload, c.payload);
    EXPECT_TRUE(sent[0].replyWanted);
  }
  // The commands add up, because each changes just the output its mask names. LEDs 6 and contacts
  // 5 survive the other commands, and the relay is 1 from the last relay call, which sent 4, 1.
  auto outputs = ReadReader<std::vector<BYTE>>([](CSimReader& r) {
    return std::vector<BYTE>{r.control.leds, r.control.ioOutputs, r.control.relay, r.control.buzzer};
  });
  EXPECT_EQ(outputs, (std::vector<BYTE>{6, 5, 1, 10}));

  // The LEDs read back; a busy reader gives its answer unchanged with no LEDs.
  ELEDState leds = lsAll;
  EXPECT_EQ(m_control->get_LEDs(&leds), S_OK);
  EXPECT_EQ(leds, 6);
  // A busy time of 60000 outlasts the call, so the getter meets a reader that is still working.
  SetReader([](CSimReader& r) { r.SetCommandBusyTime(qcGetOutputStatus, 60000); });
  // Set to lsAll again so that the lsNone expected below must have been written by the getter,
  // even though no LED state arrived.
  leds = lsAll;
  EXPECT_EQ(m_control->get_LEDs(&leds), S_INPROGRESS);
  EXPECT_EQ(leds, lsNone);
  EXPECT_EQ(m_control->get_LEDs(nullptr), E_POINTER);
}

// One status command feeds three properties. The tamper switch is reported the other way round: a
// covered switch reads as not tampered. The contacts come back as the reader's input bits, for
// example 0x05 for the first and third contact.
TEST_F(HardwareControlTest, InputStatusReadsCarrierTamperSwitchAndContacts)
{
  struct Case {
    bool carrier;
    bool covered;
    BYTE inputs;
  } cases[] = {{true, true, 0x05}, {false, false, 0x00}, {true, false, 0x0F}};
  // The second case has everything off after a case with everything on, so a value kept from the
  // first case would show.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inputs);
    SetReader([&](CSimReader& r) {
      r.control.carrierInField = c.carrier;
      r.control.tamperCovered = c.covered;
      r.control.ioInputs = c.inputs;
      r.control.lastCardType = 3;
    });
    VARIANT_BOOL carrier = VARIANT_FALSE, tampered = VARIANT_FALSE;
    EIOContacts contacts = ioAll;
    EXPECT_EQ(m_control->get_IsCarrierInField(&carrier), S_OK);
    EXPECT_EQ(m_control->get_IsTampered(&tampered), S_OK);
    EXPECT_EQ(m_control->get_IOContacts(&contacts), S_OK);
    EXPECT_EQ(carrier, c.carrier ? VARIANT_TRUE : VARIANT_FALSE);
    EXPECT_EQ(tampered, c.covered ? VARIANT_FALSE : VARIANT_TRUE);
    EXPECT_EQ(contacts, c.inputs);
  }
  // Clears the frames of the loop, so that the single command found below belongs to this one
  // call.
  ClearFrames();
  EIOContacts contacts = ioNone;
  m_control->get_IOContacts(&contacts);
  auto sent = Commands(qcGetInputStatus);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].payload, (std::vector<BYTE>{7, 0}));

  // Busy: no data, the answer passed on.
  SetReader([](CSimReader& r) { r.SetCommandBusyTime(qcGetInputStatus, 60000); });
  // Starts from ioAll, so the ioNone below proves that the busy answer resets the output value.
  contacts = ioAll;
  EXPECT_EQ(m_control->get_IOContacts(&contacts), S_INPROGRESS);
  EXPECT_EQ(contacts, ioNone);
}

// Keys are translated one by one: digits keep their value, * becomes 10, # becomes 11 and other
// characters are dropped, so 12*#A9 gives 1, 2, 10, 11, 9. The interface mode follows with its own
// three-byte payload.
TEST_F(HardwareControlTest, KeysAndInterfaceModeGoOutAsCodes)
{
  // The second case has 25 digits, of which the first 18 are sent. The empty string is a valid
  // argument and still sends a command, with a count of zero.
  struct Case {
    const char16_t* keys;
    std::vector<BYTE> codes;
  } cases[] = {
      {u"12*#A9", {1, 2, 10, 11, 9}},
      {u"0123456789012345678901234", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2, 3, 4, 5, 6, 7}},
      {u"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.keys, c.keys + std::char_traits<char16_t>::length(c.keys)));
    ClearFrames();
    CComBSTR keys(c.keys);
    EXPECT_EQ(m_control->EmulateRPGKeys(keys), S_OK);
    auto sent = Commands(qcEmulateRPGKeys);
    ASSERT_EQ(sent.size(), 1u);
    // The payload has a fixed length of 20 bytes: the number of codes, the codes, then zeros. With
    // the maximum of 18 codes that is 1 + 18 bytes and one zero.
    std::vector<BYTE> expected{static_cast<BYTE>(c.codes.size())};
    expected.insert(expected.end(), c.codes.begin(), c.codes.end());
    expected.resize(20, 0);
    EXPECT_EQ(sent[0].payload, expected);
  }
  ClearFrames();
  // A null string, unlike an empty one, is refused before anything goes out on the bus.
  EXPECT_EQ(m_control->EmulateRPGKeys(nullptr), E_INVALIDARG);
  EXPECT_NE(ErrorDescription().find(u"Error, empty keycode argument."), std::u16string::npos);
  EXPECT_EQ(FramesOnBus(0), 0u);

  // The first byte is the low byte of the type, so 0x105 is sent as 5. The other two depend on the
  // mode: 2, 1 for rmTransmitIntClock, 1, 0 for rmReceive and 0, 0 for rmDisabled.
  struct Mode {
    ERFIDMode mode;
    SHORT type;
    std::vector<BYTE> payload;
  } modes[] = {{rmTransmitIntClock, 3, {3, 2, 1}}, {rmReceive, 0, {0, 1, 0}}, {rmDisabled, 0x105, {5, 0, 0}}};
  for (const Mode& m : modes) {
    ClearFrames();
    EXPECT_EQ(m_control->SetRFIDInterfaceMode(m.mode, m.type), S_OK);
    auto sent = Commands(qcSetRFIDInterfaceMode);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload, m.payload);
  }
}

// A failure must reach the caller twice, as the HRESULT and as an error text that names the
// operation. The five cases cover the five different texts.
TEST_F(HardwareControlTest, EveryFailedCommandIsReportedWithItsText)
{
  m_bus.RemoveReader(5);  // silence at the address
  struct Case {
    const char16_t* text;
    std::function<HRESULT(IHardwareControl*)> call;
  } cases[] = {
      {u"Error while setting emulate RPG keys.", [](IHardwareControl* c) { return c->EmulateRPGKeys(CComBSTR(u"1")); }},
      {u"Error while setting the RFID interface mode.",
       [](IHardwareControl* c) { return c->SetRFIDInterfaceMode(rmReceive, 0); }},
      {u"Error while getting the status of the input interfaces.",
       [](IHardwareControl* c) {
         VARIANT_BOOL b;
         return c->get_IsTampered(&b);
       }},
      {u"Error while setting the status of the output interface.",
       [](IHardwareControl* c) { return c->put_Buzzer(bzShortBeep); }},
      {u"Error while getting the status of the output interfaces.",
       [](IHardwareControl* c) {
         ELEDState leds;
         return c->get_LEDs(&leds);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
    // Clears the thread's error object, so that a text left by the previous case cannot satisfy
    // the check.
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(c.call(m_control), E_TIMEOUT);
    EXPECT_NE(ErrorDescription().find(c.text), std::u16string::npos);
  }
  // A refusal by the reader is a failure too.
  m_bus.AddReader(5);
  // The reader is back at the same address and answers again, but demands a logon for this
  // command. The existing control object is used on without being created anew.
  SetReader([](CSimReader& r) { r.SetNeedsLogon(qcSetOutputStatus, true); });
  EXPECT_EQ(m_control->put_LEDs(lsAll), E_NOTAUTHORIZED);
}

// ---- locate -----------------------------------------------------------------------------------

class LocateTest : public HardwareControlTest {
protected:
  // Returns a copy of the LED values set by command so far. Writing control.leds directly in a
  // test does not add to it.
  std::vector<BYTE> LEDHistory()
  {
    return ReadReader<std::vector<BYTE>>([](CSimReader& r) { return r.control.ledHistory; });
  }
  // Lets one period of the locate timer pass and waits for the tick's LED command.
  void NextTick(std::size_t ledsSet)
  {
    // The test clock is moved by 1000 * 1000000 = 1000000000 nanoseconds, one second, so no real
    // time has to pass.
    m_clock.clock().Advance(1000ull * 1000000u);
    // ledsSet is the total length of the history, not an increase: NextTick(2) waits for the
    // second entry. The wait is needed because the tick does its work apart from this thread.
    ASSERT_TRUE(WaitUntil([&] { return LEDHistory().size() >= ledsSet; }));
  }
};

// Follows locating through start, three ticks and stop. S_FALSE marks a call that changes nothing,
// such as a second start or a second stop, and also a reader that is not locating.
TEST_F(LocateTest, BlinksEverySecondAndPutsTheLEDsBack)
{
  SetReader([](CSimReader& r) { r.control.leds = lsGreen; });
  // Taken before the start, so that the comparison at the end shows that the locate timer has been
  // removed.
  const std::size_t timers = quarn::platform::TimerQueueTimerCount();
  VARIANT_BOOL locating = VARIANT_TRUE;
  EXPECT_EQ(m_reader->get_Locate(&locating), S_FALSE);
  EXPECT_EQ(locating, VARIANT_FALSE);

  ASSERT_EQ(m_reader->put_Locate(VARIANT_TRUE), S_OK);
  EXPECT_EQ(m_reader->put_Locate(VARIANT_TRUE), S_FALSE);
  EXPECT_EQ(m_reader->get_Locate(&locating), S_OK);
  EXPECT_EQ(locating, VARIANT_TRUE);

  // First tick at once: the LEDs were on, so everything goes off and silent; then all on
  // with a medium beep, then off again.
  ASSERT_TRUE(WaitUntil([&] { return LEDHistory().size() >= 1; }));
  // The first tick must have landed before the clock moves on, so that each advance accounts for
  // exactly one more history entry.
  NextTick(2);
  NextTick(3);
  EXPECT_EQ(LEDHistory(), (std::vector<BYTE>{lsNone, lsAll, lsNone}));
  auto buzzer = ReadReader<std::vector<BYTE>>([](CSimReader& r) { return r.control.buzzerHistory; });
  EXPECT_EQ(buzzer, (std::vector<BYTE>{bzNoSound, bzMediumBeep, bzNoSound}));

  EXPECT_EQ(m_reader->put_Locate(VARIANT_FALSE), S_OK);
  // Read once, without waiting: the former LEDs have to be back by the time put_Locate returns.
  EXPECT_EQ(ReadReader<BYTE>([](CSimReader& r) { return r.control.leds; }), lsGreen);
  EXPECT_EQ(m_reader->put_Locate(VARIANT_FALSE), S_FALSE);
  EXPECT_EQ(m_reader->get_Locate(&locating), S_FALSE);
  EXPECT_EQ(locating, VARIANT_FALSE);

  // Stopped means stopped: its timer is gone, so no tick comes any more.
  EXPECT_EQ(quarn::platform::TimerQueueTimerCount(), timers);
}

// Locating is not stopped here but ended by the loss of the last references. The LEDs start as
// lsRed1 with lsYellow, which is 5, and must be 5 again afterwards.
TEST_F(LocateTest, ReleasingTheReaderWhileLocatingPutsTheLEDsBack)
{
  SetReader([](CSimReader& r) { r.control.leds = static_cast<BYTE>(lsRed1 | lsYellow); });
  const std::size_t timers = quarn::platform::TimerQueueTimerCount();
  ASSERT_EQ(m_reader->put_Locate(VARIANT_TRUE), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return LEDHistory().size() >= 1; }));
  NextTick(2);

  // The fixture's own reference has to go first, or it would keep the hardware control alive after
  // the reader is dropped.
  m_control.Release();
  DropReader(m_reader);  // the reader and its hardware control go (after a tick still running)
  m_reader = nullptr;
  // Polls, unlike the test of a normal stop, since the restoring may come after DropReader when a
  // tick is still running.
  EXPECT_TRUE(WaitUntil([&] { return ReadReader<BYTE>([](CSimReader& r) { return r.control.leds; }) == 5; }));
  EXPECT_EQ(quarn::platform::TimerQueueTimerCount(), timers);
}

// A start that fails must leave no trace: the property reads as not locating, just as if
// put_Locate had not been called.
TEST_F(LocateTest, AReaderThatDoesNotAnswerIsNotLocated)
{
  m_bus.RemoveReader(5);
  EXPECT_EQ(m_reader->put_Locate(VARIANT_TRUE), E_TIMEOUT);
  VARIANT_BOOL locating = VARIANT_TRUE;
  EXPECT_EQ(m_reader->get_Locate(&locating), S_FALSE);
  EXPECT_EQ(locating, VARIANT_FALSE);
}

}  // namespace
