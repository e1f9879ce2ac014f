// Import of 10,000 users from an XML interchange file into a reader's user database, against
// the simulator over a pseudo-terminal. The line is not paced and pauses run in virtual time,
// so the figure is the API's own cost per user (parsing, the user objects, two frames per user
// on the pseudo-terminal, the collection) rather than the wire time of a real line.
// Counters: users per second; the process's peak resident memory after the import; and the
// floor that the link's RS-485 turnaround (1 ms before each of the 22,500 frames: AddUser and
// its poll per user, SetValidPeriod for the quarter with a valid period) sets by itself.
#include "ProximityReader.h"
#include "ReaderNetwork.h"
#include "UserDatabase.h"

#include "SimBus.h"

#include "platform/base/Text.h"
#include "platform/base/Time.h"
#include "platform/com/Com.h"
#include "platform/registry/Registry.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr int kUsers = 10000;
constexpr BYTE kAddress = 5;

void WriteUsers(const std::filesystem::path& path, int count)
{
  std::ofstream out(path, std::ios::binary);
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Quarn FileVersion=\"1.0\">\n<UserDatabase "
         "Count=\""
      << count << "\">\n";
  for (int i = 0; i < count; ++i)
    out << "<User><CardNumber>" << (1000 + i) << "</CardNumber><FacilityCode>" << (i % 200)
        << "</FacilityCode><Name>User " << i << "</Name><Level>" << (i % 3)
        << "</Level><CardType>1</CardType><UserGroup>" << (i % 16) << "</UserGroup>"
        << (i % 4 == 0 ? "<StartDate>1/1/2024</StartDate><EndDate>12/31/2030</EndDate>" : "") << "</User>\n";
  out << "</UserDatabase>\n</Quarn>\n";
}

double PeakResidentMegabytes()
{
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_ImportUsersFromXml(benchmark::State& state)
{
  char dir[] = "/tmp/quarn-userimport-XXXXXX";
  if (!mkdtemp(dir)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::filesystem::path folder(dir);
  quarn::platform::SetRegistryDirectory(dir);
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  WriteUsers(folder / "users.xml", kUsers);
  const CComBSTR file(quarn::platform::Utf8ToUtf16((folder / "users.xml").string()).c_str());
  {
    quarn::platform::ScopedVirtualClock clock;
    quarn::sim::CSimBus bus;
    bus.Start();
    bus.SetPacing(false);
    bus.MapComPort(5, (folder / "com5").string());
    bus.AddReader(kAddress);
    bus.Update(kAddress, [](quarn::sim::CSimReader& r) { r.users.capacity = kUsers; });
    CComObject<CReaderNetwork>* networkObject = nullptr;
    CComObject<CReaderNetwork>::CreateInstance(&networkObject);
    CComPtr<IReaderNetwork> network(networkObject);
    network->_Initialize(nullptr, 5);
    VARIANT_BOOL ok = VARIANT_FALSE;
    network->Connect(br9600, CComBSTR(u"8N2"), &ok);

    CComObject<CProximityReader>* readerObject = nullptr;
    CComObject<CProximityReader>::CreateInstance(&readerObject);
    CComPtr<IProximityReader> reader(readerObject);
    reader->_SetNetworkAddress(kAddress);
    CComPtr<_IInitialize> init;
    reader->QueryInterface(IID__IInitialize, reinterpret_cast<void**>(&init));
    init->_Initialize(network, reader, 1);

    if (ok != VARIANT_TRUE) {
      state.SkipWithError("cannot connect");
    } else {
      for (auto _ : state) {
        state.PauseTiming();
        bus.Update(kAddress, [](quarn::sim::CSimReader& r) { r.users.users.clear(); });
        CComObject<CUserDatabase>* databaseObject = nullptr;
        CComObject<CUserDatabase>::CreateInstance(&databaseObject);
        CComPtr<IUserDatabase> database(databaseObject);
        CComPtr<_IInitialize> bind;
        database->QueryInterface(IID__IInitialize, reinterpret_cast<void**>(&bind));
        bind->_Initialize(network, reader, 0);
        state.ResumeTiming();

        const HRESULT hr = database->Upload(file, ftXML, static_cast<EUploadOptions>(0), VARIANT_FALSE);

        state.PauseTiming();
        std::size_t stored = 0;
        bus.Update(kAddress, [&](quarn::sim::CSimReader& r) { stored = r.users.users.size(); });
        if (hr != S_OK || stored != static_cast<std::size_t>(kUsers))
          state.SkipWithError("the import failed");
        database.Release();
        state.ResumeTiming();
      }
      state.counters["users_per_s"] = benchmark::Counter(
          static_cast<double>(kUsers) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
      state.counters["peak_rss_MB"] = PeakResidentMegabytes();
      state.counters["turnaround_floor_s"] = (2.0 * kUsers + kUsers / 4) * 0.001;
    }
    reader.Release();
    network.Release();
    bus.Stop();
  }
  CoUninitialize();
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_ImportUsersFromXml)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
