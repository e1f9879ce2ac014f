// Time-scheme records: their registry form, the stamps, the list, and the writer against
// a simulated reader (versions, the reader's allocation of ids, the users of a removed
// scheme).
#include "GuiReaderFixture.h"
#include "TempStore.h"

#include "TimeSchemeInfo.h"

#include "gui/controls/TimeZonesCtrl.h"

#include "TimeSchemeTestSupport.h"

#include "QuarnAPINotImpl.h"

#include "api/objects/ScheduleCode.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

using quarn::sim::CSimReader;

// Exercises CTimeSchemeInfo against the temporary registry store, a simulated reader and the
// period grid. The record tests save and reload schemes or fill a grid. The writer tests build
// scheme 3 with Office, send it with WriteToReader and then look into the simulator's own tables.
// The stamp, read with GetCode, links the two sides: Save renews it after an edit, and the writer
// goes by it when deciding what a reader still needs. A reader object keeps what it has read, so a
// test that changes the simulator between two writes makes a new reader object for the second.
class TimeSchemeRecordTest : public quarn::test::TempStoreTest {};

TEST_F(TimeSchemeRecordTest, KindsAndStampsFollowThePeriods)
{
  CTimeSchemeInfo record;
  // Ids run from 0 to 15, so 16 is refused, while a valid id with nothing stored loads as an
  // undefined record.
  EXPECT_FALSE(record.Load(16));
  ASSERT_TRUE(record.Load(5));  // no such scheme
  EXPECT_EQ(record.GetKind(), CTimeSchemeInfo::kUndefined);
  EXPECT_EQ(record.GetStart(3, 2), -1);
  EXPECT_EQ(record.GetCode(), -1);

  record.SetKind(CTimeSchemeInfo::kNoPeriods);
  record.SetName(u"Nobody");
  ASSERT_TRUE(record.Save());
  CTimeSchemeInfo loaded;
  ASSERT_TRUE(loaded.Load(5));
  EXPECT_EQ(loaded.GetCode(), CTimeSchemeInfo::kCodeNoPeriods);
  EXPECT_EQ(loaded.GetKind(), CTimeSchemeInfo::kNoPeriods);
  EXPECT_EQ(loaded.GetName(), u"Nobody");

  // Times are minutes from midnight: 480 is 08:00 and 1020 is 17:00. Saving a period turns the
  // record from "no periods" into one with periods, without a call to SetKind.
  loaded.SetPeriod(1, 0, 480, 1020);
  loaded.SetCode(CTimeSchemeInfo::kCodeUnstamped);  // an edit asks for a new stamp
  ASSERT_TRUE(loaded.Save());
  const LONG stamp = loaded.GetCode();
  EXPECT_EQ(loaded.GetKind(), CTimeSchemeInfo::kWithPeriods);
  // A generated stamp must differ from the values with a meaning of their own; -1, for example, is
  // what an undefined scheme returns.
  for (LONG reserved : {LONG(-1), LONG(-2), LONG(-3), LONG(0), QUARN_SCHEDULE_ENTRY_CODE})
    EXPECT_NE(stamp, reserved);
  ASSERT_TRUE(loaded.Save());  // unchanged: the stamp stays
  EXPECT_EQ(loaded.GetCode(), stamp);

  CTimeSchemeInfo again;
  ASSERT_TRUE(again.Load(5));
  EXPECT_EQ(again.GetCode(), stamp);
  EXPECT_EQ(again.GetKind(), CTimeSchemeInfo::kWithPeriods);
  EXPECT_EQ(again.GetStart(1, 0), 480);
  EXPECT_EQ(again.GetEnd(1, 0), 1020);
  EXPECT_EQ(again.GetEnd(1, 1), -1);
  // Loading fills in the periods but does not mark the day as changed.
  EXPECT_FALSE(again.IsDayChanged(1));

  // The list: the defined schemes in id order, or all sixteen.
  CTimeSchemeInfo other;
  // Scheme 2 is saved after scheme 5 yet must come first in the list.
  other.Load(2);
  other.SetKind(CTimeSchemeInfo::kNoPeriods);
  ASSERT_TRUE(other.Save());
  auto list = LoadTimeSchemeList(false);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->GetId(), 2);
  ASSERT_TRUE(list->GetNext());
  EXPECT_EQ(list->GetNext()->GetId(), 5);
  EXPECT_EQ(list->GetNext()->GetNext(), nullptr);
  int count = 0;
  const auto all = LoadTimeSchemeList(true);
  for (const CTimeSchemeInfo* r = all.get(); r; r = r->GetNext())
    EXPECT_EQ(r->GetId(), count++);
  EXPECT_EQ(count, 16);
}

class TimeSchemeWriteTest : public quarn::test::GuiReaderTest {
protected:
  void SetUp() override
  {
    GuiReaderTest::SetUp();
    OneUnscannedReader();
  }
  // Scheme 3 as the program keeps it: Monday to Friday 08:00-12:00 and 13:00-17:00.
  std::unique_ptr<CTimeSchemeInfo> Office(LONG code)
  {
    auto record = std::make_unique<CTimeSchemeInfo>();
    record->Load(3);
    record->SetName(u"Office");
    record->SetKind(CTimeSchemeInfo::kWithPeriods);
    record->SetOverruleHolidays(true);
    // Day 0 is Sunday, so 1 to 5 are Monday to Friday. The third slot of each day stays unused.
    for (int day = 1; day <= 5; ++day) {
      record->SetPeriod(day, 0, 480, 720);
      record->SetPeriod(day, 1, 780, 1020);
    }
    record->SetCode(code);
    return record;
  }
  // Returns a copy, so a later write to the reader does not alter what a test has already fetched.
  quarn::sim::SimTimeScheme SimScheme(int id)
  {
    return FromSim<quarn::sim::SimTimeScheme>(5, [&](CSimReader& r) { return r.schedules.timeSchemes[id]; });
  }
  quarn::sim::SimUserGroup SimGroup(int id)
  {
    return FromSim<quarn::sim::SimUserGroup>(5, [&](CSimReader& r) { return r.schedules.userGroups[id]; });
  }
  // Counts the unbroken command frames with this code since the last ClearFrames, so clear the log
  // before the step to be measured.
  int CommandsSent(BYTE code)
  {
    int n = 0;
    for (const auto& frame : bus->Frames())
      if (!frame.broken && frame.request.frameType == QR9_FRAME_COMMAND && frame.request.code == code)
        ++n;
    return n;
  }
};

TEST_F(TimeSchemeWriteTest, ReaderWithAnOlderStampGetsEveryDay)
{
  Sim(5, [](CSimReader& r) {
    auto& scheme = r.schedules.timeSchemes[3];
    scheme.defined = true;
    scheme.code = 0x0BAD0001;
    scheme.description = "Office";
    // The record has no Sunday period, so this one must be gone after the write.
    scheme.days[0] = {0, 1439, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};   // an old Sunday
    scheme.days[1] = {600, 659, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};  // an old Monday
  });
  auto record = Office(0x12345678);
  // Only Tuesday is marked changed: a reader that holds another version still gets all days.
  for (int day = 0; day < 7; ++day)
    if (day != 2)
      record->SetPeriod(day, 2, -1, -1);
  ASSERT_TRUE(record->WriteToReader(3, m_reader, true, false, -1));

  const auto scheme = SimScheme(3);
  EXPECT_EQ(scheme.code, 0x12345678u);
  // The reader keeps the last minute of a period; a period not in use goes out as 0xFFFF, 0xFFFE.
  EXPECT_EQ(scheme.days[0], (std::array<WORD, 6>{0xFFFF, 0xFFFE, 0xFFFF, 0xFFFE, 0xFFFF, 0xFFFE}));
  // The end goes out one minute lower: 480 to 720 becomes 480, 719. An unused -1, -1 fits the same
  // rule, giving 0xFFFF and 0xFFFE.
  for (int day = 1; day <= 5; ++day)
    EXPECT_EQ(scheme.days[day], (std::array<WORD, 6>{480, 719, 780, 1019, 0xFFFF, 0xFFFE})) << day;
  // The scheme's write also keeps the user group of the same id in step, with the same stamp and
  // name.
  const auto group = SimGroup(3);
  EXPECT_TRUE(group.defined);
  EXPECT_EQ(group.code, 0x12345678u);
  EXPECT_EQ(group.timeScheme, 3);
  EXPECT_EQ(group.flags, ugfOverruleHolidays);
  EXPECT_EQ(group.description, "Office");
}

TEST_F(TimeSchemeWriteTest, CurrentStampWritesNoDayButFixesTheGroup)
{
  auto record = Office(0x12345678);
  ASSERT_TRUE(record->WriteToReader(3, m_reader, false, false, -1));
  // Schemes 0 to 2 were made on the way to id 3, each named after the scheme.
  for (int id = 0; id < 3; ++id)
    EXPECT_TRUE(SimScheme(id).defined) << id;
  EXPECT_EQ(SimScheme(3).code, 0x12345678u);

  // Only the group's stamp goes stale. The scheme's still matches, so the next write has just the
  // group to mend.
  Sim(5, [](CSimReader& r) { r.schedules.userGroups[3].code = 0x0BAD0002; });
  // Drops the first write's frames, whose create commands would spoil the count of zero below.
  bus->ClearFrames();
  // A new reader object reads the reader's versions afresh.
  CComPtr<IProximityReader> reader = NewReader(m_network, 5);
  ASSERT_TRUE(record->WriteToReader(3, reader, false, false, -1));
  ASSERT_TRUE(bus->WaitIdle());
  EXPECT_EQ(CommandsSent(qcCreateTimeScheme), 0);
  EXPECT_EQ(SimGroup(3).code, 0x12345678u);
}

TEST_F(TimeSchemeWriteTest, UsersOfARemovedSchemeMoveOrLeave)
{
  // Two users belong to group 3, and one in group 4 must stay untouched. Clearing the table first
  // lets the second call restore the start after users were moved.
  auto addUsers = [&] {
    Sim(5, [](CSimReader& r) {
      r.users.users.clear();
      for (std::uint64_t id : {1001, 1002}) {
        quarn::sim::SimUser user;
        user.cardID = id;
        user.group = 3;
        user.name = "Member";
        r.users.users.push_back(user);
      }
      quarn::sim::SimUser other;
      other.cardID = 2001;
      other.group = 4;
      r.users.users.push_back(other);
    });
  };
  auto groups = [&] {
    std::vector<int> result;
    Sim(5, [&](CSimReader& r) {
      for (const auto& user : r.users.users)
        result.push_back(user.group);
    });
    return result;
  };
  auto record = Office(0x12345678);
  addUsers();
  // The last argument is the group that takes over the users of group 3, here group 0.
  ASSERT_TRUE(record->WriteToReader(3, m_reader, false, true, 0));
  EXPECT_EQ(groups(), (std::vector<int>{0, 0, 4}));
  EXPECT_EQ(FromSim<int>(5, [](CSimReader& r) { return static_cast<int>(r.rfidMode); }), 256);  // back on

  addUsers();
  CComPtr<IProximityReader> reader = NewReader(m_network, 5);  // reads the users afresh
  // The cast makes -1, which names no group: the two users are deleted instead of moved.
  ASSERT_TRUE(record->WriteToReader(3, reader, false, true, static_cast<SHORT>(0xFFFF)));
  EXPECT_EQ(groups(), std::vector<int>{4});
}

// A user database that never finds the group it is asked for, over real groups that the
// simulated reader stores.
class CLosingUserDatabase : public CComObjectRootEx<CComMultiThreadModel>,
                            public IUserDatabaseNotImpl<>,
                            public _IInitialize {
public:
  BEGIN_COM_MAP(CLosingUserDatabase)
    COM_INTERFACE_ENTRY(IUserDatabase)
    COM_INTERFACE_ENTRY2(IDispatch, IUserDatabase)
    COM_INTERFACE_ENTRY(_IInitialize)
  END_COM_MAP()
  static inline int creations = 0;
  // Static because the class factory makes the object, leaving the test no instance to set up.
  // These plain pointers hold no reference, so the test's own network and reader must outlive
  // their use.
  static inline IReaderNetwork* network = nullptr;
  static inline IProximityReader* reader = nullptr;
  HRESULT _Initialize(IReaderNetwork*, IProximityReader*, LONG) override { return S_OK; }
  HRESULT get_Configuration(EUserConfiguration* configuration) override
  {
    *configuration = static_cast<EUserConfiguration>(ucID | ucUserGroups);
    return S_OK;
  }
  // S_FALSE is a success code, so a caller that checks only for failure would go on with a null
  // group.
  HRESULT FindUserGroup(LONG, IUserGroup** group) override
  {
    *group = nullptr;
    return S_FALSE;
  }
  HRESULT CreateUserGroup(IUserGroup** group) override
  {
    // The test reads this count to see when the writer gives up.
    ++creations;
    CComObject<CUserGroup>* object = nullptr;
    CComObject<CUserGroup>::CreateInstance(&object);
    // CreateInstance leaves the reference count at zero; this reference is the one the caller
    // receives and must release.
    object->AddRef();
    // Binds the group to the test's network and reader, so that saving it reaches the simulator.
    object->IInitializeImpl::_Initialize(network, reader, 0);
    *group = object;
    return S_OK;
  }
  HRESULT _OnUserGroupSaved(IUserGroup*) override { return S_OK; }
};

TEST_F(TimeSchemeWriteTest, TheSeventeenthCreationEnds)
{
  // The real class must go first, so that creating a user database by its class id reaches the
  // stub.
  Unserve(CLSID_UserDatabase);  // the real user database
  // The factory lives on the stack, so its registration is revoked before the test returns.
  quarn::test::schedule::CStubFactory<CLosingUserDatabase> factory;
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(CLSID_UserDatabase, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
  CLosingUserDatabase::creations = 0;
  CLosingUserDatabase::network = m_network;
  CLosingUserDatabase::reader = m_reader;
  Sim(5, [](CSimReader& r) {
    for (auto& group : r.schedules.userGroups)
      group.defined = false;
  });
  auto record = Office(0x12345678);
  // Group 3 is never reported as found, so the writer keeps creating groups. It must stop after
  // 16, one for each possible id, and return failure instead of looping on.
  EXPECT_FALSE(record->WriteToReader(3, m_reader, false, false, -1));
  EXPECT_EQ(CLosingUserDatabase::creations, 16);
  CoRevokeClassObject(cookie);
}

TEST_F(TimeSchemeRecordTest, GridShowsTheSetPeriodsInPlaceOfWhatItHeld)
{
  CTimeSchemeInfo record;
  record.SetPeriod(1, 0, 480, 720);
  record.SetPeriod(1, 2, 780, 1020);
  record.SetPeriod(3, 1, 600, -1);  // half a period is no period
  CTimeZonesCtrl grid;
  // Gives every day an old period from 00:00 to 01:00, so that days without periods in the record
  // show whether they were emptied.
  for (int day = 0; day < CTimeZonesCtrl::kDays; ++day)
    grid.AddTimeZone(day, 0, 60);  // what the grid showed before
  record.FillTimeZonesCtrl(&grid);
  // A null grid must be tolerated.
  record.FillTimeZonesCtrl(nullptr);
  // Collects a day's periods sorted by start, so the comparison does not depend on which slots the
  // grid uses: the record fills slots 0 and 2.
  auto periods = [&](int day) {
    std::vector<std::pair<int, int>> found;
    for (int slot = 0; slot < CTimeZonesCtrl::kSlots; ++slot)
      if (const CTimeZonesCtrl::CTimeZone* zone = grid.Day(day).Zone(slot))
        found.emplace_back(zone->start, zone->end);
    std::sort(found.begin(), found.end());
    return found;
  };
  EXPECT_EQ(periods(1), (std::vector<std::pair<int, int>>{{480, 720}, {780, 1020}}));
  EXPECT_TRUE(periods(3).empty());
  EXPECT_TRUE(periods(0).empty());
}

}  // namespace
