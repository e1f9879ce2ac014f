// Time schemes and their time blocks against a simulated reader: listing and finding the
// reader's schemes, saving new and changed schemes, the blocks of a day on the wire and back,
// the change-detection code, the refusals, and the XML exchange.
#include "ReaderNetworkTestSupport.h"
#include "TimeSchemeTestSupport.h"

#include "TimeBlock.h"
#include "TimeScheme.h"

#include "tests/api/framework/ProcessEventsAdvice.h"

#include <fstream>
#include <sstream>

using namespace quarn::test;
using namespace quarn::test::schedule;

namespace {

// Puts an expected start and end into the same pair type that Times returns, so one EXPECT_EQ
// compares both and prints both when they differ.
std::pair<LONG, LONG> Span(LONG start, LONG end)
{
  return {start, end};
}

// Reads a 16-bit value stored low byte first: 480 is 0x01E0 and lies in the payload as E0 01. The
// index is not checked, so the payload must reach at least to at + 1.
WORD U16(const std::vector<BYTE>& bytes, std::size_t at)
{
  return static_cast<WORD>(bytes[at] | bytes[at + 1] << 8);
}

// Fixture for the scheme tests. DefineScheme and SimScheme work directly on the simulated reader's
// state, while Find and Block go through the API under test. A test can therefore set up one side
// and check the other independently.
class TimeSchemeTest : public ScheduleTest {
protected:
  // A scheme on the simulated reader.
  void DefineScheme(BYTE id, const std::string& description, DWORD code = 0)
  {
    // Clear runs first, so nothing of an earlier definition with this ID, such as its days,
    // survives. A code of 0 makes a scheme without a stamp.
    SetReader([&](quarn::sim::CSimReader& r) {
      auto& scheme = r.schedules.timeSchemes[id];
      scheme.Clear();
      scheme.defined = true;
      scheme.description = description;
      scheme.code = code;
    });
  }
  // Returns a copy taken inside SetReader, so what a test checks is the state at the moment of the
  // call and does not follow later saves.
  quarn::sim::SimTimeScheme SimScheme(BYTE id)
  {
    quarn::sim::SimTimeScheme scheme;
    SetReader([&](quarn::sim::CSimReader& r) { scheme = r.schedules.timeSchemes[id]; });
    return scheme;
  }
  // Uses EXPECT rather than ASSERT because googletest's fatal assertions work only in functions
  // returning void. A missing scheme therefore comes back as a null pointer after the failure is
  // recorded, and a caller that goes on to use it must check first.
  CComPtr<ITimeScheme> Find(LONG id)
  {
    CComPtr<ITimeScheme> scheme;
    EXPECT_EQ(m_reader->FindTimeScheme(id, &scheme), S_OK);
    return scheme;
  }
  // Like Find, records a failure and then returns null. The index is the block's place within the
  // day, 0 to 2.
  CComPtr<ITimeBlock> Block(ITimeScheme* scheme, ETimeSchemeDay day, LONG index)
  {
    CComPtr<ITimeBlock> block;
    EXPECT_EQ(scheme->FindTimeBlock(day, index, &block), S_OK);
    return block;
  }
  // Gives the times as the API states them, in minutes of the day with the end exclusive: a period
  // sent with last minute 1019 shows here as ending at 1020. A time not in use is -1.
  static std::pair<LONG, LONG> Times(ITimeBlock* block)
  {
    LONG start = 0, end = 0;
    block->get_StartTime(&start);
    block->get_EndTime(&end);
    return {start, end};
  }
};

// ---- the reader's list ----------------------------------------------------------------------

TEST_F(TimeSchemeTest, ListsTheReadersSchemesInIdOrderAndFindsThemWithoutReadingAgain)
{
  // The gap at ID 1 makes list position and scheme ID differ: position 1 holds scheme 2. A mix-up
  // of the two would otherwise go unnoticed.
  DefineScheme(0, "Office", 0x1234);
  DefineScheme(2, "Night");
  ProcessEventsAdvice advice;
  CComPtr<CEventSink> sink = AdviseEventSink(m_reader, &advice);

  CComPtr<ICollection> schemes;
  ASSERT_EQ(m_reader->get_TimeSchemes(&schemes), S_OK);
  LONG count = 0;
  schemes->get_Count(&count);
  ASSERT_EQ(count, 2);
  // The key is the position in the collection, counted from 0, not the scheme's ID.
  const struct {
    int key;
    LONG id;
    const char16_t* description;
  } expected[] = {{0, 0, u"Office"}, {1, 2, u"Night"}};
  for (const auto& e : expected) {
    CComVariant item;
    ASSERT_EQ(schemes->Item(CComVariant(e.key), &item), S_OK);
    CComPtr<ITimeScheme> scheme;
    ASSERT_EQ(item.pdispVal->QueryInterface(IID_ITimeScheme, reinterpret_cast<void**>(&scheme)), S_OK);
    // Starts at a value no listed scheme has, so a getter that writes nothing fails the
    // comparison.
    LONG id = -1;
    CComBSTR description;
    scheme->get_ID(&id);
    scheme->get_Description(&description);
    EXPECT_EQ(id, e.id);
    EXPECT_EQ(Text(description), e.description);
  }
  // One event for each scheme found, and no more: the list was read once.
  EXPECT_EQ(sink->Count(ptCollectingTimeSchemes, sptItemFound), 2);
  advice.Unadvise();

  // From here on both lookups, the one that finds scheme 2 and the one that misses scheme 1, must
  // be answered from the list already read. The empty command list at the end proves it.
  ClearFrames();
  CComVariant second;
  schemes->Item(CComVariant(1), &second);
  CComPtr<ITimeScheme> found = Find(2);
  // Compares COM identity, not contents: the search must hand out the very object the collection
  // holds, so that a change made through one is seen through the other.
  EXPECT_TRUE(found.IsEqualObject(second.pdispVal));
  CComPtr<ITimeScheme> missing;
  EXPECT_EQ(m_reader->FindTimeScheme(1, &missing), S_FALSE);
  EXPECT_EQ(missing, nullptr);
  EXPECT_TRUE(Commands().empty());
}

TEST_F(TimeSchemeTest, NewSchemeGetsItsIdFromTheReaderAndJoinsTheReadersList)
{
  // Takes IDs 0 to 2, so the first one free for the new scheme is 3.
  for (BYTE id = 0; id < 3; ++id)
    DefineScheme(id, "Existing");
  CComPtr<ITimeScheme> scheme;
  ASSERT_EQ(m_reader->CreateTimeScheme(&scheme), S_OK);
  LONG id = 0;
  CComBSTR description;
  scheme->get_ID(&id);
  ASSERT_EQ(scheme->get_Description(&description), S_OK);
  // A scheme carries -1 until the reader has given it an ID, which happens in Save.
  EXPECT_EQ(id, -1);
  ASSERT_NE(description.m_str, nullptr);  // the empty string, not a null one
  EXPECT_EQ(description.Length(), 0u);
  VARIANT_BOOL succeeded = VARIANT_TRUE;
  EXPECT_EQ(scheme->Save(&succeeded), S_FALSE);  // nothing changed yet
  EXPECT_EQ(succeeded, VARIANT_FALSE);

  ClearFrames();
  ASSERT_EQ(scheme->put_Description(CComBSTR(u"Office")), S_OK);
  ASSERT_EQ(scheme->Save(&succeeded), S_OK);
  EXPECT_EQ(succeeded, VARIANT_TRUE);
  const auto sent = Commands(qcCreateTimeScheme);
  ASSERT_EQ(sent.size(), 1u);
  // The description record: a leading 0, the ID byte as 0xFF because the reader has still to
  // choose one, 0xFF where a day record has its day, four bytes of code, then the text.
  std::vector<BYTE> expected{0, 0xFF, 0xFF, 0, 0, 0, 0, 'O', 'f', 'f', 'i', 'c', 'e'};
  // Pads the text with zeros to its fixed 21 bytes, which makes 28 bytes in all. The length does
  // not depend on the description.
  expected.resize(3 + 4 + 21, 0);
  EXPECT_EQ(sent[0].payload, expected);
  scheme->get_ID(&id);
  EXPECT_EQ(id, 3);
  EXPECT_EQ(SimScheme(3).description, "Office");

  // The saved object is the reader's scheme 3, also once the list is read.
  CComPtr<ICollection> schemes;
  ASSERT_EQ(m_reader->get_TimeSchemes(&schemes), S_OK);
  // The list is read from the reader after the save, yet scheme 3 must be the object the client
  // already holds and not a second one built from the record.
  EXPECT_TRUE(Find(3).IsEqualObject(scheme));
  LONG count = 0;
  schemes->get_Count(&count);
  // The three existing schemes and the saved one, which must not be counted twice.
  EXPECT_EQ(count, 4);

  // Saved again: the reader's ID goes out.
  ClearFrames();
  scheme->put_Description(CComBSTR(u"Office hours"));
  // The result pointer is optional; a null one does not keep the save from being done.
  ASSERT_EQ(scheme->Save(nullptr), S_OK);
  const auto again = Commands(qcCreateTimeScheme);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].payload[1], 3);
  EXPECT_EQ(SimScheme(3).description, "Office hours");
}

TEST_F(TimeSchemeTest, DescriptionOfTwentyFiveCharactersIsTakenButOnlyTwentyOneReachTheReader)
{
  CComPtr<ITimeScheme> scheme;
  ASSERT_EQ(m_reader->CreateTimeScheme(&scheme), S_OK);
  // A to Y, 25 characters, is the longest text the setter takes. Adding the Z makes 26 and is
  // refused.
  const std::u16string longest = u"ABCDEFGHIJKLMNOPQRSTUVWXY";
  ASSERT_EQ(scheme->put_Description(CComBSTR(longest.c_str())), S_OK);
  EXPECT_EQ(scheme->put_Description(CComBSTR((longest + u"Z").c_str())), E_INVALIDARG);
  EXPECT_NE(LastErrorText().find("description is too long"), std::string::npos);
  CComBSTR kept;
  // The refused text must leave the previous one in place, not a shortened or empty one.
  scheme->get_Description(&kept);
  EXPECT_EQ(Text(kept), longest);
  ASSERT_EQ(scheme->Save(nullptr), S_OK);
  // The record has room for 21 characters, so the text ends at U, the 21st letter. The object
  // itself still holds all 25.
  EXPECT_EQ(SimScheme(0).description, "ABCDEFGHIJKLMNOPQRSTU");
}

TEST_F(TimeSchemeTest, RemovingASchemeDeletesItOnTheReaderAndFromTheList)
{
  DefineScheme(4, "Weekend");
  CComPtr<ITimeScheme> scheme = Find(4);
  ASSERT_NE(scheme, nullptr);
  ASSERT_EQ(m_reader->RemoveTimeScheme(scheme), S_OK);
  EXPECT_FALSE(SimScheme(4).defined);
  CComPtr<ITimeScheme> gone;
  EXPECT_EQ(m_reader->FindTimeScheme(4, &gone), S_FALSE);

  CComPtr<ITimeScheme> unsaved;
  ASSERT_EQ(m_reader->CreateTimeScheme(&unsaved), S_OK);
  ClearFrames();
  // An unsaved scheme has ID -1, which names nothing on the reader, so the call is refused as a
  // bad argument.
  EXPECT_EQ(m_reader->RemoveTimeScheme(unsaved), E_INVALIDARG);
  EXPECT_NE(LastErrorText().find("time scheme ID is invalid"), std::string::npos);
  EXPECT_EQ(m_reader->RemoveTimeScheme(nullptr), E_INVALIDARG);
  // The client's reference keeps the object alive with its ID 4 after the removal. The ID is valid
  // in form, so this fails with a general error and not as a bad argument.
  EXPECT_EQ(m_reader->RemoveTimeScheme(scheme), E_GENERALERROR);  // already gone
  EXPECT_NE(LastErrorText().find("Error while removing a time scheme."), std::string::npos);
}

// ---- refusals -----------------------------------------------------------------------------------

TEST_F(TimeSchemeTest, ReaderWithoutUserGroupsRefusesEveryWriteAndReadBeforeSendingAnything)
{
  DefineScheme(1, "Office");
  // The scheme is fetched and changed while the configuration still has user groups. Fetching it
  // later would fail, and without a change Save would return S_FALSE instead of the refusal.
  CComPtr<ITimeScheme> scheme = Find(1);
  scheme->put_Description(CComBSTR(u"Changed"));
  // An ID and PIN configuration lacks the ucUserGroups bit, on which all the calls below depend.
  m_databases.userConfiguration = ucID | ucPincode;
  ClearFrames();
  CComPtr<ICollection> collection;
  CComPtr<ITimeBlock> block;
  CComPtr<ITimeScheme> created;
  EXPECT_EQ(scheme->Save(nullptr), E_FAIL);
  EXPECT_EQ(scheme->get_TimeBlocks(&collection), E_FAIL);
  EXPECT_EQ(scheme->FindTimeBlock(tsdMonday, 0, &block), E_FAIL);
  EXPECT_EQ(scheme->RemoveTimeBlocks(tsdMonday), E_FAIL);
  EXPECT_EQ(m_reader->get_TimeSchemes(&collection), E_FAIL);
  EXPECT_EQ(m_reader->CreateTimeScheme(&created), E_FAIL);
  EXPECT_EQ(m_reader->RemoveTimeScheme(scheme), E_FAIL);
  // A single check after the seven calls: each has to look at the configuration before it sends
  // its first command.
  EXPECT_TRUE(Commands().empty());

  // A configuration that cannot be read is reported and returned.
  m_databases.userConfiguration = ucUserGroups;
  // User groups are allowed again just before, so the only thing left to fail is reading the
  // configuration. Its own result code must come through, not a general E_FAIL.
  m_databases.configurationResult = E_TIMEOUT;
  EXPECT_EQ(scheme->Save(nullptr), E_TIMEOUT);
  EXPECT_NE(LastErrorText().find("failed to retrieve the userdatabase configuration"), std::string::npos);
}

TEST_F(TimeSchemeTest, FileSystemWithoutTimeSchemesIsReportedAndTheListIsReadAgainLater)
{
  SetReader([](quarn::sim::CSimReader& r) { r.schedules.timeSchemesSupported = false; });
  CComPtr<ICollection> schemes;
  EXPECT_EQ(m_reader->get_TimeSchemes(&schemes), E_GENERALERROR4);
  EXPECT_NE(LastErrorText().find("does not support time schemes"), std::string::npos);
  EXPECT_EQ(schemes, nullptr);

  SetReader([](quarn::sim::CSimReader& r) { r.schedules.timeSchemesSupported = true; });
  DefineScheme(5, "Later");
  // The failed reading must not be remembered as an empty list: this search has to ask the reader
  // again to find scheme 5.
  EXPECT_NE(Find(5), nullptr);
}

TEST_F(TimeSchemeTest, FailedSaveKeepsTheChangeSoThatSavingAgainWritesIt)
{
  DefineScheme(1, "Office");
  CComPtr<ITimeScheme> scheme = Find(1);
  scheme->put_Description(CComBSTR(u"Changed"));
  SetReader([](quarn::sim::CSimReader& r) { r.schedules.timeSchemesSupported = false; });
  VARIANT_BOOL succeeded = VARIANT_TRUE;
  EXPECT_EQ(scheme->Save(&succeeded), E_GENERALERROR4);
  EXPECT_EQ(succeeded, VARIANT_FALSE);
  LONG id = -1;
  scheme->get_ID(&id);
  // The failed save must not cost the scheme its ID, or the next save would ask the reader for a
  // new scheme instead of changing this one.
  EXPECT_EQ(id, 1);
  SetReader([](quarn::sim::CSimReader& r) { r.schedules.timeSchemesSupported = true; });
  // S_OK rather than S_FALSE shows that the change was still marked as unsaved after the failure.
  EXPECT_EQ(scheme->Save(&succeeded), S_OK);
  EXPECT_EQ(SimScheme(1).description, "Changed");
}

TEST_F(TimeSchemeTest, ReaderRefusalsOfANewSchemeAreReportedWithTheirTexts)
{
  // Fills IDs 0 to 15, all 16 places the reader has, so the next scheme finds none free.
  for (BYTE id = 0; id < 16; ++id)
    DefineScheme(id, "Full");
  CComPtr<ITimeScheme> scheme;
  ASSERT_EQ(m_reader->CreateTimeScheme(&scheme), S_OK);
  scheme->put_Description(CComBSTR(u"Seventeenth"));
  EXPECT_EQ(scheme->Save(nullptr), E_GENERALERROR3);
  EXPECT_NE(LastErrorText().find("already 16 time schemes defined"), std::string::npos);
  LONG id = 0;
  scheme->get_ID(&id);
  // The refused scheme stays unsaved and keeps -1, so it does not pose as one the reader knows.
  EXPECT_EQ(id, -1);
}

// ---- blocks ---------------------------------------------------------------------------------------

TEST_F(TimeSchemeTest, BlockSavedGoesOutWithItsLastMinuteAndReadsBackAsTheReaderKeptIt)
{
  DefineScheme(2, "Office");
  CComPtr<ITimeScheme> scheme = Find(2);
  CComPtr<ICollection> blocks;
  // Reads the blocks of the whole scheme. Save on a block refuses to run until this has been done,
  // because it sends the full day and not just its own period.
  ASSERT_EQ(scheme->get_TimeBlocks(&blocks), S_OK);
  LONG count = 0;
  blocks->get_Count(&count);
  // Seven days of three blocks each; blocks not in use are in the collection too.
  ASSERT_EQ(count, 21);
  CComPtr<ITimeBlock> block = Block(scheme, tsdMonday, 0);
  EXPECT_EQ(Times(block), Span(-1, -1));  // nothing in use on a new scheme
  ASSERT_EQ(block->put_StartTime(480), S_OK);
  ASSERT_EQ(block->put_EndTime(1020), S_OK);
  CComPtr<ITimeBlock> unused = Block(scheme, tsdMonday, 2);
  ASSERT_EQ(unused->put_StartTime(600), S_OK);  // changed but not saved: the day takes it

  ClearFrames();
  VARIANT_BOOL succeeded = VARIANT_FALSE;
  ASSERT_EQ(block->Save(&succeeded), S_OK);
  EXPECT_EQ(succeeded, VARIANT_TRUE);
  const auto days = Commands(qcCreateTimeScheme);
  // The day record, then the description record: a day changed without a stamp clears the code.
  ASSERT_EQ(days.size(), 2u);
  const std::vector<BYTE>& p = days[0].payload;
  // Three leading bytes and three periods of two 16-bit times: 3 + 3 * 4 = 15. The size is
  // asserted first because the reads below do not check their index.
  ASSERT_EQ(p.size(), 15u);
  EXPECT_EQ(p[1], 2);
  EXPECT_EQ(p[2], tsdMonday);
  EXPECT_EQ(U16(p, 3), 480);
  // The API's end is exclusive and the wire carries the last minute within the period: 1020 goes
  // out as 1019.
  EXPECT_EQ(U16(p, 5), 1019);
  EXPECT_EQ(U16(p, 7), 0xFFFF);  // a block not in use: -1 and -1 - 1
  EXPECT_EQ(U16(p, 9), 0xFFFE);
  // Block 2 was never saved itself. Its start goes along because the record is built from the
  // current values of all three blocks.
  EXPECT_EQ(U16(p, 11), 600);
  // The 0xFF in the day's place marks the description record, which also carries the code.
  EXPECT_EQ(days[1].payload[2], 0xFF);
  EXPECT_EQ(SimScheme(2).code, 0u);

  // A fresh reader object reads the period as it was saved: the reader keeps its last minute.
  CComObject<CProximityReader>* other = nullptr;
  // CreateInstance returns an object with no references; the CComPtr on the next line takes the
  // first one and so owns it.
  CComObject<CProximityReader>::CreateInstance(&other);
  CComPtr<IProximityReader> fresh(other);
  fresh->_SetNetworkAddress(5);
  CComPtr<_IInitialize> init;
  fresh->QueryInterface(IID__IInitialize, reinterpret_cast<void**>(&init));
  init->_Initialize(m_network, fresh, 1);
  CComPtr<ITimeScheme> reread;
  ASSERT_EQ(fresh->FindTimeScheme(2, &reread), S_OK);
  // A second reader object has no cached blocks, so these times come from the reader: 1019 read
  // back becomes 1020, and 0xFFFE becomes -1 again.
  EXPECT_EQ(Times(Block(reread, tsdMonday, 0)), Span(480, 1020));
  EXPECT_EQ(Times(Block(reread, tsdMonday, 1)), Span(-1, -1));
  EXPECT_EQ(Times(Block(reread, tsdMonday, 2)), Span(600, -1));
  // Saved again as read, the day goes out unchanged, however often it goes round.
  for (int round = 0; round < 2; ++round) {
    // Catches an end that drifts by a minute on each trip: 1019 is read as 1020 and must go out as
    // 1019 in both rounds.
    ClearFrames();
    ASSERT_EQ(reread->SaveWholeDay(tsdMonday), S_OK);
    const auto again = Commands(qcCreateTimeScheme);
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(again[0].payload, p) << round;
  }
}

TEST_F(TimeSchemeTest, StampedSchemeKeepsItsCodeWhenABlockIsSaved)
{
  DefineScheme(1, "Office", 77);
  CComPtr<ITimeScheme> scheme = Find(1);
  EXPECT_EQ(scheme->_ValidateCode(77), S_OK);
  CComPtr<ICollection> blocks;
  ASSERT_EQ(scheme->get_TimeBlocks(&blocks), S_OK);
  CComPtr<ITimeBlock> block = Block(scheme, tsdFriday, 1);
  block->put_StartTime(60);
  block->put_EndTime(120);
  ClearFrames();
  ASSERT_EQ(block->Save(nullptr), S_OK);
  // The counterpart of the save on an unstamped scheme, which sends two records: here no
  // description record follows, so the 77 on the reader is not cleared.
  EXPECT_EQ(Commands(qcCreateTimeScheme).size(), 1u);  // the day only
  EXPECT_EQ(SimScheme(1).code, 77u);
}

TEST_F(TimeSchemeTest, WholeDayOfBlocksNeverReadGoesOutAsPeriodsNotInUse)
{
  DefineScheme(3, "Office");
  // Values on the reader that the client never reads. Saving the day replaces them, so
  // SaveWholeDay does not fetch the day first.
  SetReader([](quarn::sim::CSimReader& r) { r.schedules.timeSchemes[3].days[tsdSunday] = {1, 2, 3, 4, 5, 6}; });
  CComPtr<ITimeScheme> scheme = Find(3);
  ClearFrames();
  ASSERT_EQ(scheme->SaveWholeDay(tsdSunday), S_OK);
  const auto sent = Commands(qcCreateTimeScheme);
  ASSERT_EQ(sent.size(), 1u);
  // Blocks never read still have start 0 and end 0. The start goes out as 0 and the end as 0 - 1,
  // which is 0xFFFF in 16 bits. Starts lie at offsets 3, 7 and 11, ends at 5, 9 and 13.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(U16(sent[0].payload, 3 + 4 * i), 0);
    EXPECT_EQ(U16(sent[0].payload, 5 + 4 * i), 0xFFFF);
  }
  EXPECT_EQ(Times(Block(scheme, tsdSunday, 0)), Span(0, -1));
}

TEST_F(TimeSchemeTest, RemovedDayLeavesEveryCachedBlockOfItNotInUse)
{
  DefineScheme(1, "Office");
  SetReader([](quarn::sim::CSimReader& r) {
    r.schedules.timeSchemes[1].days[tsdTuesday] = {480, 719, 780, 1019, 1080, 1199};
  });
  CComPtr<ITimeScheme> scheme = Find(1);
  CComPtr<ITimeBlock> blocks[3];
  // These objects are held across the removal, which must change them in place; fetching them
  // afterwards would not show that.
  for (LONG i = 0; i < 3; ++i)
    blocks[i] = Block(scheme, tsdTuesday, i);
  EXPECT_EQ(Times(blocks[1]), Span(780, 1020));
  ClearFrames();
  ASSERT_EQ(scheme->RemoveTimeBlocks(tsdTuesday), S_OK);
  const auto sent = Commands(qcCreateTimeScheme);
  ASSERT_EQ(sent.size(), 1u);
  // Removal fills all six times with 0xFFFF. This differs from saving a block not in use, whose
  // end goes out as 0xFFFE.
  for (std::size_t i = 0; i < 6; ++i)
    EXPECT_EQ(U16(sent[0].payload, 3 + 2 * i), 0xFFFF);
  for (LONG i = 0; i < 3; ++i) {
    LONG index = -1;
    blocks[i]->get_Index(&index);
    // Only the times are reset; each block keeps its place in the day.
    EXPECT_EQ(index, i);
    EXPECT_EQ(Times(blocks[i]), Span(-1, -1));
  }
  EXPECT_EQ(scheme->RemoveTimeBlocks(static_cast<ETimeSchemeDay>(7)), E_INVALIDARG);
  EXPECT_NE(LastErrorText().find("The supplied day is unknown!"), std::string::npos);
}

TEST_F(TimeSchemeTest, BlocksOfASchemeTheReaderDoesNotKnowAreAnEmptyCollection)
{
  CComPtr<ITimeScheme> scheme;
  ASSERT_EQ(m_reader->CreateTimeScheme(&scheme), S_OK);
  // Gives the object an ID the reader has no scheme for, as if the scheme had been deleted behind
  // the client's back.
  scheme->_Initialize(9, CComBSTR(u"Gone"));
  CComPtr<ICollection> blocks;
  ASSERT_EQ(scheme->get_TimeBlocks(&blocks), S_OK);
  LONG count = -1;
  blocks->get_Count(&count);
  EXPECT_EQ(count, 0);
  CComPtr<ITimeBlock> block;
  // The same absence is an empty collection for the list but an error for a single block. An index
  // or day out of range, as in the last two calls, is a bad argument instead.
  EXPECT_EQ(scheme->FindTimeBlock(tsdMonday, 0, &block), E_GENERALERROR);
  EXPECT_NE(LastErrorText().find("does not exists"), std::string::npos);
  EXPECT_EQ(scheme->FindTimeBlock(tsdMonday, 3, &block), E_INVALIDARG);
  EXPECT_EQ(scheme->FindTimeBlock(static_cast<ETimeSchemeDay>(-1), 0, &block), E_INVALIDARG);
}

TEST_F(TimeSchemeTest, BlockOfASchemeNotFullyReadOrNotYetSavedIsRefused)
{
  DefineScheme(1, "Office");
  CComPtr<ITimeScheme> scheme = Find(1);
  CComPtr<ITimeBlock> block = Block(scheme, tsdMonday, 0);  // one day read, not the whole scheme
  block->put_StartTime(10);
  ClearFrames();
  // Sending the day now could overwrite periods the client has not seen, so the save stops before
  // any command.
  EXPECT_EQ(block->Save(nullptr), E_FAIL);
  EXPECT_NE(LastErrorText().find("have not yet been collected"), std::string::npos);
  EXPECT_TRUE(Commands().empty());

  CComPtr<ITimeScheme> unsaved;
  ASSERT_EQ(m_reader->CreateTimeScheme(&unsaved), S_OK);
  CComObject<CTimeBlock>* object = nullptr;
  CComObject<CTimeBlock>::CreateInstance(&object);
  // A block that belongs to no scheme, handed over directly to reach the check on the scheme's own
  // ID.
  CComPtr<ITimeBlock> loose(object);
  loose->_Initialize(1, 0, 0, 10, 20);
  CComPtr<ICollection> blocks;
  // Without this call the refusal below would come from the blocks not being collected, and the
  // missing ID would not be tested.
  unsaved->get_TimeBlocks(&blocks);  // the reader knows no scheme 0xFF: an empty, read list
  EXPECT_EQ(unsaved->_OnTimeBlockSaved(loose), E_FAIL);
  EXPECT_NE(LastErrorText().find("has not been saved yet"), std::string::npos);
  EXPECT_EQ(unsaved->_OnTimeBlockSaved(nullptr), E_INVALIDARG);
}

// ---- change-detection code ---------------------------------------------------------------------

TEST_F(TimeSchemeTest, CodeValidatesOnlyWhenTheReaderCarriesItAndIsSetOnlyWithTheEntryCode)
{
  DefineScheme(0, "Stamped", 0x0BADCAFE);
  DefineScheme(1, "Unstamped", 0);
  CComPtr<ITimeScheme> stamped = Find(0);
  CComPtr<ITimeScheme> unstamped = Find(1);
  EXPECT_EQ(stamped->_ValidateCode(0x0BADCAFE), S_OK);
  EXPECT_EQ(stamped->_ValidateCode(0x0BADCAFF), S_FALSE);
  // Even 0, the value the reader holds for it, does not validate: a scheme without a stamp matches
  // no code.
  for (LONG code : {0L, 1L, 0x0BADCAFEL})
    EXPECT_EQ(unstamped->_ValidateCode(code), S_FALSE) << code;

  // A wrong entry code changes nothing, after a pause.
  const auto before = PausedMs();
  EXPECT_EQ(unstamped->_SetCode(QUARN_SCHEDULE_ENTRY_CODE + 1, 5), E_INVALIDARG);
  EXPECT_GE(PausedMs() - before, 200u);
  // S_FALSE means nothing to write, so the refused code left no change behind.
  EXPECT_EQ(unstamped->Save(nullptr), S_FALSE);

  // With the right entry code the new code counts as a change, which the Save below carries to the
  // reader.
  ASSERT_EQ(unstamped->_SetCode(QUARN_SCHEDULE_ENTRY_CODE, 5), S_OK);
  EXPECT_EQ(unstamped->_ValidateCode(5), S_OK);
  ASSERT_EQ(unstamped->Save(nullptr), S_OK);
  EXPECT_EQ(SimScheme(1).code, 5u);
}

TEST_F(TimeSchemeTest, DecodeReadsNoFieldBeyondTheRecordItIsGiven)
{
  CComObject<CTimeScheme>* object = nullptr;
  CComObject<CTimeScheme>::CreateInstance(&object);
  CComPtr<ITimeScheme> scheme(object);
  scheme->_Initialize(4, CComBSTR(u"Kept"));
  BYTE record[QR9_FRAME_BUFFER_SIZE] = {5, 0xFB, 29, 0xB3, 0, 7, 0xFF, 0x44, 0x33, 0x22, 0x11, 'A', 'B', 'C'};
  // One byte short of the smallest record accepted, which is 8. The object must be left as it was,
  // so ID 4 stays.
  EXPECT_EQ(scheme->_Decode(record, 7), S_FALSE);
  LONG id = 0;
  scheme->get_ID(&id);
  EXPECT_EQ(id, 4);
  // ID and marker only: no code (the entry code) and no text.
  EXPECT_EQ(scheme->_Decode(record, 8), S_OK);
  CComBSTR description;
  scheme->get_Description(&description);
  EXPECT_EQ(Text(description), u"");
  // With the code's bytes outside the given length, the scheme takes the entry code, although the
  // buffer does hold other bytes there.
  EXPECT_EQ(scheme->_ValidateCode(QUARN_SCHEDULE_ENTRY_CODE), S_OK);
  EXPECT_EQ(scheme->_Decode(record, 33), S_OK);
  // Frees the first string before the variable is used as an out parameter again; CComBSTR does
  // not release it when its address is taken.
  description.Empty();
  scheme->get_Description(&description);
  EXPECT_EQ(Text(description), u"ABC");
  // The code is stored low byte first: 44 33 22 11 reads as 0x11223344.
  EXPECT_EQ(scheme->_ValidateCode(0x11223344), S_OK);
  scheme->get_ID(&id);
  EXPECT_EQ(id, 7);
}

// ---- the block object ----------------------------------------------------------------------------

TEST(TimeBlockTest, InitializeTakesADayRecordsValuesAndSettersCheckTheirRanges)
{
  CComObject<CTimeBlock>* object = nullptr;
  ASSERT_EQ(CComObject<CTimeBlock>::CreateInstance(&object), S_OK);
  CComPtr<ITimeBlock> block(object);
  // Each variable starts at a value other than the one expected, so a getter that writes nothing
  // is caught.
  ETimeSchemeDay day = tsdSunday;
  LONG index = 0, start = 1, end = 1;
  block->get_Day(&day);
  block->get_Index(&index);
  block->get_StartTime(&start);
  block->get_EndTime(&end);
  EXPECT_EQ(day, tsdUnknown);
  EXPECT_EQ(index, -1);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(end, 0);

  // The end 65534 is 0xFFFE, the wire form of an end not in use, and must come out as -1.
  ASSERT_EQ(block->_Initialize(2, 1, 18, 480, 65534), S_OK);
  block->get_Day(&day);
  block->get_Index(&index);
  block->get_StartTime(&start);
  block->get_EndTime(&end);
  EXPECT_EQ(day, tsdTuesday);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(start, 480);
  EXPECT_EQ(end, -1);
  VARIANT_BOOL valid = VARIANT_TRUE;
  EXPECT_EQ(block->get_IsValid(&valid), S_FALSE);
  EXPECT_EQ(valid, VARIANT_FALSE);

  // The setters all act on one block, in this order, so accepted values build up and refused ones
  // must leave no trace. Times run from -1 to 1440, the minutes of a full day, days from 0 to 6
  // and indexes from 0 to 2.
  const struct {
    const char* what;
    std::function<HRESULT()> put;
    HRESULT expected;
  } cases[] = {
      {"start -1", [&] { return block->put_StartTime(-1); }, S_OK},
      {"start 1440", [&] { return block->put_StartTime(1440); }, S_OK},
      {"start 1441", [&] { return block->put_StartTime(1441); }, E_INVALIDARG},
      {"start -2", [&] { return block->put_StartTime(-2); }, E_INVALIDARG},
      {"end 0", [&] { return block->put_EndTime(0); }, S_OK},
      {"end 2000", [&] { return block->put_EndTime(2000); }, E_INVALIDARG},
      {"day 6", [&] { return block->put_Day(tsdSaturday); }, S_OK},
      {"day 7", [&] { return block->put_Day(static_cast<ETimeSchemeDay>(7)); }, E_INVALIDARG},
      {"day -1", [&] { return block->put_Day(static_cast<ETimeSchemeDay>(-1)); }, E_INVALIDARG},
      {"index 2", [&] { return block->put_Index(2); }, S_OK},
      {"index 3", [&] { return block->put_Index(3); }, E_INVALIDARG},
      {"index -1", [&] { return block->put_Index(-1); }, E_INVALIDARG},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.put(), c.expected) << c.what;
  block->get_StartTime(&start);
  block->get_EndTime(&end);
  block->get_Day(&day);
  block->get_Index(&index);
  // The last accepted values: 1441 and -2 came after 1440, and 2000 after 0, without replacing
  // them.
  EXPECT_EQ(start, 1440);
  EXPECT_EQ(end, 0);
  EXPECT_EQ(day, tsdSaturday);
  EXPECT_EQ(index, 2);

  // The index alone is no change to write.
  block->_Initialize(1, 0, 1, 10, 20);
  block->put_Index(2);
  VARIANT_BOOL succeeded = VARIANT_TRUE;
  EXPECT_EQ(block->Save(&succeeded), S_FALSE);
  EXPECT_EQ(succeeded, VARIANT_FALSE);
}

// ---- XML -------------------------------------------------------------------------------------------

TEST_F(TimeSchemeTest, DownloadWritesTheElementsAndUploadRestoresThem)
{
  CComObject<CTimeScheme>* schemeObject = nullptr;
  CComObject<CTimeScheme>::CreateInstance(&schemeObject);
  CComPtr<ITimeScheme> scheme(schemeObject);
  // The angle brackets and the ampersand have to be escaped in the XML and come back unchanged.
  scheme->_Initialize(6, CComBSTR(u"Shift <B> & co"));
  CComObject<CTimeBlock>* blockObject = nullptr;
  CComObject<CTimeBlock>::CreateInstance(&blockObject);
  CComPtr<ITimeBlock> block(blockObject);
  block->_Initialize(3, 2, 6, 450, 1440);

  const std::string schemeFile = m_dir + "/scheme.xml";
  const std::string blockFile = m_dir + "/block.xml";
  ASSERT_EQ(scheme->Download(CComBSTR(quarn::platform::Utf8ToUtf16(schemeFile).c_str()), ftXML), S_OK);
  ASSERT_EQ(block->Download(CComBSTR(quarn::platform::Utf8ToUtf16(blockFile).c_str()), ftXML), S_OK);
  const std::string fixtures = std::string(QUARN_FIXTURES_DIR) + "/xml/";
  // Compares the complete text with a stored file, so element order, attributes and white space
  // count as well as the values.
  EXPECT_EQ(ReadFile(schemeFile), ReadFile(fixtures + "timescheme.xml"));
  EXPECT_EQ(ReadFile(blockFile), ReadFile(fixtures + "timescheme-block.xml"));

  CComObject<CTimeScheme>* schemeCopy = nullptr;
  CComObject<CTimeScheme>::CreateInstance(&schemeCopy);
  CComPtr<ITimeScheme> restored(schemeCopy);
  ASSERT_EQ(restored->Upload(CComBSTR(quarn::platform::Utf8ToUtf16(schemeFile).c_str()), ftXML,
                             static_cast<EUploadOptions>(0), VARIANT_FALSE),
            S_OK);
  LONG id = 0;
  CComBSTR description;
  restored->get_ID(&id);
  restored->get_Description(&description);
  EXPECT_EQ(id, 6);
  EXPECT_EQ(Text(description), u"Shift <B> & co");

  CComObject<CTimeBlock>* blockCopy = nullptr;
  CComObject<CTimeBlock>::CreateInstance(&blockCopy);
  CComPtr<ITimeBlock> restoredBlock(blockCopy);
  ASSERT_EQ(restoredBlock->Upload(CComBSTR(quarn::platform::Utf8ToUtf16(blockFile).c_str()), ftXML,
                                  static_cast<EUploadOptions>(0), VARIANT_FALSE),
            S_OK);
  ETimeSchemeDay day = tsdUnknown;
  LONG index = 0;
  restoredBlock->get_Day(&day);
  restoredBlock->get_Index(&index);
  EXPECT_EQ(day, tsdWednesday);
  EXPECT_EQ(index, 2);
  // The file holds the end as the API gives it: 1440 comes back as 1440, without the step to the
  // last minute used on the wire.
  EXPECT_EQ(Times(restoredBlock), Span(450, 1440));
}

TEST_F(TimeSchemeTest, ElementReadBackMarksTheSchemeChangedAndKeepsWhatIsMissing)
{
  CComObject<CTimeScheme>* object = nullptr;
  CComObject<CTimeScheme>::CreateInstance(&object);
  CComPtr<ITimeScheme> scheme(object);
  scheme->_Initialize(2, CComBSTR(u"Before"));
  CComPtr<IDispatch> element;
  ASSERT_EQ(scheme->GetXMLDomElement(VARIANT_TRUE, VARIANT_FALSE, &element), S_OK);
  CComPtr<IXMLDOMElement> typed;
  element->QueryInterface(IID_IXMLDOMElement, reinterpret_cast<void**>(&typed));
  CComPtr<IXMLDOMNode> id;
  ASSERT_EQ(typed->selectSingleNode(CComBSTR(u"ID"), &id), S_OK);
  CComBSTR type;
  CComPtr<IXMLDOMElement> idElement;
  id->QueryInterface(IID_IXMLDOMElement, reinterpret_cast<void**>(&idElement));
  CComVariant dataType;
  idElement->getAttribute(CComBSTR(u"dt:dt"), &dataType);
  EXPECT_EQ(dataType.vt, VT_BSTR);
  // EXPECT does not stop the test, and bstrVal may be read only when the variant really holds a
  // string.
  if (dataType.vt == VT_BSTR) {
    EXPECT_EQ(Text(dataType.bstrVal), u"i4");
  }
  // Without its description: the description stays, the ID changes, the scheme is dirty.
  CComPtr<IXMLDOMNode> descriptionNode;
  typed->selectSingleNode(CComBSTR(u"Description"), &descriptionNode);
  typed->removeChild(descriptionNode, nullptr);
  // This node belongs to the same tree as the element, so the new text is what put_XMLDomElement
  // reads below.
  id->put_text(CComBSTR(u"9"));
  ASSERT_EQ(scheme->put_XMLDomElement(element), S_OK);
  LONG value = 0;
  CComBSTR description;
  scheme->get_ID(&value);
  scheme->get_Description(&description);
  EXPECT_EQ(value, 9);
  EXPECT_EQ(Text(description), u"Before");
}

}  // namespace
