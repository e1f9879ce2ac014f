// The search of all readers through the application: every reader searches its databases on
// its own worker, the application waits for them, merges their results and receives the
// databases' progress through the readers. Real application, network and reader objects on a
// simulated bus; stand-ins of the reader's databases.
#include "ProximityReaderStandIns.h"
#include "ReaderNetworkTestSupport.h"

#include "Application.h"
#include "Collection.h"
#include "ProximityReader.h"
#include "ReaderNetwork.h"

#include "platform/base/Text.h"
#include "platform/com/Apartment.h"

#include <algorithm>
#include <optional>

using quarn::test::ReaderModels;

namespace {

class ApplicationSearchTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    char dir[] = "/tmp/quarn-search-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    m_dir = dir;
    quarn::platform::SetRegistryDirectory(m_dir);
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    CRegistry ports;
    ASSERT_EQ(ERROR_SUCCESS, ports.Open(HKEY_LOCAL_MACHINE, u"Software\\Tarvelo\\Quarn\\Ports", CRegistry::OpenCreate));
    for (int n = 1; n <= 32; ++n) {
      const std::u16string name = u"COM" + quarn::platform::Utf8ToUtf16(std::to_string(n));
      const std::u16string path = quarn::platform::Utf8ToUtf16(m_dir + "/no-port-" + std::to_string(n));
      ASSERT_EQ(ERROR_SUCCESS, ports.SetString(name.c_str(), path.c_str()));
    }
    m_classes.emplace();
    m_classes->Register<CApplication>(u"Application");
    m_classes->Register<CReaderNetwork>(u"ReaderNetwork");
    m_classes->Register<CProximityReader>(u"ProximityReader");
    m_classes->Register<CCollection>(u"Collection");
  }
  void TearDown() override
  {
    EXPECT_TRUE(quarn::test::WaitForApiWorkers());
    // The events recorded hold their objects, which hold the sinks.
    for (auto& sink : m_sinks)
      sink->Clear();
    m_sinks.clear();
    m_classes.reset();
    m_bus.reset();
    SetErrorInfo(0, nullptr);
    CoUninitialize();
    quarn::platform::SetRegistryDirectory(m_dir + "/gone");
    std::filesystem::remove_all(m_dir);
  }

  // Readers 1 and 2 on COM3; the application with its network connected.
  CComPtr<IApplication> Start(LONG configuration1, LONG configuration2)
  {
    m_bus.emplace();
    EXPECT_EQ(S_OK, m_bus->Start());
    EXPECT_EQ(S_OK, m_bus->MapComPort(3, m_dir + "/com3"));
    m_bus->AddReader(1);
    m_bus->AddReader(2);
    for (auto [address, configuration] : {std::pair<SHORT, LONG>{1, configuration1}, {2, configuration2}}) {
      std::lock_guard<std::recursive_mutex> lock(ReaderModels::Get().mutex);
      ReaderModels::Get().At(address).parameters[nvpSoftwareConfiguration] = CComVariant(
          static_cast<int>(configuration));
      ReaderModels::Get().At(address).parameters[nvpCurrentFileSystem] = CComVariant(static_cast<short>(6));
    }
    CComPtr<IApplication> app;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_Application, nullptr, CLSCTX_ALL, IID_IApplication,
                                     reinterpret_cast<void**>(&app)));
    CComPtr<IReaderNetwork> network;
    EXPECT_EQ(S_OK, app->FindReaderNetwork(3, &network));
    VARIANT_BOOL ok = VARIANT_FALSE;
    if (network) {
      EXPECT_EQ(S_OK, network->Connect(br9600, CComBSTR(u"8N2"), &ok));
    }
    // A reader reads its configuration and file system over the line once and keeps them.
    // The simulator answers in real time, and under load it can miss the read time-out: they
    // are read here until they came, so that the searches below do not depend on it.
    for (SHORT address : {1, 2}) {
      CComPtr<IProximityReader> reader;
      EXPECT_EQ(S_OK, app->FindReader(3, address, &reader));
      bool read = false;
      for (int attempt = 0; reader && attempt < 20 && !read; ++attempt) {
        ESoftwareConfiguration configuration = scUnknown;
        CComPtr<IEventDatabase> events;
        read = SUCCEEDED(reader->get_SoftwareConfiguration(&configuration)) &&
               SUCCEEDED(reader->get_EventDatabase(&events));
      }
      EXPECT_TRUE(read) << address;
    }
    return app;
  }

  CComPtr<quarn::test::CEventSink> Advise(IUnknown* object)
  {
    CComPtr<quarn::test::CEventSink> keep = quarn::test::AdviseEventSink(object);
    m_sinks.push_back(keep);
    return keep;
  }

  quarn::platform::ScopedVirtualClock m_clock;
  std::string m_dir;
  std::optional<quarn::test::StandInClasses> m_classes;
  std::optional<quarn::sim::CSimBus> m_bus;
  std::vector<CComPtr<quarn::test::CEventSink>> m_sinks;
};

TEST_F(ApplicationSearchTest, EveryReaderSearchesAndTheApplicationHearsTheirProgress)
{
  CComPtr<IApplication> app = Start(scAdvanced, scBasic);
  {
    std::lock_guard<std::recursive_mutex> lock(ReaderModels::Get().mutex);
    ReaderModels::Get().At(1).userResults = {1, 2};
    ReaderModels::Get().At(1).eventResults = {1};
  }
  CComPtr<quarn::test::CEventSink> sink = Advise(app);
  VARIANT_BOOL succeeded = VARIANT_FALSE;
  CComVariant user(u"1"), range(0), start(0), end(0);
  ASSERT_EQ(app->Search(static_cast<ESearchFlags>(sfUsers | sfEvents), user, range, start, end, &succeeded), S_OK);
  EXPECT_EQ(succeeded, VARIANT_TRUE);
  EXPECT_EQ(sink->Finished(ptSearching), S_OK);

  // Reader 1 searched both databases on its worker, without the asynchronous flag; reader 2
  // has none.
  const auto calls = ReaderModels::Get().Calls(1);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].rfind("SearchUsers flags=768 ", 0), 0u) << calls[0];
  EXPECT_EQ(calls[1].rfind("SearchEvents flags=768 ", 0), 0u) << calls[1];
  EXPECT_TRUE(ReaderModels::Get().Calls(2).empty());
  // The user database's progress reached the application inside its search.
  EXPECT_EQ(sink->Count(ptSearching, static_cast<LONG>(ptSearchingUsers) | sptItemFound), 1);

  ESearchStatus status = ssUnknown;
  EXPECT_EQ(app->get_SearchStatus(&status), S_OK);
  EXPECT_EQ(status, ssSearched);
  CComPtr<ICollection> results;
  ASSERT_EQ(app->get_SearchResults(&results), S_OK);
  LONG count = 0;
  results->get_Count(&count);
  EXPECT_EQ(count, 3);

  EXPECT_EQ(app->CancelSearch(), S_OK);
  EXPECT_EQ(ReaderModels::Get().Calls(1).back(), "CancelEvents");
}

TEST_F(ApplicationSearchTest, ReadersWithNothingToSearchAndNoReadersAtAll)
{
  CComPtr<IApplication> app = Start(scBasic, scBasic);
  CComPtr<quarn::test::CEventSink> sink = Advise(app);
  VARIANT_BOOL succeeded = VARIANT_FALSE;
  CComVariant user, none;
  // Asynchronous: the application's own worker runs the same search.
  ASSERT_EQ(app->Search(static_cast<ESearchFlags>(sfUsers | sfSearchAsync), user, none, none, none, &succeeded), S_OK);
  EXPECT_EQ(sink->WaitFinished(ptSearching), S_FALSE);
  ESearchStatus status = ssUnknown;
  app->get_SearchStatus(&status);
  EXPECT_EQ(status, ssNoSearchResults);

  // A search that reaches no reader has failed.
  CComPtr<IApplication> empty;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Application, nullptr, CLSCTX_ALL, IID_IApplication,
                                   reinterpret_cast<void**>(&empty)));
  m_bus.reset();
  CComPtr<quarn::test::CEventSink> emptySink = Advise(empty);
  succeeded = VARIANT_TRUE;
  EXPECT_EQ(empty->Search(sfUsers, user, none, none, none, &succeeded), E_FAIL);
  EXPECT_EQ(succeeded, VARIANT_FALSE);
  EXPECT_EQ(emptySink->Finished(ptSearching), E_FAIL);
}

TEST_F(ApplicationSearchTest, ASearchWhoseReadersFailedDoesNotSucceed)
{
  CComPtr<IApplication> app = Start(scAdvanced, scAdvanced);
  CComPtr<quarn::test::CEventSink> sink = Advise(app);
  CComVariant user(u"1"), none;
  struct Case {
    HRESULT reader1, reader2;
    HRESULT result;
  } cases[] = {{E_TIMEOUT, S_OK, S_FALSE}, {E_TIMEOUT, E_NOTAUTHORIZED, E_FAIL}, {S_OK, S_OK, S_OK}};
  for (const Case& c : cases) {
    {
      std::lock_guard<std::recursive_mutex> lock(ReaderModels::Get().mutex);
      ReaderModels::Get().At(1).userSearchResult = c.reader1;
      ReaderModels::Get().At(2).userSearchResult = c.reader2;
    }
    sink->Clear();
    VARIANT_BOOL succeeded = VARIANT_FALSE;
    EXPECT_EQ(app->Search(sfUsers, user, none, none, none, &succeeded), c.result) << c.reader1 << " " << c.reader2;
    EXPECT_EQ(succeeded, c.result == S_OK ? VARIANT_TRUE : VARIANT_FALSE);
    // The application's own end; a reader's relayed failure may come after it.
    std::vector<LONG> ends;
    for (const auto& e : sink->Events())
      if (e.id == DISPID_OnProcessFinished && e.Type() == ptSearching)
        ends.push_back(e.args[2].lVal);
    EXPECT_NE(std::find(ends.begin(), ends.end(), c.result), ends.end()) << ::testing::PrintToString(ends);
  }
}

// A reader's search on its worker reports its end once, and before the reader stops
// reporting busy: an end reported after that would reach the application's next search.
TEST_F(ApplicationSearchTest, AReadersFailedSearchEndsOnceBeforeItsReaderIsIdle)
{
  CComPtr<IApplication> app = Start(scAdvanced, scAdvanced);
  CComPtr<IProximityReader> reader;
  ASSERT_EQ(S_OK, app->FindReader(3, 1, &reader));
  ASSERT_TRUE(reader);
  CComPtr<quarn::test::CEventSink> sink = Advise(reader);
  CComVariant user(u"1"), none;
  auto searchUntilIdle = [&](HRESULT result) {
    {
      std::lock_guard<std::recursive_mutex> lock(ReaderModels::Get().mutex);
      ReaderModels::Get().At(1).userSearchResult = result;
    }
    VARIANT_BOOL started = VARIANT_FALSE;
    // A start waits for the worker of the search before, which has then fired all it fires.
    ASSERT_EQ(S_OK,
              reader->Search(static_cast<ESearchFlags>(sfUsers | sfSearchAsync), user, none, none, none, &started));
    ESearchStatus status = ssBusy;
    ASSERT_TRUE(quarn::test::WaitUntil([&] { return reader->get_SearchStatus(&status) != S_OK || status != ssBusy; }));
    ASSERT_NE(status, ssBusy);
  };
  auto ends = [&] {
    std::vector<LONG> results;
    for (const auto& e : sink->Events())
      if (e.id == DISPID_OnProcessFinished && e.Type() == ptSearching)
        results.push_back(e.args[2].lVal);
    return results;
  };
  searchUntilIdle(E_TIMEOUT);
  EXPECT_EQ(ends(), std::vector<LONG>{E_TIMEOUT});
  searchUntilIdle(S_OK);  // waits for the first worker
  EXPECT_EQ(ends(), (std::vector<LONG>{E_TIMEOUT, S_OK}));
}

}  // namespace
