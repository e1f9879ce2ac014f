// The user database and its users against a simulated reader on a pseudo-terminal, in
// virtual time: the database information, collecting, finding, saving, removing, erasing,
// searching, the CSV import and the XML, CSV and HTML exchange.
#include "ReaderNetworkTestSupport.h"

#include "../../platform/com/DispatchTestUtil.h"

#include "Collection.h"
#include "EventDatabase.h"
#include "ProximityReader.h"
#include "User.h"
#include "UserDatabase.h"
#include "UserGroup.h"

#include "LanguageLibrary.h"

#include "platform/base/Text.h"
#include "platform/com/Com.h"
#include "platform/registry/Registry.h"

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace {

using quarn::sim::CSimReader;
using quarn::sim::SimFault;
using quarn::sim::SimUser;
using quarn::test::CEventSink;
using quarn::test::Event;
using quarn::test::kEpoch;
using quarn::test::LastErrorText;
using quarn::test::ReadFile;
using quarn::test::Utf8;
using quarn::test::WaitUntil;

// Binary mode keeps the bytes as given, so the CSV tests can mix \r\n and \n line ends and know
// what the importer reads. The temporary stream is destroyed at the end of the statement, which
// flushes and closes the file before the caller passes its path to Upload.
void WriteFile(const std::filesystem::path& path, const std::string& bytes)
{
  std::ofstream(path, std::ios::binary) << bytes;
}

// Builds a record as the simulated reader stores it, not as the API shows it: id is the composed
// card ID, so for card type 1 it is (facility << 16) + number, and name holds bytes of the 8-bit
// code page, not UTF-8. A pin of -1 means no PIN. Group, valid period and PIN tries keep SimUser's
// defaults unless a test sets them afterwards.
SimUser MakeUser(std::uint64_t id, BYTE type, BYTE level, const std::string& name, LONG pin = -1)
{
  SimUser u;
  u.cardID = id;
  u.cardType = type;
  u.level = level;
  u.name = name;
  u.pin = pin;
  return u;
}

// A sink of the database's process events.
class UserDatabaseTest : public quarn::test::NetworkTest {
protected:
  // The steps depend on each other: the base fixture sets up the bus, the reader must be on the
  // bus before Connect, and the class objects and ProgIDs are registered before the first API
  // object is made. The database gets bound here too, so a test that changes the reader afterwards
  // starts with a database that still knows the reader's earlier information.
  void SetUp() override
  {
    NetworkTest::SetUp();
    m_cookies.push_back(quarn::test::RegisterClassObject<CUserDatabase>());
    m_cookies.push_back(quarn::test::RegisterClassObject<CUser>());
    m_cookies.push_back(quarn::test::RegisterClassObject<CUserGroup>());
    m_bus.AddReader(5);
    Connect();
    // The element names come from the classes' ProgIDs.
    for (auto [clsid, progId] :
         {std::pair{&CLSID_User, u"QuarnAPI.User.1"}, std::pair{&CLSID_UserDatabase, u"QuarnAPI.UserDatabase.1"}}) {
      // A GUID in text form takes 38 characters and a terminating null, so 64 is ample.
      OLECHAR text[64];
      StringFromGUID2(*clsid, text, 64);
      const std::u16string key = u"CLSID\\" + std::u16string(text) + u"\\ProgID";
      HKEY h = nullptr;
      ASSERT_EQ(ERROR_SUCCESS,
                RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr));
      const std::u16string value(progId);
      // The size of a REG_SZ value is in bytes and includes the terminating null: the 15
      // characters of QuarnAPI.User.1 are written as 16 * 2 = 32 bytes.
      RegSetValueExW(h, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
      RegCloseKey(h);
    }
    m_reader = MakeReader();
    // The reader's own user database, as clients reach it.
    ASSERT_EQ(m_reader->get_UserDatabase(&m_database), S_OK);
    ASSERT_TRUE(m_database);
    // CreateInstance returns an object with no reference held. m_dbSinkRef takes the first one on
    // the next line and keeps the sink alive, while the raw pointer serves to read the recorded
    // events.
    CComObject<CEventSink>::CreateInstance(&m_dbSink);
    m_dbSinkRef = static_cast<IDispatch*>(m_dbSink);
    CComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(m_database->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)), S_OK);
    ASSERT_EQ(container->FindConnectionPoint(DIID__IProcessEvents, &m_dbPoint), S_OK);
    // The cookie is needed again in TearDown to end this subscription. From here on the sink
    // records the process events of m_database; a database a test makes with MakeDatabase isn't
    // connected to it.
    ASSERT_EQ(m_dbPoint->Advise(m_dbSinkRef, &m_dbCookie), S_OK);
  }
  // Workers of asynchronous calls have to end first, since they may still raise events on the sink
  // or use the database. Only then is the sink disconnected and each reference dropped, the
  // database before its reader. The releases are explicit because the members would otherwise live
  // until the fixture's destructor, after the base class has torn the network down.
  void TearDown() override
  {
    EXPECT_TRUE(quarn::test::WaitForApiWorkers());
    if (m_dbPoint)
      m_dbPoint->Unadvise(m_dbCookie);
    m_dbPoint.Release();
    m_dbSinkRef.Release();
    m_database.Release();
    m_reader.Release();
    // Called for each test, also for those that never ran LoadEnglish, so that a loaded language
    // module doesn't stay behind for the next test.
    FreeLanguageLibrary();
    NetworkTest::TearDown();
  }

  // The address 5 has to match the reader added to the bus in SetUp and the address given to the
  // Update and InjectFault calls.
  CComPtr<IProximityReader> MakeReader() { return quarn::test::MakeBoundReader(Network(), 5); }
  // Makes a further database object for the same reader, with its own state. Tests use it when the
  // binding itself must happen under a condition, such as a silent reader, because m_database was
  // already bound in SetUp.
  CComPtr<IUserDatabase> MakeDatabase(IProximityReader* reader)
  {
    return quarn::test::MakeBoundObject<CUserDatabase, IUserDatabase>(Network(), reader);
  }
  IReaderNetwork* Network() { return m_network; }

  // Changes the simulated reader directly, without any command on the bus, so neither the frame
  // log nor the API objects notice. A failing ASSERT here leaves only this helper; the test goes
  // on.
  void SetReader(const std::function<void(CSimReader&)>& change) { ASSERT_TRUE(m_bus.Update(5, change)); }
  // Returns a copy of what the reader itself holds, bypassing the database object under test.
  // Tests compare against this to tell a real change on the reader from one in the API's own
  // collection.
  std::vector<SimUser> ReaderUsers()
  {
    std::vector<SimUser> users;
    m_bus.Update(5, [&](CSimReader& r) { users = r.users.users; });
    return users;
  }
  // Lists the codes of the commands sent since the log was last emptied, in order. Polls and
  // broken frames are left out. Each call empties the log, so two calls in a row never report the
  // same command twice; keep the result if it is needed for several checks.
  std::vector<BYTE> CommandCodes()
  {
    ClearFramesKeep();
    std::vector<BYTE> codes;
    for (const auto& frame : m_frames)
      if (!frame.broken && frame.request.frameType == QR9_FRAME_COMMAND)
        codes.push_back(frame.request.code);
    return codes;
  }
  // Takes the frames sent so far (the bus at rest) and empties the log.
  void ClearFramesKeep()
  {
    // Without this wait, a frame still under way could land in the log after it was emptied and be
    // counted in the next step.
    EXPECT_TRUE(m_bus.WaitIdle());
    m_frames = m_bus.Frames();
    m_bus.ClearFrames();
  }
  static int Count(const std::vector<BYTE>& codes, BYTE code)
  {
    return static_cast<int>(std::count(codes.begin(), codes.end(), code));
  }

  // Collects synchronously over the full level range, 0 to 12, with the RFID interface switched
  // off meanwhile (the last VARIANT_TRUE). The start value -1 shows whether the call set the count
  // at all, as 0 is a valid result.
  LONG Collect()
  {
    LONG users = -1;
    EXPECT_EQ(m_database->CollectUsers(VARIANT_FALSE, ulNormalUser, ulUserProgrammer, VARIANT_TRUE, &users), S_OK);
    return users;
  }
  // Drops the HRESULT, so a null result stands for both "no such user" and a failed request. Tests
  // that need to tell these apart call FindUser themselves.
  CComPtr<IUser> Find(ECardType type, const char16_t* number, const char16_t* facility = u"")
  {
    CComPtr<IUser> user;
    m_database->FindUser(type, CComBSTR(number), CComBSTR(facility), &user);
    return user;
  }
  std::string Name(IUser* user)
  {
    CComBSTR name;
    user->get_Name(&name);
    return Utf8(name);
  }
  std::filesystem::path Dir() const { return m_dir; }
  // Converts to UTF-16, as the Upload and Download methods take their file name as a BSTR.
  CComBSTR Path(const char* name) const { return CComBSTR(quarn::platform::Utf8ToUtf16((Dir() / name).string())); }

  // The English language module, as the API finds it.
  void LoadEnglish()
  {
    const std::filesystem::path source = std::filesystem::path(QUARN_FIXTURES_DIR) / ".." / ".." / "lang" / "0409";
    const std::filesystem::path folder = Dir() / "lang" / "Quarn_0409";
    std::filesystem::create_directories(folder / "XSL");
    std::filesystem::copy_file(source / "strings.txt", folder / "strings.txt");
    for (const char* f : {"998.xsl", "999.xsl"})
      std::filesystem::copy_file(source / "resources" / "XSL" / f, folder / "XSL" / f);
    CRegistry key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, u"Software\\Tarvelo\\Quarn"), ERROR_SUCCESS);
    // The value ends in a slash, while the folder below it is named Quarn_0409 after the language
    // ID set next, 0x0409.
    ASSERT_EQ(key.SetString(u"LanguagePath", quarn::platform::Utf8ToUtf16((Dir() / "lang").string() + "/").c_str()),
              ERROR_SUCCESS);
    ASSERT_EQ(key.SetDWORD(u"LanguageID", 0x0409), ERROR_SUCCESS);
    ASSERT_TRUE(LoadLanguageLibrary());
  }

  CComPtr<IProximityReader> m_reader;
  CComPtr<IUserDatabase> m_database;
  // Not owned: valid only as long as m_dbSinkRef holds its reference.
  CComObject<CEventSink>* m_dbSink = nullptr;
  CComPtr<IDispatch> m_dbSinkRef;
  CComPtr<IConnectionPoint> m_dbPoint;
  DWORD m_dbCookie = 0;
  // The frames taken by the last ClearFramesKeep, replaced on each call, including the calls made
  // through CommandCodes.
  std::vector<quarn::sim::SimFrameRecord> m_frames;
};

// ---- database information ------------------------------------------------------------------

TEST_F(UserDatabaseTest, InformationIsAskedOncePerTenSeconds)
{
  // The reader changes after SetUp has bound the database. The values expected first, 0 users and
  // a size of 600, are therefore those of the reader as it was at binding, and differ from the 2
  // and 1300 it would tell now.
  SetReader([](CSimReader& r) {
    r.users.capacity = 1300;
    r.users.users = {MakeUser(1, 0, 0, "A"), MakeUser(2, 0, 0, "B")};
  });
  ClearFramesKeep();
  LONG count = 0, size = 0;
  EUserConfiguration configuration{};
  VARIANT_BOOL empty = VARIANT_TRUE;
  // Binding asked already: none of these sends anything within the 10 seconds.
  EXPECT_EQ(m_database->get_Count(&count), S_OK);
  EXPECT_EQ(m_database->get_Size(&size), S_OK);
  EXPECT_EQ(m_database->get_Configuration(&configuration), S_OK);
  EXPECT_EQ(m_database->get_IsEmpty(&empty), S_OK);
  EXPECT_EQ(CommandCodes(), std::vector<BYTE>{});
  EXPECT_EQ(count, 0);  // as the reader told at binding
  EXPECT_EQ(size, 600);
  EXPECT_EQ(configuration, 0x1F);
  EXPECT_EQ(empty, VARIANT_TRUE);

  // Virtual time, so the test doesn't really wait. After exactly ten seconds the stored
  // information counts as out of date.
  m_clock.clock().SleepNs(10'000'000'000ull);
  EXPECT_EQ(m_database->get_Count(&count), S_OK);
  // The second call falls in the new ten-second window: two calls, but one request in the list
  // below.
  EXPECT_EQ(m_database->get_Count(&count), S_OK);
  EXPECT_EQ(CommandCodes(), std::vector<BYTE>{qcGetDatabaseInfo});
  EXPECT_EQ(count, 2);
  // The size came with the same answer as the count, so it is new as well.
  EXPECT_EQ(m_database->get_Size(&size), S_OK);
  EXPECT_EQ(size, 1300);
}

TEST_F(UserDatabaseTest, CountOfAnUncollectedDatabaseFollowsItsSavesAndRemovals)
{
  SetReader([](CSimReader& r) { r.users.users = {MakeUser(1, 9, 0, "A"), MakeUser(2, 9, 0, "B")}; });
  // Makes the stored information expire, so that the next get_Count asks and gets 2 instead of the
  // 0 known from binding.
  m_clock.clock().SleepNs(10'000'000'000ull);
  LONG count = 0;
  ASSERT_EQ(m_database->get_Count(&count), S_OK);
  ASSERT_EQ(count, 2);

  CComPtr<IUser> user;
  ASSERT_EQ(m_database->CreateUser(&user), S_OK);
  user->put_CardType(ctEMMarin);
  user->put_CardNumber(CComBSTR(u"3"));
  ASSERT_EQ(user->Save(VARIANT_FALSE, nullptr), S_OK);
  // The count follows at once, with no clock step in between: 2 users and the saved one make 3,
  // and the removal below brings it back to 2.
  EXPECT_EQ(m_database->get_Count(&count), S_OK);
  EXPECT_EQ(count, 3);

  VARIANT_BOOL removed = VARIANT_FALSE;
  ASSERT_EQ(m_database->Remove(ctEMMarin, CComBSTR(u"1"), CComBSTR(u""), VARIANT_FALSE, &removed), S_OK);
  EXPECT_EQ(removed, VARIANT_TRUE);
  EXPECT_EQ(m_database->get_Count(&count), S_OK);
  EXPECT_EQ(count, 2);
}

TEST_F(UserDatabaseTest, SizeAsksTheReaderWhenBindingCouldNotTell)
{
  // A size other than the 600 the reader has by default shows that the value really comes from a
  // later request.
  SetReader([](CSimReader& r) { r.users.capacity = 250; });
  // A database bound while the reader was silent.
  SetReader([](CSimReader& r) { r.Restart(); });
  CComPtr<IUserDatabase> database = MakeDatabase(m_reader);
  // Five seconds let the restarted reader answer again, yet stay within the ten seconds for which
  // information is normally kept. The database has to ask nevertheless, because binding got no
  // answer to keep.
  m_clock.clock().SleepNs(5'000'000'000ull);
  LONG size = 0;
  EXPECT_EQ(database->get_Size(&size), S_OK);
  EXPECT_EQ(size, 250);
}

TEST_F(UserDatabaseTest, ACountTheReaderDidNotTellFailsUntilItIsAskedAgain)
{
  SetReader([](CSimReader& r) { r.users.users = {MakeUser(1, 0, 0, "A"), MakeUser(2, 0, 0, "B")}; });
  m_clock.clock().SleepNs(10'000'000'000ull);
  // One refusal, limited to the information request: the next get_Count runs into it, and a later
  // one would succeed if it asked.
  quarn::sim::SimFault refusal;
  refusal.kind = quarn::sim::SimFault::Result;
  refusal.result = 1;
  refusal.only = qcGetDatabaseInfo;
  refusal.count = 1;
  m_bus.InjectFault(5, refusal);
  LONG count = -7;
  // The stored information has expired by now, so this call does ask the reader and meets the
  // refusal.
  EXPECT_TRUE(FAILED(m_database->get_Count(&count)));
  // Within the ten seconds the failure stands, without a request: no count passes for the
  // reader's.
  ClearFramesKeep();
  VARIANT_BOOL empty = VARIANT_FALSE;
  EXPECT_TRUE(FAILED(m_database->get_Count(&count)));
  EXPECT_TRUE(FAILED(m_database->get_IsEmpty(&empty)));
  EXPECT_EQ(CommandCodes(), std::vector<BYTE>{});
  // Once the ten seconds have passed, the failure is forgotten too and the reader is asked again,
  // this time with success.
  m_clock.clock().SleepNs(10'000'000'000ull);
  EXPECT_EQ(m_database->get_Count(&count), S_OK);
  EXPECT_EQ(count, 2);
}

// ---- collecting -----------------------------------------------------------------------------

TEST_F(UserDatabaseTest, CollectDecodesEveryRecordAndSwitchesRfidOffMeanwhile)
{
  // Card type 1 composes its ID from facility and number: (12 << 16) + 345 = 786777, which is
  // found below as facility 12 and number 345.
  SimUser withPeriod = MakeUser((12u << 16) + 345, 1, 2, "Jan \"JJ\" Smit", 1234);
  withPeriod.group = 3;
  // The reader counts in seconds. A DATE counts in days, so 10 reads as kEpoch + 10/86400 and
  // 86400 as kEpoch + 1.
  withPeriod.start = 10;
  withPeriod.end = 86400;
  withPeriod.pinTries = 2;
  SetReader([&](CSimReader& r) {
    r.users.users = {withPeriod, MakeUser(800000000, 0, 10, "Programmer"), MakeUser(700000000, 0, 10, "Master"),
                     MakeUser(77, 9, 5, "\xE9l\xE8ve")};
  });
  m_clock.clock().SleepNs(10'000'000'000ull);  // the count for the progress is asked again
  EXPECT_EQ(Collect(), 4);
  // The check runs inside the callback, on the reader's own state: after the collect the RFID mode
  // must be back at 256.
  SetReader([](CSimReader& r) { EXPECT_EQ(r.rfidMode, 256); });
  const std::vector<BYTE> codes = CommandCodes();
  EXPECT_EQ(Count(codes, qcSetRFIDInterfaceMode), 2) << "off for the collect, on again";
  EXPECT_EQ(Count(codes, qcGetValidPeriod), 1) << "asked only for the record that has one";

  // The search takes the number and facility without leading zeros, while the user returns them
  // padded to a fixed width, 00345 and 012.
  CComPtr<IUser> jan = Find(ctHID_H10301_26, u"345", u"12");
  ASSERT_TRUE(jan);
  EXPECT_EQ(Name(jan), "Jan \"JJ\" Smit");
  CComBSTR number, facility;
  jan->get_CardNumber(&number);
  jan->get_FacilityCode(&facility);
  EXPECT_EQ(Utf8(number), "00345");
  EXPECT_EQ(Utf8(facility), "012");
  LONG pin = 0, group = 0;
  SHORT tries = 0;
  jan->get__PinCode(&pin);
  jan->get_UserGroupID(&group);
  jan->get_NumberOfPinAttemptsLeft(&tries);
  EXPECT_EQ(pin, 1234);
  EXPECT_EQ(tries, 2);
  EXPECT_EQ(group, 3);
  DATE start = 0, end = 0;
  jan->get_StartDate(&start);
  jan->get_EndDate(&end);
  EXPECT_DOUBLE_EQ(start, kEpoch + 10.0 / 86400);
  EXPECT_DOUBLE_EQ(end, kEpoch + 1);

  // The programmer card of type 0 reads as level 12; other level-10 cards keep their level.
  EUserLevel level{};
  // The level depends on the whole card, not only on the stored level: both cards have type 0 and
  // stored level 10, but only 800000000 reads as ulUserProgrammer.
  Find(ctTarvelo, u"800000000")->get_Level(&level);
  EXPECT_EQ(level, ulUserProgrammer);
  Find(ctTarvelo, u"700000000")->get_Level(&level);
  EXPECT_EQ(level, ulProgramMaster);
  EXPECT_EQ(Name(Find(ctEMMarin, u"77")), "\u00e9l\u00e8ve") << "names in the 8-bit code page";
  ECollectingStatus status{};
  EXPECT_EQ(m_database->get_IsCollectingUsers(&status), S_OK);
  EXPECT_EQ(status, csCollected);
  EXPECT_EQ(m_dbSink->Finished(ptCollectingUsers), S_OK);
}

TEST_F(UserDatabaseTest, CollectChecksTheLevelsAndTellsAnEmptyDatabase)
{
  // Each case breaks another rule: a low level below 0, a low level above the high one, and a high
  // level above 12. The message is checked too, since all three return the same E_INVALIDARG.
  struct Case {
    LONG low, high;
    const char* text;
  } refused[] = {{-1, 3, "low level must be"}, {5, 2, "cannot be higher then"}, {0, 13, "may not be higher"}};
  for (const Case& c : refused) {
    EXPECT_EQ(m_database->CollectUsers(VARIANT_FALSE, static_cast<EUserLevel>(c.low), static_cast<EUserLevel>(c.high),
                                       VARIANT_TRUE, nullptr),
              E_INVALIDARG);
    EXPECT_NE(LastErrorText().find(c.text), std::string::npos) << c.text;
  }
  LONG users = -1;
  // An empty database is no failure for the caller, who gets S_FALSE and a count of 0, but the
  // event that ends the process carries E_GENERALERROR. Clients that listen to the events depend
  // on this difference.
  EXPECT_EQ(m_database->CollectUsers(VARIANT_FALSE, ulNormalUser, ulUserProgrammer, VARIANT_TRUE, &users), S_FALSE);
  EXPECT_EQ(users, 0);
  EXPECT_EQ(m_dbSink->Finished(ptCollectingUsers), E_GENERALERROR);
  CComPtr<ICollection> collected;
  ASSERT_EQ(m_database->get_Users(&collected), S_OK) << "an empty database counts as collected";
}

// ---- single users -----------------------------------------------------------------------------

// Names of the users of a collection, sorted.
std::vector<std::string> SortedNames(ICollection* list)
{
  std::vector<std::string> names;
  CComVariant item;
  // A null list starts the loop with S_FALSE and yields no names, so callers may pass the result
  // of a getter that delivered nothing. Items that aren't users are skipped.
  for (HRESULT hr = list ? list->get_FirstItem(&item) : S_FALSE; hr == S_OK; hr = list->get_NextItem(&item)) {
    CComPtr<IUser> user;
    if (item.vt == VT_DISPATCH && item.pdispVal &&
        SUCCEEDED(item.pdispVal->QueryInterface(IID_IUser, reinterpret_cast<void**>(&user)))) {
      CComBSTR name;
      user->get_Name(&name);
      names.push_back(Utf8(name));
    }
  }
  // Sorted as bytes, so "User 10" comes before "User 2". Expected lists must be sorted with the
  // same std::sort rather than written in number order.
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(UserDatabaseTest, ACollectSurvivesALostAnswerAndReadsEveryUserOnce)
{
  std::vector<SimUser> users;
  std::vector<std::string> names;
  // The levels run through 0, 1 and 2, so the full range and the range 0 to 2 both cover all 30
  // users. Both ranges can thus share the same expected count and names.
  for (int i = 1; i <= 30; ++i) {
    users.push_back(MakeUser(static_cast<std::uint64_t>(i), 0, static_cast<BYTE>(i % 3), "User " + std::to_string(i)));
    names.push_back("User " + std::to_string(i));
  }
  std::sort(names.begin(), names.end());
  SetReader([&](CSimReader& r) { r.users.users = users; });
  struct Range {
    EUserLevel low;
    EUserLevel high;
  } ranges[] = {{ulNormalUser, ulUserProgrammer}, {ulNormalUser, static_cast<EUserLevel>(2)}};
  for (const Range& range : ranges) {
    // Each fault disturbs the walk through the records at qcSearchNextUserByLevel. Asking again
    // after a lost answer risks two errors: skipping the record that was lost, or taking one
    // twice.
    for (const quarn::test::RecordFault& c : quarn::test::FaultsLosingARecord(qcSearchNextUserByLevel, 12)) {
      SCOPED_TRACE(std::string(c.what) + (range.high == ulUserProgrammer ? ", every level" : ", levels 0-2"));
      // The sink adds up over the runs, so without clearing it the second run would count 60 added
      // users instead of 30.
      m_dbSink->Clear();
      m_bus.InjectFault(5, c.fault);
      LONG read = -1;
      const HRESULT hr = m_database->CollectUsers(VARIANT_FALSE, range.low, range.high, VARIANT_TRUE, &read);
      // The fault goes before any check, so that neither the following reads nor the next run
      // meets it.
      m_bus.ClearFaults();
      m_clock.clock().SleepNs(5'000'000'000ull);  // a restarted reader is back
      EXPECT_EQ(hr, S_OK) << LastErrorText();
      EXPECT_EQ(read, 30);
      EXPECT_EQ(m_dbSink->Finished(ptCollectingUsers), S_OK);
      // The event count catches what the final list could hide: a record read twice might end up
      // once in the collection but be announced twice.
      EXPECT_EQ(m_dbSink->Count(ptUserdatabaseChange, sptItemAdded), 30) << "each user announced once";
      CComPtr<ICollection> list;
      ASSERT_EQ(m_database->get_Users(&list), S_OK);
      EXPECT_EQ(SortedNames(list), names);
    }
  }
}

TEST_F(UserDatabaseTest, ALongCollectUnderLineFaultsHoldsEveryUserOnce)
{
  std::vector<SimUser> users;
  std::vector<std::string> names;
  for (int i = 1; i <= 1000; ++i) {
    // Levels 0 to 11 spread the users over nearly the whole range. Every tenth user gets a valid
    // period, which costs a request of its own, so the faults can hit 100 period requests among
    // the record reads.
    SimUser u = MakeUser(static_cast<std::uint64_t>(i), 0, static_cast<BYTE>(i % 12), "U" + std::to_string(i));
    if (i % 10 == 0) {
      u.start = 10;
      u.end = 86400;
    }
    users.push_back(u);
    names.push_back(u.name);
  }
  std::sort(names.begin(), names.end());
  SetReader([&](CSimReader& r) {
    // Raised because the simulated reader's default capacity of 600 is below the 1000 users.
    r.users.capacity = 2000;
    r.users.users = users;
  });
  for (const quarn::test::RecordFault& c : quarn::test::FaultsOfALongRead(1501)) {
    SCOPED_TRACE(c.what);
    m_dbSink->Clear();
    m_bus.InjectFault(5, c.fault);
    LONG read = -1;
    // The RFID interface stays as it is here (VARIANT_FALSE), unlike in the tests that use
    // Collect.
    const HRESULT hr = m_database->CollectUsers(VARIANT_FALSE, ulNormalUser, ulUserProgrammer, VARIANT_FALSE, &read);
    m_bus.ClearFaults();
    m_clock.clock().SleepNs(5'000'000'000ull);
    // Fatal, since the checks after it mean nothing when the collect has failed.
    ASSERT_EQ(hr, S_OK) << LastErrorText();
    EXPECT_EQ(read, 1000);
    EXPECT_EQ(m_dbSink->Count(ptUserdatabaseChange, sptItemAdded), 1000) << "each user announced once";
    CComPtr<ICollection> list;
    ASSERT_EQ(m_database->get_Users(&list), S_OK);
    EXPECT_EQ(SortedNames(list), names);
    // User 10 is the first with a period, so it shows that the requests besides the record walk
    // survived the fault too.
    CComPtr<IUser> tenth = Find(static_cast<ECardType>(0), u"10");
    ASSERT_TRUE(tenth);
    VARIANT_BOOL has = VARIANT_FALSE;
    EXPECT_EQ(tenth->get_HasValidPeriod(&has), S_OK);
    EXPECT_EQ(has, VARIANT_TRUE) << "valid periods are read as well";
  }
}

TEST_F(UserDatabaseTest, AReaderThatStaysSilentFailsTheCollectWithItsTimeOut)
{
  std::vector<SimUser> users;
  for (int i = 1; i <= 30; ++i)
    users.push_back(MakeUser(static_cast<std::uint64_t>(i), 0, 0, "User " + std::to_string(i)));
  SetReader([&](CSimReader& r) { r.users.users = users; });
  // From the sixth poll on, the reader answers no poll until the faults are cleared: after = 5
  // lets five pass, and a count of -1 sets no end. The collect therefore starts normally and loses
  // the reader on the way.
  SimFault silence;
  silence.kind = SimFault::Silence;
  silence.count = -1;
  silence.only = SimFault::kPolls;
  silence.after = 5;
  m_bus.InjectFault(5, silence);
  // Taken in milliseconds of virtual time. The difference below proves that the retries end: less
  // than two minutes may pass before the call returns E_TIMEOUT.
  const std::uint64_t before = m_clock.clock().SkippedNs() / 1000000u;
  LONG read = -1;
  EXPECT_EQ(m_database->CollectUsers(VARIANT_FALSE, ulNormalUser, ulUserProgrammer, VARIANT_TRUE, &read), E_TIMEOUT);
  EXPECT_EQ(m_dbSink->Finished(ptCollectingUsers), E_TIMEOUT);
  EXPECT_LT(m_clock.clock().SkippedNs() / 1000000u - before, 120'000u) << "the walk gives up";
  ECollectingStatus status{};
  EXPECT_EQ(m_database->get_IsCollectingUsers(&status), S_OK);
  // The users read before the silence don't count as a collection, so a client can't mistake a
  // part for the whole.
  EXPECT_EQ(status, csNotCollected);
}

TEST_F(UserDatabaseTest, AValidPeriodTheReaderRefusesOrIsBusyWithLeavesTheUserWithoutIt)
{
  std::vector<SimUser> users;
  // All three users have a period, so the one missing at the end can only be due to the fault.
  for (std::uint64_t id : {1u, 2u, 3u}) {
    SimUser u = MakeUser(id, 0, 0, "User " + std::to_string(id));
    u.start = 10;
    u.end = 86400;
    users.push_back(u);
  }
  SetReader([&](CSimReader& r) { r.users.users = users; });
  // An ordinary refusal and a busy answer must have the same effect: the one period is given up,
  // not the whole collection.
  for (BYTE result : {BYTE{0x02}, BYTE{QR9_RESULT_BUSY}}) {
    SCOPED_TRACE(static_cast<int>(result));
    SimFault fault;
    fault.kind = SimFault::Result;
    fault.result = result;
    fault.only = qcGetValidPeriod;
    fault.after = 1;  // the second user's
    m_bus.InjectFault(5, fault);
    EXPECT_EQ(Collect(), 3) << "the collection goes on";
    m_bus.ClearFaults();
    ECollectingStatus status{};
    m_database->get_IsCollectingUsers(&status);
    EXPECT_EQ(status, csCollected);
    for (const char16_t* number : {u"1", u"2", u"3"}) {
      CComPtr<IUser> user = Find(ctTarvelo, number);
      ASSERT_TRUE(user);
      DATE end = 0;
      user->get_EndDate(&end);
      // Compares two truth values: for users 1 and 3 the end date must be set, for user 2 it must
      // be 0.
      EXPECT_EQ(end != 0, number[0] != u'2') << "only the second user is without its period";
    }
  }
}

TEST_F(UserDatabaseTest, SaveWritesTheRecordAndItsValidPeriod)
{
  CComPtr<IUser> user;
  ASSERT_EQ(m_database->CreateUser(&user), S_OK);
  user->put_CardType(ctHID_H10301_26);
  user->put_FacilityCode(CComBSTR(u"12"));
  user->put_CardNumber(CComBSTR(u"345"));
  user->put_Name(CComBSTR(u"Zo\u00eb"));
  user->put_Level(ulSpecialUser);
  user->put_UserGroupID(4);
  VARIANT_BOOL ok = VARIANT_FALSE;
  // The old PIN of a user without one is -1, so this first PIN can be set without knowing another.
  user->SetPinCode(-1, 4321, &ok);
  EXPECT_EQ(ok, VARIANT_TRUE);
  // An end of 0.0 means no end. The record on the reader then holds 0xFFFFFFFF, not 0, which would
  // be the start of the reader's clock.
  ASSERT_EQ(user->SetValidPeriod(kEpoch + 10.0 / 86400, 0.0), S_OK);
  // Creating and filling the user is kept out of the log, so the counts below belong to Save
  // alone.
  ClearFramesKeep();
  ASSERT_EQ(user->Save(VARIANT_TRUE, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  const std::vector<SimUser> stored = ReaderUsers();
  ASSERT_EQ(stored.size(), 1u);
  // The composed ID, 12 * 65536 + 345 = 786777: facility and number go to the reader as one value.
  EXPECT_EQ(stored[0].cardID, (12u << 16) + 345);
  EXPECT_EQ(stored[0].cardType, 1);
  EXPECT_EQ(stored[0].level, 1);
  EXPECT_EQ(stored[0].group, 4);
  EXPECT_EQ(stored[0].pin, 4321);
  EXPECT_EQ(stored[0].name, "Zo\xEB");
  EXPECT_EQ(stored[0].start, 10u);
  EXPECT_EQ(stored[0].end, 0xFFFFFFFFu) << "no end date";
  const std::vector<BYTE> codes = CommandCodes();
  EXPECT_EQ(Count(codes, qcAddUser), 1);
  EXPECT_EQ(Count(codes, qcSetValidPeriod), 1);
  // One switch off before the record is written and one on after it, asked for by Save's
  // VARIANT_TRUE.
  EXPECT_EQ(Count(codes, qcSetRFIDInterfaceMode), 2);

  // Nothing changed: nothing is sent.
  EXPECT_EQ(user->Save(VARIANT_TRUE, &ok), S_FALSE);
  EXPECT_EQ(ok, VARIANT_FALSE);
  // A changed name only: no valid period is written again.
  user->put_Name(CComBSTR(u"Zoe"));
  ASSERT_EQ(user->Save(VARIANT_FALSE, &ok), S_OK);
  // The log was last emptied when codes was taken, so this list also covers the unchanged Save
  // above: it must have sent nothing for a single qcAddUser to remain.
  EXPECT_EQ(CommandCodes(), std::vector<BYTE>{qcAddUser}) << "no period, no RFID switch";
  EXPECT_EQ(ReaderUsers()[0].name, "Zoe");
}

TEST_F(UserDatabaseTest, SaveRefusesWhatTheReaderCannotHold)
{
  // The log is emptied once and read at the very end, so the test proves for all the refusals
  // together that no command reached the reader.
  ClearFramesKeep();
  CComPtr<IUser> user;
  ASSERT_EQ(m_database->CreateUser(&user), S_OK);
  user->put_CardType(ctHID_H10301_26);
  EXPECT_EQ(user->Save(VARIANT_TRUE, nullptr), E_INVALIDARG) << "no card number";
  // The number of this card type has 16 bits, at most 65535. Cut down, 70000 would become 4464,
  // the number of another card.
  user->put_CardNumber(CComBSTR(u"70000"));
  EXPECT_EQ(user->Save(VARIANT_TRUE, nullptr), E_INVALIDARG) << "beyond the type's 16 bits";
  user->put_CardNumber(CComBSTR(u"7"));
  user->put_Name(CComBSTR(std::u16string(40, u'x').c_str()));
  EXPECT_EQ(user->Save(VARIANT_TRUE, nullptr), E_INVALIDARG) << "a name of 40 characters";
  // Level and group are refused by their setters already, with 16 as the first value too large;
  // card number and name are checked only by Save.
  EXPECT_EQ(user->put_Level(static_cast<EUserLevel>(16)), E_INVALIDARG);
  EXPECT_EQ(user->put_UserGroupID(16), E_INVALIDARG);
  EXPECT_EQ(user->put_UserGroupID(-1), E_INVALIDARG);
  EXPECT_EQ(user->SetValidPeriod(kEpoch + 2, kEpoch + 1), E_INVALIDARG);
  EXPECT_EQ(user->SetValidPeriod(kEpoch - 1, 0), E_INVALIDARG) << "before the reader's clock starts";
  EXPECT_EQ(user->SetValidPeriod(0, 0), S_FALSE) << "no period on a new user changes nothing";
  user->put_Name(CComBSTR(u"x"));
  // A PIN beyond the record's 14 bits is refused, never cut to its low bits.
  VARIANT_BOOL ok = VARIANT_TRUE;
  // Cut to 14 bits, 16384 would become 0 and 0x10000 + 5 would become 5, both plausible PINs that
  // nobody chose. -2 lies below -1, the value for no PIN.
  for (LONG pin : {16384L, 0x10000L + 5, -2L}) {
    EXPECT_EQ(user->SetPinCode(-1, pin, &ok), E_INVALIDARG) << pin;
    EXPECT_EQ(ok, VARIANT_FALSE) << pin;
  }
  LONG kept = 0;
  user->get__PinCode(&kept);
  // The refused calls left the user as it was, without a PIN.
  EXPECT_EQ(kept, -1);
  // _Init accepts the PIN without a check, so Save is the last place to stop a value too large for
  // the record.
  ASSERT_EQ(user->_Init(ctHID_H10301_26, CComBSTR(u"7"), CComBSTR(u""), ulNormalUser, CComBSTR(u"x"), 16384), S_OK);
  EXPECT_EQ(user->Save(VARIANT_TRUE, nullptr), E_INVALIDARG) << "a PIN handed in by a list";
  EXPECT_EQ(ReaderUsers().size(), 0u);
  EXPECT_EQ(CommandCodes(), std::vector<BYTE>{});
}

TEST_F(UserDatabaseTest, FindAndRemoveAskTheReaderUntilTheUsersAreCollected)
{
  SetReader([](CSimReader& r) { r.users.users = {MakeUser(5, 9, 0, "Five"), MakeUser(6, 9, 0, "Six")}; });
  // Nothing is collected yet, so this answer comes from the reader: there is no card 7.
  EXPECT_FALSE(Find(ctEMMarin, u"7"));
  CComPtr<IUser> five = Find(ctEMMarin, u"5");
  ASSERT_TRUE(five);
  EXPECT_EQ(Name(five), "Five");
  VARIANT_BOOL removed = VARIANT_FALSE;
  EXPECT_EQ(m_database->Remove(ctEMMarin, CComBSTR(u"5"), CComBSTR(u""), VARIANT_TRUE, &removed), S_OK);
  EXPECT_EQ(removed, VARIANT_TRUE);
  // A second removal of the same card is no error: it returns S_FALSE and clears the flag that the
  // first call set.
  EXPECT_EQ(m_database->Remove(ctEMMarin, CComBSTR(u"5"), CComBSTR(u""), VARIANT_TRUE, &removed), S_FALSE);
  EXPECT_EQ(removed, VARIANT_FALSE);
  ASSERT_EQ(ReaderUsers().size(), 1u);

  // Once collected, a user that is not in the collection is not asked for.
  EXPECT_EQ(Collect(), 1);
  ClearFramesKeep();
  EXPECT_EQ(m_database->Remove(ctEMMarin, CComBSTR(u"5"), CComBSTR(u""), VARIANT_TRUE, &removed), S_FALSE);
  EXPECT_TRUE(Find(ctEMMarin, u"6"));
  // Both calls above were answered from the collection: the missing user 5 and the found user 6
  // cost no command. A user added to the reader by other means would therefore stay unknown until
  // the next collect.
  EXPECT_EQ(CommandCodes(), std::vector<BYTE>{});
  EXPECT_EQ(m_database->Remove(ctEMMarin, CComBSTR(u"6"), CComBSTR(u""), VARIANT_FALSE, &removed), S_OK);
  // The sink hasn't been cleared since SetUp, so this counts over the whole test: two users were
  // removed, but one removal is announced.
  EXPECT_EQ(m_dbSink->Count(ptUserdatabaseChange, sptItemRemoved), 1);
  CComPtr<ICollection> users;
  ASSERT_EQ(m_database->get_Users(&users), S_OK);
  LONG count = -1;
  users->get_Count(&count);
  EXPECT_EQ(count, 0);
}

// ---- erasing ----------------------------------------------------------------------------------

TEST_F(UserDatabaseTest, ClearErasesTheDatabaseAndGivesUpOnAReaderThatStaysBusy)
{
  SimUser old = MakeUser(1, 9, 0, "Old");
  // An end of 5 seconds after the start of the reader's clock is long past, which makes this user
  // the expired one.
  old.end = 5;
  SetReader([&](CSimReader& r) { r.users.users = {old, MakeUser(2, 9, 0, "Current")}; });
  EXPECT_EQ(Collect(), 2);
  m_clock.clock().SleepNs(10'000'000'000ull);
  EXPECT_EQ(m_database->RemoveExpiredUsers(VARIANT_FALSE, VARIANT_TRUE), S_OK);
  ASSERT_EQ(ReaderUsers().size(), 1u);
  EXPECT_EQ(ReaderUsers()[0].name, "Current");
  CComPtr<ICollection> users;
  // The reader removes the expired users itself, so the API can't know which are gone. It drops
  // its collection instead of showing users that may no longer exist; a new collect is needed.
  EXPECT_EQ(m_database->get_Users(&users), E_UNEXPECTED) << "the collection is stale after erasing";

  EXPECT_EQ(m_database->Clear(VARIANT_FALSE, VARIANT_TRUE), S_OK);
  EXPECT_EQ(ReaderUsers().size(), 0u);
  EXPECT_EQ(m_dbSink->Finished(ptClearingUsers), S_OK);

  SetReader([](CSimReader& r) {
    r.users.users = {MakeUser(3, 9, 0, "Three")};
    // The erase command stays busy far longer than the API is willing to poll, so Clear has to
    // give up on its own.
    r.SetCommandBusyTime(qcEraseUserDatabase, 3'600'000);
  });
  ClearFramesKeep();
  EXPECT_EQ(m_database->Clear(VARIANT_FALSE, VARIANT_TRUE), E_TIMEOUT);
  EXPECT_NE(LastErrorText().find("polling failed while clearing"), std::string::npos);
  EXPECT_EQ(m_dbSink->Finished(ptClearingUsers), E_TIMEOUT);
  // Takes the log written since the call before Clear, so the polls counted below are those of the
  // failed erase.
  ClearFramesKeep();
  int polls = 0;
  // Adds 1 for each intact poll, as the condition converts to 0 or 1. The total of 60 pins the
  // number of polls after which Clear gives up; changing that limit in the API breaks this check.
  for (const auto& frame : m_frames)
    polls += !frame.broken && frame.request.frameType == QR9_FRAME_POLL;
  EXPECT_EQ(polls, 60);
  // RFID is switched on again after the failure (the busy reader may refuse it).
  ASSERT_FALSE(m_frames.empty());
  EXPECT_EQ(m_frames.back().request.code, qcSetRFIDInterfaceMode);
}

// ---- searching --------------------------------------------------------------------------------

TEST_F(UserDatabaseTest, ASearchThatLosesAnAnswerFindsEveryMatchOnce)
{
  std::vector<SimUser> users;
  std::vector<std::string> expected;
  for (int i = 1; i <= 20; ++i) {
    // Odd numbers become Smit and even ones Jong, so 10 of the 20 users match and the matches are
    // never next to each other among the records.
    const std::string name = (i % 2 ? "Smit " : "Jong ") + std::to_string(i);
    users.push_back(MakeUser(static_cast<std::uint64_t>(i), 0, 0, name));
    if (i % 2)
      expected.push_back(name);
  }
  std::sort(expected.begin(), expected.end());
  SetReader([&](CSimReader& r) { r.users.users = users; });
  for (const quarn::test::RecordFault& c : quarn::test::FaultsLosingARecord(qcSearchUserAdvanced, 4)) {
    SCOPED_TRACE(c.what);
    m_bus.InjectFault(5, c.fault);
    VARIANT_BOOL ok = VARIANT_FALSE;
    // The lower-case text has to find "Smit 1", so the search ignores case and takes a part of the
    // name. sfClearResults drops the matches of the previous run; otherwise a name found twice
    // could stem from there.
    const HRESULT hr = m_database->SearchUsers(static_cast<ESearchFlags>(sfClearResults), CComVariant(u"smit"),
                                               CComVariant(), CComVariant(), CComVariant(), VARIANT_FALSE, &ok);
    m_bus.ClearFaults();
    m_clock.clock().SleepNs(5'000'000'000ull);  // a restarted reader is back
    ASSERT_EQ(hr, S_OK) << LastErrorText();
    CComPtr<ICollection> results;
    ASSERT_EQ(m_database->get_SearchResults(&results), S_OK);
    EXPECT_EQ(SortedNames(results), expected);
  }
}

// A database whose configuration the reader never told (its information answers lost) cannot
// read a record: its collection and its search fail with that cause and hold no user; once
// the reader tells it, they read every user.
TEST_F(UserDatabaseTest, AReadWithoutTheConfigurationFailsWithThatCause)
{
  SetReader([](CSimReader& r) { r.users.users = {MakeUser(1, 0, 0, "A"), MakeUser(2, 0, 0, "B")}; });
  // The information request stays unanswered until ClearFaults. The fault must be in place before
  // MakeDatabase, because binding is what asks for the configuration. m_database, bound in SetUp,
  // already has it and wouldn't show the failure.
  quarn::sim::SimFault lost;
  lost.kind = quarn::sim::SimFault::Silence;
  lost.only = qcGetDatabaseInfo;
  lost.count = -1;
  m_bus.InjectFault(5, lost);
  CComPtr<IUserDatabase> database = MakeDatabase(m_reader);
  LONG read = -1;
  EXPECT_TRUE(FAILED(database->CollectUsers(VARIANT_FALSE, ulNormalUser, ulUserProgrammer, VARIANT_FALSE, &read)));
  EXPECT_NE(LastErrorText().find("failed to get the user database configuration"), std::string::npos)
      << LastErrorText();
  EXPECT_EQ(read, 0);
  VARIANT_BOOL ok = VARIANT_TRUE;
  // A level range holds the high level in its upper byte and the low one in its lower byte: 0x0C00
  // covers levels 0 to 12, so this search would match both users if it could read them.
  EXPECT_TRUE(FAILED(database->SearchUsers(sfClearResults, CComVariant(), CComVariant(LONG{0x0C00}), CComVariant(),
                                           CComVariant(), VARIANT_FALSE, &ok)));
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_NE(LastErrorText().find("failed to get the user database configuration"), std::string::npos)
      << LastErrorText();
  CComPtr<ICollection> results;
  // The result of the call isn't checked, as SortedNames treats a null list like an empty one.
  // What counts is that no half-read user appears.
  database->get_SearchResults(&results);
  EXPECT_EQ(SortedNames(results), std::vector<std::string>{});
  CComPtr<IUser> found;
  EXPECT_TRUE(FAILED(database->FindUser(ctTarvelo, CComBSTR(u"1"), CComBSTR(u""), &found)));
  EXPECT_FALSE(found);
  EXPECT_NE(LastErrorText().find("failed to get the user database configuration"), std::string::npos)
      << LastErrorText();

  m_bus.ClearFaults();
  // The failed request is kept for ten seconds like a good answer, so clearing the fault alone
  // wouldn't be enough.
  m_clock.clock().SleepNs(10'000'000'000ull);
  EXPECT_EQ(database->CollectUsers(VARIANT_FALSE, ulNormalUser, ulUserProgrammer, VARIANT_FALSE, &read), S_OK)
      << LastErrorText();
  EXPECT_EQ(read, 2);
  // Passing &found hands out the raw pointer, so a reference still held would be lost; the pointer
  // is emptied before it is used again.
  found.Release();
  EXPECT_EQ(database->FindUser(ctTarvelo, CComBSTR(u"1"), CComBSTR(u""), &found), S_OK) << LastErrorText();
  ASSERT_TRUE(found);
}

TEST_F(UserDatabaseTest, SearchFindsByCardNameAndLevelRange)
{
  SetReader([](CSimReader& r) {
    r.users.users = {MakeUser((12u << 16) + 345, 1, 2, "Jan Smit"), MakeUser(800000000, 0, 10, "Programmer"),
                     MakeUser(700000000, 0, 10, "Master"), MakeUser(9, 9, 2, "Piet Smit")};
  });
  ESearchStatus status{};
  // Before the first search the status call itself returns S_FALSE, with ssNoSearchResults as the
  // value.
  EXPECT_EQ(m_database->get_SearchStatus(&status), S_FALSE);
  EXPECT_EQ(status, ssNoSearchResults);
  // A user object can serve as the search criterion. Only card type and number are set, which is
  // enough to find the card.
  CComPtr<IUser> byCard;
  m_database->CreateUser(&byCard);
  byCard->put_CardType(ctEMMarin);
  byCard->put_CardNumber(CComBSTR(u"9"));
  struct Case {
    CComVariant user;
    CComVariant range;
    std::vector<std::string> names;
  } cases[] = {{CComVariant(u"~1~12~345~"), CComVariant(), {"Jan Smit"}},
               {CComVariant(u"smit"), CComVariant(), {"Jan Smit", "Piet Smit"}},
               {CComVariant(u"smit"), CComVariant(0), {"Jan Smit", "Piet Smit"}},  // the default range
               {CComVariant(static_cast<IDispatch*>(byCard)), CComVariant(), {"Piet Smit"}},
               {CComVariant(), CComVariant(0x0C0C), {"Programmer"}},
               {CComVariant(), CComVariant(0x0A0A), {"Master"}},
               {CComVariant(u"Nobody"), CComVariant(), {}}};
  for (Case& c : cases) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(m_database->SearchUsers(static_cast<ESearchFlags>(sfClearResults), c.user, c.range, CComVariant(),
                                      CComVariant(), VARIANT_TRUE, &ok),
              S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    CComPtr<ICollection> results;
    ASSERT_EQ(m_database->get_SearchResults(&results), S_OK);
    std::vector<std::string> names;
    CComVariant item;
    for (HRESULT hr = results->get_FirstItem(&item); hr == S_OK; hr = results->get_NextItem(&item)) {
      CComPtr<IUser> user;
      item.pdispVal->QueryInterface(IID_IUser, reinterpret_cast<void**>(&user));
      names.push_back(Name(user));
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.names);
  }
  EXPECT_EQ(m_database->get_SearchStatus(&status), S_OK);
  EXPECT_EQ(status, ssUsersSearched);

  // Set to true beforehand, so that the check for VARIANT_FALSE after the refused calls can fail.
  VARIANT_BOOL ok = VARIANT_TRUE;
  EXPECT_EQ(m_database->SearchUsers(sfNone, CComVariant(u"~0~~123~"), CComVariant(), CComVariant(), CComVariant(),
                                    VARIANT_TRUE, &ok),
            E_INVALIDARG);
  EXPECT_NE(LastErrorText().find("Invalid ID specified"), std::string::npos);
  // A name that a null character would cut short on its way to the reader (to no name: all).
  EXPECT_EQ(m_database->SearchUsers(sfClearResults, CComVariant(std::u16string_view(u"\0Jan", 4)), CComVariant(),
                                    CComVariant(), CComVariant(), VARIANT_TRUE, &ok),
            E_INVALIDARG);
  EXPECT_NE(LastErrorText().find("null character"), std::string::npos) << LastErrorText();
  EXPECT_EQ(
      m_database->SearchUsers(sfNone, CComVariant(), CComVariant(0), CComVariant(), CComVariant(), VARIANT_TRUE, &ok),
      E_INVALIDARG)
      << "the default range is no criterion";

  // Late bound with the optional arguments left out, as a script calls it.
  CComPtr<IDispatch> dispatch;
  ASSERT_EQ(m_database->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
  using quarn::test::Var;
  // Only flags and name are passed; the remaining parameters must take usable defaults when a call
  // comes through IDispatch, where the caller can leave them out.
  const quarn::test::CallResult call = quarn::test::CallByName(dispatch, u"SearchUsers", DISPATCH_METHOD,
                                                               {Var(LONG{sfClearResults}), Var(u"Jan")});
  EXPECT_EQ(call.hr, S_OK);
  CComPtr<ICollection> found;
  ASSERT_EQ(m_database->get_SearchResults(&found), S_OK);
  LONG count = 0;
  found->get_Count(&count);
  EXPECT_EQ(count, 1) << "Jan Smit at level 2";
  // With every criterion left out there is nothing to search for, which is refused rather than
  // read as a search for all users.
  EXPECT_EQ(
      m_database->SearchUsers(sfNone, CComVariant(), CComVariant(), CComVariant(), CComVariant(), VARIANT_TRUE, &ok),
      E_INVALIDARG);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(m_database->get_SearchStatus(&status), S_OK) << "a refused call leaves the last search's state";
}

TEST_F(UserDatabaseTest, AnAsynchronousSearchRunsOnItsWorker)
{
  SetReader([](CSimReader& r) { r.users.users = {MakeUser(9, 9, 2, "Piet")}; });
  VARIANT_BOOL ok = VARIANT_FALSE;
  // S_OK only says that the search was started. Results and status may be read after its finished
  // event, which WaitFinished waits for.
  ASSERT_EQ(m_database->SearchUsers(static_cast<ESearchFlags>(sfSearchAsync), CComVariant(u"Piet"), CComVariant(),
                                    CComVariant(), CComVariant(), VARIANT_TRUE, &ok),
            S_OK);
  EXPECT_EQ(m_dbSink->WaitFinished(ptSearchingUsers), S_OK);
  ESearchStatus status{};
  EXPECT_EQ(m_database->get_SearchStatus(&status), S_OK);
  EXPECT_EQ(m_dbSink->Count(ptSearchingUsers, sptItemFound), 1);
}

// ---- user groups ------------------------------------------------------------------------------

TEST_F(UserDatabaseTest, AGroupWithUsersCannotBeRemoved)
{
  SimUser member = MakeUser(9, 9, 0, "Member");
  member.group = 2;
  SetReader([&](CSimReader& r) {
    // Group 2 is defined in the reader's schedules, while membership is stored in the user's own
    // record, so the removal has to look at both.
    r.schedules.userGroups[2].defined = true;
    r.schedules.userGroups[2].description = "Staff";
    r.users.users = {member};
  });
  CComPtr<IUserGroup> group;
  ASSERT_EQ(m_database->FindUserGroup(2, &group), S_OK);
  EXPECT_EQ(m_database->RemoveUserGroup(group), E_GENERALERROR2);
  EXPECT_NE(LastErrorText().find("the group is not empty"), std::string::npos);
  VARIANT_BOOL removed = VARIANT_FALSE;
  // Once the only member is gone, the same call succeeds with the same group object.
  ASSERT_EQ(m_database->Remove(ctEMMarin, CComBSTR(u"9"), CComBSTR(u""), VARIANT_TRUE, &removed), S_OK);
  EXPECT_EQ(m_database->RemoveUserGroup(group), S_OK);
  // A pointer of its own, as group still holds the object found before. An undefined group gives
  // S_FALSE, while 16 is outside the range of group numbers and gives E_INVALIDARG.
  CComPtr<IUserGroup> none;
  EXPECT_EQ(m_database->FindUserGroup(2, &none), S_FALSE);
  EXPECT_EQ(m_database->FindUserGroup(16, &none), E_INVALIDARG);
}

// ---- CSV import -------------------------------------------------------------------------------

TEST_F(UserDatabaseTest, CsvImportReadsBothLayoutsAndQuotedFields)
{
  // Five lines, four users. The first has all fields, facility to end date, with doubled quotes
  // inside a name. The second uses semicolons, so the comma in its quoted name doesn't split it.
  // The third has the four-field layout with the composed card ID first. The line a,b,c fits
  // neither layout and is skipped without failing the import, and the last one ends without a line
  // feed.
  WriteFile(Dir() / "users.csv",
            "\"12\",\"345\",\"Jan \"\"JJ\"\" Smit\",\"2\",\"1\",\"3\",\"1/1/2024\",\"12/31/2030\"\r\n"
            "0;77;\"Ann, Bo\";0;9\n"
            "800000000,Pro,10,0\n"
            "a,b,c\n"
            "\"0\",\"5\",\"Last line without a line feed\",\"0\",\"9\"");
  ASSERT_EQ(m_database->Upload(Path("users.csv"), ftCSV, static_cast<EUploadOptions>(0), VARIANT_FALSE), S_OK);
  const std::vector<SimUser> users = ReaderUsers();
  ASSERT_EQ(users.size(), 4u);
  EXPECT_EQ(users[0].name, "Jan \"JJ\" Smit");
  EXPECT_EQ(users[0].cardID, (12u << 16) + 345);
  EXPECT_EQ(users[0].group, 3);
  // The reader's clock starts on 2000-01-01. 24 years of 365 days and the 6 leap days of 2000 to
  // 2020 make 8766 days, or 757382400 seconds.
  EXPECT_EQ(users[0].start, 24u * 365 * 86400 + 6 * 86400) << "2024-01-01";
  EXPECT_NE(users[0].end, 0xFFFFFFFFu);
  EXPECT_EQ(users[1].name, "Ann, Bo");
  EXPECT_EQ(users[1].cardType, 9);
  EXPECT_EQ(users[1].group, 0);
  EXPECT_EQ(users[1].end, 0xFFFFFFFFu) << "no valid period";
  EXPECT_EQ(users[2].cardID, 800000000u) << "four fields: the composed card ID";
  EXPECT_EQ(users[2].level, 10);
  EXPECT_EQ(users[2].name, "Pro");
  EXPECT_EQ(users[3].name, "Last line without a line feed");
  SetReader([](CSimReader& r) { EXPECT_EQ(r.rfidMode, 256); });
  EXPECT_EQ(m_dbSink->Finished(ptUploading), S_OK);
}

TEST_F(UserDatabaseTest, ABadCsvFileChangesNothingEvenWhenAskedToClear)
{
  SetReader([](CSimReader& r) { r.users.users = {MakeUser(1, 9, 0, "Kept")}; });
  // The longest field allowed. The second case adds one character to reach 40, and the good file
  // at the end uses it unchanged.
  const std::string field39(39, 'x');
  // Each file starts with, or contains, lines that would import well on their own, or fails only
  // at its end. The whole file has to be read before the first user is erased; an import working
  // line by line would already have cleared the reader.
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {{"sixteen fields", "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16\n"},
               {"a field of 40 characters at the end", "0,1,Name,0,9\n0,2," + field39 + "x"},
               {"a quote left open at the line end", "0,1,\"Name,0,9\n0,2,Other,0,9\n"}};
  for (const Case& c : cases) {
    WriteFile(Dir() / "bad.csv", c.text);
    EXPECT_EQ(m_database->Upload(Path("bad.csv"), ftCSV, uoClearUserDatabase, VARIANT_FALSE), E_FAIL) << c.what;
    EXPECT_NE(LastErrorText().find("Bad fileformat!"), std::string::npos) << c.what;
    ASSERT_EQ(ReaderUsers().size(), 1u) << c.what;
  }
  // The same through the reader: its CSV upload goes to the user database.
  EXPECT_TRUE(FAILED(m_reader->Upload(Path("bad.csv"), ftCSV, uoClearUserDatabase, VARIANT_FALSE)));
  ASSERT_EQ(ReaderUsers().size(), 1u) << "through the reader";
  // A missing file has its own error code and message, distinct from a file with bad content, and
  // it too is noticed before the users are cleared.
  EXPECT_EQ(m_database->Upload(Path("missing.csv"), ftCSV, uoClearUserDatabase, VARIANT_FALSE), E_FILENOTFOUND);
  EXPECT_NE(LastErrorText().find("Cannot open the file specified."), std::string::npos);
  EXPECT_EQ(ReaderUsers().size(), 1u);

  // A sound file with the same option replaces the users; a 39-character field is allowed.
  WriteFile(Dir() / "good.csv", "0,2," + field39 + ",0,9\n");
  EXPECT_EQ(m_database->Upload(Path("good.csv"), ftCSV, uoClearUserDatabase, VARIANT_FALSE), S_OK);
  ASSERT_EQ(ReaderUsers().size(), 1u);
  EXPECT_EQ(ReaderUsers()[0].name, field39);
}

// Import files must be regular files of at most 64 MiB, whichever format: a FIFO is refused
// at once instead of blocking the import, a device or a huge (sparse) file instead of being
// read until the memory runs out. Nothing on the reader changes.
TEST_F(UserDatabaseTest, ImportsRefuseFifosDevicesAndOversizedFilesAtOnce)
{
  SetReader([](CSimReader& r) { r.users.users = {MakeUser(1, 9, 0, "Kept")}; });
  const std::string fifo = (Dir() / "fifo").string();
  // Opening a FIFO for reading normally blocks until someone writes to it, and nobody does here.
  // An import that opened it without a check would hang the test instead of failing it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = (Dir() / "big").string();
  {
    const int fd = open(big.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // The size is 4 GiB + 100 bytes, so its low 32 bits are just 100 and a check on a shortened
    // size would let it pass the limit. The file is sparse and takes hardly any disk space.
    ASSERT_EQ(ftruncate(fd, (off_t{4} << 30) + 100), 0);  // would read as 100 bytes in 32 bits
    close(fd);
  }
  struct Case {
    std::string path;
    const char* text;
  } cases[] = {{fifo, "not a regular file"}, {"/dev/zero", "not a regular file"}, {big, "too large"}};
  for (const Case& c : cases) {
    for (EFileType type : {ftCSV, ftXML}) {
      SCOPED_TRACE(c.path + (type == ftCSV ? " as CSV" : " as XML"));
      const CComBSTR name(quarn::platform::Utf8ToUtf16(c.path).c_str());
      EXPECT_TRUE(FAILED(m_database->Upload(name, type, uoClearUserDatabase, VARIANT_FALSE)));
      // The wording is checked for CSV only; for XML the test asks just for a failure and an
      // unchanged reader.
      if (type == ftCSV) {
        EXPECT_NE(LastErrorText().find(c.text), std::string::npos) << LastErrorText();
      }
      ASSERT_EQ(ReaderUsers().size(), 1u);
    }
  }
}

TEST_F(UserDatabaseTest, AnImportClearsTheUsersOnlyWhenItHoldsUsersThatCanAllBeStored)
{
  SetReader([](CSimReader& r) { r.users.users = {MakeUser(1, 9, 0, "Kept")}; });
  // Builds a user of card type 1 and facility 1, so the number must fit in 16 bits: 7 can be
  // stored, 70000 can't.
  auto user = [](const char* number, const char* name) {
    return std::string("<User><CardNumber>") + number + "</CardNumber><Name>" + name +
           "</Name><Level>0</Level><CardType>1</CardType><FacilityCode>1</FacilityCode></User>";
  };
  struct Case {
    const char* what;
    const char* file;
    std::string text;
    bool throughReader;
  } cases[] = {
      {"no users in the database element", "empty.xml", "<Quarn FileVersion=\"1.0\"><UserDatabase/></Quarn>", false},
      {"a document of another kind", "other.xml", "<Quarn FileVersion=\"1.0\"></Quarn>", true},
      {"a user that cannot be stored", "bad.xml",
       "<Quarn FileVersion=\"1.0\"><UserDatabase>" + user("7", "Good") + user("70000", "Too big") +
           "</UserDatabase></Quarn>",
       false},
      {"a CSV list without users", "empty.csv", "a,b,c\n\n", false},
      {"a CSV user that cannot be stored", "bad.csv", "1,7,Good,0,1\n1,70000,Too big,0,1\n", false},
  };
  for (const Case& c : cases) {
    WriteFile(Dir() / c.file, c.text);
    const EFileType type = std::string(c.file).ends_with("xml") ? ftXML : ftCSV;
    // Only the document of another kind goes through the reader, and it is also the only case
    // expected to succeed, which is why throughReader doubles as the expected result in the next
    // check.
    const HRESULT hr = c.throughReader ? m_reader->Upload(Path(c.file), type, uoClearUserDatabase, VARIANT_FALSE)
                                       : m_database->Upload(Path(c.file), type, uoClearUserDatabase, VARIANT_FALSE);
    // A document of another kind holds nothing to import: it succeeds and clears nothing.
    EXPECT_EQ(hr == S_OK, c.throughReader) << c.what;
    const std::vector<SimUser> users = ReaderUsers();
    ASSERT_EQ(users.size(), 1u) << c.what;
    EXPECT_EQ(users[0].name, "Kept") << c.what;
  }
  // Users that can all be stored replace the reader's.
  WriteFile(Dir() / "good.xml",
            "<Quarn FileVersion=\"1.0\"><UserDatabase>" + user("7", "Good") + "</UserDatabase></Quarn>");
  // The same call with the same option does clear, which shows that the cases above were stopped
  // by their content and not by a clear that never works.
  EXPECT_EQ(m_database->Upload(Path("good.xml"), ftXML, uoClearUserDatabase, VARIANT_FALSE), S_OK);
  ASSERT_EQ(ReaderUsers().size(), 1u);
  EXPECT_EQ(ReaderUsers()[0].name, "Good");
}

TEST_F(UserDatabaseTest, AnImportWithoutPinsKeepsThePinsTheReaderHolds)
{
  // Card 5 has a PIN and card 6 has none; neither file says anything about PINs. An import that
  // wrote "no PIN" for a missing value would wipe 1234.
  SetReader([](CSimReader& r) { r.users.users = {MakeUser(5, 9, 0, "Old", 1234), MakeUser(6, 9, 0, "No PIN")}; });
  WriteFile(Dir() / "users.csv", "0,5,New,0,9\n0,6,Still none,0,9\n0,7,Added,0,9\n");
  ASSERT_EQ(m_database->Upload(Path("users.csv"), ftCSV, static_cast<EUploadOptions>(0), VARIANT_FALSE), S_OK);
  WriteFile(Dir() / "users.xml",
            "<Quarn FileVersion=\"1.0\"><UserDatabase><User><CardNumber>5</CardNumber>"
            "<Name>Newer</Name><Level>1</Level><CardType>9</CardType></User>"
            "</UserDatabase></Quarn>");
  ASSERT_EQ(m_database->Upload(Path("users.xml"), ftXML, static_cast<EUploadOptions>(0), VARIANT_FALSE), S_OK);
  // Keyed by name, because both imports rename card 5: "Old" becomes "New" by the CSV file and
  // "Newer" by the XML file, with 1234 surviving both writes. The card added by the import, number
  // 7, starts without a PIN.
  std::map<std::string, LONG> pins;
  for (const SimUser& u : ReaderUsers())
    pins[u.name] = u.pin;
  EXPECT_EQ(pins, (std::map<std::string, LONG>{{"Newer", 1234}, {"Still none", -1}, {"Added", -1}}));
}

TEST_F(UserDatabaseTest, ACsvLevelOutsideTheRecordFailsTheImportNamingTheLine)
{
  SetReader([](CSimReader& r) { r.users.users = {MakeUser(1, 9, 0, "Kept")}; });
  for (const char* text : {"0,5,Ann,0,9\n0,6,Bo,16,9\n", "0,5,Ann,0,9\n800000000,Bo,-1,0\n"}) {
    WriteFile(Dir() / "levels.csv", text);
    EXPECT_EQ(m_database->Upload(Path("levels.csv"), ftCSV, uoClearUserDatabase, VARIANT_FALSE), E_INVALIDARG) << text;
    EXPECT_NE(LastErrorText().find("level in line 2"), std::string::npos) << LastErrorText();
    const std::vector<SimUser> users = ReaderUsers();
    ASSERT_EQ(users.size(), 1u) << text;
    EXPECT_EQ(users[0].name, "Kept");
  }
}

TEST_F(UserDatabaseTest, CsvImportStopsWhenTheDatabaseIsFull)
{
  // Unlike a bad record, a full database shows only while storing. The import has nothing to undo
  // then: the 9 users that fit stay, the tenth ends it with an error.
  SetReader([](CSimReader& r) { r.users.capacity = 9; });
  std::string text;
  for (int i = 1; i <= 12; ++i)
    text += "0," + std::to_string(i) + ",User " + std::to_string(i) + ",0,9\n";
  WriteFile(Dir() / "users.csv", text);
  EXPECT_EQ(m_database->Upload(Path("users.csv"), ftCSV, static_cast<EUploadOptions>(0), VARIANT_FALSE),
            E_GENERALERROR);
  EXPECT_NE(LastErrorText().find("user database is full"), std::string::npos);
  EXPECT_EQ(ReaderUsers().size(), 9u);
  // The RFID interface has to come back on after a failed import too, or the reader would stay
  // deaf to cards.
  SetReader([](CSimReader& r) { EXPECT_EQ(r.rfidMode, 256); });
}

// ---- XML, CSV and HTML exchange ---------------------------------------------------------------

class UserDatabaseExchangeTest : public UserDatabaseTest {
protected:
  // The language module is loaded on top of the base setup. The three users bring what the formats
  // must escape or convert: doubled quotes with a group and a valid period, the XML characters &
  // and <, and a name byte outside ASCII.
  void SetUp() override
  {
    UserDatabaseTest::SetUp();
    LoadEnglish();
    SimUser jan = MakeUser((12u << 16) + 345, 1, 2, "Jan \"JJ\" Smit");
    jan.group = 3;
    jan.start = 757382400;  // 2024-01-01
    jan.end = 978220800;    // 2030-12-31
    SetReader([&](CSimReader& r) {
      r.users.users = {jan, MakeUser(77, 9, 0, "Ann & Bo <x>"), MakeUser(800000000, 0, 10, "Zo\xEB")};
    });
  }
  // Compares a produced file with its stored copy byte for byte. With QUARN_WRITE_GOLDEN set, the
  // stored copy is first overwritten by the new file, so the comparison then passes whatever was
  // produced: inspect the changed copies before keeping them.
  void ExpectFile(const char* produced, const char* golden)
  {
    const std::filesystem::path expected = std::filesystem::path(QUARN_FIXTURES_DIR) / "xml" / golden;
    if (std::getenv("QUARN_WRITE_GOLDEN"))
      std::filesystem::copy_file(Dir() / produced, expected, std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(ReadFile(Dir() / produced), ReadFile(expected)) << golden;
  }
};

TEST_F(UserDatabaseExchangeTest, DownloadWritesXmlCsvAndHtmlByteForByte)
{
  ASSERT_EQ(m_database->Download(Path("users.xml"), ftXML), S_OK);
  ExpectFile("users.xml", "user-database.xml");
  ASSERT_EQ(m_database->Download(Path("users.csv"), ftCSV), S_OK);
  ExpectFile("users.csv", "user-database.csv");
  ASSERT_EQ(m_database->Download(Path("users.html"), ftHTML), S_OK);
  ExpectFile("users.html", "user-database.html");

  // Without the optional columns of the column mask.
  CComPtr<IXMLDOMDocument> doc;
  // Download has no parameter for the columns, so the document is built by hand as the export
  // expects it, a Quarn root with FileVersion holding the database's element, and passed to
  // ExportXMLDocument with a column mask of 0.
  ASSERT_EQ(quarn::xml::CreateDocument(&doc), S_OK);
  CComPtr<IXMLDOMElement> root;
  doc->createElement(CComBSTR(u"Quarn"), &root);
  root->setAttribute(CComBSTR(u"FileVersion"), CComVariant(u"1.0"));
  doc->appendChild(root, nullptr);
  CComPtr<IDispatch> element;
  ASSERT_EQ(m_database->get_XMLDomElement(&element), S_OK);
  CComPtr<IXMLDOMNode> node;
  element->QueryInterface(quarn::com::iid_v<IXMLDOMNode>, reinterpret_cast<void**>(&node));
  root->appendChild(node, nullptr);
  ASSERT_EQ(quarn::api::ExportXMLDocument(GetLanguageModule(), doc, Path("plain.html"), ftHTML, 0), S_OK);
  ExpectFile("plain.html", "user-database-plain.html");
}

TEST_F(UserDatabaseExchangeTest, DownloadThenUploadRestoresTheUsers)
{
  // Taken from the reader before anything is cleared; both files are also written before the loop,
  // since the loop's first step erases the users they are made from.
  const std::vector<SimUser> before = ReaderUsers();
  ASSERT_EQ(m_database->Download(Path("users.xml"), ftXML), S_OK);
  ASSERT_EQ(m_database->Download(Path("users.csv"), ftCSV), S_OK);
  for (const char* file : {"users.xml", "users.csv"}) {
    // Emptying the reader first makes sure that users found afterwards come from the file and not
    // from an upload that changed nothing.
    ASSERT_EQ(m_database->Clear(VARIANT_FALSE, VARIANT_TRUE), S_OK);
    ASSERT_EQ(ReaderUsers().size(), 0u);
    const EFileType type = std::string(file).ends_with("xml") ? ftXML : ftCSV;
    EXPECT_EQ(m_database->Upload(Path(file), type, uoClearUserDatabase, VARIANT_FALSE), S_OK) << file;
    const std::vector<SimUser> after = ReaderUsers();
    ASSERT_EQ(after.size(), before.size()) << file;
    for (const SimUser& u : before) {
      // Matched by card ID, so the order in which the users come back doesn't matter. PINs are not
      // compared.
      auto it = std::find_if(after.begin(), after.end(), [&](const SimUser& a) { return a.cardID == u.cardID; });
      ASSERT_NE(it, after.end()) << file << " " << u.name;
      EXPECT_EQ(it->name, u.name) << file;
      EXPECT_EQ(it->cardType, u.cardType) << file;
      EXPECT_EQ(it->level, u.level) << file;
      EXPECT_EQ(it->group, u.group) << file;
      EXPECT_EQ(it->start, u.start) << file;
      EXPECT_EQ(it->end, u.end) << file;
    }
  }
}

TEST_F(UserDatabaseExchangeTest, ABadXmlFileLeavesTheUsersAsTheyWere)
{
  // Three ways to be wrong: another root element, a document that breaks off, and a file version
  // other than 1.0. All are found before the clear option takes effect, so the three users remain.
  for (const char* text : {"<Other FileVersion=\"1.0\"><UserDatabase/></Other>", "<Quarn FileVersion=\"1.0\"><User>",
                           "<Quarn FileVersion=\"2.0\"><UserDatabase/></Quarn>"}) {
    WriteFile(Dir() / "bad.xml", text);
    EXPECT_TRUE(FAILED(m_database->Upload(Path("bad.xml"), ftXML, uoClearUserDatabase, VARIANT_FALSE))) << text;
    EXPECT_EQ(ReaderUsers().size(), 3u) << text;
  }
}

TEST_F(UserDatabaseExchangeTest, AnImportStopsAtAReaderThatNoLongerAnswers)
{
  ASSERT_EQ(m_database->Download(Path("users.xml"), ftXML), S_OK);
  ASSERT_EQ(m_database->Download(Path("users.csv"), ftCSV), S_OK);
  for (const char* file : {"users.xml", "users.csv"}) {
    SCOPED_TRACE(file);
    // Drops the commands of the downloads, and in the second round those of the first upload, from
    // the count below.
    ClearFramesKeep();
    SimFault silent;
    silent.kind = SimFault::Silence;
    silent.count = -1;
    silent.only = qcAddUser;
    silent.after = 1;  // the reader stores the first user, then answers no more
    m_bus.InjectFault(5, silent);
    const EFileType type = std::string(file).ends_with("xml") ? ftXML : ftCSV;
    EXPECT_EQ(m_database->Upload(Path(file), type, static_cast<EUploadOptions>(0), VARIANT_FALSE), E_TIMEOUT);
    // The message tells how far the import came, because the reader now holds part of the file.
    EXPECT_NE(LastErrorText().find("1 users were stored"), std::string::npos) << LastErrorText();
    m_bus.ClearFaults();
    // The file has three users: one command for the first, two tries for the second, and then the
    // import ends. Going on would cost the full time-out again for each remaining user.
    EXPECT_EQ(Count(CommandCodes(), qcAddUser), 1 + 2) << "the second user's two tries, and no third user";
  }
}

// ---- the user record --------------------------------------------------------------------------

TEST_F(UserDatabaseTest, DecodeReadsTheRecordBlocksOfTheConfiguration)
{
  // The configuration decides which blocks a record contains. User groups are left out here, so
  // the group must read as -1 although the byte that carries it is present.
  const auto config = static_cast<EUserConfiguration>(ucID | ucPincode | ucName | ucValidPeriod);
  // In the second case the PIN bytes 0x0E, 0x01 give 0x010E = 270, least significant byte first.
  // The low two bits are the tries left and the rest is the PIN: 270 = 4 * 67 + 2. Two bytes of
  // 0xFF mean no PIN and give -1 for both.
  struct Case {
    std::vector<BYTE> data;
    HRESULT result;
    LONG pin;
    SHORT tries;
    const char* name;
  } cases[] = {
      {{0x82, 1, 2, 3, 4, 5, 0x19, 0xFF, 0xFF, 3, 'a', 'b', 'c'}, S_OK, -1, -1, "abc"},
      {{0x02, 1, 2, 3, 4, 5, 0x19, 0x0E, 0x01, 0}, S_OK, 67, 2, ""},
      {{0x02, 1, 2, 3, 4, 5, 0x19, 0x0E, 0x01}, E_INVALIDARG, 0, 0, nullptr},          // no name length
      {{0x02, 1, 2, 3, 4, 5, 0x19, 0x0E, 0x01, 4, 'a'}, E_INVALIDARG, 0, 0, nullptr},  // name cut off
  };
  for (Case& c : cases) {
    // _Decode takes a whole answer frame, not the bare record, so the test data is wrapped as the
    // reader would send it.
    std::vector<BYTE> frame = CSimReader::DataAnswer(5, 0x92, 0, c.data);
    CComObject<CUser>* object = nullptr;
    CComObject<CUser>::CreateInstance(&object);
    CComPtr<IUser> user(object);
    ASSERT_EQ(user->_Decode(config, frame.data(), static_cast<INT>(frame.size()), 0, 0), c.result);
    // A record that ends too early must be refused by its length, before the missing name length
    // or the rest of a name is read past the end of the buffer.
    if (c.result != S_OK) {
      EXPECT_NE(LastErrorText().find("not enough bytes in buffer"), std::string::npos);
      continue;
    }
    ULONGLONG id = 0;
    EXPECT_EQ(user->get__ID64(&id), S_OK);
    EXPECT_EQ(id, 0x0504030201ull) << "least significant byte first";
    LONG pin = 0, group = 0;
    SHORT tries = 0;
    user->get__PinCode(&pin);
    user->get_NumberOfPinAttemptsLeft(&tries);
    user->get_UserGroupID(&group);
    EXPECT_EQ(pin, c.pin);
    EXPECT_EQ(tries, c.tries);
    EXPECT_EQ(group, -1) << "the group nibble counts only with user groups";
    EXPECT_EQ(Name(user), c.name);
    EXPECT_EQ(user->get_HasValidPeriod(nullptr), E_POINTER);
    VARIANT_BOOL has = VARIANT_FALSE;
    // The top bit of the first byte tells whether the user has a valid period: set in 0x82, clear
    // in 0x02. This is how a collect knows for which users to ask for one.
    EXPECT_EQ(user->get_HasValidPeriod(&has), c.data[0] & 0x80 ? S_OK : S_FALSE);
    EXPECT_EQ(user->Save(VARIANT_TRUE, nullptr), S_FALSE) << "a decoded user holds no change";
  }
}

TEST_F(UserDatabaseTest, PinCodeIsChangedOnlyWithTheOldOne)
{
  CComPtr<IUser> user;
  ASSERT_EQ(m_database->CreateUser(&user), S_OK);
  VARIANT_BOOL ok = VARIANT_FALSE;
  // S_FALSE and a true flag together mean that there was nothing to check, while a wrong PIN gives
  // S_FALSE with a false flag. Callers must look at the flag, not only at the result.
  EXPECT_EQ(user->ValidatePinCode(1, &ok), S_FALSE);
  EXPECT_EQ(ok, VARIANT_TRUE) << "no PIN code: any PIN passes";
  EXPECT_EQ(user->SetPinCode(-1, 1234, &ok), S_OK);
  EXPECT_EQ(user->SetPinCode(1234, 16383, &ok), S_OK) << "the largest PIN of the record";
  EXPECT_EQ(user->SetPinCode(16383, 1234, &ok), S_OK);
  // A wrong old PIN is no error code but S_FALSE with the flag cleared, and the PIN read below is
  // still 1234.
  EXPECT_EQ(user->SetPinCode(1, 5, &ok), S_FALSE);
  EXPECT_EQ(ok, VARIANT_FALSE);
  LONG pin = 0;
  user->get__PinCode(&pin);
  EXPECT_EQ(pin, 1234);
  EXPECT_EQ(user->ValidatePinCode(1234, &ok), S_OK);
  EXPECT_EQ(user->ValidatePinCode(4321, &ok), S_FALSE);
  EXPECT_EQ(ok, VARIANT_FALSE);
}

TEST_F(UserDatabaseTest, AListOfUsersIsAddedAndUpdated)
{
  SetReader([](CSimReader& r) { r.users.users = {MakeUser(5, 9, 0, "Old name")}; });
  // Collecting first lets the test see that put_Users updates the collection too, without a second
  // collect.
  EXPECT_EQ(Collect(), 1);
  CComObject<CCollection>* object = nullptr;
  CComObject<CCollection>::CreateInstance(&object);
  CComPtr<ICollection> list(object);
  // Card 5 exists on the reader and card 6 doesn't, so one list covers both the update and the
  // addition.
  for (auto [number, name] : {std::pair{u"5", u"New name"}, std::pair{u"6", u"Added"}}) {
    CComPtr<IUser> user;
    m_database->CreateUser(&user);
    user->put_CardType(ctEMMarin);
    user->put_CardNumber(CComBSTR(number));
    user->put_Name(CComBSTR(name));
    list->Add(CComVariant(static_cast<IDispatch*>(user)));
  }
  EXPECT_EQ(m_database->put_Users(list), S_OK);
  const std::vector<SimUser> stored = ReaderUsers();
  // Two records, not three: the card that was already stored is overwritten in its place.
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].name, "New name");
  EXPECT_EQ(stored[1].name, "Added");
  CComPtr<ICollection> users;
  ASSERT_EQ(m_database->get_Users(&users), S_OK);
  LONG count = 0;
  users->get_Count(&count);
  EXPECT_EQ(count, 2);
}

TEST_F(UserDatabaseTest, AnAsynchronousCollectRunsOnItsWorker)
{
  SetReader([](CSimReader& r) { r.users.users = {MakeUser(5, 9, 0, "A"), MakeUser(6, 9, 0, "B")}; });
  // A null count pointer is allowed, as the number isn't known yet when an asynchronous call
  // returns.
  ASSERT_EQ(m_database->CollectUsers(VARIANT_TRUE, ulNormalUser, ulUserProgrammer, VARIANT_TRUE, nullptr), S_OK);
  EXPECT_EQ(m_dbSink->WaitFinished(ptCollectingUsers), S_OK);
  ECollectingStatus status{};
  m_database->get_IsCollectingUsers(&status);
  EXPECT_EQ(status, csCollected);
  // The worker reports each user it finds, so a client can show progress before the finished
  // event.
  EXPECT_EQ(m_dbSink->Count(ptCollectingUsers, sptItemFound), 2);
}

// ---- several clients of one reader ---------------------------------------------------------------

// Client threads collect, cancel and read the users and events of one reader at once (the
// ThreadSanitizer tree runs this too). Every call ends, nothing is lost for good: a quiet
// collect afterwards reads everything.
TEST_F(UserDatabaseTest, ClientsOnSeveralThreadsCollectCancelAndRead)
{
  std::vector<SimUser> users;
  for (int i = 1; i <= 20; ++i)
    users.push_back(MakeUser(static_cast<std::uint64_t>(i), 0, 0, "User " + std::to_string(i)));
  SetReader([&](CSimReader& r) {
    r.users.users = users;
    for (int i = 0; i < 20; ++i)
      r.events.Add(quarn::sim::SimEventLog::Plain(static_cast<DWORD>(i) * 60, static_cast<BYTE>(i)));
  });
  CComPtr<IEventDatabase> events = quarn::test::MakeBoundObject<CEventDatabase, IEventDatabase>(Network(), m_reader);

  constexpr int kRounds = 4;
  std::atomic<int> calls{0};
  // Makes a thread that runs body once per round and counts the finished rounds. body is copied
  // into the thread, because the argument is gone when this lambda returns, while calls is shared
  // by reference. COM is initialized on each thread for itself. A client that passes running signs
  // off after its last round.
  auto client = [&](const std::function<void(int)>& body, std::atomic<int>* running = nullptr) {
    return std::thread([&calls, body, running] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      for (int round = 0; round < kRounds; ++round) {
        body(round);
        ++calls;
      }
      if (running)
        --*running;
      CoUninitialize();
    });
  };
  // The threads use plain pointers without references of their own; m_database and events outlive
  // them, as all threads are joined below.
  IUserDatabase* database = m_database;
  IEventDatabase* log = events;
  std::vector<std::thread> clients;
  // Has to equal the number of clients started with &running. If it were larger, the reading
  // client would loop forever; if smaller, it could stop while others still work.
  std::atomic<int> running{3};  // the clients other than the reading one
  clients.push_back(client(
      [database](int) {
        database->CollectUsers(VARIANT_TRUE, ulNormalUser, ulUserProgrammer, VARIANT_TRUE, nullptr);
        // Real time, not the virtual clock: it gives the worker a chance to be in the middle of
        // the collect when the cancel arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        database->CancelCollectingUsers();
      },
      &running));
  clients.push_back(client(
      [database](int round) {
        LONG read = 0;
        database->CollectUsers(VARIANT_FALSE, ulNormalUser, ulUserProgrammer, VARIANT_FALSE, &read);
        if (round % 2)
          database->RemoveExpiredUsers(VARIANT_FALSE, VARIANT_FALSE);  // none expired: only the reset
      },
      &running));
  // Reads for as long as the other clients run.
  clients.push_back(client([database, &running](int round) {
    // All the reading takes place in round 0, until the other three clients are done. Rounds 1 to
    // 3 do nothing but count, so this client also contributes kRounds calls.
    while (round == 0 && running.load() > 0) {
      CComPtr<ICollection> list;
      if (database->get_Users(&list) == S_OK) {
        LONG count = 0;
        list->get_Count(&count);
      }
      ECollectingStatus status{};
      database->get_IsCollectingUsers(&status);
      CComPtr<IUser> user;
      // Writes to a user while other threads may be replacing the collection it came from. The
      // results aren't checked, since a failure is legitimate here; what matters is that each call
      // returns.
      if (database->FindUser(ctTarvelo, CComBSTR(u"7"), CComBSTR(u""), &user) == S_OK && user &&
          SUCCEEDED(user->put_Name(CComBSTR(u"User 7"))))
        user->Save(VARIANT_FALSE, nullptr);
    }
  }));
  clients.push_back(client(
      [log](int round) {
        LONG read = 0;
        // Even rounds start a run and cancel it at once, odd ones read to the end, so cancelled
        // and complete runs of the event database alternate.
        if (round % 2 == 0) {
          log->CollectEvents(VARIANT_TRUE, -1, VARIANT_FALSE, nullptr);
          log->CancelCollectingEvents();
        } else {
          log->CollectEvents(VARIANT_FALSE, -1, VARIANT_FALSE, &read);
        }
        CComPtr<ICollection> list;
        log->get_Events(&list);
      },
      &running));
  for (std::thread& t : clients)
    t.join();
  // Four clients with 4 rounds each make 16; a lower number would mean that a round never ended.
  EXPECT_EQ(calls.load(), 4 * kRounds);

  // Quiet again: the asynchronous runs have ended, and a collect reads everything.
  ASSERT_TRUE(WaitUntil([&] {
    // The last asynchronous run may go on after its client thread has ended, so the test waits
    // until neither database is busy. Otherwise the collects below could meet a run still in
    // progress.
    ECollectingStatus a{}, b{};
    m_database->get_IsCollectingUsers(&a);
    events->get_IsCollectingEvents(&b);
    return a != csBusy && b != csBusy;
  }));
  EXPECT_EQ(Collect(), 20);
  // Makes the event database forget what it has read, so that the next collect must fetch all 20
  // events again instead of only new ones.
  ASSERT_EQ(events->_InternalReset(), S_OK);
  LONG read = 0;
  EXPECT_EQ(events->CollectEvents(VARIANT_FALSE, -1, VARIANT_FALSE, &read), S_OK);
  EXPECT_EQ(read, 20);
}

}  // namespace
