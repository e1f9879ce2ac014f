// Reader records against a simulated reader: the access codes sealed in the store, the
// serial number behind a logon, and making a reader usable at the account's level.
#include "GuiReaderFixture.h"

#include "FakeServices.h"
#include "LogonAccount.h"
#include "ReaderInfo.h"
#include "ReaderLogon.h"

#include <fstream>
#include <memory>

namespace {

using quarn::sim::CSimReader;
using quarn::sim::SimFault;

class ReaderRecordTest : public quarn::test::GuiReaderTest {
protected:
  void SetUp() override
  {
    GuiReaderTest::SetUp();
    OneUnscannedReader();
  }
  // The record of the test reader as stored (a fresh record, not the one a test changed).
  bool StoredCode(LONG level, LONG& code)
  {
    CReaderInfo stored;
    EXPECT_TRUE(stored.Load(4711));
    return stored.GetPassword(level, code);
  }
};

TEST_F(ReaderRecordTest, CodesAreSealedAndAnotherKeyFileMeansNoStoredCode)
{
  CReaderInfo record(m_reader, 9);
  EXPECT_EQ(record.GetSerialNumber(), 4711);
  EXPECT_EQ(record.GetNetworkAddress(), 5);
  record.SetPassword(llInstaller, 1111);
  record.SetPassword(llUser, -20);
  record.SetInUse(1);
  ASSERT_TRUE(record.Save());

  LONG code = 0;
  ASSERT_TRUE(StoredCode(llInstaller, code));
  EXPECT_EQ(code, 1111);
  ASSERT_TRUE(StoredCode(llUser, code));
  EXPECT_EQ(code, -20);
  CReaderInfo stored;
  stored.Load(4711);
  EXPECT_EQ(stored.GetInUse(), 1);

  // The sealed value holds neither code as text.
  CRegistry key;
  ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, u"Software\\Tarvelo\\Quarn\\Readers\\4711"), ERROR_SUCCESS);
  BYTE sealed[256];
  DWORD size = 0;
  ASSERT_EQ(key.QueryValueSize(u"InstallerPW", size), ERROR_SUCCESS);
  ASSERT_EQ(key.QueryBinary(u"InstallerPW", sealed, size), ERROR_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(sealed), size).find("1111"), std::string::npos);

  // Another machine's key opens nothing: no stored code, never code 0.
  std::ofstream((m_root / "registry" / "machine.key").string(), std::ios::binary | std::ios::trunc)
      << std::string(32, 'x');
  code = 77;
  EXPECT_FALSE(StoredCode(llInstaller, code));
  EXPECT_FALSE(StoredCode(llUser, code));
  EXPECT_EQ(code, 77);

  // Clearing a code removes its value.
  record.ClearPassword(llUser);
  ASSERT_TRUE(record.Save());
  EXPECT_EQ(key.QueryValueSize(u"UserPW", size), ERROR_FILE_NOT_FOUND);
}

TEST_F(ReaderRecordTest, ARecordPointedAtAnotherReaderTakesNothingOfThePreviousOne)
{
  bus->AddReader(6);
  Sim(6, [](CSimReader& r) { r.serialNumber = 4712; });
  CComPtr<IProximityReader> other = NewReader(m_network, 6);
  ASSERT_TRUE(other);
  CReaderInfo record(m_reader, 0);
  record.SetPassword(llInstaller, 1111);
  record.SetPassword(llUser, 2222);
  record.SetInUse(1);
  ASSERT_TRUE(record.Save());

  // The other reader has no record: its own codes and use are unknown, and a save writes
  // none of the first reader's under its serial number.
  record.SetReader(other);
  EXPECT_EQ(record.GetSerialNumber(), 4712);
  LONG code = 0;
  EXPECT_FALSE(record.GetPassword(llInstaller, code));
  EXPECT_FALSE(record.GetPassword(llUser, code));
  EXPECT_EQ(record.GetInUse(), -1);
  ASSERT_TRUE(record.Save());
  CReaderInfo stored;
  ASSERT_TRUE(stored.Load(4712));
  EXPECT_FALSE(stored.GetPassword(llInstaller, code));
  EXPECT_FALSE(stored.GetPassword(llUser, code));
  EXPECT_EQ(stored.GetInUse(), -1);
  ASSERT_TRUE(StoredCode(llInstaller, code));
  EXPECT_EQ(code, 1111);

  // Back on the first reader, its own record again.
  record.SetReader(m_reader);
  ASSERT_TRUE(record.GetPassword(llUser, code));
  EXPECT_EQ(code, 2222);
  EXPECT_EQ(record.GetInUse(), 1);
}

std::shared_ptr<CLogonAccount> g_account;

// The factory code is tried for the serial number only by an account with installer rights;
// a user-level account (or none) leaves a reader that asks for a logon as it is.
TEST_F(ReaderRecordTest, SerialNumberBehindTheDefaultAccessCodeOnlyForInstallers)
{
  struct Case {
    const char* what;
    DWORD rights;  // 0: no account logged on
    LONG serial;
    quarn::sim::SimLogon logon;
  };
  const Case cases[] = {
      {"user", LOGON_RIGHT_USER, -1, quarn::sim::SimLogon::None},
      {"administrator without installer rights", LOGON_RIGHT_ADMINISTRATOR | LOGON_RIGHT_USER, -1,
       quarn::sim::SimLogon::None},
      {"nobody", 0, -1, quarn::sim::SimLogon::None},
      {"installer", LOGON_RIGHT_INSTALLER | LOGON_RIGHT_USER, 4711,
       quarn::sim::SimLogon::Installer},  // last: it logs on
  };
  SetLoggedOnAccountSource([] { return g_account; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_account.reset();
    if (c.rights) {
      g_account = std::make_shared<CLogonAccount>();
      g_account->SetRights(c.rights);
    }
    Sim(5, [](CSimReader& r) {
      // The number is behind the logon, in the reader's memory too.
      r.SetNeedsLogon(qcGetQR9SerialNumber, true);
      r.SetNeedsLogon(qcReadSerialEEPROM, true);
      r.installerPin = 418275963;
      r.logon = quarn::sim::SimLogon::None;
    });
    EXPECT_EQ(GetReaderSerialNumber(m_reader), c.serial);
    EXPECT_EQ(FromSim<int>(5, [](CSimReader& r) { return static_cast<int>(r.logon); }), static_cast<int>(c.logon));
    // A record of the reader is the same road.
    if (c.serial < 0) {
      CReaderInfo record(m_reader, 0);
      EXPECT_EQ(record.GetSerialNumber(), -1);
      EXPECT_EQ(FromSim<int>(5, [](CSimReader& r) { return static_cast<int>(r.logon); }),
                static_cast<int>(quarn::sim::SimLogon::None));
    }
  }
  EXPECT_EQ(GetReaderSerialNumber(nullptr), -1);
  SetLoggedOnAccountSource(nullptr);
  g_account.reset();
}

TEST_F(ReaderRecordTest, SerialNumberRefusedWithAnotherDefaultCode)
{
  g_account = std::make_shared<CLogonAccount>();
  g_account->SetRights(LOGON_RIGHT_INSTALLER);
  SetLoggedOnAccountSource([] { return g_account; });
  Sim(5, [](CSimReader& r) {
    r.SetNeedsLogon(qcGetQR9SerialNumber, true);
    r.SetNeedsLogon(qcReadSerialEEPROM, true);
  });
  EXPECT_EQ(GetReaderSerialNumber(m_reader), -1);
  CReaderInfo record(m_reader, 0);
  EXPECT_EQ(record.GetSerialNumber(), -1);
  LONG code = 0;
  EXPECT_FALSE(record.GetPassword(llInstaller, code));
  SetLoggedOnAccountSource(nullptr);
  g_account.reset();
}

// EnsureReaderLoggedOn over the reader's mode, its logon, the stored code, the reader's
// answer and the dialog.
TEST_F(ReaderRecordTest, EnsureReaderLoggedOnTable)
{
  enum class Code { None, Right, Wrong };
  enum class Line { Answers, Silent };
  enum class Dialog { NotAsked, Ok, Cancel };
  struct Case {
    const char* what;
    BYTE mode;
    bool loggedOn;
    Code code;
    Line line;
    Dialog dialog;
    bool result;
    bool dialogShown;
    bool codeKept;  // a stored code is still stored afterwards
  } cases[] = {
      {"boot loader", 13, false, Code::None, Line::Answers, Dialog::Ok, true, false, false},
      {"unknown mode", 12, false, Code::Right, Line::Answers, Dialog::Ok, false, false, true},
      {"already logged on", 14, true, Code::Wrong, Line::Answers, Dialog::Ok, true, false, true},
      {"stored code accepted", 14, false, Code::Right, Line::Answers, Dialog::Ok, true, false, true},
      {"stored code refused, no dialog", 14, false, Code::Wrong, Line::Answers, Dialog::NotAsked, false, false, false},
      {"stored code refused, dialog OK", 14, false, Code::Wrong, Line::Answers, Dialog::Ok, true, true, false},
      {"stored code refused, dialog Cancel", 14, false, Code::Wrong, Line::Answers, Dialog::Cancel, false, true, false},
      {"time-out, no dialog", 14, false, Code::Right, Line::Silent, Dialog::NotAsked, false, false, true},
      {"time-out, dialog Cancel", 14, false, Code::Right, Line::Silent, Dialog::Cancel, false, true, true},
      {"no code, dialog OK", 14, false, Code::None, Line::Answers, Dialog::Ok, true, true, false},
      {"no code, dialog Cancel", 14, false, Code::None, Line::Answers, Dialog::Cancel, false, true, false},
      {"no code, no dialog", 14, false, Code::None, Line::Answers, Dialog::NotAsked, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bus->ClearFaults();
    Sim(5, [&](CSimReader& r) {
      r.softwareMode = quarn::sim::kSoftwareModeApplication;
      r.logon = quarn::sim::SimLogon::None;
    });
    m_reader->Logoff();
    CReaderInfo record(m_reader, 0);
    ASSERT_EQ(record.GetSerialNumber(), 4711);
    record.ClearPassword(llInstaller);
    if (c.code != Code::None)
      record.SetPassword(llInstaller, c.code == Code::Right ? 1111 : 9999);
    ASSERT_TRUE(record.Save());
    if (c.loggedOn) {
      VARIANT_BOOL ok = VARIANT_FALSE;
      ASSERT_EQ(m_reader->Logon(llInstaller, 1111, VARIANT_TRUE, &ok), S_OK);
    }
    Sim(5, [&](CSimReader& r) { r.softwareMode = c.mode; });
    if (c.line == Line::Silent) {
      record.SetSoftwareMode(smApplication);  // known from before the line went quiet
      SimFault silence;
      silence.kind = SimFault::Silence;
      silence.count = -1;
      bus->InjectFault(5, silence);
    }

    quarn::test::FakeDialogLauncher launcher;
    launcher.handler = [&](const quarn::shell::DialogRequest& request) {
      EXPECT_EQ(request.id, quarn::shell::DialogId::ReaderLogon);
      EXPECT_EQ(request.reader, &record);
      if (c.dialog != Dialog::Ok)
        return 2;
      VARIANT_BOOL ok = VARIANT_FALSE;  // the dialog logs on with the code the user typed
      request.reader->GetReader()->Logon(llInstaller, 1111, VARIANT_TRUE, &ok);
      return 1;
    };
    ReaderLogonContext context;
    context.level = llInstaller;
    context.launcher = &launcher;
    EXPECT_EQ(EnsureReaderLoggedOn(&record, c.dialog != Dialog::NotAsked, context), c.result);
    EXPECT_EQ(!launcher.requests.empty(), c.dialogShown);
    LONG code = 0;
    bus->ClearFaults();
    EXPECT_EQ(StoredCode(llInstaller, code), c.codeKept);
  }
}

// A reader still logged on at installer level (an earlier account's session) is not used by a
// user-level account: it is logged on again with the user code, or left logged off.
TEST_F(ReaderRecordTest, AUserLevelAccountDoesNotUseAnInstallerSession)
{
  const auto logon = [&] { return FromSim<int>(5, [](CSimReader& r) { return static_cast<int>(r.logon); }); };
  for (const bool userCodeStored : {true, false}) {
    SCOPED_TRACE(userCodeStored ? "user code stored" : "no user code");
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(m_reader->Logon(llInstaller, 1111, VARIANT_TRUE, &ok), S_OK);
    ASSERT_EQ(ok, VARIANT_TRUE);
    CReaderInfo record(m_reader, 0);
    record.ClearPassword(llUser);
    if (userCodeStored)
      record.SetPassword(llUser, 2222);
    ReaderLogonContext user;
    user.level = llUser;
    EXPECT_EQ(EnsureReaderLoggedOn(&record, false, user), userCodeStored);
    EXPECT_EQ(logon(), static_cast<int>(userCodeStored ? quarn::sim::SimLogon::User : quarn::sim::SimLogon::None));
    // An installer account keeps the installer session as it is.
    ASSERT_EQ(m_reader->Logon(llInstaller, 1111, VARIANT_TRUE, &ok), S_OK);
    ReaderLogonContext installer;
    installer.level = llInstaller;
    EXPECT_TRUE(EnsureReaderLoggedOn(&record, false, installer));
    EXPECT_EQ(logon(), static_cast<int>(quarn::sim::SimLogon::Installer));
  }
}

TEST_F(ReaderRecordTest, EnsureWithoutARecordUsesTheCurrentReaderAndLogoffLogsOff)
{
  ReaderLogonContext context;
  context.level = llUser;
  EXPECT_FALSE(EnsureReaderLoggedOn(nullptr, true, context));  // no record, no current reader

  CReaderInfo current(m_reader, 0);
  current.SetPassword(llUser, 2222);
  context.currentReader = &current;
  context.synchronizeClock = true;
  Sim(5, [](CSimReader& r) { r.SetClockSeconds(0); });
  ASSERT_TRUE(EnsureReaderLoggedOn(nullptr, false, context));
  EXPECT_EQ(FromSim<int>(5, [](CSimReader& r) { return static_cast<int>(r.logon); }),
            static_cast<int>(quarn::sim::SimLogon::User));
  EXPECT_GT(FromSim<DWORD>(5, [](CSimReader& r) { return r.ClockSeconds(); }), 24u * 3600 * 365 * 20);

  EXPECT_TRUE(LogoffReader(nullptr, context));
  EXPECT_EQ(FromSim<int>(5, [](CSimReader& r) { return static_cast<int>(r.logon); }),
            static_cast<int>(quarn::sim::SimLogon::None));
  VARIANT_BOOL loggedOn = VARIANT_TRUE;
  m_reader->get_IsLoggedOn(&loggedOn);
  EXPECT_EQ(loggedOn, VARIANT_FALSE);
}

}  // namespace
