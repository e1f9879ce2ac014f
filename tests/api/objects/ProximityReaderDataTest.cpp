// The reader's sub-objects, its search over its databases and its XML content, against a
// simulated reader (identity, versions) and stand-ins of its databases.
#include "../link/BusTestSupport.h"

#include "ProximityReaderStandIns.h"
#include "ReaderNetworkTestSupport.h"
#include "ReportedPlace.h"

#include "Collection.h"
#include "Holiday.h"
#include "ProximityReader.h"
#include "XMLBase.h"

#include "platform/com/Com.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

using quarn::test::ReaderModel;
using quarn::test::ReaderModels;

namespace {

class ReaderDataTest : public BusTest {
protected:
  void SetUp() override
  {
    // The base goes first, since MakeReader at the end of this method binds the reader to the
    // inherited m_network.
    BusTest::SetUp();
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    // Built only once COM is initialized and reset in TearDown before CoUninitialize; the optional
    // is what allows this, because the fixture object itself lives longer than both calls.
    m_classes.emplace();
    quarn::test::StandInClasses::ProgId(CLSID_Collection, u"Collection");
    m_collectionCookie = quarn::test::RegisterClassObject<CCollection>();
    // The default pair gives the reader both a user and an event database; tests that need one
    // missing set another pair, mostly for another address.
    SetConfiguration(scAdvanced, 6);
    m_reader = MakeReader(5);
  }
  void TearDown() override
  {
    // Workers of asynchronous searches, copies and layout changes may still use the reader and
    // fire events, so they must end before the sinks and readers below are released.
    EXPECT_TRUE(quarn::test::WaitForApiWorkers());
    // The events recorded hold their objects, which hold the sinks.
    for (auto& sink : m_sinks)
      sink->Clear();
    // Clearing the sinks first breaks the reference cycle between a sink and its recorded events;
    // dropping the pointers alone would leave both alive.
    m_sinks.clear();
    for (IProximityReader* reader : m_readers)
      reader->Release();
    m_readers.clear();
    SetErrorInfo(0, nullptr);  // the failures reported here stay with this test
    CoRevokeClassObject(m_collectionCookie);
    // The class registrations go while COM is still initialized, and after the readers that could
    // create objects from them are released.
    m_classes.reset();
    CoUninitialize();
    BusTest::TearDown();
  }

  // Hands out a reference without holding a lock. Code that changes a model's parameters takes
  // ReaderModels::Get().mutex around the whole change.
  static ReaderModel& Model(SHORT address = 5) { return ReaderModels::Get().At(address); }
  static std::vector<std::string> Calls(SHORT address = 5) { return ReaderModels::Get().Calls(address); }

  // The software configuration and file system that the reader's parameters report.
  static void SetConfiguration(LONG configuration, LONG fileSystem, SHORT address = 5)
  {
    // Both values change under one lock, so code that takes the same mutex cannot see the new
    // configuration paired with the old file system.
    std::lock_guard<std::recursive_mutex> lock(ReaderModels::Get().mutex);
    Model(address).parameters[nvpSoftwareConfiguration] = CComVariant(static_cast<int>(configuration));
    // Stored as a short, hence VT_I2, while the configuration above is an int and hence VT_I4.
    Model(address).parameters[nvpCurrentFileSystem] = CComVariant(static_cast<short>(fileSystem));
  }

  // A new reader object bound to the test network at an address (no name or serial read).
  IProximityReader* MakeReader(SHORT address)
  {
    // CreateInstance returns an object with no references. The AddRef below takes the first one,
    // m_readers owns it and TearDown releases it, so callers get a borrowed pointer and must not
    // release it.
    CComObject<CProximityReader>* object = nullptr;
    EXPECT_EQ(CComObject<CProximityReader>::CreateInstance(&object), S_OK);
    IProximityReader* reader = object;
    reader->AddRef();
    m_readers.push_back(reader);
    EXPECT_EQ(reader->_SetNetworkAddress(address), S_OK);
    auto* network = m_network->AsNetwork();
    CComPtr<_IInitialize> init;
    EXPECT_EQ(reader->QueryInterface(IID__IInitialize, reinterpret_cast<void**>(&init)), S_OK);
    EXPECT_EQ(init->_Initialize(network, reader, 1), S_OK);
    return reader;
  }

  // The sink is also kept in m_sinks, so it goes on recording after the caller's pointer is gone
  // and TearDown can clear it.
  CComPtr<quarn::test::CEventSink> Advise(IUnknown* object)
  {
    CComPtr<quarn::test::CEventSink> keep = quarn::test::AdviseEventSink(object);
    m_sinks.push_back(keep);
    return keep;
  }

  // Only the root element is returned. The local document pointer is released here, so the element
  // has to keep its tree alive by itself.
  static CComPtr<IXMLDOMElement> Parse(const char16_t* xml)
  {
    CComPtr<IXMLDOMDocument> doc;
    EXPECT_EQ(quarn::api::CreateXMLDocument(IID_IProximityReader, CLSID_ProximityReader, &doc), S_OK);
    VARIANT_BOOL loaded = VARIANT_FALSE;
    EXPECT_EQ(doc->loadXML(CComBSTR(xml), &loaded), S_OK);
    CComPtr<IXMLDOMElement> root;
    doc->get_documentElement(&root);
    return root;
  }

  // Serializes the element through its node interface, so a test can compare the exact text, child
  // order included; a null string becomes an empty one.
  static std::u16string Xml(IDispatch* element)
  {
    CComPtr<IXMLDOMNode> node;
    element->QueryInterface(quarn::com::iid_v<IXMLDOMNode>, reinterpret_cast<void**>(&node));
    CComBSTR text;
    node->get_xml(&text);
    return text.m_str ? std::u16string(text.m_str) : std::u16string();
  }

  std::optional<quarn::test::StandInClasses> m_classes;
  std::vector<CComPtr<quarn::test::CEventSink>> m_sinks;
  DWORD m_collectionCookie = 0;
  // Borrowed: the counted reference to the reader at address 5 is the one in m_readers.
  IProximityReader* m_reader = nullptr;
  std::vector<IProximityReader*> m_readers;
};

// ---- sub-objects ------------------------------------------------------------------------------

TEST_F(ReaderDataTest, DatabasesFollowTheSoftwareConfigurationAndTheFileSystem)
{
  // A database the reader does not keep is reported as S_FALSE with a null pointer, not as an
  // error. The rows show the rule: basic has neither database, advanced has no events with file
  // system 4 but has them with 6, and stand-alone has none with 0 but has them with 17.
  struct Case {
    LONG configuration;
    LONG fileSystem;
    HRESULT users;
    HRESULT events;
  } cases[] = {{scBasic, 6, S_FALSE, S_FALSE},
               {scAdvanced, 4, S_OK, S_FALSE},
               {scAdvanced, 6, S_OK, S_OK},
               {scStandAlone, 0, S_OK, S_FALSE},
               {scStandAlone, 17, S_OK, S_OK}};
  // Each case gets a fresh address and a new reader, 10 to 14, so no database made for an earlier
  // case can be returned. After the loop the address is 15, used for the reader that hides its
  // file system.
  SHORT address = 10;
  for (const Case& c : cases) {
    // Makes a failing row readable: the last two digits are the file system, the ones before them
    // the configuration.
    SCOPED_TRACE(c.configuration * 100 + c.fileSystem);
    SetConfiguration(c.configuration, c.fileSystem, address);
    IProximityReader* reader = MakeReader(address++);
    CComPtr<IUserDatabase> users, again;
    CComPtr<IEventDatabase> events;
    EXPECT_EQ(reader->get_UserDatabase(&users), c.users);
    EXPECT_EQ(users != nullptr, c.users == S_OK);
    EXPECT_EQ(reader->get_EventDatabase(&events), c.events);
    EXPECT_EQ(events != nullptr, c.events == S_OK);
    // Made once, then the same object.
    EXPECT_EQ(reader->get_UserDatabase(&again), c.users);
    // Holds for the missing databases as well, where both pointers are null.
    EXPECT_EQ(users.p, again.p);
  }
  // A reader that does not tell its file system: the event database fails with that, never
  // passes for one the reader does not keep.
  SetConfiguration(scAdvanced, 6, address);
  {
    std::lock_guard<std::recursive_mutex> lock(ReaderModels::Get().mutex);
    Model(address).parameters.erase(nvpCurrentFileSystem);
  }
  CComPtr<IEventDatabase> untold;
  // FAILED matters here: S_FALSE counts as success in COM, so an answer of "not kept" would not
  // pass this check.
  EXPECT_TRUE(FAILED(MakeReader(address)->get_EventDatabase(&untold)));
  EXPECT_EQ(untold, nullptr);

  // A reader without a network makes nothing.
  CComObject<CProximityReader>* loose = nullptr;
  // Created but never initialized, so it has no network; the CComPtr below takes the first
  // reference and frees the object at the end of the test.
  ASSERT_EQ(CComObject<CProximityReader>::CreateInstance(&loose), S_OK);
  CComPtr<IProximityReader> keep(loose);
  CComPtr<IParameterDatabase> parameters;
  EXPECT_EQ(loose->get_ParameterDatabase(&parameters), E_FAIL);
  EXPECT_EQ(parameters, nullptr);
  // This reader still has no network, so E_POINTER instead of E_FAIL shows that the null out
  // pointer is checked first.
  EXPECT_EQ(loose->get_ParameterDatabase(nullptr), E_POINTER);
}

// ---- search -----------------------------------------------------------------------------------

TEST_F(ReaderDataTest, SearchSplitsTheRangeBetweenTheDatabasesAndMergesTheirResults)
{
  // Two users and one event, so the merged collection below must count 3.
  Model().userResults = {1, 2};
  Model().eventResults = {1};
  CComVariant user(u"4711");
  CComVariant start(1.5), end(2.5);
  struct Case {
    VARIANT range;
    const char* users;
    const char* events;
  };
  CComVariant packed(131077);  // 0x00020005: levels 2, events 5
  // VT_ERROR with DISP_E_PARAMNOTFOUND is how COM Automation passes an omitted optional argument.
  // The reader must hand it on as empty, not as an error value.
  CComVariant missing;
  missing.vt = VT_ERROR;
  missing.scode = DISP_E_PARAMNOTFOUND;
  // The high word of 131077 goes to the users as levels (2 * 65536) and the low word to the events
  // as range (5). Both databases get the same flags: 8960 is 256 + 512 + 8192, the three flags
  // combined, of which 256 is sfUsers. Start and end reach only the event search.
  const Case cases[] = {{packed, "SearchUsers flags=8960 levels=2 reserved=empty rfid=-1",
                         "SearchEvents flags=8960 range=5 start=1.5 end=2.5 rfid=-1"},
                        {missing, "SearchUsers flags=8960 levels=empty reserved=empty rfid=-1",
                         "SearchEvents flags=8960 range=empty start=1.5 end=2.5 rfid=-1"}};
  for (const Case& c : cases) {
    ReaderModels::Get().At(5).calls.clear();
    VARIANT_BOOL succeeded = VARIANT_FALSE;
    const auto flags = static_cast<ESearchFlags>(sfUsers | sfEvents | sfClearResults);
    EXPECT_EQ(m_reader->Search(flags, user, c.range, start, end, &succeeded), S_OK);
    EXPECT_EQ(succeeded, VARIANT_TRUE);
    // The order is part of the check: both databases are cleared before either is searched.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"ClearUsers", "ClearEvents", c.users, c.events}));
  }
  ESearchStatus status = ssUnknown;
  EXPECT_EQ(m_reader->get_SearchStatus(&status), S_OK);
  EXPECT_EQ(status, ssSearched);

  // One collection with the users and the events.
  CComPtr<ICollection> results;
  EXPECT_EQ(m_reader->get_SearchResults(&results), S_OK);
  ASSERT_NE(results, nullptr);
  LONG count = 0;
  results->get_Count(&count);
  // Two searches ran by now, yet the count is 3 and not 6, so the results of the second do not
  // pile up on those of the first.
  EXPECT_EQ(count, 3);

  ReaderModels::Get().At(5).calls.clear();
  EXPECT_EQ(m_reader->CancelSearch(), S_OK);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"CancelUsers", "CancelEvents"}));
}

// Covers the edges of a search: no search yet, flags that name no database, a null result pointer,
// and readers that lack one or both databases.
TEST_F(ReaderDataTest, SearchFlagsAndMissingDatabases)
{
  // Starts as true, so the false expected after the refused search proves that Search wrote it.
  VARIANT_BOOL succeeded = VARIANT_TRUE;
  CComVariant user, none;
  // Before any search nothing is cancelled and nothing is found.
  EXPECT_EQ(m_reader->CancelSearch(), S_OK);
  CComPtr<ICollection> results;
  EXPECT_EQ(m_reader->get_SearchResults(&results), S_OK);
  EXPECT_EQ(results, nullptr);
  // sfSearchAsync alone says how to search but not where, so the call is refused before it starts
  // a worker or touches a database.
  EXPECT_EQ(m_reader->Search(sfSearchAsync, user, none, none, none, &succeeded), E_INVALIDARG);
  EXPECT_EQ(succeeded, VARIANT_FALSE);
  EXPECT_EQ(m_reader->Search(sfUsers, user, none, none, none, nullptr), E_POINTER);
  EXPECT_TRUE(Calls().empty());

  SetConfiguration(scBasic, 6, 9);
  IProximityReader* basic = MakeReader(9);
  // Searching only for something the reader does not keep is S_FALSE, with no call made, rather
  // than a failure.
  EXPECT_EQ(basic->Search(sfUsers, user, none, none, none, &succeeded), S_FALSE);
  EXPECT_TRUE(Calls(9).empty());
  VARIANT_BOOL cleared = VARIANT_TRUE;
  // The call succeeds, but the flag stays false because there was nothing to clear.
  EXPECT_EQ(basic->ClearSearchResults(&cleared), S_OK);
  EXPECT_EQ(cleared, VARIANT_FALSE);

  // File system 4 keeps no events: a search of users and events searches the users and ends
  // as searched.
  SetConfiguration(scAdvanced, 4, 8);
  IProximityReader* noEvents = MakeReader(8);
  EXPECT_EQ(noEvents->Search(static_cast<ESearchFlags>(sfUsers | sfEvents), user, none, none, none, &succeeded), S_OK);
  // The single call is the user search: sfClearResults is not set, so no clearing comes before it,
  // and the missing event database is skipped.
  EXPECT_EQ(Calls(8).size(), 1u);
  ESearchStatus status = ssUnknown;
  noEvents->get_SearchStatus(&status);
  EXPECT_EQ(status, ssSearched);

  // A user-only search that found nothing is not "no search results": that takes both.
  Model().userStatusAfterSearch = ssNoSearchResults;
  EXPECT_EQ(m_reader->Search(sfUsers, user, none, none, none, &succeeded), S_OK);
  m_reader->get_SearchStatus(&status);
  EXPECT_EQ(status, ssUnknown);
}

TEST_F(ReaderDataTest, AsynchronousSearchIsBusyUntilItsWorkerEnds)
{
  std::atomic<bool> release{false}, inside{false};
  // The hook runs on the search worker. It captures the two local flags by reference, so the
  // worker has to be out of it before this test returns.
  Model().duringUserSearch = [&] {
    inside = true;
    while (!release)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  CComPtr<quarn::test::CEventSink> sink = Advise(m_reader);
  CComVariant user, none;
  VARIANT_BOOL succeeded = VARIANT_FALSE;
  ASSERT_EQ(m_reader->Search(static_cast<ESearchFlags>(sfUsers | sfSearchAsync), user, none, none, none, &succeeded),
            S_OK);
  // Without this wait the status could be read before the worker has reached the search.
  ASSERT_TRUE(quarn::test::WaitUntil([&] { return inside.load(); }));
  ESearchStatus status = ssUnknown;
  m_reader->get_SearchStatus(&status);
  EXPECT_EQ(status, ssBusy);
  // A second start while the first runs is refused, and the first still counts as running.
  EXPECT_EQ(m_reader->Search(static_cast<ESearchFlags>(sfUsers | sfSearchAsync), user, none, none, none, &succeeded),
            E_UNEXPECTED);
  m_reader->get_SearchStatus(&status);
  EXPECT_EQ(status, ssBusy);
  release = true;
  // The wait also ends if the status call itself fails; the check of the status after it then
  // reports the problem without waiting for the time-out.
  EXPECT_TRUE(
      quarn::test::WaitUntil([&] { return m_reader->get_SearchStatus(&status) != S_OK || status == ssSearched; }));
  EXPECT_EQ(status, ssSearched);
  // The worker searched without its asynchronous flag.
  EXPECT_EQ(Calls().front(), "SearchUsers flags=256 levels=empty reserved=empty rfid=-1");
  EXPECT_NE(sink->WaitFinished(ptSearching), quarn::test::CEventSink::kNotFinished);
}

// ---- XML --------------------------------------------------------------------------------------

TEST_F(ReaderDataTest, ElementHoldsTheCachedIdentityTheVersionsAndTheDatabases)
{
  CComPtr<IDispatch> element;
  ASSERT_EQ(m_reader->get_XMLDomElement(&element), S_OK);
  // Never asked for its serial number or configuration: the "not read" values; the versions
  // are asked of the reader now.
  EXPECT_EQ(Xml(element),
            u"<ProximityReader><Name/><SerialNumber>-1</SerialNumber>"
            u"<NetworkAddress>5</NetworkAddress><SoftwareConfiguration>255</SoftwareConfiguration>"
            u"<FileSystem>-1</FileSystem><BootloaderVersion>110</BootloaderVersion>"
            u"<OSVersion>130</OSVersion><ApplicationVersion>150</ApplicationVersion>"
            u"<UserDatabase><Simple>0</Simple></UserDatabase>"
            u"<ParameterDatabase><Count>2</Count></ParameterDatabase></ProximityReader>");

  // Typed and simple: the children are asked in the same form.
  element.Release();
  // The two flags ask for typed values and for the simple form; the checks below look at one
  // effect of each.
  ASSERT_EQ(m_reader->GetXMLDomElement(VARIANT_TRUE, VARIANT_TRUE, &element), S_OK);
  CComPtr<IXMLDOMNode> root, child;
  element->QueryInterface(quarn::com::iid_v<IXMLDOMNode>, reinterpret_cast<void**>(&root));
  ASSERT_EQ(root->selectSingleNode(CComBSTR(u"SoftwareConfiguration"), &child), S_OK);
  CComVariant type, value;
  child->get_dataType(&type);
  child->get_nodeTypedValue(&value);
  EXPECT_EQ(quarn::test::VariantText(type), "i4");
  EXPECT_EQ(value.vt, VT_I4);
  // The first export wrote 255 here because the configuration had not been read. By now it has
  // been, so the model's value appears.
  EXPECT_EQ(value.lVal, scAdvanced);
  // CComPtr's address operator expects an empty pointer, so the pointer is released before it is
  // used as an out argument again.
  child.Release();
  ASSERT_EQ(root->selectSingleNode(CComBSTR(u"UserDatabase/Simple"), &child), S_OK);
  CComBSTR simple;
  child->get_text(&simple);
  // The first export had 0 in this place, so the simple flag reached the user database.
  EXPECT_EQ(std::u16string(simple.m_str), u"1");

  // A basic reader has no user database element.
  SetConfiguration(scBasic, 6, 7);
  IProximityReader* basic = MakeReader(7);
  element.Release();
  ASSERT_EQ(basic->get_XMLDomElement(&element), S_OK);
  EXPECT_EQ(Xml(element).find(u"UserDatabase"), std::u16string::npos);
}

TEST_F(ReaderDataTest, ImportHandsTheDatabaseElementsOnAndStopsAtAFailure)
{
  CComPtr<quarn::test::CEventSink> sink = Advise(m_reader);
  // An older export, below a document's main element.
  CComPtr<IXMLDOMElement> old = Parse(
      u"<qr9><ProximityReader><Name>x</Name><users/><parameters/></ProximityReader></qr9>");
  EXPECT_EQ(m_reader->put_XMLDomElement(old), S_OK);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"UsersElement users", "ParametersElement parameters"}));
  const auto events = sink->Events();
  // With at least two events, the first and the last are different ones, so the start and the
  // finish are each checked on their own.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front().id, DISPID_OnProcessStarted);
  EXPECT_EQ(events.back().id, DISPID_OnProcessFinished);
  EXPECT_EQ(events.back().Type(), ptUploading);

  // The user database's S_FALSE makes the import incomplete; its failure ends it.
  ReaderModels::Get().At(5).calls.clear();
  CComPtr<IXMLDOMElement> current = Parse(u"<ProximityReader><UserDatabase/><ParameterDatabase/></ProximityReader>");
  Model().userElementResult = S_FALSE;
  EXPECT_EQ(m_reader->put_XMLDomElement(current), S_FALSE);
  Model().userElementResult = E_GENERALERROR;
  EXPECT_EQ(m_reader->put_XMLDomElement(current), E_GENERALERROR);
  // Three calls for two imports: after S_FALSE the parameters are still handed on, after the error
  // they are not.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"UsersElement UserDatabase", "ParametersElement ParameterDatabase",
                                               "UsersElement UserDatabase"}));

  // A basic reader leaves the users alone and still succeeds.
  SetConfiguration(scBasic, 6, 7);
  IProximityReader* basic = MakeReader(7);
  // The element still contains a UserDatabase, and the model of address 5 still fails on one.
  // Neither matters here: the basic reader skips the users, and models belong to an address.
  EXPECT_EQ(basic->put_XMLDomElement(current), S_OK);
  EXPECT_EQ(Calls(7), (std::vector<std::string>{"ParametersElement ParameterDatabase"}));
}

TEST_F(ReaderDataTest, CsvFileGoesToTheUserDatabase)
{
  const std::string file = m_dir + "/users.csv";
  // The temporary stream closes at the end of the statement, so the file is complete before Upload
  // opens it.
  std::ofstream(file) << "CardNumber\n1\n";
  CComBSTR name(quarn::platform::Utf8ToUtf16(file).c_str());
  EXPECT_EQ(m_reader->Upload(name, ftCSV, static_cast<EUploadOptions>(0), VARIANT_FALSE), S_FALSE);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"ImportCsv options=0"}));

  Model().csvResult = E_GENERALERROR2;
  EXPECT_EQ(m_reader->Upload(name, ftCSV, static_cast<EUploadOptions>(0), VARIANT_FALSE), E_GENERALERROR2);

  SetConfiguration(scBasic, 6, 7);
  IProximityReader* basic = MakeReader(7);
  EXPECT_EQ(basic->Upload(name, ftCSV, static_cast<EUploadOptions>(0), VARIANT_FALSE), S_FALSE);
  EXPECT_TRUE(Calls(7).empty());
}

TEST_F(ReaderDataTest, HolidaysGoOutWithTheirCountAndComeBackInPlaceOfTheReaders)
{
  const DWORD cookie = quarn::test::RegisterClassObject<CHoliday>();
  quarn::test::StandInClasses::ProgId(CLSID_Holiday, u"Holiday");
  m_bus.Update(5, [](quarn::sim::CSimReader& r) {
    r.versions.application = 170;  // firmware that keeps holidays
    // Start and end are whole multiples of 86400, the seconds of a day: 86400 to 172800 runs from
    // day 1 to day 2, the others from day 10 to 11 and from 100 to 101.
    r.schedules.holidays = {{86400, 172800, "New year"}, {864000, 950400, "Spring"}, {8640000, 8726400, "Summer"}};
  });
  CComPtr<IDispatch> element;
  ASSERT_EQ(m_reader->get_XMLDomElement(&element), S_OK);
  CComPtr<IXMLDOMElement> root;
  element->QueryInterface(quarn::com::iid_v<IXMLDOMElement>, reinterpret_cast<void**>(&root));
  CComVariant count;
  root->getAttribute(CComBSTR(u"Count"), &count);
  EXPECT_EQ(quarn::test::VariantText(count), "3");
  const std::u16string xml = Xml(element);
  std::size_t holidays = 0;
  // The search goes on one character after each hit, so no tag is counted twice; closing tags do
  // not match because of their slash.
  for (std::size_t at = xml.find(u"<Holiday>"); at != std::u16string::npos; at = xml.find(u"<Holiday>", at + 1))
    ++holidays;
  EXPECT_EQ(holidays, 3u);

  // An element without holidays leaves the reader's alone; one holiday replaces them all.
  EXPECT_EQ(m_reader->put_XMLDomElement(Parse(u"<ProximityReader><Name>x</Name></ProximityReader>")), S_OK);
  std::size_t kept = 0;
  // Update serves to read here as well: the function runs on the simulated reader and copies the
  // number out.
  m_bus.Update(5, [&](quarn::sim::CSimReader& r) { kept = r.schedules.holidays.size(); });
  EXPECT_EQ(kept, 3u);
  ClearFrames();
  EXPECT_EQ(m_reader->put_XMLDomElement(Parse(u"<Quarn><ProximityReader><Holiday><Description>Fair</Description>"
                                              u"<StartDate>45292</StartDate><EndDate>45293</EndDate></Holiday>"
                                              u"</ProximityReader></Quarn>")),
            S_OK);
  // The reader's holidays are removed, then the one of the element is written.
  std::vector<BYTE> codes;
  std::string written;
  for (const auto& frame : m_bus.Frames()) {
    // Polls, broken frames and version queries are left out, so the list holds only the commands
    // that change or read holidays.
    if (frame.broken || frame.request.frameType != QR9_FRAME_COMMAND || frame.request.code == qcGetVersionInformation)
      continue;
    codes.push_back(frame.request.code);
    // The description starts after the first 8 bytes of the payload and ends at a zero byte or at
    // the end of the payload; the size check skips a payload too short to hold one.
    if (frame.request.code == qcWriteHoliday && frame.request.payload.size() > 8)
      for (std::size_t i = 8; i < frame.request.payload.size() && frame.request.payload[i]; ++i)
        written.push_back(static_cast<char>(frame.request.payload[i]));
  }
  EXPECT_EQ(codes, (std::vector<BYTE>{qcRemoveHolidays, qcWriteHoliday}));
  EXPECT_EQ(written, "Fair");
  CoRevokeClassObject(cookie);
}

// ---- file system and copying ------------------------------------------------------------------

using quarn::test::LastErrorText;

// Adds the parameters that a change of the file system has to carry over, and helpers that read
// its effects from the bus, the simulated reader and the reader object. Calls() shows what went to
// the databases, Commands() what went over the wire.
class FileSystemTest : public ReaderDataTest {
protected:
  void SetUp() override
  {
    ReaderDataTest::SetUp();
    std::lock_guard<std::recursive_mutex> lock(ReaderModels::Get().mutex);
    auto& p = Model().parameters;
    p[nvpInstallerLevelPassword] = CComVariant(4711);
    p[nvpUserLevelPassword] = CComVariant(1234);
    p[nvpDeviceName] = CComVariant(u"Door");
    p[nvpOperationalMode] = CComVariant(3);
    p[nvpDefaultUserGroup] = CComVariant(5);
  }

  // The command codes on the bus since the last ClearFrames, in order.
  std::vector<BYTE> Commands()
  {
    std::vector<BYTE> codes;
    for (const auto& frame : m_bus.Frames())
      if (!frame.broken && frame.request.frameType == QR9_FRAME_COMMAND)
        codes.push_back(frame.request.code);
    return codes;
  }
  int Polls()
  {
    int n = 0;
    // The whole condition is one bool, which adds 1 for each intact poll frame.
    for (const auto& frame : m_bus.Frames())
      n += !frame.broken && frame.request.frameType == QR9_FRAME_POLL;
    return n;
  }
  WORD RfidMode()
  {
    WORD mode = 0;
    m_bus.Update(5, [&](quarn::sim::CSimReader& r) { mode = r.rfidMode; });
    return mode;
  }
  SHORT FileSystem(IProximityReader* reader)
  {
    // Asks the reader object, not the simulated device. A value that is not VT_I2, such as an
    // empty one, gives -1, which matches none of the layouts expected in these tests.
    CComVariant value;
    reader->GetProperty(CComBSTR(u"FileSystem"), &value);
    return value.vt == VT_I2 ? value.iVal : -1;
  }
  static std::vector<std::string> Without(std::vector<std::string> calls, const std::string& call)
  {
    // Works on its own copy of the list. Removing the reset notices lets a test compare the
    // remaining calls exactly, however often a reset was logged.
    std::erase(calls, call);
    return calls;
  }
};

TEST_F(FileSystemTest, ChangeKeepsPasswordsAndNameAndRestartsTheReader)
{
  // The same layout changes nothing.
  ClearFrames();
  // S_FALSE means nothing to do, and not a single frame may be sent for it.
  EXPECT_EQ(m_reader->SetFileSystem(6, VARIANT_FALSE, VARIANT_FALSE), S_FALSE);
  EXPECT_EQ(FramesOnBus(0), 0u);

  CComPtr<quarn::test::CEventSink> sink = Advise(m_reader);
  EXPECT_EQ(m_reader->SetFileSystem(8, VARIANT_FALSE, VARIANT_FALSE), S_OK);
  const std::vector<BYTE> codes = Commands();
  // Guards the four indexes below; further commands may follow the restart.
  ASSERT_GE(codes.size(), 4u);
  // RFID off, the layout, RFID on, the restart.
  EXPECT_EQ(codes[0], qcSetRFIDInterfaceMode);
  EXPECT_EQ(codes[1], qcSetFileSystem);
  EXPECT_EQ(codes[2], qcSetRFIDInterfaceMode);
  EXPECT_EQ(codes[3], qcReset);
  EXPECT_EQ(RfidMode(), 256);
  // The passwords and the name are written back once the reader took the new layout.
  const auto calls = Without(Calls(), "ParametersReset");
  // The numbers are parameter numbers: 25 and 24 are the two passwords, 38 is the name.
  // Operational mode and default group are in the model too but are not saved, because restoring
  // was not asked for.
  EXPECT_EQ(calls, (std::vector<std::string>{"Save 25=4711", "Save 24=1234", "Save 38=Door"}));
  EXPECT_EQ(FileSystem(m_reader), 8);
  int restarts = 0;
  m_bus.Update(5, [&](quarn::sim::CSimReader& r) { restarts = r.restarts; });
  EXPECT_EQ(restarts, 1);
  // Starts at -1, so a missing finish event fails the check: S_OK is 0.
  LONG finished = -1;
  for (const auto& e : sink->Events())
    if (e.id == DISPID_OnProcessFinished && e.Type() == ptSettingFileSystem)
      finished = e.args[2].lVal;
  EXPECT_EQ(finished, S_OK);
}

// Leaving layout 11 with restoring on assigns groups to the saved users, but only while the three
// registered time schemes have their default codes. Then the first user gets group 2 and the one
// of level 10 gets 5, the reader's default group; with changed codes both have -1.
TEST_F(FileSystemTest, RestoringFromLayout11MovesUsersIntoTheDefaultGroups)
{
  auto user = [](EUserLevel level) {
    CComObject<quarn::test::CStandInUser>* u = nullptr;
    CComObject<quarn::test::CStandInUser>::CreateInstance(&u);
    u->level = level;
    return CComPtr<CComObject<quarn::test::CStandInUser>>(u);
  };
  struct Case {
    bool defaultSchemes;
    LONG groupOfLevel2;
    LONG groupOfLevel10;
  } cases[] = {{true, 2, 5}, {false, -1, -1}};
  SHORT address = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.defaultSchemes);
    for (LONG n = 0; n < 3; ++n) {
      CRegistry key;
      const std::u16string path = u"Software\\Tarvelo\\Quarn\\TimeSchemes\\" +
                                  quarn::platform::Utf8ToUtf16(std::to_string(n));
      ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, path.c_str(), CRegistry::OpenCreate), ERROR_SUCCESS);
      // Adding 1 makes all three codes differ from the defaults in the second case.
      const DWORD code = CProximityReader::kDefaultTimeSchemeCodes[n] + (c.defaultSchemes ? 0 : 1);
      ASSERT_EQ(key.SetDWORD(u"Code", code), ERROR_SUCCESS);
    }
    m_bus.AddReader(static_cast<BYTE>(address));
    SetConfiguration(scAdvanced, 11, address);
    {
      std::lock_guard<std::recursive_mutex> lock(ReaderModels::Get().mutex);
      Model(address).parameters[nvpDefaultUserGroup] = CComVariant(5);
      Model(address).parameters[nvpOperationalMode] = CComVariant(3);
      Model(address).users = {user(ulNightLockOnlyUser), user(static_cast<EUserLevel>(10))};
    }
    IProximityReader* reader = MakeReader(address);
    EXPECT_EQ(reader->SetFileSystem(16, VARIANT_FALSE, VARIANT_TRUE), S_OK);
    EXPECT_EQ(Model(address).users[0]->group, c.groupOfLevel2);
    EXPECT_EQ(Model(address).users[1]->group, c.groupOfLevel10);
    const auto calls = Without(Without(Without(Calls(address), "ParametersReset"), "UsersReset"), "EventsReset");
    // Parameters and users are collected first, then written back in the same order, and the
    // operational mode (10) is saved last with its old value 3. Number 48 is the default group,
    // which this model sets and the copy test's source does not.
    EXPECT_EQ(calls, (std::vector<std::string>{"CollectParameters 0-60", "CollectUsers 0-12",
                                               "PutParameters 7,10,39,48", "PutUsers 2", "Save 10=3"}))
        << ::testing::PrintToString(calls);
    ++address;
  }
}

// Two failures on either side of the point of no return: before the layout command the reader
// stays as it was, after it the new layout remains although the call reports an error.
TEST_F(FileSystemTest, WithRestoringWhatCannotBeSavedOrWrittenBackFailsTheChange)
{
  CComObject<quarn::test::CStandInUser>* user = nullptr;
  CComObject<quarn::test::CStandInUser>::CreateInstance(&user);
  {
    std::lock_guard<std::recursive_mutex> lock(ReaderModels::Get().mutex);
    Model().users = {CComPtr<CComObject<quarn::test::CStandInUser>>(user)};
    Model().collectUsersResult = E_TIMEOUT;
  }
  // The users cannot be read: the layout stays, nothing is erased.
  CComPtr<quarn::test::CEventSink> sink = Advise(m_reader);
  ClearFrames();
  EXPECT_EQ(m_reader->SetFileSystem(8, VARIANT_FALSE, VARIANT_TRUE), E_TIMEOUT);
  for (BYTE code : Commands())
    EXPECT_NE(code, qcSetFileSystem);
  EXPECT_EQ(FileSystem(m_reader), 6);
  EXPECT_EQ(RfidMode(), 256);

  // The users are saved but not all written back: the change happened, and failed.
  {
    std::lock_guard<std::recursive_mutex> lock(ReaderModels::Get().mutex);
    Model().collectUsersResult = S_OK;
    Model().putUsersResult = S_FALSE;
  }
  // Drops the events of the first attempt, so the finish code checked at the end belongs to the
  // second.
  sink->Clear();
  EXPECT_EQ(m_reader->SetFileSystem(8, VARIANT_FALSE, VARIANT_TRUE), E_FAIL);
  const std::string description = LastErrorText();  // taking the error information clears it
  EXPECT_NE(description.find("restore the users"), std::string::npos) << description;
  // The report names the statement that found the write-back short, not the one that reports.
  const quarn::test::ReportedPlace place = quarn::test::PlaceOfReport(description);
  EXPECT_NE(place.statement.find("noteRestore("), std::string::npos) << place.file << ":" << place.line << " is\n"
                                                                     << place.statement;
  EXPECT_EQ(FileSystem(m_reader), 8);
  EXPECT_EQ(sink->Finished(ptSettingFileSystem), E_FAIL);
}

// Contrasts two failures: a refused layout number ends with RFID switched on again, while a reader
// that never finishes formatting is left with it off.
TEST_F(FileSystemTest, ARefusedOrEndlessFormatFailsWithRfidBackOn)
{
  EXPECT_EQ(m_reader->SetFileSystem(30, VARIANT_FALSE, VARIANT_FALSE), E_INVALIDARG);
  EXPECT_NE(LastErrorText().find("Error, invalid file system number."), std::string::npos) << LastErrorText();
  EXPECT_EQ(RfidMode(), 256);
  EXPECT_EQ(FileSystem(m_reader), 6);

  // A reader that stays busy: 60 polls in steps of the poll interval, then a time-out.
  m_bus.Update(5, [](quarn::sim::CSimReader& r) { r.SetCommandBusyTime(qcSetFileSystem, 60000); });
  ClearFrames();
  CComPtr<quarn::test::CEventSink> sink = Advise(m_reader);
  EXPECT_EQ(m_reader->SetFileSystem(8, VARIANT_FALSE, VARIANT_FALSE), E_TIMEOUT);
  EXPECT_EQ(Polls(), 60);
  EXPECT_NE(LastErrorText().find("Error, failed while polling to get result of the file system."), std::string::npos);
  EXPECT_EQ(RfidMode(), 0);  // the reader is still formatting and heard nothing since
  // One progress event for each of the 60 polls.
  EXPECT_EQ(sink->Count(ptSettingFileSystem, sptProgress), 60);
  EXPECT_TRUE(Without(Calls(), "ParametersReset").empty());  // nothing written back
}

TEST_F(FileSystemTest, AsynchronousChangeRunsOnItsWorker)
{
  // Advised before the start, so the finish event cannot slip by. S_OK from the call says only
  // that the worker was started; the result comes with the event.
  CComPtr<quarn::test::CEventSink> sink = Advise(m_reader);
  ASSERT_EQ(m_reader->SetFileSystem(8, VARIANT_TRUE, VARIANT_FALSE), S_OK);
  EXPECT_EQ(sink->WaitFinished(ptSettingFileSystem), S_OK);
  EXPECT_EQ(FileSystem(m_reader), 8);
}

// Copies between two readers on the same bus and checks, flag by flag, what reaches the target's
// databases. The source's model has no users, hence the 0 in each PutUsers entry.
TEST_F(FileSystemTest, CopyTakesParametersWithoutNameAndAddressAndTheUsers)
{
  m_bus.AddReader(7);
  SetConfiguration(scAdvanced, 6, 7);
  {
    std::lock_guard<std::recursive_mutex> lock(ReaderModels::Get().mutex);
    Model(7).parameters[nvpDeviceName] = CComVariant(u"Source");
    Model(7).parameters[nvpNetworkAddress] = CComVariant(7);
    Model(7).parameters[nvpOperationalMode] = CComVariant(1);
  }
  IProximityReader* source = MakeReader(7);

  VARIANT_BOOL succeeded = VARIANT_FALSE;
  EXPECT_EQ(m_reader->CopyFrom(source, cfParameters, VARIANT_FALSE, &succeeded), S_OK);
  // The source also holds a name (38) and a network address; both are missing from the list, so
  // the target keeps its own. Number 10 is the operational mode.
  EXPECT_EQ(Without(Calls(), "ParametersReset"), (std::vector<std::string>{"PutParameters 7,10,39"}));
  int restarts = 0;
  m_bus.Update(5, [&](quarn::sim::CSimReader& r) { restarts = r.restarts; });
  EXPECT_EQ(restarts, 1);  // the copied parameters take effect

  struct Case {
    LONG flags;
    std::vector<std::string> calls;
  } cases[] = {{cfUsers | cfClearUsers, {"ClearUserDatabase rfid=1", "PutUsers 0"}},
               {cfFileSystem | cfUsers | cfClearUsers, {"PutUsers 0"}}};
  for (const Case& c : cases) {
    ReaderModels::Get().At(5).calls.clear();
    EXPECT_EQ(m_reader->CopyFrom(source, static_cast<ECopyFlags>(c.flags), VARIANT_FALSE, &succeeded), S_OK);
    EXPECT_EQ(Without(Calls(), "ParametersReset"), c.calls);
  }

  // A source without a user database.
  SetConfiguration(scBasic, 6, 9);
  m_bus.AddReader(9);
  IProximityReader* basic = MakeReader(9);
  // An explicit copy from a database that is not there is an error, unlike a search, which answers
  // S_FALSE.
  EXPECT_EQ(m_reader->CopyFrom(basic, cfUsers, VARIANT_FALSE, &succeeded), E_NOTSUPPORTED);
  EXPECT_NE(LastErrorText().find("Error, failed to get the user database of the source reader!"), std::string::npos);
  EXPECT_EQ(m_reader->CopyFrom(nullptr, cfUsers, VARIANT_FALSE, &succeeded), E_INVALIDARG);

  // Without its third argument a copy runs on its worker.
  CComPtr<quarn::test::CEventSink> sink = Advise(m_reader);
  ReaderModels::Get().At(5).calls.clear();
  // VARIANT_TRUE as the third argument moves the copy to the worker, so its outcome is taken from
  // the finish event and the calls are compared only after that.
  EXPECT_EQ(m_reader->CopyFrom(source, cfUsers, VARIANT_TRUE, &succeeded), S_OK);
  EXPECT_EQ(sink->WaitFinished(ptCopyFrom), S_OK);
  // Compared without filtering: copying users alone logs no reset of the parameters.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"PutUsers 0"}));
}

}  // namespace
