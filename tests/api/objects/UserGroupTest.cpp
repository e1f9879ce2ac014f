// User groups against a simulated reader: the record on the wire for new and stamped groups,
// the reader's allocation and refusals, the setters' checks, decoding a reader record, the
// members of a group, and the XML exchange.
#include "TimeSchemeTestSupport.h"

#include "TimeScheme.h"
#include "UserGroup.h"

#include <fstream>
#include <sstream>

using namespace quarn::test;
using namespace quarn::test::schedule;

namespace {

// Each test builds its groups through NewGroup and looks at the simulated reader through SimGroup,
// so the object under test and the state it produced on the reader can be checked separately.
class UserGroupTest : public ScheduleTest {
protected:
  // A new group bound to the test reader and its network.
  CComPtr<IUserGroup> NewGroup()
  {
    // CreateInstance hands back an object with a reference count of zero. The CComPtr below takes
    // the first reference and owns it, so the raw pointer is good only while group lives. The raw
    // pointer is needed because the network binding is called on IInitializeImpl by qualified
    // name, apart from the four-argument _Initialize of IUserGroup.
    CComObject<CUserGroup>* object = nullptr;
    EXPECT_EQ(CComObject<CUserGroup>::CreateInstance(&object), S_OK);
    CComPtr<IUserGroup> group(object);
    EXPECT_EQ(object->IInitializeImpl::_Initialize(m_network, m_reader, 0), S_OK);
    return group;
  }
  quarn::sim::SimUserGroup SimGroup(BYTE id)
  {
    quarn::sim::SimUserGroup group;
    // The record is copied out inside the callback, so the caller gets a snapshot that later
    // commands do not alter.
    SetReader([&](quarn::sim::CSimReader& r) { group = r.schedules.userGroups[id]; });
    return group;
  }
};

TEST_F(UserGroupTest, NewStampedGroupGoesOutWholeAndTakesTheIdTheReaderAllocated)
{
  // IDs 0 to 6 are taken, so the reader has to allocate 7, which cannot be confused with a zeroed
  // or untouched ID.
  SetReader([](quarn::sim::CSimReader& r) {
    for (int id = 0; id < 7; ++id)
      r.schedules.userGroups[static_cast<std::size_t>(id)].defined = true;
  });
  CComPtr<IUserGroup> group = NewGroup();
  LONG id = 0, timeScheme = 0;
  CComBSTR description;
  group->get_ID(&id);
  group->get_TimeSchemeID(&timeScheme);
  ASSERT_EQ(group->get_Description(&description), S_OK);
  // -1 marks both an ID not yet allocated and a time scheme not yet chosen. The description of a
  // new group is an empty string, not a null one.
  EXPECT_EQ(id, -1);
  EXPECT_EQ(timeScheme, -1);
  ASSERT_NE(description.m_str, nullptr);
  EXPECT_EQ(description.Length(), 0u);

  ASSERT_EQ(group->put_Flags(ugfOverruleHolidays), S_OK);
  ASSERT_EQ(group->put_TimeSchemeID(3), S_OK);
  ASSERT_EQ(group->put_Description(CComBSTR(u"Cleaners")), S_OK);
  // Four different bytes in the code make its byte order visible in the payload.
  ASSERT_EQ(group->_SetCode(QUARN_SCHEDULE_ENTRY_CODE, 0x01020304), S_OK);
  ClearFrames();
  VARIANT_BOOL succeeded = VARIANT_FALSE;
  ASSERT_EQ(group->Save(&succeeded), S_OK);
  EXPECT_EQ(succeeded, VARIANT_TRUE);
  const auto sent = Commands(qcCreateUserGroup);
  ASSERT_EQ(sent.size(), 1u);
  // Byte 1 is the ID, with -1 sent as 0xFF, then come flags 1, scheme 3 and the code with its low
  // byte first. The description field is 21 bytes: "Cleaners" fills 8 and the resize to 29 adds 13
  // zeros.
  std::vector<BYTE> expected{0, 0xFF, 1, 3, 0x04, 0x03, 0x02, 0x01, 'C', 'l', 'e', 'a', 'n', 'e', 'r', 's'};
  expected.resize(8 + 21, 0);
  EXPECT_EQ(sent[0].payload, expected);
  group->get_ID(&id);
  EXPECT_EQ(id, 7);
  ASSERT_EQ(m_databases.savedGroups.size(), 1u);
  EXPECT_TRUE(m_databases.savedGroups[0].IsEqualObject(group));
  // The successful save cleared the pending change, and succeeded, still true from the first call,
  // must be set back to false.
  EXPECT_EQ(group->Save(&succeeded), S_FALSE);  // nothing left to write
  EXPECT_EQ(succeeded, VARIANT_FALSE);
}

TEST_F(UserGroupTest, GroupNeverStampedIsWrittenWithCodeZeroAndFlagsAsOneByte)
{
  CComPtr<IUserGroup> group = NewGroup();
  group->_Initialize(4, ugfNone, 2, CComBSTR(u"Staff"));
  // All eight bits are set to show that the setter does not mask the flags and that they leave as
  // the single byte 0xFF.
  ASSERT_EQ(group->put_Flags(static_cast<EUserGroupFlags>(255)), S_OK);
  ClearFrames();
  ASSERT_EQ(group->Save(nullptr), S_OK);
  const auto sent = Commands(qcCreateUserGroup);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].payload[1], 4);
  EXPECT_EQ(sent[0].payload[2], 0xFF);
  EXPECT_EQ(std::vector<BYTE>(sent[0].payload.begin() + 4, sent[0].payload.begin() + 8),
            (std::vector<BYTE>{0, 0, 0, 0}));
  EXPECT_EQ(SimGroup(4).description, "Staff");
}

TEST_F(UserGroupTest, SettersRefuseOutOfRangeValuesAndKeepTheOldOnes)
{
  CComPtr<IUserGroup> group = NewGroup();
  group->put_TimeSchemeID(5);
  const struct {
    LONG value;
    HRESULT result;
  } cases[] = {{16, E_INVALIDARG}, {-1, E_INVALIDARG}, {15, S_OK}, {0, S_OK}};
  // Tracks the value the group should hold: 16 and -1 leave it at 5, then 15 and 0 replace it. -1
  // is what a new group reports, yet it cannot be set.
  LONG kept = 5;
  for (const auto& c : cases) {
    EXPECT_EQ(group->put_TimeSchemeID(c.value), c.result) << c.value;
    if (c.result == S_OK)
      kept = c.value;
    // No case uses -2, so a getter that wrote nothing would fail the comparison.
    LONG now = -2;
    group->get_TimeSchemeID(&now);
    EXPECT_EQ(now, kept);
  }
  // The last two cases succeeded, so this also relies on a successful setter leaving the earlier
  // error text in place.
  EXPECT_NE(LastErrorText().find("invalid time scheme ID (valid values range 0 - 15)"), std::string::npos);
  // 26 letters cannot fit the 21-byte description field.
  EXPECT_EQ(group->put_Description(CComBSTR(u"ABCDEFGHIJKLMNOPQRSTUVWXYZ")), E_INVALIDARG);
  EXPECT_NE(LastErrorText().find("description is too long"), std::string::npos);
  EXPECT_EQ(group->put_TimeScheme(nullptr), E_INVALIDARG);

  // A scheme's ID, checked the same way: an unsaved scheme (-1) is refused.
  CComPtr<ITimeScheme> scheme;
  ASSERT_EQ(m_reader->CreateTimeScheme(&scheme), S_OK);
  EXPECT_EQ(group->put_TimeScheme(scheme), E_INVALIDARG);
  scheme->_Initialize(9, CComBSTR(u"Nine"));
  EXPECT_EQ(group->put_TimeScheme(scheme), S_OK);
  LONG id = 0;
  group->get_TimeSchemeID(&id);
  EXPECT_EQ(id, 9);
}

TEST_F(UserGroupTest, FailedSaveReportsTheReadersReasonAndKeepsTheChange)
{
  CComPtr<IUserGroup> group = NewGroup();
  // Scheme 20 gets past the object, so the refusal comes from the reader and Save has to turn it
  // into an error code and text.
  group->_Initialize(-1, ugfNone, 20, CComBSTR(u"Bad scheme"));  // no range check here
  EXPECT_EQ(group->Save(nullptr), E_GENERALERROR3);
  EXPECT_NE(LastErrorText().find("Error, invalid time scheme ID."), std::string::npos);
  // A group the reader refused must not be passed on to the databases as saved.
  EXPECT_TRUE(m_databases.savedGroups.empty());
  ASSERT_EQ(group->put_TimeSchemeID(1), S_OK);
  EXPECT_EQ(group->Save(nullptr), S_OK);

  // With every slot defined, a group whose ID is still -1 has nowhere to go.
  SetReader([](quarn::sim::CSimReader& r) {
    for (auto& g : r.schedules.userGroups)
      g.defined = true;
  });
  CComPtr<IUserGroup> seventeenth = NewGroup();
  seventeenth->put_Description(CComBSTR(u"One too many"));
  EXPECT_EQ(seventeenth->Save(nullptr), E_GENERALERROR2);
  EXPECT_NE(LastErrorText().find("already 16 usergroups defined"), std::string::npos);

  // Without user groups on the reader nothing is sent.
  m_databases.userConfiguration = ucID;
  // Drops the frames of the refused save above, so an empty command list speaks for the next Save
  // alone.
  ClearFrames();
  EXPECT_EQ(seventeenth->Save(nullptr), E_FAIL);
  EXPECT_TRUE(Commands().empty());
}

TEST_F(UserGroupTest, DecodeTakesAReaderRecordAndAZeroCodeNeverValidates)
{
  CComPtr<IUserGroup> group = NewGroup();
  group->_Initialize(3, ugfNone, 1, CComBSTR(u"Before"));
  // The group's fields start at index 5: ID 2, flags 1, scheme 6, four zero code bytes, then the
  // text from index 12. The rest of the buffer is zero, which ends "Night".
  BYTE record[QR9_FRAME_BUFFER_SIZE] = {5, 0xFB, 30, 0xB0, 0, 2, 1, 6, 0, 0, 0, 0, 'N', 'i', 'g', 'h', 't'};
  // Eight bytes reach past the ID but stop before the code. The record is refused as a whole, so
  // the ID stays 3.
  EXPECT_EQ(group->_Decode(record, 8), S_FALSE);
  LONG id = 0;
  group->get_ID(&id);
  EXPECT_EQ(id, 3);

  ASSERT_EQ(group->_Decode(record, 34), S_OK);
  EUserGroupFlags flags = ugfNone;
  LONG timeScheme = 0;
  CComBSTR description;
  group->get_ID(&id);
  group->get_Flags(&flags);
  group->get_TimeSchemeID(&timeScheme);
  group->get_Description(&description);
  EXPECT_EQ(id, 2);
  EXPECT_EQ(flags, ugfOverruleHolidays);
  EXPECT_EQ(timeScheme, 6);
  EXPECT_EQ(Text(description), u"Night");
  EXPECT_EQ(group->Save(nullptr), S_FALSE);  // a record read is no change
  // The decoded code is zero, and even 0, which equals it, does not validate.
  for (LONG code : {0L, 1L, 0x7FFFFFFFL})
    EXPECT_EQ(group->_ValidateCode(code), S_FALSE) << code;

  // PausedMs is a running total, so the difference is taken. A wrong first argument costs at least
  // 200 ms and leaves no change to save.
  const auto before = PausedMs();
  EXPECT_EQ(group->_SetCode(0, 1), E_INVALIDARG);
  EXPECT_GE(PausedMs() - before, 200u);
  EXPECT_EQ(group->Save(nullptr), S_FALSE);
}

TEST_F(UserGroupTest, UsersAreTheMembersOfTheGroupReadFirstWhenNeeded)
{
  // Three of the five entries are 2, hence the count of 3 below.
  m_databases.userGroupOfUser = {2, 0, 2, 5, 2};
  CComPtr<IUserGroup> group = NewGroup();
  group->_Initialize(2, ugfNone, 0, CComBSTR(u"Two"));
  CComPtr<ICollection> members;
  ASSERT_EQ(group->get_Users(&members), S_OK);
  LONG count = 0;
  members->get_Count(&count);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(m_databases.collects, 1);
  // Taking the address of a CComPtr that still holds a pointer asserts in ATL and would lose the
  // reference, so it is emptied before reuse.
  members.Release();
  ASSERT_EQ(group->get_Users(&members), S_OK);
  EXPECT_EQ(m_databases.collects, 1);  // read already

  // A reader that keeps no user database gives no members.
  m_databases.softwareConfiguration = 1;
  CComObject<CProximityReader>* object = nullptr;
  CComObject<CProximityReader>::CreateInstance(&object);
  CComPtr<IProximityReader> other(object);
  other->_SetNetworkAddress(5);
  // The second reader is bound to the network through _IInitialize, which has to be queried for,
  // before a group can be attached to it.
  CComPtr<_IInitialize> init;
  other->QueryInterface(IID__IInitialize, reinterpret_cast<void**>(&init));
  init->_Initialize(m_network, other, 1);
  CComObject<CUserGroup>* loneObject = nullptr;
  CComObject<CUserGroup>::CreateInstance(&loneObject);
  CComPtr<IUserGroup> lone(loneObject);
  loneObject->IInitializeImpl::_Initialize(m_network, other, 0);
  members.Release();
  // The missing database is reported as a failure, not as an empty collection.
  EXPECT_EQ(lone->get_Users(&members), E_FAIL);
}

TEST_F(UserGroupTest, DownloadWritesTheGoldenElementAndUploadRestoresIt)
{
  CComObject<CUserGroup>* object = nullptr;
  CComObject<CUserGroup>::CreateInstance(&object);
  CComPtr<IUserGroup> group(object);
  // This group is bound to no network or reader, since the XML exchange works from the object's
  // own fields.
  group->_Initialize(11, ugfOverruleHolidays, 4, CComBSTR(u"Night shift"));
  const std::string file = m_dir + "/usergroup.xml";
  ASSERT_EQ(group->Download(CComBSTR(quarn::platform::Utf8ToUtf16(file).c_str()), ftXML), S_OK);
  // The whole text is compared, so a change in layout or attribute order fails as well as a wrong
  // value.
  EXPECT_EQ(ReadFile(file), ReadFile(std::string(QUARN_FIXTURES_DIR) + "/xml/usergroup.xml"));

  CComObject<CUserGroup>* copy = nullptr;
  CComObject<CUserGroup>::CreateInstance(&copy);
  // The copy is never initialised, so the values checked below can only have come from the file.
  CComPtr<IUserGroup> restored(copy);
  ASSERT_EQ(restored->Upload(CComBSTR(quarn::platform::Utf8ToUtf16(file).c_str()), ftXML,
                             static_cast<EUploadOptions>(0), VARIANT_FALSE),
            S_OK);
  LONG id = 0, timeScheme = 0;
  EUserGroupFlags flags = ugfNone;
  CComBSTR description;
  restored->get_ID(&id);
  restored->get_Flags(&flags);
  restored->get_TimeSchemeID(&timeScheme);
  restored->get_Description(&description);
  EXPECT_EQ(id, 11);
  EXPECT_EQ(flags, ugfOverruleHolidays);
  EXPECT_EQ(timeScheme, 4);
  EXPECT_EQ(Text(description), u"Night shift");
}

}  // namespace
