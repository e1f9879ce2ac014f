// The access control of a reader against a simulated reader: each property through its
// numbered parameter with its conversion, the refusals, and opening the door.
#include "ControlTestSupport.h"

#include "AccessControl.h"
#include "Collection.h"
#include "Parameter.h"
#include "ParameterDatabase.h"

#include "platform/com/Com.h"

#include <cmath>
#include <functional>
#include <string>

namespace {

using quarn::sim::CSimReader;

// Compares two views of the same numbered parameters: what the COM properties accept and return,
// and what the simulated reader holds in its table. Tests put a start value straight into the
// reader with Store, call a property through m_access, then look at Stored or at the commands
// recorded on the bus. SetUp registers the classes and makes the reader before it asks that reader
// for its access control. TearDown lets the API's workers end before it releases the object, and
// the base class takes down its part last.
class AccessControlTest : public quarn::test::ControlTest {
protected:
  void SetUp() override
  {
    ControlTest::SetUp();
    Register<CAccessControl>();
    Register<CParameterDatabase>();
    Register<CParameter>();
    Register<CCollection>();
    m_reader = MakeReader(5);
    // The reader's door and anti-passback parameters are an installer's to change.
    SetReader([](CSimReader& r) { r.logon = quarn::sim::SimLogon::Installer; });
    ASSERT_EQ(m_reader->get_AccessControl(&m_access), S_OK);
    ASSERT_TRUE(m_access);
  }
  void TearDown() override
  {
    EXPECT_TRUE(quarn::test::WaitForApiWorkers());
    m_access.Release();
    ControlTest::TearDown();
  }

  // Reads the simulated reader's own table rather than the property, so a test sees what really
  // arrived there.
  DWORD Stored(BYTE number)
  {
    return ReadReader<DWORD>([number](CSimReader& r) { return r.parameters.Value(number); });
  }
  // Changes the table behind the object's back, so a later property read has to reflect a value
  // the object never wrote.
  void Store(BYTE number, DWORD value)
  {
    SetReader([=](CSimReader& r) { r.parameters.SetValue(number, value); });
  }

  // A plain pointer that this class does not release; OpenDoor's test compares it with what
  // get_Reader returns.
  IProximityReader* m_reader = nullptr;
  CComPtr<IAccessControl> m_access;
};

constexpr DATE kMay2020 = 43952.0;  // 2020-05-01
// A DATE counts days, so one minute is 1/1440 and a stored 1110 minutes reads back as 1110/1440 =
// 0.770833, or 18:30.
constexpr double kMinute = 1.0 / 1440.0;

TEST_F(AccessControlTest, EachPropertyWritesAndReadsItsParameter)
{
  // One row is one write and the read after it. All results are compared as double, so booleans,
  // enumerations, shorts and dates fit the same table.
  struct Case {
    const char* name;
    BYTE parameter;
    std::function<HRESULT(IAccessControl*)> put;
    DWORD stored;
    std::function<double(IAccessControl*)> get;  // the property read back, as a number
    double read;
  };
  // Turns a getter's member pointer into a row's read function. The start value -1 is no expected
  // result, so a getter that leaves its output untouched is noticed.
  auto time = [](HRESULT (IAccessControl::*getter)(DATE*)) {
    return [getter](IAccessControl* a) {
      DATE t = -1;
      EXPECT_EQ((a->*getter)(&t), S_OK);
      return t;
    };
  };
  auto shortValue = [](HRESULT (IAccessControl::*getter)(SHORT*)) {
    return [getter](IAccessControl* a) {
      SHORT s = -1;
      EXPECT_EQ((a->*getter)(&s), S_OK);
      return static_cast<double>(s);
    };
  };
  // Times lose their day and their seconds: 07:15:59 is stored as 7 * 60 + 15 = 435. In a negative
  // DATE the fraction still counts forward from midnight, so -1.0 - 405 minutes is 06:45 on the
  // day before 1899-12-30 and stores 405.
  const Case cases[] = {
      {"anti-passback on", 33, [](IAccessControl* a) { return a->put_AntiPassbackMode(VARIANT_TRUE); }, 1,
       [](IAccessControl* a) {
         VARIANT_BOOL b = VARIANT_FALSE;
         EXPECT_EQ(a->get_AntiPassbackMode(&b), S_OK);
         return static_cast<double>(b);
       },
       VARIANT_TRUE},
      {"anti-passback 1 is not true", 33, [](IAccessControl* a) { return a->put_AntiPassbackMode(1); }, 0,
       [](IAccessControl* a) {
         // Starts at the opposite of the expected value. Only VARIANT_TRUE, which is -1, switches
         // the mode on; a put of 1 stores 0.
         VARIANT_BOOL b = VARIANT_TRUE;
         EXPECT_EQ(a->get_AntiPassbackMode(&b), S_OK);
         return static_cast<double>(b);
       },
       VARIANT_FALSE},
      {"anti-passback time", 34, [](IAccessControl* a) { return a->put_AntiPassbackTime(200); }, 200,
       shortValue(&IAccessControl::get_AntiPassbackTime), 200},
      {"day to night 18:30", 36, [](IAccessControl* a) { return a->put_DayToNightTime(18.5 / 24); }, 1110,
       time(&IAccessControl::get_DayToNightTime), 1110 * kMinute},
      {"day to night drops the date", 36, [](IAccessControl* a) { return a->put_DayToNightTime(kMay2020 + 17.0 / 24); },
       1020, time(&IAccessControl::get_DayToNightTime), 1020 * kMinute},
      {"night to day cuts the seconds", 35,
       [](IAccessControl* a) { return a->put_NightToDayTime((7 * 60 + 15 + 59.0 / 60) * kMinute); }, 435,
       time(&IAccessControl::get_NightToDayTime), 435 * kMinute},
      {"unlock to lock", 28, [](IAccessControl* a) { return a->put_UnlockToLockTime(kMay2020 + 0.75); }, 1080,
       time(&IAccessControl::get_UnlockToLockTime), 0.75},
      {"lock to unlock before 1899-12-30", 29,
       [](IAccessControl* a) { return a->put_LockToUnlockTime(-1.0 - 405 * kMinute); }, 405,
       time(&IAccessControl::get_LockToUnlockTime), 405 * kMinute},
      {"time-zone week scheme", 37,
       [](IAccessControl* a) { return a->put_TimezoneWeekScheme(static_cast<EWeekScheme>(wsMonday | wsFriday)); }, 34,
       [](IAccessControl* a) {
         EWeekScheme w = wsUnknown;
         EXPECT_EQ(a->get_TimezoneWeekScheme(&w), S_OK);
         return static_cast<double>(w);
       },
       34},
      {"unlock-zone week scheme", 30, [](IAccessControl* a) { return a->put_UnlockzoneWeekScheme(wsAlways); }, 255,
       [](IAccessControl* a) {
         EWeekScheme w = wsUnknown;
         EXPECT_EQ(a->get_UnlockzoneWeekScheme(&w), S_OK);
         return static_cast<double>(w);
       },
       255},
      {"door open time", 13, [](IAccessControl* a) { return a->put_DoorOpenTime(5); }, 5,
       shortValue(&IAccessControl::get_DoorOpenTime), 5},
      {"door close time", 14, [](IAccessControl* a) { return a->put_DoorCloseTime(12); }, 12,
       shortValue(&IAccessControl::get_DoorCloseTime), 12},
      {"lock type", 12, [](IAccessControl* a) { return a->put_LockType(ltNormallyClosed); }, 2,
       [](IAccessControl* a) {
         ELockType l = ltUnknown;
         EXPECT_EQ(a->get_LockType(&l), S_OK);
         return static_cast<double>(l);
       },
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Start from another value, so that every write changes the parameter.
    Store(c.parameter, c.stored == 1 ? 0 : 1);
    EXPECT_EQ(c.put(m_access), S_OK);
    EXPECT_EQ(Stored(c.parameter), c.stored);
    // The tolerance only absorbs rounding of the fractions; an error of one second, about
    // 0.0000116 of a day, would still fail.
    EXPECT_NEAR(c.get(m_access), c.read, 1e-9);
  }

  // The operational mode is only read here, from parameter 10, so it stands outside the table of
  // writes.
  EOperationalMode mode = omAccess;
  Store(10, 1);
  EXPECT_EQ(m_access->get_OperationalMode(&mode), S_OK);
  EXPECT_EQ(mode, 1);
}

TEST_F(AccessControlTest, ReadsConvertTheStoredValue)
{
  // Anti-passback is on for any value above 0; a marker's minutes become a time of day.
  Store(33, 2);
  // The stored 2 must come back as exactly VARIANT_TRUE, not as 2 or 1.
  VARIANT_BOOL on = VARIANT_FALSE;
  EXPECT_EQ(m_access->get_AntiPassbackMode(&on), S_OK);
  EXPECT_EQ(on, VARIANT_TRUE);
  Store(13, 45);
  SHORT seconds = 0;
  EXPECT_EQ(m_access->get_DoorOpenTime(&seconds), S_OK);
  EXPECT_EQ(seconds, 45);
  Store(36, 1110);
  DATE t = 0;
  EXPECT_EQ(m_access->get_DayToNightTime(&t), S_OK);
  EXPECT_NEAR(t, 0.770833, 1e-6);
  EXPECT_EQ(m_access->get_DayToNightTime(nullptr), E_POINTER);
}

TEST_F(AccessControlTest, RefusedAndUnchangedWritesLeaveTheReaderAlone)
{
  // This 5 is both the value a refused write must leave in place and the one the unchanged write
  // repeats later.
  Store(13, 5);
  // The counts below start here, so earlier traffic from the set-up does not disturb them.
  ClearFrames();
  // The door-open time 0 is refused before anything is asked of the reader.
  EXPECT_EQ(m_access->put_DoorOpenTime(0), E_INVALIDARG);
  EXPECT_NE(ErrorDescription().find(u"0 cannot be specified. Use values from 1 to 255."), std::u16string::npos);
  EXPECT_EQ(FramesOnBus(0), 0u);

  // Outside the parameter's range: the parameter's refusal, nothing written.
  EXPECT_EQ(m_access->put_DoorOpenTime(100), E_INVALIDARG);
  // 100 lies within the 1 to 255 of the message above, so it gets past that first check and is
  // refused by the narrower range of the parameter.
  EXPECT_EQ(Stored(13), 5u);
  EXPECT_TRUE(Commands(qcSetNVP).empty());

  // The value it has already: S_FALSE, nothing written.
  EXPECT_EQ(m_access->put_DoorOpenTime(5), S_FALSE);
  EXPECT_TRUE(Commands(qcSetNVP).empty());
  EXPECT_EQ(m_access->put_DoorOpenTime(6), S_OK);
  // The log was not cleared in between, so this single command is the write of 6 and confirms that
  // none of the earlier calls sent one.
  EXPECT_EQ(Commands(qcSetNVP).size(), 1u);
}

TEST_F(AccessControlTest, MissingParametersAndDatabaseAreReportedThrough)
{
  // A parameter the reader does not have: the parameter database's answer, the start value.
  SetReader([](CSimReader& r) { r.parameters.table.erase(10); });
  // 99 is a marker: the getter has to overwrite it even when it returns S_FALSE or, further down,
  // E_FAIL.
  EOperationalMode mode = static_cast<EOperationalMode>(99);
  EXPECT_EQ(m_access->get_OperationalMode(&mode), S_FALSE);
  EXPECT_EQ(mode, omAccess);

  // An object without a parameter database.
  CComObject<CAccessControl>* loose = nullptr;
  // CreateInstance hands out an object with a reference count of zero; the smart pointer on the
  // next line takes the first reference and so owns it.
  ASSERT_EQ(CComObject<CAccessControl>::CreateInstance(&loose), S_OK);
  CComPtr<IAccessControl> unbound(loose);
  mode = static_cast<EOperationalMode>(99);
  EXPECT_EQ(unbound->get_OperationalMode(&mode), E_FAIL);
  EXPECT_EQ(mode, omAccess);
  EXPECT_EQ(unbound->put_LockType(ltNormallyOpen), E_FAIL);
  CComPtr<IProximityReader> reader;
  EXPECT_EQ(unbound->get_Reader(&reader), E_UNEXPECTED);
  EXPECT_EQ(unbound->OpenDoor(), E_UNEXPECTED);
}

TEST_F(AccessControlTest, OpenDoorSendsTheOpenActionAndReportsAFailure)
{
  // Drops the frames of the set-up, so exactly one door command is expected below.
  ClearFrames();
  EXPECT_EQ(m_access->OpenDoor(), S_OK);
  auto sent = Commands(qcDoorAction);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].payload, (std::vector<BYTE>{0}));
  EXPECT_TRUE(sent[0].replyWanted);
  EXPECT_EQ(ReadReader<int>([](CSimReader& r) { return r.control.doorOpenings; }), 1);

  // Takes away the reader made at address 5 in SetUp, so the next door command gets no answer and
  // ends in a timeout.
  m_bus.RemoveReader(5);
  EXPECT_EQ(m_access->OpenDoor(), E_TIMEOUT);
  EXPECT_NE(ErrorDescription().find(u"Error, door open failed!"), std::u16string::npos);

  CComPtr<IProximityReader> reader;
  // The link to the reader object does not depend on the bus: it still works after the simulated
  // reader is gone.
  ASSERT_EQ(m_access->get_Reader(&reader), S_OK);
  EXPECT_EQ(reader.p, m_reader);
  CComPtr<IProvideClassInfo2> classInfo;
  ASSERT_EQ(m_access->QueryInterface(IID_IProvideClassInfo2, reinterpret_cast<void**>(&classInfo)), S_OK);
  GUID source = GUID_NULL;
  EXPECT_EQ(classInfo->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source), S_OK);
  // The default source interface reported is the object's own IAccessControl, not a separate
  // events interface.
  EXPECT_TRUE(IsEqualGUID(source, IID_IAccessControl));
}

}  // namespace
