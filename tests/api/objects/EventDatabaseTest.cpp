// The event database against a simulated reader on a pseudo-terminal, in virtual time: the
// log information, collecting, clearing, searching into the result sets, and its XML, CSV and
// HTML export.
#include "../link/BusTestSupport.h"
#include "ReaderNetworkTestSupport.h"

#include "../../platform/com/DispatchTestUtil.h"

#include "Collection.h"
#include "Event.h"
#include "EventDatabase.h"
#include "ProximityReader.h"
#include "XMLBase.h"

#include "LanguageLibrary.h"

#include "platform/base/Text.h"
#include "platform/com/Com.h"
#include "platform/registry/Registry.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using quarn::sim::CSimReader;
using quarn::sim::SimEventLog;
using quarn::test::CEventSink;
using quarn::test::kDay;
using quarn::test::kEpoch;
using quarn::test::LastErrorText;
using quarn::test::ReadFile;
using quarn::test::RegisterClassObject;
using quarn::test::RegisterProgId;
using quarn::test::Utf8;
using quarn::test::WaitUntil;

// IDs of the events of a collection, in its order.
std::vector<LONG> EventIds(ICollection* events)
{
  std::vector<LONG> ids;
  if (!events)
    return ids;
  CComVariant item;
  for (HRESULT hr = events->get_FirstItem(&item); hr == S_OK; hr = events->get_NextItem(&item)) {
    CComPtr<IEvent> event;
    if (item.vt == VT_DISPATCH && item.pdispVal &&
        SUCCEEDED(item.pdispVal->QueryInterface(IID_IEvent, reinterpret_cast<void**>(&event)))) {
      LONG id = -1;
      event->get_ID(&id);
      ids.push_back(id);
    }
  }
  return ids;
}

class EventDatabaseTest : public BusTest {
protected:
  void SetUp() override
  {
    BusTest::SetUp();
    RegisterProgId(CLSID_Event, u"QuarnAPI.Event.1");
    RegisterProgId(CLSID_EventDatabase, u"QuarnAPI.EventDatabase.1");
    m_cookies.push_back(RegisterClassObject<CCollection>());
    m_reader = MakeReader();
    m_database = MakeDatabase(m_reader);
    CComObject<CEventSink>::CreateInstance(&m_sink);
    m_sinkRef = static_cast<IDispatch*>(m_sink);
    CComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(m_database->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)), S_OK);
    ASSERT_EQ(container->FindConnectionPoint(DIID__IProcessEvents, &m_point), S_OK);
    ASSERT_EQ(m_point->Advise(m_sinkRef, &m_cookie), S_OK);
  }
  void TearDown() override
  {
    EXPECT_TRUE(quarn::test::WaitForApiWorkers());
    if (m_point)
      m_point->Unadvise(m_cookie);
    m_point.Release();
    m_sinkRef.Release();
    m_database.Release();
    m_reader.Release();
    for (DWORD cookie : m_cookies)
      CoRevokeClassObject(cookie);
    FreeLanguageLibrary();
    SetErrorInfo(0, nullptr);
    BusTest::TearDown();
  }

  CComPtr<IProximityReader> MakeReader() { return quarn::test::MakeBoundReader(Network(), 5); }
  CComPtr<IEventDatabase> MakeDatabase(IProximityReader* reader)
  {
    return quarn::test::MakeBoundObject<CEventDatabase, IEventDatabase>(Network(), reader);
  }
  IReaderNetwork* Network() { return m_network->AsNetwork(); }

  void SetReader(const std::function<void(CSimReader&)>& change) { ASSERT_TRUE(m_bus.Update(5, change)); }
  // A log of `count` events, ID i % 64 at 2024-01-01 + i minutes.
  void FillLog(int count)
  {
    SetReader([&](CSimReader& r) {
      for (int i = 0; i < count; ++i)
        r.events.Add(SimEventLog::Plain(Time2024() + static_cast<DWORD>(i) * 60, static_cast<BYTE>(i % 64)));
    });
  }
  static DWORD Time2024() { return 8766 * kDay; }  // 2024-01-01 00:00

  // The command frames sent since the last ClearFrames.
  std::vector<quarn::sim::SimRequest> Commands()
  {
    ClearFramesSettle();
    std::vector<quarn::sim::SimRequest> commands;
    for (const auto& frame : m_frames)
      if (!frame.broken && frame.request.frameType == QR9_FRAME_COMMAND)
        commands.push_back(frame.request);
    return commands;
  }
  std::vector<BYTE> CommandCodes()
  {
    std::vector<BYTE> codes;
    for (const auto& c : Commands())
      codes.push_back(c.code);
    return codes;
  }
  // Takes the frames sent so far (the bus at rest) and empties the log.
  void ClearFramesSettle()
  {
    EXPECT_TRUE(m_bus.WaitIdle());
    m_frames = m_bus.Frames();
    m_bus.ClearFrames();
  }

  CComPtr<ICollection> Events()
  {
    CComPtr<ICollection> events;
    EXPECT_EQ(m_database->get_Events(&events), S_OK);
    return events;
  }

  // The English language module with its stylesheets, as the API finds it.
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
    ASSERT_EQ(key.SetString(u"LanguagePath", quarn::platform::Utf8ToUtf16((Dir() / "lang").string() + "/").c_str()),
              ERROR_SUCCESS);
    ASSERT_EQ(key.SetDWORD(u"LanguageID", 0x0409), ERROR_SUCCESS);
    ASSERT_TRUE(LoadLanguageLibrary());
  }

  std::filesystem::path Dir() const { return m_dir; }
  CComBSTR Path(const char* name) const { return CComBSTR(quarn::platform::Utf8ToUtf16((Dir() / name).string())); }

  std::vector<DWORD> m_cookies;
  CComPtr<IProximityReader> m_reader;
  CComPtr<IEventDatabase> m_database;
  CComObject<CEventSink>* m_sink = nullptr;
  CComPtr<IDispatch> m_sinkRef;
  CComPtr<IConnectionPoint> m_point;
  DWORD m_cookie = 0;
  std::vector<quarn::sim::SimFrameRecord> m_frames;
};

// ---- log information ---------------------------------------------------------------------------

TEST_F(EventDatabaseTest, CountIsReadEachTimeAndSizeOnce)
{
  FillLog(3);
  SetReader([](CSimReader& r) { r.events.capacity = 1200; });
  ClearFramesSettle();
  LONG value = 0;
  EXPECT_EQ(m_database->get_Size(&value), S_OK);
  EXPECT_EQ(value, 1200);
  EXPECT_EQ(m_database->get_Size(&value), S_OK);
  EXPECT_EQ(CommandCodes(), std::vector<BYTE>{qcGetEventLogInfo}) << "the size is asked once";

  EXPECT_EQ(m_database->get_Count(&value), S_OK);
  EXPECT_EQ(value, 3);
  FillLog(2);
  EXPECT_EQ(m_database->get_Count(&value), S_OK);
  EXPECT_EQ(value, 5);
  VARIANT_BOOL empty = VARIANT_TRUE;
  EXPECT_EQ(m_database->get_IsEmpty(&empty), S_OK);
  EXPECT_EQ(empty, VARIANT_FALSE);
  EXPECT_EQ(CommandCodes().size(), 3u);

  m_bus.RemoveReader(5);
  EXPECT_EQ(m_database->get_Count(&value), E_TIMEOUT);
  EXPECT_NE(LastErrorText().find("Error while retrieving the total number of records of events"), std::string::npos);
}

// ---- collecting --------------------------------------------------------------------------------

TEST_F(EventDatabaseTest, CollectReadsTheLogInOrderWithRfidOffMeanwhile)
{
  FillLog(3);
  ClearFramesSettle();
  LONG count = 0;
  ASSERT_EQ(m_database->CollectEvents(VARIANT_FALSE, -1, VARIANT_TRUE, &count), S_OK);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(EventIds(Events()), (std::vector<LONG>{0, 1, 2}));
  ECollectingStatus status = csBusy;
  EXPECT_EQ(m_database->get_IsCollectingEvents(&status), S_OK);
  EXPECT_EQ(status, csCollected);

  const auto commands = Commands();
  std::vector<BYTE> codes;
  for (const auto& c : commands)
    codes.push_back(c.code);
  // The log is counted again at its end: the events read must be as many.
  EXPECT_EQ(codes, (std::vector<BYTE>{qcGetEventLogInfo, qcSetRFIDInterfaceMode, qcReadNextEvent, qcReadNextEvent,
                                      qcReadNextEvent, qcReadNextEvent, qcGetEventLogInfo, qcSetRFIDInterfaceMode}));
  ASSERT_EQ(commands.size(), 8u);
  EXPECT_EQ(commands[2].payload, (std::vector<BYTE>{1, 1})) << "the first request starts at the oldest record";
  EXPECT_EQ(commands[3].payload, (std::vector<BYTE>{0, 1}));
  EXPECT_FALSE(commands[2].replyWanted) << "record commands go out without the reply bit and are polled";
  WORD rfid = 0;
  m_bus.Update(5, [&](CSimReader& r) { rfid = r.rfidMode; });
  EXPECT_EQ(rfid, 256) << "RFID is back on";

  EXPECT_EQ(m_sink->Finished(ptCollectingEvents), S_OK);
  EXPECT_EQ(m_sink->Count(ptCollectingEvents, sptItemFound), 3);
  EXPECT_EQ(m_sink->Count(ptEventdatabaseChange, sptItemAdded), 3);
  EXPECT_GE(m_sink->Count(ptCollectingEvents, sptProgress), 1);
}

TEST_F(EventDatabaseTest, NumberCountsTheEventsHeldAndEveryRunReadsOnOn)
{
  FillLog(25);
  struct Step {
    LONG number;
    LONG held;
    LONG announced;  // events held before that are announced again
  } steps[] = {{10, 10, 0}, {10, 11, 10}, {20, 20, 11}, {-5, 25, 20}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.number);
    m_sink->Clear();
    LONG count = 0;
    ASSERT_EQ(m_database->CollectEvents(VARIANT_FALSE, s.number, VARIANT_FALSE, &count), S_OK);
    EXPECT_EQ(count, s.held);
    EXPECT_EQ(m_sink->Finished(ptCollectingEvents), S_OK);
    EXPECT_EQ(m_sink->Count(ptCollectingEvents, sptItemFound), s.held);
    EXPECT_EQ(m_sink->Count(ptEventdatabaseChange, sptItemAdded), s.held - s.announced);
  }
  std::vector<LONG> ids;
  for (LONG i = 0; i < 25; ++i)
    ids.push_back(i);
  EXPECT_EQ(EventIds(Events()), ids);
}

TEST_F(EventDatabaseTest, EmptyLogAndSilentReaderFinishAsTheyEnd)
{
  LONG count = -1;
  EXPECT_EQ(m_database->CollectEvents(VARIANT_FALSE, -1, VARIANT_FALSE, &count), S_FALSE);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(m_sink->Finished(ptCollectingEvents), S_OK);

  m_sink->Clear();
  m_bus.RemoveReader(5);
  EXPECT_EQ(m_database->CollectEvents(VARIANT_FALSE, -1, VARIANT_FALSE, &count), E_TIMEOUT)
      << "a collection that reached no reader has failed";
  EXPECT_EQ(m_sink->Finished(ptCollectingEvents), E_TIMEOUT);
  ECollectingStatus status = csCollected;
  EXPECT_EQ(m_database->get_IsCollectingEvents(&status), S_OK);
  EXPECT_EQ(status, csNotCollected) << "a failed run is never complete";
}

TEST_F(EventDatabaseTest, ACollectionSurvivesALostAnswerAndReadsEveryEventOnce)
{
  // Two events in each second: a walk that goes on from a second must drop the one it holds.
  SetReader([&](CSimReader& r) {
    for (int i = 0; i < 30; ++i)
      r.events.Add(SimEventLog::Plain(Time2024() + static_cast<DWORD>(i / 2), static_cast<BYTE>(i)));
  });
  std::vector<LONG> all;
  for (LONG i = 0; i < 30; ++i)
    all.push_back(i);
  for (const quarn::test::RecordFault& c : quarn::test::FaultsLosingARecord(qcReadNextEvent, 12)) {
    SCOPED_TRACE(c.what);
    m_sink->Clear();
    m_bus.InjectFault(5, c.fault);
    LONG count = -1;
    const HRESULT hr = m_database->CollectEvents(VARIANT_FALSE, -1, VARIANT_FALSE, &count);
    m_bus.ClearFaults();
    EXPECT_EQ(hr, S_OK) << LastErrorText();
    EXPECT_EQ(m_sink->Finished(ptCollectingEvents), S_OK);
    EXPECT_EQ(count, 30);
    EXPECT_EQ(EventIds(Events()), all) << "every event once, in the log's order";
    EXPECT_EQ(m_sink->Count(ptEventdatabaseChange, sptItemAdded), 30);

    // The next run goes on behind the last event held, also when the reader's read cursor
    // no longer follows the list.
    SetReader([&](CSimReader& r) { r.events.Add(SimEventLog::Plain(Time2024() + 15, 30)); });
    ASSERT_EQ(m_database->CollectEvents(VARIANT_FALSE, -1, VARIANT_FALSE, &count), S_OK);
    EXPECT_EQ(count, 31);
    SetReader([&](CSimReader& r) { r.events.records.pop_back(); });
    ASSERT_EQ(m_database->_InternalReset(), S_OK);
  }
}

TEST_F(EventDatabaseTest, ACollectionGoesBackToThePlainRequestOnceItsPlaceIsKnown)
{
  FillLog(40);
  std::vector<LONG> all;
  for (LONG i = 0; i < 40; ++i)
    all.push_back(i % 64);
  using quarn::sim::SimFault;
  struct Case {
    const char* what;
    SimFault::Kind kind;
    int only;
    int searches;     // SearchEventAdvanced requests; -1: not counted
    bool plainAfter;  // the next run reads on with the plain request alone
  } cases[] = {
      // The search from the last event's time finds it again and the one behind it; the read
      // cursor answers the event behind that one, which no event passed is: it is the next.
      {"the record's answer lost", SimFault::Silence, SimFault::kPolls, 2, true},
      // The read cursor answers the event the search found: it stands behind it, or the next
      // event is the same. The search finds the next one, which the read cursor answers then.
      {"the request never heard", SimFault::Deaf, qcReadNextEvent, 3, true},
      // A restart sent the read cursor back to the oldest event: the search reads on.
      {"the reader restarted", SimFault::Restart, SimFault::kPolls, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(m_database->_InternalReset(), S_OK);
    ClearFramesSettle();
    SimFault fault;
    fault.kind = c.kind;
    fault.only = c.only;
    fault.after = 10;
    m_bus.InjectFault(5, fault);
    LONG count = -1;
    const HRESULT hr = m_database->CollectEvents(VARIANT_FALSE, -1, VARIANT_FALSE, &count);
    m_bus.ClearFaults();
    m_clock.clock().SleepNs(5'000'000'000ull);
    ASSERT_EQ(hr, S_OK) << LastErrorText();
    EXPECT_EQ(EventIds(Events()), all) << "every event once, in the log's order";
    int firsts = 0;
    int searches = 0;
    int reads = 0;
    for (const auto& command : Commands()) {
      firsts += command.code == qcReadNextEvent && command.payload.at(0) == 1;
      reads += command.code == qcReadNextEvent;
      searches += command.code == qcSearchEventAdvanced;
    }
    if (c.searches >= 0) {
      EXPECT_EQ(searches, c.searches);
    }
    EXPECT_EQ(firsts, 1) << "the log is never read again from its first event";
    // 40 events and the end: the loss costs a few requests, not the events passed (after a
    // restart, one of them asks the read cursor whether the event it answered again is new).
    EXPECT_LE(reads + searches, 41 + 7);

    // The next run reads on behind the last event held.
    SetReader([&](CSimReader& r) { r.events.Add(SimEventLog::Plain(Time2024() + 40 * 60, 40)); });
    ASSERT_EQ(m_database->CollectEvents(VARIANT_FALSE, -1, VARIANT_FALSE, &count), S_OK);
    EXPECT_EQ(count, 41);
    const std::vector<BYTE> next = CommandCodes();
    if (c.plainAfter)
      EXPECT_EQ(std::count(next.begin(), next.end(), qcSearchEventAdvanced), 0);
    else
      EXPECT_LE(next.size(), 11u) << "log information, RFID, and a few requests (an end by the search proved)";
    SetReader([&](CSimReader& r) { r.events.records.pop_back(); });
  }
}

// A read cursor that went back to the oldest event unseen (a reader that restarted between two
// requests, or between two runs) answers events passed before: the walk tells it by that sign,
// not by the reader's count, and holds every event once.
TEST_F(EventDatabaseTest, AReadCursorThatWentBackIsToldByTheEventsAnsweredAgain)
{
  FillLog(12);
  std::vector<LONG> ids;
  for (LONG i = 0; i < 14; ++i)
    ids.push_back(i);
  // Within a run: the reader restarts unseen after the sixth answer, and its read cursor stands at
  // the oldest event again: the seventh answer is the first event's.
  quarn::sim::SimFault again;
  again.kind = quarn::sim::SimFault::RestartUnseen;
  again.only = quarn::sim::SimFault::kPolls;
  again.after = 5;
  m_bus.InjectFault(5, again);
  LONG count = 0;
  ASSERT_EQ(m_database->CollectEvents(VARIANT_FALSE, -1, VARIANT_FALSE, &count), S_OK) << LastErrorText();
  m_bus.ClearFaults();
  EXPECT_EQ(EventIds(Events()), std::vector<LONG>(ids.begin(), ids.begin() + 12));

  // Between two runs, with two events logged meanwhile.
  SetReader([&](CSimReader& r) {
    r.events.readCursor = 0;
    for (int i = 12; i < 14; ++i)
      r.events.Add(SimEventLog::Plain(Time2024() + static_cast<DWORD>(i) * 60, static_cast<BYTE>(i)));
  });
  m_sink->Clear();
  ASSERT_EQ(m_database->CollectEvents(VARIANT_FALSE, -1, VARIANT_FALSE, &count), S_OK) << LastErrorText();
  EXPECT_EQ(m_sink->Finished(ptCollectingEvents), S_OK);
  EXPECT_EQ(EventIds(Events()), ids);
  EXPECT_EQ(m_sink->Count(ptEventdatabaseChange, sptItemAdded), 2);
}

TEST_F(EventDatabaseTest, ALongCollectionUnderLineFaultsHoldsEveryEventOnce)
{
  // 3,000 events, three in each second.
  SetReader([&](CSimReader& r) {
    for (int i = 0; i < 3000; ++i)
      r.events.Add(SimEventLog::Number(Time2024() + static_cast<DWORD>(i / 3), static_cast<BYTE>(i % 64), 4,
                                       static_cast<BYTE>(i / 64)));
  });
  for (const quarn::test::RecordFault& c : quarn::test::FaultsOfALongRead(2501)) {
    SCOPED_TRACE(c.what);
    m_bus.InjectFault(5, c.fault);
    LONG count = -1;
    const HRESULT hr = m_database->CollectEvents(VARIANT_FALSE, -1, VARIANT_FALSE, &count);
    m_bus.ClearFaults();
    m_clock.clock().SleepNs(5'000'000'000ull);
    ASSERT_EQ(hr, S_OK) << LastErrorText();
    ASSERT_EQ(count, 3000);
    CComPtr<ICollection> events = Events();
    LONG i = 0;
    CComVariant item;
    for (HRESULT more = events->get_FirstItem(&item); more == S_OK; more = events->get_NextItem(&item), ++i) {
      CComPtr<IEvent> event;
      ASSERT_EQ(item.pdispVal->QueryInterface(IID_IEvent, reinterpret_cast<void**>(&event)), S_OK);
      ASSERT_EQ(static_cast<CEvent*>(event.p)->GetFieldLong(CEvent::efNumber) * 64 +
                    static_cast<CEvent*>(event.p)->GetFieldLong(CEvent::efID),
                i)
          << "every event once, in order";
    }
    ASSERT_EQ(m_database->_InternalReset(), S_OK);
  }
}

// A full log that logs between two collections: the second goes on behind the events held.
// Where the log dropped every event held, it may have dropped events not yet read with them;
// the events read are kept, and the run tells it as an item that failed (no event named).
TEST_F(EventDatabaseTest, AFullLogThatDroppedEveryEventHeldKeepsTheEventsReadAndTellsIt)
{
  struct Case {
    int logged;  // events logged between the collections into a full log of 10
    bool told;
    std::vector<LONG> held;
  };
  std::vector<LONG> fifteen, rolledOver;
  for (LONG i = 0; i < 15; ++i)
    fifteen.push_back(i);
  for (LONG i = 0; i < 35; ++i)
    if (i < 10 || i >= 25)
      rolledOver.push_back(i);
  const Case cases[] = {{5, false, fifteen}, {25, true, rolledOver}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    SetReader([&](CSimReader& r) {
      r.events.Erase();
      r.events.capacity = 10;
    });
    ASSERT_EQ(m_database->_InternalReset(), S_OK);
    FillLog(10);
    LONG count = -1;
    ASSERT_EQ(m_database->CollectEvents(VARIANT_FALSE, -1, VARIANT_FALSE, &count), S_OK);
    ASSERT_EQ(count, 10);
    SetReader([&](CSimReader& r) {
      for (int i = 10; i < 10 + c.logged; ++i)
        r.events.Add(SimEventLog::Plain(Time2024() + static_cast<DWORD>(i) * 60, static_cast<BYTE>(i)));
    });
    m_sink->Clear();
    EXPECT_EQ(m_database->CollectEvents(VARIANT_FALSE, -1, VARIANT_FALSE, &count), S_OK) << LastErrorText();
    EXPECT_EQ(m_sink->Finished(ptCollectingEvents), S_OK);
    EXPECT_EQ(EventIds(Events()), c.held) << "the events read kept, each once";
    EXPECT_EQ(m_sink->Count(ptCollectingEvents, sptItemFailed), c.told ? 1 : 0);
  }
}

TEST_F(EventDatabaseTest, AReaderThatStaysSilentFailsTheCollectionInBoundedTime)
{
  FillLog(30);
  quarn::sim::SimFault silence;
  silence.kind = quarn::sim::SimFault::Silence;
  silence.count = -1;
  silence.after = 14;  // log information, RFID, then the busy answer and the poll of six records
  m_bus.InjectFault(5, silence);
  const std::uint64_t before = PausedMs();
  LONG count = -1;
  EXPECT_EQ(m_database->CollectEvents(VARIANT_FALSE, -1, VARIANT_FALSE, &count), E_TIMEOUT);
  EXPECT_EQ(m_sink->Finished(ptCollectingEvents), E_TIMEOUT);
  EXPECT_EQ(count, 0);
  EXPECT_LT(PausedMs() - before, 60'000u) << "the walk gives up";
}

TEST_F(EventDatabaseTest, EventsNeedACollectionFirst)
{
  CComPtr<ICollection> events;
  EXPECT_EQ(m_database->get_Events(&events), E_UNEXPECTED);
  EXPECT_NE(LastErrorText().find("first call the CollectEvents method"), std::string::npos);
  CComPtr<IDispatch> element;
  EXPECT_EQ(m_database->get_XMLDomElement(&element), E_UNEXPECTED);
  ECollectingStatus status = csBusy;
  EXPECT_EQ(m_database->get_IsCollectingEvents(&status), S_OK);
  EXPECT_EQ(status, csNotCollected);
}

// ---- clearing ----------------------------------------------------------------------------------

TEST_F(EventDatabaseTest, ClearErasesTheLogAndForgetsTheEvents)
{
  FillLog(4);
  ASSERT_EQ(m_database->CollectEvents(VARIANT_FALSE, -1, VARIANT_FALSE, nullptr), S_OK);
  // The reader takes its time: the erase is polled until it is done.
  SetReader([](CSimReader& r) { r.SetCommandBusyTime(qcEraseEventLog, 3000); });
  m_sink->Clear();
  ASSERT_EQ(m_database->Clear(VARIANT_FALSE, VARIANT_TRUE), S_OK);
  std::size_t left = 99;
  m_bus.Update(5, [&](CSimReader& r) { left = r.events.records.size(); });
  EXPECT_EQ(left, 0u);
  EXPECT_EQ(m_sink->Finished(ptClearingEvents), S_OK);
  EXPECT_EQ(m_sink->Count(ptClearingEvents, sptCleared), 1);
  EXPECT_GE(m_sink->Count(ptEventdatabaseChange, sptCleared), 1);
  CComPtr<ICollection> events;
  EXPECT_EQ(m_database->get_Events(&events), E_UNEXPECTED) << "the events held are forgotten";

  // A reader that refuses: the refusal is reported and RFID is back on.
  SetReader([](CSimReader& r) {
    r.SetCommandBusyTime(qcEraseEventLog, 0);
    r.SetNeedsLogon(qcEraseEventLog, true);
  });
  m_sink->Clear();
  EXPECT_EQ(m_database->Clear(VARIANT_FALSE, VARIANT_TRUE), E_NOTAUTHORIZED);
  EXPECT_EQ(m_sink->Finished(ptClearingEvents), E_NOTAUTHORIZED);
  EXPECT_NE(LastErrorText().find("Error, failed while polling to clear the eventdatabase."), std::string::npos);
  WORD rfid = 0;
  m_bus.Update(5, [&](CSimReader& r) { rfid = r.rfidMode; });
  EXPECT_EQ(rfid, 256);
}

// ---- searching ---------------------------------------------------------------------------------

class EventSearchTest : public EventDatabaseTest {
protected:
  void SetUp() override
  {
    EventDatabaseTest::SetUp();
    // Day d of 2024 at noon: events 0..5, users Ann (card 1/12/345) and Bo.
    SetReader([](CSimReader& r) {
      const DWORD noon = Time2024() + kDay / 2;
      r.events.Add(SimEventLog::User(noon, 0, (12ull << 16) + 345, 1, 0, "Ann"));
      r.events.Add(SimEventLog::User(noon + kDay, 1, 77, 0, 0, "Bo"));
      r.events.Add(SimEventLog::Plain(noon + 2 * kDay, 64));
      r.events.Add(SimEventLog::User(noon + 3 * kDay, 0, (12ull << 16) + 345, 1, 0, "Ann"));
      r.events.Add(SimEventLog::Plain(noon + 4 * kDay, 8));
      r.events.Add(SimEventLog::User(noon + 5 * kDay, 2, 77, 0, 0, "Bo"));
    });
    ClearFramesSettle();
  }

  static CComVariant Date(int day) { return DateValue(kEpoch + 8766 + day); }
  static CComVariant DateValue(DATE d)
  {
    CComVariant v;
    v.vt = VT_DATE;
    v.date = d;
    return v;
  }

  HRESULT Search(LONG flags, const VARIANT& user, const VARIANT& range = CComVariant(),
                 const VARIANT& start = CComVariant(), const VARIANT& end = CComVariant())
  {
    VARIANT_BOOL ok = VARIANT_FALSE;
    HRESULT hr = m_database->SearchEvents(static_cast<ESearchFlags>(flags), user, range, start, end, VARIANT_FALSE,
                                          &ok);
    EXPECT_EQ(ok, hr == S_OK ? VARIANT_TRUE : VARIANT_FALSE);
    return hr;
  }
  std::vector<LONG> Results(LONG flags = sfNone)
  {
    CComPtr<ICollection> results;
    EXPECT_EQ(m_database->GetSearchResults(static_cast<ESearchFlags>(flags), &results), S_OK);
    return EventIds(results);
  }
  // The payloads of the search requests sent since the last ClearFrames.
  std::vector<std::vector<BYTE>> SearchRequests()
  {
    std::vector<std::vector<BYTE>> payloads;
    for (const auto& c : Commands())
      if (c.code == qcSearchEventAdvanced)
        payloads.push_back(c.payload);
    return payloads;
  }
};

TEST_F(EventSearchTest, UserCriteriaOfTheRequest)
{
  struct Case {
    const char16_t* user;
    HRESULT result;
    std::vector<BYTE> tail;  // the request's bytes behind the start time
    std::vector<LONG> found;
  } cases[] = {
      {u"~1~12~345~", S_OK, {0x59, 0x01, 0x0C, 0, 0, 1}, {0, 0}},
      {u"Bo", S_OK, {2, 'B', 'o'}, {1, 2}},
      {u"~Bo~", S_OK, {4, '~', 'B', 'o', '~'}, {}},
      {u"~1~12~", E_INVALIDARG, {}, {}},
      {u"~1~2~3~4~", E_INVALIDARG, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(quarn::platform::Utf16ToUtf8(c.user));
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(m_database->ClearSearchResults(sfNone, &ok), S_OK);
    EXPECT_EQ(Search(sfNone, CComVariant(c.user)), c.result);
    if (FAILED(c.result)) {
      EXPECT_NE(LastErrorText().find("~cardtype~facility~cardnumber~"), std::string::npos);
      EXPECT_TRUE(SearchRequests().empty());
      continue;
    }
    EXPECT_EQ(Results(), c.found);
    // The matches and the end; then the end is proved: the run again from the last match's time,
    // whose "find next" behind it (the list's criteria) answers the end too.
    const auto requests = SearchRequests();
    const std::size_t proof = c.found.empty() ? 0 : 2;
    ASSERT_EQ(requests.size(), c.found.size() + 1 + proof);
    const BYTE criterion = c.tail.size() == 6 ? 0x04 : 0x08;
    EXPECT_EQ(requests[0][0], 0x40 | 0x80 | criterion) << "first request: find the first match";
    if (requests.size() > 1) {
      EXPECT_EQ(requests[1][0], 0x40 | criterion) << "then the next";
    }
    if (proof) {
      EXPECT_EQ(requests[c.found.size() + 1][0], 0x40 | 0x80 | 0x02 | criterion) << "the run again from a time";
      EXPECT_EQ(requests.back()[0], 0x40 | criterion);
    }
    EXPECT_EQ(std::vector<BYTE>(requests[0].begin() + 7, requests[0].end()), c.tail);
  }
  // No user criterion: card ID 0 and card type 15.
  EXPECT_EQ(Search(sfNone, CComVariant(), CComVariant(0x2000)), S_OK);
  EXPECT_EQ(Results(), (std::vector<LONG>{0, 1, 0, 8, 2}));
  const auto requests = SearchRequests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0], (std::vector<BYTE>{0xC1, 0, 32, 0, 0, 0, 0, 0, 0, 0, 0, 0, 15}));
}

TEST_F(EventSearchTest, TheDefaultEventRangeMatchesEveryEvent)
{
  // The range's default 0 is no range: every event of the user, without the range flag.
  ASSERT_EQ(Search(sfClearResults, CComVariant(u"Bo"), CComVariant(0)), S_OK);
  EXPECT_EQ(Results(), (std::vector<LONG>{1, 2}));
  auto requests = SearchRequests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0][0], 0xC8) << "name criterion only";

  // Late bound with the optional arguments left out, as a script calls it.
  CComPtr<IDispatch> dispatch;
  ASSERT_EQ(m_database->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
  using quarn::test::Var;
  const quarn::test::CallResult call = quarn::test::CallByName(dispatch, u"SearchEvents", DISPATCH_METHOD,
                                                               {Var(LONG{sfClearResults}), Var(u"Ann")});
  EXPECT_EQ(call.hr, S_OK);
  EXPECT_EQ(Results(), (std::vector<LONG>{0, 0}));
}

TEST_F(EventSearchTest, StatusAndTheTwoResultSets)
{
  ESearchStatus status = ssUnknown;
  EXPECT_EQ(m_database->get_SearchStatus(&status), S_FALSE);
  EXPECT_EQ(status, ssNoSearchResults);
  CComPtr<ICollection> results;
  EXPECT_EQ(m_database->get_SearchResults(&results), S_FALSE);

  ASSERT_EQ(Search(sfNone, CComVariant(u"Ann")), S_OK);
  ASSERT_EQ(Search(sfSearchResults2, CComVariant(u"Bo")), S_OK);
  EXPECT_EQ(m_database->get_SearchStatus(&status), S_OK);
  EXPECT_EQ(status, ssEventsSearched);
  EXPECT_EQ(Results(), (std::vector<LONG>{0, 0}));
  EXPECT_EQ(Results(sfSearchResults2), (std::vector<LONG>{1, 2}));

  // A new search without sfClearResults adds to the set; with it the set starts empty.
  ASSERT_EQ(Search(sfNone, CComVariant(u"Bo")), S_OK);
  EXPECT_EQ(Results(), (std::vector<LONG>{0, 0, 1, 2}));
  ASSERT_EQ(Search(sfClearResults, CComVariant(u"Bo")), S_OK);
  EXPECT_EQ(Results(), (std::vector<LONG>{1, 2}));
  EXPECT_EQ(m_sink->Count(ptSearchingEvents, sptItemFound), 8);
  EXPECT_EQ(m_sink->Finished(ptSearchingEvents), S_OK);

  VARIANT_BOOL ok = VARIANT_FALSE;
  EXPECT_EQ(m_database->ClearSearchResults(sfSearchResults2, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_EQ(m_database->get_SearchStatus(&status), S_FALSE);
  EXPECT_EQ(status, ssNoSearchResults);
  EXPECT_EQ(m_database->GetSearchResults(sfSearchResults2, &results), S_FALSE);
  EXPECT_EQ(m_database->SearchEvents(sfNone, CComVariant(), CComVariant(), CComVariant(), CComVariant(), VARIANT_FALSE,
                                     nullptr),
            E_POINTER);
}

TEST_F(EventSearchTest, PeriodsEndAtTheEndDateAndContinueTheLastSearch)
{
  // Days 1 to 3: the search stops at the first event after the end date.
  ASSERT_EQ(Search(sfNone, CComVariant(), CComVariant(), Date(1), Date(3)), S_OK);
  EXPECT_EQ(Results(), (std::vector<LONG>{1, 64}));
  auto requests = SearchRequests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0][0], 0xC2);
  const DWORD day1 = Time2024() + kDay;
  EXPECT_EQ(std::vector<BYTE>(requests[0].begin() + 3, requests[0].begin() + 7),
            (std::vector<BYTE>{BYTE(day1), BYTE(day1 >> 8), BYTE(day1 >> 16), BYTE(day1 >> 24)}));

  // The same start and a later end: the events found are announced again and the reader is
  // asked only from the first end on, even with sfClearResults.
  m_sink->Clear();
  ASSERT_EQ(Search(sfClearResults, CComVariant(), CComVariant(), Date(1), Date(5)), S_OK);
  EXPECT_EQ(Results(), (std::vector<LONG>{1, 64, 0, 8}));
  EXPECT_EQ(m_sink->Count(ptSearchingEvents, sptItemFound), 4);
  requests = SearchRequests();
  ASSERT_FALSE(requests.empty());
  const DWORD day3 = Time2024() + 3 * kDay;
  EXPECT_EQ(std::vector<BYTE>(requests[0].begin() + 3, requests[0].begin() + 7),
            (std::vector<BYTE>{BYTE(day3), BYTE(day3 >> 8), BYTE(day3 >> 16), BYTE(day3 >> 24)}));

  // Another start is a new search; without an end date the search runs to the log's end.
  ASSERT_EQ(Search(sfClearResults, CComVariant(), CComVariant(), Date(4)), S_OK);
  EXPECT_EQ(Results(), (std::vector<LONG>{8, 2}));
  // The optional arguments' default 0 is no date at all.
  ASSERT_EQ(Search(sfClearResults, CComVariant(u"Bo"), CComVariant(0xFF00), CComVariant(0), CComVariant(0)), S_OK);
  EXPECT_EQ(Results(), (std::vector<LONG>{1, 2}));
}

TEST_F(EventSearchTest, AContinuedSearchDoesNotAddTheEventAtItsBoundaryAgain)
{
  // The first search ends exactly at an event (day 3, noon): the continued one starts there.
  const CComVariant day3Noon = DateValue(kEpoch + 8766 + 3.5);
  ASSERT_EQ(Search(sfNone, CComVariant(), CComVariant(), Date(1), day3Noon), S_OK);
  EXPECT_EQ(Results(), (std::vector<LONG>{1, 64, 0}));
  m_sink->Clear();
  ASSERT_EQ(Search(sfNone, CComVariant(), CComVariant(), Date(1), Date(5)), S_OK);
  EXPECT_EQ(Results(), (std::vector<LONG>{1, 64, 0, 8}));
  EXPECT_EQ(m_sink->Count(ptSearchingEvents, sptItemFound), 4) << "each event announced once";
}

// A search continued on a full log: where the log dropped every event of the last search's end
// and before, events logged after that end may have been dropped with them. The events found
// are kept, and the run tells it as an item that failed.
TEST_F(EventSearchTest, AContinuedSearchOfAFullLogThatDroppedPastItsLastEndTellsIt)
{
  struct Case {
    int logged;  // events logged on days 6 on between the searches, each dropping the oldest
    bool told;
    std::vector<LONG> found;
  } cases[] = {
      // Days 0 and 1 dropped: the oldest (day 2) is before the last end (day 3), nothing lost.
      {2, false, {1, 64, 0, 8, 2, 60, 61}},
      // Days 0 to 3 dropped, day 3's event after the last end among them.
      {4, true, {1, 64, 8, 2, 60, 61, 62, 63}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    ASSERT_EQ(m_database->_InternalReset(), S_OK);
    SetReader([](CSimReader& r) { r.events.capacity = 6; });
    ASSERT_EQ(Search(sfClearResults, CComVariant(), CComVariant(), Date(1), Date(3)), S_OK);
    ASSERT_EQ(Results(), (std::vector<LONG>{1, 64}));
    std::vector<quarn::sim::SimEventRecord> kept;
    SetReader([&](CSimReader& r) {
      kept = r.events.records;
      for (int i = 0; i < c.logged; ++i)
        r.events.Add(SimEventLog::Plain(Time2024() + static_cast<DWORD>(6 + i) * kDay, static_cast<BYTE>(60 + i)));
    });
    m_sink->Clear();
    EXPECT_EQ(Search(sfClearResults, CComVariant(), CComVariant(), Date(1), Date(20)), S_OK) << LastErrorText();
    EXPECT_EQ(Results(), c.found) << "the events found kept, each once";
    EXPECT_EQ(m_sink->Count(ptSearchingEvents, sptItemFailed), c.told ? 1 : 0);
    SetReader([&](CSimReader& r) { r.events.records = kept; });
  }
}

TEST_F(EventSearchTest, ASearchThatLosesAnAnswerFindsEveryMatchOnce)
{
  struct Case {
    const char* what;
    CComVariant user;
    CComVariant start;
    CComVariant end;
    std::vector<LONG> found;
  } cases[] = {
      {"a period", CComVariant(), Date(0), Date(6), {0, 1, 64, 0, 8, 2}},
      {"a name without a period", CComVariant(u"Bo"), CComVariant(), CComVariant(), {1, 2}},
  };
  for (const Case& c : cases) {
    for (const quarn::test::RecordFault& f : quarn::test::FaultsLosingARecord(qcSearchEventAdvanced, 1)) {
      SCOPED_TRACE(std::string(c.what) + ", " + f.what);
      m_sink->Clear();
      m_bus.InjectFault(5, f.fault);
      const HRESULT hr = Search(sfClearResults, c.user, CComVariant(), c.start, c.end);
      m_bus.ClearFaults();
      m_clock.clock().SleepNs(5'000'000'000ull);  // a restarted reader is back
      ASSERT_EQ(hr, S_OK) << LastErrorText();
      EXPECT_EQ(m_sink->Finished(ptSearchingEvents), S_OK);
      EXPECT_EQ(Results(), c.found);
    }
  }
}

TEST_F(EventSearchTest, ASearchThatCannotGoOnFailsAndIsNotContinued)
{
  // The reader goes silent after the first match of the period.
  quarn::sim::SimFault silence;
  silence.kind = quarn::sim::SimFault::Silence;
  silence.count = -1;
  silence.after = 2;
  m_bus.InjectFault(5, silence);
  EXPECT_EQ(Search(sfClearResults, CComVariant(), CComVariant(), Date(0), Date(3)), E_TIMEOUT);
  EXPECT_EQ(m_sink->Finished(ptSearchingEvents), E_TIMEOUT);
  m_bus.ClearFaults();
  // The same start with a later end is a new search, not the continuation of a complete one.
  ASSERT_EQ(Search(sfClearResults, CComVariant(), CComVariant(), Date(0), Date(6)), S_OK);
  EXPECT_EQ(Results(), (std::vector<LONG>{0, 1, 64, 0, 8, 2}));
}

TEST_F(EventSearchTest, AReaderFailureEndsTheSearchReported)
{
  SetReader([](CSimReader& r) { r.SetNeedsLogon(qcSearchEventAdvanced, true); });
  EXPECT_EQ(Search(sfNone, CComVariant(u"Ann")), E_NOTAUTHORIZED);
  EXPECT_EQ(m_sink->Finished(ptSearchingEvents), E_NOTAUTHORIZED);
  EXPECT_NE(LastErrorText().find("polling to get the first matching event"), std::string::npos);
  ESearchStatus status = ssUnknown;
  EXPECT_EQ(m_database->get_SearchStatus(&status), S_OK) << "the search has ended";
  EXPECT_EQ(status, ssEventsSearched);
}

// ---- asynchronous runs -------------------------------------------------------------------------

TEST_F(EventDatabaseTest, AsynchronousCollectionReportsThroughItsEventsAndCanBeCancelled)
{
  FillLog(5);
  ASSERT_EQ(m_database->CollectEvents(VARIANT_TRUE, -1, VARIANT_TRUE, nullptr), S_OK);
  EXPECT_EQ(m_sink->WaitFinished(ptCollectingEvents), S_OK);
  EXPECT_EQ(EventIds(Events()).size(), 5u);

  // A slow reader: the run is cancelled between two records and keeps nothing.
  FillLog(50);
  SetReader([](CSimReader& r) { r.SetCommandBusyTime(qcReadNextEvent, 200); });
  m_sink->Clear();
  // The first run's worker thread may still be ending after its finish event: its slot counts
  // as running, and a start is refused, until then.
  HRESULT started = E_UNEXPECTED;
  ASSERT_TRUE(WaitUntil([&] {
    started = m_database->CollectEvents(VARIANT_TRUE, -1, VARIANT_FALSE, nullptr);
    return started != E_UNEXPECTED;
  }));
  ASSERT_EQ(started, S_OK);
  EXPECT_EQ(m_database->CollectEvents(VARIANT_TRUE, -1, VARIANT_FALSE, nullptr), E_UNEXPECTED) << "one run at a time";
  ASSERT_TRUE(WaitUntil([&] { return m_sink->Count(ptEventdatabaseChange, sptItemAdded) >= 2; }));
  ECollectingStatus status = csUnknown;
  EXPECT_EQ(m_database->get_IsCollectingEvents(&status), S_OK);
  EXPECT_EQ(status, csBusy);
  EXPECT_EQ(m_database->CancelCollectingEvents(), S_OK);
  EXPECT_EQ(m_sink->Finished(ptCollectingEvents), S_FALSE);
  CComPtr<ICollection> events;
  EXPECT_EQ(m_database->get_Events(&events), E_UNEXPECTED);
  EXPECT_EQ(m_database->CancelCollectingEvents(), S_FALSE) << "nothing runs";
}

TEST_F(EventSearchTest, AsynchronousSearchReportsItsStatus)
{
  SetReader([](CSimReader& r) { r.SetCommandBusyTime(qcSearchEventAdvanced, 100); });
  // A script passes its variable by reference; the search takes the value it has now.
  CComVariant name(u"Bo");
  VARIANT byRef;
  VariantInit(&byRef);
  byRef.vt = VT_BYREF | VT_VARIANT;
  byRef.pvarVal = &name;
  VARIANT_BOOL ok = VARIANT_TRUE;
  ASSERT_EQ(m_database->SearchEvents(static_cast<ESearchFlags>(sfSearchAsync), byRef, CComVariant(), CComVariant(),
                                     CComVariant(), VARIANT_FALSE, &ok),
            S_OK);
  name = u"Nobody";
  EXPECT_EQ(ok, VARIANT_FALSE);
  ESearchStatus status = ssUnknown;
  EXPECT_EQ(m_database->get_SearchStatus(&status), S_FALSE);
  EXPECT_EQ(status, ssSearchingEvents);
  EXPECT_EQ(m_sink->WaitFinished(ptSearchingEvents), S_OK);
  EXPECT_EQ(m_database->get_SearchStatus(&status), S_OK);
  EXPECT_EQ(Results(), (std::vector<LONG>{1, 2}));
}

// ---- XML, CSV and HTML -------------------------------------------------------------------------

TEST_F(EventDatabaseTest, ElementAfterACollection)
{
  FillLog(3);
  ASSERT_EQ(m_database->CollectEvents(VARIANT_FALSE, -1, VARIANT_FALSE, nullptr), S_OK);
  CComPtr<IDispatch> element;
  ASSERT_EQ(m_database->GetXMLDomElement(VARIANT_FALSE, VARIANT_TRUE, &element), S_OK);
  CComPtr<IXMLDOMNode> node;
  ASSERT_EQ(element->QueryInterface(quarn::com::iid_v<IXMLDOMNode>, reinterpret_cast<void**>(&node)), S_OK);
  CComBSTR xml;
  node->get_xml(&xml);
  const std::string text = Utf8(xml);
  EXPECT_EQ(text.find("<EventDatabase Count=\"3\"><Event><ID>0</ID>"), 0u) << text;
  std::size_t events = 0;
  for (std::size_t at = text.find("<Event>"); at != std::string::npos; at = text.find("<Event>", at + 1))
    ++events;
  EXPECT_EQ(events, 3u);
  EXPECT_EQ(text.find("<Reader>"), std::string::npos) << "the simple form leaves out the reader";
}

TEST_F(EventDatabaseTest, DownloadWritesTheGoldenFiles)
{
  LoadEnglish();
  SetReader([](CSimReader& r) {
    const DWORD noon = Time2024() + 31 * kDay + kDay / 2;  // 2024-02-01 12:00
    r.events.Add(SimEventLog::User(noon, 0, (12ull << 16) + 345, 1, 0, "Zo\xEB \"Z\" & Co"));
    r.events.Add(SimEventLog::User(noon + 60, 1, 42, 0, 0, ""));
    r.events.Add(SimEventLog::Parameter(noon + 3600, 65, 3, 13, 10000, 2));
    r.events.Add(SimEventLog::Clock(noon + 7200, 71, noon + 7199));
    r.events.Add(SimEventLog::Number(noon + 86400, 144, 6, 3));
  });
  ASSERT_EQ(m_database->CollectEvents(VARIANT_FALSE, -1, VARIANT_FALSE, nullptr), S_OK);
  const std::filesystem::path fixtures = std::filesystem::path(QUARN_FIXTURES_DIR) / "xml";
  for (auto [type, name] : {std::pair{ftXML, "event-database.xml"}, std::pair{ftCSV, "event-database.csv"},
                            std::pair{ftHTML, "event-database.html"}}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(m_database->Download(Path(name), type), S_OK);
    EXPECT_EQ(ReadFile(fixtures / name), ReadFile(Dir() / name));
  }
  // The same document without the optional columns.
  CComPtr<IXMLDOMDocument> doc;
  ASSERT_EQ(quarn::xml::CreateDocument(&doc), S_OK);
  VARIANT_BOOL loaded = VARIANT_FALSE;
  ASSERT_EQ(doc->load(CComVariant(Path("event-database.xml").m_str), &loaded), S_OK);
  ASSERT_EQ(quarn::api::ExportXMLDocument(GetLanguageModule(), doc, Path("plain.html"), ftHTML, 0), S_OK);
  EXPECT_EQ(ReadFile(fixtures / "event-database-nocolumns.html"), ReadFile(Dir() / "plain.html"));
}

}  // namespace
