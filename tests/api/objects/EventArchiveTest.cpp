// The event archive of the application: the events of every reader of a period in one file,
// newest first, as XML or through the language module's stylesheets, with its event-log entry.
#include "Application.h"
#include "Collection.h"
#include "Event.h"
#include "EventDatabase.h"
#include "EventLog.h"
#include "LanguageLibrary.h"
#include "ParamInfo.h"
#include "Parameter.h"
#include "ParameterDatabase.h"
#include "ProximityReader.h"
#include "ReaderNetworkTestSupport.h"
#include "ReaderNetwork.h"
#include "SteadyLoss.h"

#include "ObjectTestSupport.h"

#include "SimBus.h"

#include "tests/api/framework/ProcessEventsAdvice.h"

#include "platform/base/Text.h"
#include "platform/base/Time.h"
#include "platform/com/Com.h"
#include "platform/eventlog/EventLog.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using quarn::sim::CSimReader;
using quarn::sim::SimEventLog;
using quarn::test::kDay;
using quarn::test::kEpoch;
using quarn::test::ReadFile;
using quarn::test::RegisterClassObject;

// 8,766 days are 24 years of 365 days plus the 6 leap days of 2000 to 2020, so the reader's
// seconds count from 2000-01-01.
constexpr DWORD k2024 = 8766 * kDay;  // 2024-01-01 00:00 in reader seconds

CComVariant Day(int day)  // day 0 = 2024-01-01
{
  // A DATE counts days, so a whole number is midnight: Day(15) is 2024-01-16 00:00, which the log
  // text shows as 1/16/2024.
  CComVariant v;
  v.vt = VT_DATE;
  v.date = kEpoch + 8766 + day;
  return v;
}

// Runs the real application object against simulated readers. The registry, the language files,
// the ports and the archives all live in one temporary folder, and time is virtual. A test adds
// its buses first and calls Application afterwards, so that the scan finds the readers.
class EventArchiveTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    char dir[] = "/tmp/quarn-archive-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    m_dir = dir;
    quarn::platform::SetRegistryDirectory(m_dir);
    CRegistry ports;
    ASSERT_EQ(ERROR_SUCCESS, ports.Open(HKEY_LOCAL_MACHINE, u"Software\\Tarvelo\\Quarn\\Ports", CRegistry::OpenCreate));
    // Ports 1 to 32 are first given paths in the test folder with nothing behind them, so that the
    // application does not reach a port of the machine. AddBus maps its own port afterwards.
    for (int n = 1; n <= 32; ++n) {
      const std::u16string name = u"COM" + quarn::platform::Utf8ToUtf16(std::to_string(n));
      const std::u16string path = quarn::platform::Utf8ToUtf16(m_dir + "/no-port-" + std::to_string(n));
      ASSERT_EQ(ERROR_SUCCESS, ports.SetString(name.c_str(), path.c_str()));
    }
    // An element is named after its class's ProgID, so the Event and EventDatabase tags that the
    // tests search for depend on these two entries.
    for (auto [clsid, progId] :
         {std::pair{&CLSID_Event, u"QuarnAPI.Event.1"}, std::pair{&CLSID_EventDatabase, u"QuarnAPI.EventDatabase.1"}}) {
      quarn::test::RegisterProgId(*clsid, progId);
      // An assertion inside a helper only leaves the helper; this check stops SetUp as well.
      ASSERT_FALSE(HasFatalFailure());
    }
    // The tests create only the application themselves. The other classes are registered for the
    // objects that are made on the way to an archive.
    m_cookies = {RegisterClassObject<CApplication>(),       RegisterClassObject<CReaderNetwork>(),
                 RegisterClassObject<CProximityReader>(),   RegisterClassObject<CCollection>(),
                 RegisterClassObject<CEventDatabase>(),     RegisterClassObject<CEvent>(),
                 RegisterClassObject<CParameterDatabase>(), RegisterClassObject<CParameter>()};
    LoadEnglish();
  }

  void TearDown() override
  {
    // Workers come first, because a running archive still needs the buses, the class objects and
    // the language library that are taken down next.
    EXPECT_TRUE(quarn::test::WaitForApiWorkers());
    for (DWORD cookie : m_cookies)
      CoRevokeClassObject(cookie);
    // The buses go while the folder that holds their port paths still exists.
    m_buses.clear();
    FreeLanguageLibrary();
    SetErrorInfo(0, nullptr);
    quarn::platform::SetRegistryDirectory(m_dir + "/gone");
    std::filesystem::remove_all(m_dir);
  }

  // Copies the English texts and two stylesheets into the folder layout of an installed language,
  // then loads them. The folder's ending 0409 matches the LanguageID 0x0409, and both registry
  // values must be written before LoadLanguageLibrary is called.
  void LoadEnglish()
  {
    const std::filesystem::path source = std::filesystem::path(QUARN_FIXTURES_DIR) / ".." / ".." / "lang" / "0409";
    const std::filesystem::path folder = std::filesystem::path(m_dir) / "lang" / "Quarn_0409";
    std::filesystem::create_directories(folder / "XSL");
    std::filesystem::copy_file(source / "strings.txt", folder / "strings.txt");
    for (const char* f : {"998.xsl", "999.xsl"})
      std::filesystem::copy_file(source / "resources" / "XSL" / f, folder / "XSL" / f);
    CRegistry key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, u"Software\\Tarvelo\\Quarn"), ERROR_SUCCESS);
    ASSERT_EQ(key.SetString(u"LanguagePath", quarn::platform::Utf8ToUtf16(m_dir + "/lang/").c_str()), ERROR_SUCCESS);
    ASSERT_EQ(key.SetDWORD(u"LanguageID", 0x0409), ERROR_SUCCESS);
    ASSERT_TRUE(LoadLanguageLibrary());
  }

  // A bus behind COMn with readers that keep event logs.
  quarn::sim::CSimBus& AddBus(int port, std::vector<BYTE> addresses)
  {
    auto bus = std::make_unique<quarn::sim::CSimBus>();
    EXPECT_EQ(S_OK, bus->Start());
    EXPECT_EQ(S_OK, bus->MapComPort(port, m_dir + "/com" + std::to_string(port)));
    for (BYTE a : addresses) {
      bus->AddReader(a);
      bus->Update(a, [](CSimReader& r) {
        r.parameters.SetValue(nvpSoftwareConfiguration, scAdvanced);
        r.parameters.SetValue(nvpCurrentFileSystem, 6);
      });
    }
    // The vector holds pointers, so the returned reference stays valid when a later bus makes the
    // vector grow. It ends when TearDown clears the vector.
    m_buses.push_back(std::move(bus));
    return *m_buses.back();
  }

  // An application whose network on the port is connected and scanned.
  CComPtr<IApplication> Application(SHORT port = 0)
  {
    CComPtr<IApplication> app;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_Application, nullptr, CLSCTX_ALL, IID_IApplication,
                                     reinterpret_cast<void**>(&app)));
    // Port 0, the default, leaves the application without a network and so without readers.
    if (port) {
      CComPtr<IReaderNetwork> network;
      EXPECT_EQ(S_OK, app->FindReaderNetwork(port, &network));
      VARIANT_BOOL ok = VARIANT_FALSE;
      // A failed EXPECT does not end the function, so the pointer is tested before it is used.
      if (network) {
        EXPECT_EQ(S_OK, network->Connect(br9600, CComBSTR(u"8N2"), &ok));
      }
      CComPtr<ICollection> readers;
      // The collection itself is not used; asking for it makes the application scan its network.
      EXPECT_EQ(S_OK, app->get_Readers(&readers));
    }
    return app;
  }

  CComBSTR Path(const char* name) const { return CComBSTR(quarn::platform::Utf8ToUtf16(m_dir + "/" + name)); }
  // An archive of the first two weeks of 2024 into archive.xml while the fault strikes the bus.
  HRESULT ArchiveUnder(quarn::sim::CSimBus& bus, const quarn::sim::SimFault& fault, IApplication* app,
                       VARIANT_BOOL& succeeded)
  {
    bus.InjectFault(1, fault);
    // The result is kept while the faults are cleared and judged by the caller, because under some
    // faults a failure is an allowed outcome.
    const HRESULT hr = app->ArchiveEvents(Path("archive.xml"), ftXML, VARIANT_FALSE, Day(0), Day(15), aeoAllEvents,
                                          &succeeded);
    bus.ClearFaults();
    // Five seconds of virtual time, so the wait costs next to no real time and the next round
    // finds the reader answering.
    m_clock.clock().SleepNs(5'000'000'000ull);  // a restarted reader is back
    return hr;
  }
  std::filesystem::path Fixture(const char* name) const
  {
    return std::filesystem::path(QUARN_FIXTURES_DIR) / "xml" / name;
  }

  // Declared first, so it is built before the buses and destroyed after them; they run on virtual
  // time for their whole life.
  quarn::platform::ScopedVirtualClock m_clock;
  std::string m_dir;
  std::vector<DWORD> m_cookies;
  std::vector<std::unique_ptr<quarn::sim::CSimBus>> m_buses;
};

TEST_F(EventArchiveTest, EventsOfEveryReaderNewestFirstInOneFile)
{
  quarn::sim::CSimBus& bus = AddBus(3, {1, 2, 3});
  // Each reader logs on other days; day 20 lies outside the period.
  for (BYTE a : {1, 2, 3}) {
    bus.Update(a, [a](CSimReader& r) {
      r.name = "Door " + std::to_string(a);
      // Reader 1 logs on days 1, 4 and 7, reader 2 on days 2, 5 and 8, and reader 3 on days 3, 6
      // and 9. Their times interleave, so joining the logs one after the other would not give
      // newest first. Nine events lie within days 0 to 15, the number in the log entry below.
      r.events.Add(SimEventLog::User(k2024 + (a + 0u) * kDay, 0, 100u + a, 0, 0, "User " + std::to_string(a)));
      r.events.Add(SimEventLog::Plain(k2024 + (a + 3u) * kDay + 3600, 8));
      r.events.Add(SimEventLog::Number(k2024 + (a + 6u) * kDay, 70, 4, 0));
      r.events.Add(SimEventLog::Plain(k2024 + 20 * kDay, 7));
    });
  }
  CComPtr<IApplication> app = Application(3);
  // The capture starts after the application is set up, so the single entry expected below belongs
  // to the archive alone.
  quarn::platform::ScopedEventLogCapture log;
  VARIANT_BOOL succeeded = VARIANT_FALSE;
  ASSERT_EQ(app->ArchiveEvents(Path("archive.xml"), ftXML, VARIANT_FALSE, Day(0), Day(15), aeoAllEvents, &succeeded),
            S_OK);
  EXPECT_EQ(succeeded, VARIANT_TRUE);
  // The whole file is compared, so the order of the events, their texts and the layout are covered
  // together.
  EXPECT_EQ(ReadFile(Fixture("event-archive.xml")), ReadFile(m_dir + "/archive.xml"));

  const auto entries = log.Entries();
  // One entry for the whole archive, not one for each reader.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].eventId, MSG_QUARNAPI_INFORMATION);
  EXPECT_EQ(entries[0].type, EVENTLOG_INFORMATION_TYPE);
  EXPECT_EQ(entries[0].strings.at(0), u"9 events from 1/1/2024 upto 1/16/2024 are archived to file '" +
                                          std::u16string(Path("archive.xml").m_str) + u"'.\n");

  // Security events only: every reader is asked for the IDs 0 to 32.
  bus.ClearFrames();
  ASSERT_EQ(
      app->ArchiveEvents(Path("archive.csv"), ftCSV, VARIANT_FALSE, Day(0), Day(15), aeoSecurityEventsOnly, &succeeded),
      S_OK);
  // A set, because a reader may be asked several times. The comparison below also fails when any
  // other address was asked.
  std::set<int> asked;
  for (const auto& frame : bus.Frames())
    if (!frame.broken && frame.request.frameType == QR9_FRAME_COMMAND && frame.request.code == qcSearchEventAdvanced) {
      // Bytes 1 and 2 of the payload carry the lowest and the highest event ID. A payload that is
      // too short makes at() throw, which fails the test.
      EXPECT_EQ(frame.request.payload.at(1), 0);
      EXPECT_EQ(frame.request.payload.at(2), 32);
      asked.insert(frame.request.address);
    }
  EXPECT_EQ(asked, (std::set<int>{1, 2, 3}));
  EXPECT_EQ(ReadFile(Fixture("event-archive.csv")), ReadFile(m_dir + "/archive.csv"))
      << "the stylesheet's text instead of the document";
}

TEST_F(EventArchiveTest, AnArchiveThatLosesAnAnswerHoldsEveryEventOnceOrFails)
{
  quarn::sim::CSimBus& bus = AddBus(3, {1});
  bus.Update(1, [](CSimReader& r) {
    for (DWORD i = 0; i < 300; ++i)
      r.events.Add(SimEventLog::Plain(k2024 + kDay + i * 60, 8));  // one a minute on 1/2/2024
  });
  CComPtr<IApplication> app = Application(3);
  // The faults strike around event 150, in the middle of the 300.
  for (const quarn::test::RecordFault& c : quarn::test::FaultsLosingARecord(qcSearchEventAdvanced, 150)) {
    SCOPED_TRACE(c.what);
    VARIANT_BOOL succeeded = VARIANT_FALSE;
    const HRESULT hr = ArchiveUnder(bus, c.fault, app, succeeded);
    if (FAILED(hr)) {
      EXPECT_EQ(succeeded, VARIANT_FALSE) << "a failure is never a success";
      // The file has the same name in every round, so after a failure it may still be the archive
      // of an earlier round and is not read.
      continue;
    }
    EXPECT_EQ(succeeded, VARIANT_TRUE);
    const std::string text = ReadFile(m_dir + "/archive.xml");
    EXPECT_NE(text.find("<EventDatabase Count=\"300\">"), std::string::npos);
    std::set<std::string> dates;
    std::size_t events = 0;
    // Tags and distinct texts are counted apart. Every event has its own minute, so one lost and
    // another doubled would still give 300 tags but only 299 different dates.
    for (std::size_t at = text.find("<Date>"); at != std::string::npos; at = text.find("<Date>", at + 1)) {
      ++events;
      dates.insert(text.substr(at, text.find("</Date>", at) - at));
    }
    EXPECT_EQ(events, 300u);
    EXPECT_EQ(dates.size(), 300u) << "every event once";
  }
}

// The reader's clock went back 4,000 s at event 150 of 300 (a clock synchronisation corrected
// a fast reader): the events behind it carry earlier times, all within the period. An answer
// lost or a restart at the set-back, or before it, leaves every event archived once; a reader
// that falls silent for good fails the archive, which says so in the event log.
TEST_F(EventArchiveTest, AnArchiveAfterTheReaderClockWentBackHoldsEveryEventOnceOrFails)
{
  quarn::sim::CSimBus& bus = AddBus(3, {1});
  bus.Update(1, [](CSimReader& r) {
    // Two events share each second and differ in their code. Event 149 lies 74 s after midnight of
    // 1/2/2024, and event 150 at 75 - 4000 = -3925 s, which is 22:54:35 on 1/1/2024. The last one,
    // at -3851 s, is still earlier than the first, so the order of the log and the order of time
    // disagree.
    for (DWORD i = 0; i < 300; ++i)
      r.events.Add(SimEventLog::Plain(k2024 + kDay + i / 2 - (i >= 150 ? 4000 : 0), static_cast<BYTE>(i % 64)));
  });
  CComPtr<IApplication> app = Application(3);
  // Once at the set-back itself and once ten events before it.
  for (const int at : {150, 140}) {
    for (const quarn::test::RecordFault& c : quarn::test::FaultsLosingARecord(qcSearchEventAdvanced, at)) {
      SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(at));
      VARIANT_BOOL succeeded = VARIANT_FALSE;
      const HRESULT hr = ArchiveUnder(bus, c.fault, app, succeeded);
      // Stricter than the test before: a failure is not accepted here, and the assertion ends the
      // test.
      ASSERT_EQ(hr, S_OK) << "each of these can be read whole";
      EXPECT_EQ(succeeded, VARIANT_TRUE);
      const std::string text = ReadFile(m_dir + "/archive.xml");
      EXPECT_NE(text.find("<EventDatabase Count=\"300\">"), std::string::npos);
    }
  }

  quarn::sim::SimFault silent;
  silent.kind = quarn::sim::SimFault::Silence;
  // The count of -1 keeps the reader silent until ClearFaults.
  silent.count = -1;
  silent.after = 300;
  bus.InjectFault(1, silent);
  quarn::platform::ScopedEventLogCapture log;
  // Preset to true, so the failing call itself has to write the false that is checked below.
  VARIANT_BOOL succeeded = VARIANT_TRUE;
  EXPECT_TRUE(
      FAILED(app->ArchiveEvents(Path("failed.xml"), ftXML, VARIANT_FALSE, Day(0), Day(15), aeoAllEvents, &succeeded)));
  bus.ClearFaults();
  EXPECT_EQ(succeeded, VARIANT_FALSE);
  const auto entries = log.Entries();
  ASSERT_FALSE(entries.empty());
  // Only the last entry is checked, since others may come before the one about the archive.
  EXPECT_EQ(entries.back().eventId, MSG_QUARNAPI_ERROR);
  EXPECT_EQ(entries.back().strings.at(0).find(u"Failure while archiving 0 events from 1/1/2024 upto 1/16/2024"), 0u);
}

// An archive of a reader in use, its log full of identical pairs (a card shown twice in one
// second), under every reading the reader may make of its searches and cursors: with one answer
// lost, a restart, or a restart the archive cannot see, it holds what the clean archive holds
// under that reading, each event once in the same order, or fails.
TEST_F(EventArchiveTest, AnArchiveOfAFullLogIsExactUnderEveryReading)
{
  using quarn::sim::SimFault;
  quarn::sim::CSimBus& bus = AddBus(3, {1});
  CComPtr<IApplication> app = Application(3);
  const auto fault = [](SimFault::Kind kind, int after) {
    SimFault f;
    f.kind = kind;
    f.only = SimFault::kPolls;
    f.after = after;
    return f;
  };
  // The restarts flag is handed to ReaderReadings below, which chooses the readings to try
  // according to it.
  const struct {
    const char* what;
    SimFault fault;
    bool restarts;
  } cases[] = {
      {"an answer lost", fault(SimFault::Silence, 60), false},
      {"the reader restarted", fault(SimFault::Restart, 60), true},
      {"a restart the archive does not see", fault(SimFault::RestartUnseen, 40), true},
  };
  // Returns the text of each event in the order of the file. A list is needed instead of a set,
  // because the log holds identical pairs that a set would merge into one.
  const auto events = [&] {
    const std::string text = ReadFile(m_dir + "/archive.xml");
    std::vector<std::string> found;
    for (std::size_t at = text.find("<Event>"); at != std::string::npos; at = text.find("<Event>", at + 1))
      found.push_back(text.substr(at, text.find("</Event>", at) - at));
    return found;
  };
  for (const auto& c : cases) {
    for (const quarn::sim::SimReadings& readings : quarn::test::ReaderReadings(c.restarts, false, true, false)) {
      SCOPED_TRACE(std::string(c.what) + "; " + quarn::test::ReadingsName(readings));
      // The log is filled anew in each round, so no round depends on what the fault before it left
      // in the reader.
      bus.Update(1, [&](CSimReader& r) {
        r.readings = readings;
        quarn::test::SetFullLog(r.events, quarn::test::ShapedLog(quarn::test::EShape::Identical, 120, 0));
      });
      VARIANT_BOOL succeeded = VARIANT_FALSE;
      ASSERT_EQ(
          app->ArchiveEvents(Path("archive.xml"), ftXML, VARIANT_FALSE, Day(0), Day(15), aeoAllEvents, &succeeded),
          S_OK);
      // The archive made without a fault under the same reading is the reference, so the
      // comparison does not assume one order for all readings.
      const std::vector<std::string> clean = events();
      // Makes sure that the reference is complete; two archives with the same gap would otherwise
      // compare as equal.
      ASSERT_EQ(clean.size(), 120u);
      const HRESULT hr = ArchiveUnder(bus, c.fault, app, succeeded);
      if (FAILED(hr)) {
        ADD_FAILURE() << "failed (allowed, but each of these can be read whole)";
        EXPECT_EQ(succeeded, VARIANT_FALSE) << "a failure is never a success";
        // The file may still hold the clean archive written just before, and comparing it with
        // itself would prove nothing.
        continue;
      }
      EXPECT_EQ(succeeded, VARIANT_TRUE);
      EXPECT_EQ(events(), clean) << "every event once";
    }
  }
}

TEST_F(EventArchiveTest, WithoutReadersTheFileHoldsNoEvent)
{
  // No port is given, so there is no reader to ask; an archive without events is still a success
  // with a file and a log entry.
  CComPtr<IApplication> app = Application();
  quarn::platform::ScopedEventLogCapture log;
  VARIANT_BOOL succeeded = VARIANT_FALSE;
  ASSERT_EQ(app->ArchiveEvents(Path("empty.xml"), ftXML, VARIANT_FALSE, Day(0), Day(1), aeoAllEvents, &succeeded),
            S_OK);
  EXPECT_EQ(succeeded, VARIANT_TRUE);
  const std::string text = ReadFile(m_dir + "/empty.xml");
  EXPECT_NE(text.find("<XMLHeaderText>Archived events</XMLHeaderText>"), std::string::npos) << text;
  EXPECT_NE(text.find("<EventDatabase Count=\"0\"/>"), std::string::npos) << text;
  ASSERT_EQ(log.Entries().size(), 1u);
  EXPECT_EQ(log.Entries()[0].strings.at(0).find(u"0 events from 1/1/2024 upto 1/2/2024"), 0u);
}

TEST_F(EventArchiveTest, AFileThatCannotBeWrittenIsLoggedAndReported)
{
  CComPtr<IApplication> app = Application();
  quarn::platform::ScopedEventLogCapture log;
  VARIANT_BOOL succeeded = VARIANT_TRUE;
  // The folders in this path do not exist, and the archive does not create them.
  const HRESULT hr = app->ArchiveEvents(Path("missing/folder/a.xml"), ftXML, VARIANT_FALSE, Day(0), Day(1),
                                        aeoAllEvents, &succeeded);
  EXPECT_TRUE(FAILED(hr));
  EXPECT_EQ(succeeded, VARIANT_FALSE);
  const auto entries = log.Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].eventId, MSG_QUARNAPI_ERROR);
  // Position 0 means that the text begins this way; the error number that follows is left open.
  EXPECT_EQ(entries[0].strings.at(0).find(u"Error while saving the DOM document, error "), 0u);
}

TEST_F(EventArchiveTest, AsynchronousArchiveReportsThroughItsFinishedEvent)
{
  quarn::sim::CSimBus& bus = AddBus(3, {1});
  bus.Update(1, [](CSimReader& r) { r.events.Add(SimEventLog::Plain(k2024 + kDay, 8)); });
  CComPtr<IApplication> app = Application(3);
  quarn::test::ProcessEventsAdvice advice;
  // The sink is attached before the archive starts, because the finished event could otherwise
  // fire with nobody listening.
  CComPtr<quarn::test::CEventSink> sink = quarn::test::AdviseEventSink(app, &advice);

  // 7 is neither VARIANT_TRUE nor VARIANT_FALSE, so any write to the variable would show.
  VARIANT_BOOL succeeded = 7;
  ASSERT_EQ(app->ArchiveEvents(Path("async.xml"), ftXML, VARIANT_TRUE, Day(0), Day(5), aeoAllEvents, &succeeded), S_OK);
  EXPECT_EQ(succeeded, 7) << "left as it was";
  // Waits for the worker to report its end; the file is read only after that.
  EXPECT_EQ(sink->WaitFinished(ptArchivingEvents), S_OK);
  EXPECT_EQ(sink->Count(DISPID_OnProcessFinished, ptArchivingEvents, S_OK), 1);
  EXPECT_NE(ReadFile(m_dir + "/async.xml").find("<EventDatabase Count=\"1\">"), std::string::npos);
  // The connection is ended while the application and the sink are both still alive.
  advice.Unadvise();
}

// ---- the event database of a reader, on the whole stack -----------------------------------------

// The reader's own event database, with the reader's parameter database behind it.
class ReaderEventsTest : public EventArchiveTest {
protected:
  // Looks for reader 1 on port 3, so a test must have added that bus and scanned it. The result is
  // null when the reader is not found, which the callers assert on.
  CComPtr<IEventDatabase> Database(IApplication* app)
  {
    CComPtr<IProximityReader> reader;
    EXPECT_EQ(app->FindReader(3, 1, &reader), S_OK);
    CComPtr<IEventDatabase> database;
    if (reader) {
      EXPECT_EQ(reader->get_EventDatabase(&database), S_OK);
    }
    return database;
  }
};

TEST_F(ReaderEventsTest, LogModeAndOptionsAreReaderParameters)
{
  quarn::sim::CSimBus& bus = AddBus(3, {1});
  bus.Update(1, [](CSimReader& r) {
    r.parameters.SetValue(nvpEventLogMode, 1);
    r.parameters.SetValue(nvpEventLogOptions, 4);
    r.logon = quarn::sim::SimLogon::Installer;  // the log's parameters are an installer's
  });
  CComPtr<IApplication> app = Application(3);
  CComPtr<IEventDatabase> database = Database(app);
  ASSERT_TRUE(database);
  ELoggingMode mode = lmUnknown;
  EXPECT_EQ(database->get_LoggingMode(&mode), S_OK);
  EXPECT_EQ(mode, 1);
  ELoggingOptions options = loUnknown;
  EXPECT_EQ(database->get_LoggingOptions(&options), S_OK);
  EXPECT_EQ(options, 4);
  EXPECT_EQ(database->put_LoggingMode(static_cast<ELoggingMode>(0)), S_OK);
  EXPECT_EQ(database->put_LoggingOptions(static_cast<ELoggingOptions>(2)), S_OK);
  // 9 is neither of the expected values, so an update that does not run is noticed. The values are
  // read from the simulated reader itself, which shows that the two put calls reached it and did
  // not end in the database object.
  DWORD stored[2] = {9, 9};
  bus.Update(1, [&](CSimReader& r) {
    stored[0] = r.parameters.Value(nvpEventLogMode);
    stored[1] = r.parameters.Value(nvpEventLogOptions);
  });
  EXPECT_EQ(stored[0], 0u);
  EXPECT_EQ(stored[1], 2u);
}

TEST_F(ReaderEventsTest, ParameterEventsDescribeTheReadersParameter)
{
  // The parameters' texts, built as the module builds them when it loads.
  FreeParamInfoTable();
  // Loading after freeing builds the table afresh, at a time when SetUp has already loaded the
  // language library.
  LoadParamInfoTable();
  quarn::sim::CSimBus& bus = AddBus(3, {1});
  bus.Update(1, [](CSimReader& r) {
    // The last two arguments decide the text: 7 and 1 give "changed to 7.", while 0 and 0 give
    // "changed." without a value.
    r.events.Add(SimEventLog::Parameter(k2024, 65, 3, 13, 7, 1));
    r.events.Add(SimEventLog::Parameter(k2024, 65, 3, 13, 0, 0));
  });
  CComPtr<IApplication> app = Application(3);
  CComPtr<IEventDatabase> database = Database(app);
  ASSERT_TRUE(database);
  ASSERT_EQ(database->CollectEvents(VARIANT_FALSE, -1, VARIANT_FALSE, nullptr), S_OK);
  CComPtr<ICollection> events;
  ASSERT_EQ(database->get_Events(&events), S_OK);
  std::vector<std::string> descriptions;
  CComVariant item;
  // The loop ends at the first answer other than S_OK. The list comparison after it would reveal
  // an end that came too early.
  for (HRESULT hr = events->get_FirstItem(&item); hr == S_OK; hr = events->get_NextItem(&item)) {
    CComPtr<IEvent> event;
    item.pdispVal->QueryInterface(IID_IEvent, reinterpret_cast<void**>(&event));
    CComBSTR text;
    event->get_Description(&text);
    descriptions.push_back(quarn::platform::Utf16ToUtf8(text.view()));
    CComPtr<IParameter> parameter;
    ASSERT_EQ(event->get_Parameter(&parameter), S_OK);
    VARIANT_BOOL readOnly = VARIANT_FALSE;
    parameter->get_IsReadOnly(&readOnly);
    EXPECT_EQ(readOnly, VARIANT_TRUE) << "the parameter of an event is a record, not the reader's";
  }
  EXPECT_EQ(descriptions, (std::vector<std::string>{"Door open time changed to 7.", "Door open time changed."}));
  // Taken down again so that the table does not remain for the tests that follow.
  FreeParamInfoTable();
}

}  // namespace
