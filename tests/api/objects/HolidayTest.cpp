// Holidays against a simulated reader: the firmware check, writing a list (dates in reader
// seconds, descriptions, refusals, progress), reading it back, clearing it with busy polling,
// and the holiday object's XML exchange.
#include "ReaderNetworkTestSupport.h"
#include "TimeSchemeTestSupport.h"

#include "Holiday.h"

#include "tests/api/framework/ProcessEventsAdvice.h"

#include "platform/com/VariantTime.h"

#include <fstream>
#include <sstream>

using namespace quarn::test;
using namespace quarn::test::schedule;

namespace {

// The time fields stay zero, so the result is midnight, a whole number of days: Day(2010, 12, 24)
// is 40536.0. Adding 0.75 to such a date gives 18:00 of that day.
DATE Day(int year, int month, int day)
{
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(year);
  st.wMonth = static_cast<WORD>(month);
  st.wDay = static_cast<WORD>(day);
  double d = 0;
  SystemTimeToVariantTime(&st, &d);
  return d;
}

// Makes a holiday that belongs to no reader. The new object has a reference count of zero until
// the smart pointer takes it over.
CComPtr<IHoliday> NewHoliday(const char16_t* description, DATE start, DATE end)
{
  CComObject<CHoliday>* object = nullptr;
  EXPECT_EQ(CComObject<CHoliday>::CreateInstance(&object), S_OK);
  CComPtr<IHoliday> holiday(object);
  EXPECT_EQ(holiday->_Initialize(CComBSTR(description), start, end), S_OK);
  return holiday;
}

CComPtr<ICollection> NewCollection()
{
  CComObject<CCollection>* object = nullptr;
  EXPECT_EQ(CComObject<CCollection>::CreateInstance(&object), S_OK);
  CComPtr<ICollection> collection;
  // The query takes the first reference, which the returned smart pointer then owns.
  object->QueryInterface(IID_ICollection, reinterpret_cast<void**>(&collection));
  return collection;
}

// Adds an event sink to the schedule fixture. Tests call the reader, then compare its result with
// the progress and finish events in the sink and with the list stored in the simulated reader.
class HolidayTest : public ScheduleTest {
protected:
  void SetUp() override
  {
    ScheduleTest::SetUp();
    CComObject<CEventSink>::CreateInstance(&m_sink);
    // This reference keeps the sink alive; m_sink is a plain pointer to the same object, for
    // reading the recorded events.
    m_sinkRef = static_cast<IDispatch*>(m_sink);
    m_advice = AdviseProcessEvents(m_reader, m_sinkRef);
  }
  void TearDown() override
  {
    // Workers finish first, then the connection is cut, then the sink is released. In another
    // order an event could still be on its way to a sink that is gone.
    EXPECT_TRUE(quarn::test::WaitForApiWorkers());
    m_advice.Unadvise();
    m_advice.point.Release();
    m_sinkRef.Release();
    ScheduleTest::TearDown();
  }
  // Copies the list inside the callback, so the caller can examine it without touching the
  // simulated reader again.
  std::vector<quarn::sim::SimHoliday> SimHolidays()
  {
    std::vector<quarn::sim::SimHoliday> holidays;
    SetReader([&](quarn::sim::CSimReader& r) { holidays = r.schedules.holidays; });
    return holidays;
  }

  CComObject<CEventSink>* m_sink = nullptr;
  CComPtr<IDispatch> m_sinkRef;
  ProcessEventsAdvice m_advice;
};

// Each of the three methods has to check the firmware itself, before it sends a holiday command. A
// version that cannot be read counts as one without holidays, so an unreachable reader gives
// E_UNEXPECTED and not a timeout.
TEST_F(HolidayTest, FirmwareWithoutHolidaysRefusesEveryMethodWithItsText)
{
  SetReader([](quarn::sim::CSimReader& r) { r.versions.application = 161; });
  CComPtr<ICollection> holidays;
  CComPtr<ICollection> list = NewCollection();
  ClearFrames();
  EXPECT_EQ(m_reader->get_Holidays(&holidays), E_UNEXPECTED);
  EXPECT_NE(LastErrorText().find("The firmware of this reader does not support holidays."), std::string::npos);
  EXPECT_EQ(m_reader->RemoveHolidays(), E_UNEXPECTED);
  EXPECT_EQ(m_reader->AddHolidays(list), E_UNEXPECTED);
  // Version requests are the sole traffic allowed; a single holiday command would show that the
  // check came too late.
  for (const auto& command : Commands())
    EXPECT_EQ(command.code, qcGetVersionInformation);

  // A reader that cannot be reached does the same.
  m_bus.RemoveReader(5);
  EXPECT_EQ(m_reader->get_Holidays(&holidays), E_UNEXPECTED);
  EXPECT_NE(LastErrorText().find("does not support holidays"), std::string::npos);
}

TEST_F(HolidayTest, AddSendsEachHolidayInReaderSecondsAndSkipsItemsThatAreNoHolidays)
{
  CComPtr<ICollection> list = NewCollection();
  // The variant holds its own reference, so the temporary smart pointer from NewHoliday may end
  // with this statement.
  list->Add(CComVariant(static_cast<IDispatch*>(NewHoliday(u"Christmas", Day(2010, 12, 24), Day(2010, 12, 27)).p)));
  list->Add(CComVariant(u"not a holiday"));
  list->Add(CComVariant(static_cast<IDispatch*>(NewHoliday(u"New year", Day(2011, 1, 1), Day(2011, 1, 2)).p)));
  ClearFrames();
  ASSERT_EQ(m_reader->AddHolidays(list), S_OK);
  const auto sent = Commands(qcWriteHoliday);
  ASSERT_EQ(sent.size(), 2u);
  // The layout is four bytes of start, four bytes of end, and the description filled with zeros up
  // to 25 characters, 33 bytes in total.
  std::vector<BYTE> expected{0, 0, 0, 0, 0, 0, 0, 0, 'C', 'h', 'r', 'i', 's', 't', 'm', 'a', 's'};
  expected.resize(8 + 25, 0);
  // Reader seconds count from the start of 2000. 24 December 2010 is 4010 days later, and 4010 *
  // 86400 = 346464000; the end is three days on, 4013 * 86400 = 346723200.
  const DWORD start = 346464000, end = 346723200;
  for (int i = 0; i < 4; ++i) {
    // Lowest byte first: 346464000 is 0x14A69F00 and goes out as 00 9F A6 14.
    expected[static_cast<std::size_t>(i)] = static_cast<BYTE>(start >> (8 * i));
    expected[static_cast<std::size_t>(4 + i)] = static_cast<BYTE>(end >> (8 * i));
  }
  EXPECT_EQ(sent[0].payload, expected);
  // The skipped string still counts in the total of three: 100 / 3 gives 33 and 200 / 3 gives 66.
  // Completion is told by the finish event, not by a progress of 100.
  EXPECT_EQ(m_sink->Progress(ptAddingHolidays), (std::vector<LONG>{33, 66}));
  EXPECT_EQ(m_sink->Finished(ptAddingHolidays), S_OK);
  const auto stored = SimHolidays();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[1].description, "New year");

  // An empty list ends at once.
  m_sink->Clear();
  EXPECT_EQ(m_reader->AddHolidays(NewCollection()), S_FALSE);
  EXPECT_EQ(m_sink->Finished(ptAddingHolidays), S_FALSE);
  EXPECT_EQ(m_reader->AddHolidays(nullptr), E_INVALIDARG);
  EXPECT_NE(LastErrorText().find("Collection with holidays is not valid."), std::string::npos);
}

// One refused holiday does not stop the rest of the list, but its error becomes the result of the
// whole call. The second part adds single holidays that the reader refuses for different reasons,
// each with its own text.
TEST_F(HolidayTest, RefusedHolidayIsReportedAndTheOthersAreStillSent)
{
  const std::u16string tooLong = u"ABCDEFGHIJKLMNOPQRSTUVWXYZ12";  // 28 characters
  CComPtr<ICollection> list = NewCollection();
  list->Add(CComVariant(static_cast<IDispatch*>(NewHoliday(tooLong.c_str(), Day(2012, 1, 1), Day(2012, 1, 2)).p)));
  list->Add(CComVariant(static_cast<IDispatch*>(NewHoliday(u"Easter", Day(2012, 4, 8), Day(2012, 4, 10)).p)));
  ClearFrames();
  EXPECT_EQ(m_reader->AddHolidays(list), E_GENERALERROR2);
  EXPECT_EQ(m_sink->Finished(ptAddingHolidays), E_GENERALERROR2);
  const auto sent = Commands(qcWriteHoliday);
  ASSERT_EQ(sent.size(), 2u);
  // A description longer than 25 characters is neither cut nor padded; the reader is left to
  // refuse it.
  EXPECT_EQ(sent[0].payload.size(), 8u + 28u);  // all 28 characters, no terminator
  const auto stored = SimHolidays();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].description, "Easter");

  // Out of order, a full list, and a date the reader's clock cannot hold.
  const struct {
    DATE start;
    DATE end;
    std::size_t capacity;
    HRESULT result;
    const char* text;
  } cases[] = {
      {Day(2012, 1, 5), Day(2012, 1, 6), 32, E_GENERALERROR3, "not sorted on start date"},
      {Day(2013, 1, 5), Day(2013, 1, 6), 1, E_GENERALERROR, "holiday file is full"},
      {Day(1999, 12, 24), Day(1999, 12, 25), 32, E_GENERALERROR2, "Holiday information is invalid"},
  };
  for (const auto& c : cases) {
    // Set anew for each case, so that the capacity of 1 does not carry over into the last one.
    SetReader([&](quarn::sim::CSimReader& r) { r.schedules.holidayCapacity = c.capacity; });
    CComPtr<ICollection> one = NewCollection();
    one->Add(CComVariant(static_cast<IDispatch*>(NewHoliday(u"Day", c.start, c.end).p)));
    EXPECT_EQ(m_reader->AddHolidays(one), c.result) << c.text;
    EXPECT_NE(LastErrorText().find(c.text), std::string::npos) << LastErrorText();
  }
  // Still just Easter: none of the three refusals changed the stored list.
  EXPECT_EQ(SimHolidays().size(), 1u);
}

// An empty list is a success with a count of zero. Otherwise the holidays are keyed by start date,
// and of two with the same date the first one stays.
TEST_F(HolidayTest, ListReadBackHasTheStoredValuesKeyedByStartDate)
{
  CComPtr<ICollection> holidays;
  ASSERT_EQ(m_reader->get_Holidays(&holidays), S_OK);
  LONG count = -1;
  holidays->get_Count(&count);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(m_sink->Finished(ptCollectingHolidays), S_OK);

  SetReader([](quarn::sim::CSimReader& r) {
    r.schedules.holidays = {
        {346464000, 346723200, "Christmas"}, {346464000, 346550400, "Twin"}, {347155200, 347241600, "New year"}};
  });
  // The pointer must be empty before its address is passed again, or the reference to the first
  // collection would be lost.
  holidays.Release();
  ASSERT_EQ(m_reader->get_Holidays(&holidays), S_OK);
  holidays->get_Count(&count);
  EXPECT_EQ(count, 2);  // the twin's start date is taken already
  // The event reports what was read from the reader, so the twin counts here although the
  // collection does not keep it.
  EXPECT_EQ(m_sink->Count(ptCollectingHolidays, sptItemFound), 3);
  CComVariant key;
  // DATE is just a double, so constructing the variant from it would give VT_R8 by default. The
  // type is set by hand to make a date key.
  key.vt = VT_DATE;
  key.date = Day(2010, 12, 24);
  CComVariant item;
  ASSERT_EQ(holidays->Item(key, &item), S_OK);
  CComPtr<IHoliday> christmas;
  ASSERT_EQ(item.pdispVal->QueryInterface(IID_IHoliday, reinterpret_cast<void**>(&christmas)), S_OK);
  CComBSTR description;
  DATE start = 0, end = 0;
  christmas->get_Description(&description);
  christmas->get_StartDate(&start);
  christmas->get_EndDate(&end);
  // Christmas and not Twin: the later holiday did not replace the earlier one under the shared
  // key.
  EXPECT_EQ(Text(description), u"Christmas");
  EXPECT_EQ(start, Day(2010, 12, 24));
  EXPECT_EQ(end, Day(2010, 12, 27));
  CComPtr<IProximityReader> owner;
  EXPECT_EQ(christmas->get_Reader(&owner), E_UNEXPECTED);  // holidays read are bound to no reader
}

// A busy reader is polled until it is done or the polls run out. The result of giving up is
// E_TIMEOUT, in the return value and in the finish event alike.
TEST_F(HolidayTest, RemoveClearsTheListAndGivesUpOnAReaderThatStaysBusy)
{
  SetReader([](quarn::sim::CSimReader& r) { r.schedules.holidays = {{1, 2, "One"}}; });
  ASSERT_EQ(m_reader->RemoveHolidays(), S_OK);
  EXPECT_TRUE(SimHolidays().empty());
  EXPECT_EQ(m_sink->Finished(ptRemovingHolidays), S_OK);

  // Far longer than the polling lasts, so the command cannot complete and the limit is reached.
  SetReader([](quarn::sim::CSimReader& r) { r.SetCommandBusyTime(qcRemoveHolidays, 3600000); });
  ClearFrames();
  m_sink->Clear();
  EXPECT_EQ(m_reader->RemoveHolidays(), E_TIMEOUT);
  EXPECT_NE(LastErrorText().find("polling to get result of the remove holidays"), std::string::npos);
  EXPECT_EQ(m_sink->Finished(ptRemovingHolidays), E_TIMEOUT);
  // Counts poll frames on the bus and leaves broken ones out. Exactly 20 polls are made before the
  // call gives up.
  std::size_t polls = 0;
  for (const auto& frame : m_bus.Frames())
    if (!frame.broken && frame.request.frameType == QR9_FRAME_POLL)
      ++polls;
  EXPECT_EQ(polls, 20u);
  const std::vector<LONG> progress = m_sink->Progress(ptRemovingHolidays);
  ASSERT_FALSE(progress.empty());
  // The progress reaches 100 even though the operation fails; success has to be read from the
  // finish event.
  EXPECT_EQ(progress.back(), 100);
}

// Copies holidays from a second reader whose list is empty or filled. An empty source is not a
// reason to skip the copy: the target's list must then be cleared.
TEST_F(HolidayTest, CopyTakesTheSourcesListAnEmptyOneIncluded)
{
  // The source: reader 6 on the same line.
  m_bus.AddReader(6);
  ASSERT_TRUE(m_bus.Update(6, [](quarn::sim::CSimReader& r) { r.versions.application = 165; }));
  CComObject<CProximityReader>* made = nullptr;
  ASSERT_EQ(CComObject<CProximityReader>::CreateInstance(&made), S_OK);
  CComPtr<IProximityReader> source(made);
  // The address is given before the object is attached to the network below, so that it talks to
  // simulated reader 6 and not to the target at 5.
  ASSERT_EQ(made->_SetNetworkAddress(6), S_OK);
  CComPtr<_IInitialize> init;
  ASSERT_EQ(source->QueryInterface(IID__IInitialize, reinterpret_cast<void**>(&init)), S_OK);
  ASSERT_EQ(init->_Initialize(m_network, source, 1), S_OK);
  const auto sourceHolds = [&](std::vector<quarn::sim::SimHoliday> holidays) {
    ASSERT_TRUE(m_bus.Update(6, [&](quarn::sim::CSimReader& r) { r.schedules.holidays = holidays; }));
  };

  struct Case {
    const char* what;
    std::vector<quarn::sim::SimHoliday> source;
    bool storeReady;  // the target's holiday store
    HRESULT result;
    std::vector<std::string> after;  // the target's holidays
  } cases[] = {
      {"an empty list empties the target", {}, true, S_OK, {}},
      {"a list replaces the target's",
       {{346464000, 346723200, "Christmas"}, {347155200, 347241600, "New year"}},
       true,
       S_OK,
       {"Christmas", "New year"}},
      {"a target that cannot clear its list fails the empty copy", {}, false, E_GENERALERROR4, {"Old"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sourceHolds(c.source);
    SetReader([&](quarn::sim::CSimReader& r) {
      // The target starts with Old in each case. An empty result therefore proves the clearing,
      // and Christmas and New year without Old prove a replacement instead of an append.
      r.schedules.holidays = {{1, 2, "Old"}};
      r.schedules.holidayStoreReady = c.storeReady;
    });
    m_sink->Clear();
    VARIANT_BOOL succeeded = VARIANT_FALSE;
    EXPECT_EQ(m_reader->CopyFrom(source, cfHolidays, VARIANT_FALSE, &succeeded), c.result);
    EXPECT_EQ(m_sink->Finished(ptCopyFrom), c.result);
    std::vector<std::string> after;
    for (const auto& holiday : SimHolidays())
      after.push_back(holiday.description);
    EXPECT_EQ(after, c.after);
    // In the failing case the store is not ready, so Old remains, and the error text must name the
    // holidays as the part that failed.
    if (FAILED(c.result)) {
      EXPECT_NE(LastErrorText().find("Error, failed SET the holidays."), std::string::npos) << LastErrorText();
    }
  }
}

// ---- the holiday object ---------------------------------------------------------------------------

TEST_F(HolidayTest, DownloadWritesTheGoldenElementAndUploadRestoresIt)
{
  // Created without _Initialize, so that the values of an untouched object can be checked before
  // the properties are set.
  CComPtr<IHoliday> holiday;
  {
    CComObject<CHoliday>* object = nullptr;
    ASSERT_EQ(CComObject<CHoliday>::CreateInstance(&object), S_OK);
    holiday = object;
  }
  CComBSTR none;
  DATE date = 1;
  EXPECT_EQ(holiday->get_Description(&none), S_OK);
  EXPECT_EQ(none.m_str, nullptr);  // a new holiday has no description
  holiday->get_StartDate(&date);
  EXPECT_EQ(date, 0.0);
  holiday->put_Description(CComBSTR(u"Boxing day"));
  holiday->put_StartDate(Day(2010, 12, 26));
  // The fraction 0.75 is 18:00, which makes the test cover a time of day as well as a date.
  holiday->put_EndDate(Day(2010, 12, 26) + 0.75);

  const std::string file = m_dir + "/holiday.xml";
  ASSERT_EQ(holiday->Download(CComBSTR(quarn::platform::Utf8ToUtf16(file).c_str()), ftXML), S_OK);
  // The whole text is compared, so a change in layout or number format fails here even if Upload
  // could still read it.
  EXPECT_EQ(ReadFile(file), ReadFile(std::string(QUARN_FIXTURES_DIR) + "/xml/holiday.xml"));

  CComObject<CHoliday>* copy = nullptr;
  CComObject<CHoliday>::CreateInstance(&copy);
  // A fresh object, so the values checked below can come from nowhere but the file.
  CComPtr<IHoliday> restored(copy);
  ASSERT_EQ(restored->Upload(CComBSTR(quarn::platform::Utf8ToUtf16(file).c_str()), ftXML,
                             static_cast<EUploadOptions>(0), VARIANT_FALSE),
            S_OK);
  CComBSTR description;
  DATE start = 0, end = 0;
  restored->get_Description(&description);
  restored->get_StartDate(&start);
  restored->get_EndDate(&end);
  EXPECT_EQ(Text(description), u"Boxing day");
  EXPECT_EQ(start, Day(2010, 12, 26));
  EXPECT_EQ(end, Day(2010, 12, 26) + 0.75);
}

// Upload treats the fields differently: a missing description leaves the old one in place, while a
// missing or unreadable date is set to zero. Neither makes the call fail.
TEST_F(HolidayTest, DatesThatAreMissingOrNoDatesReadAsZero)
{
  CComObject<CHoliday>* object = nullptr;
  CComObject<CHoliday>::CreateInstance(&object);
  CComPtr<IHoliday> holiday(object);
  // The dates 5.0 and 6.0 are not zero, so the zeros expected at the end must have been written by
  // Upload.
  holiday->_Initialize(CComBSTR(u"Kept"), 5.0, 6.0);
  const std::string file = m_dir + "/broken.xml";
  // The temporary stream is closed at the end of this statement, so the text is in the file before
  // Upload opens it. StartDate holds a word that is no date, and EndDate and the description are
  // left out.
  std::ofstream(file) << "<?xml version=\"1.0\"?><Quarn FileVersion=\"1.0\"><Holiday><StartDate>soon</StartDate>"
                         "</Holiday></Quarn>";
  ASSERT_EQ(holiday->Upload(CComBSTR(quarn::platform::Utf8ToUtf16(file).c_str()), ftXML, static_cast<EUploadOptions>(0),
                            VARIANT_FALSE),
            S_OK);
  CComBSTR description;
  DATE start = 1, end = 1;
  holiday->get_Description(&description);
  holiday->get_StartDate(&start);
  holiday->get_EndDate(&end);
  EXPECT_EQ(Text(description), u"Kept");
  EXPECT_EQ(start, 0.0);
  EXPECT_EQ(end, 0.0);
}

}  // namespace
