// Collections of a reader's events and users against the simulator over a pseudo-terminal that
// paces the line like a real one at 9600 8N2, in real time. Each record is asked for with a
// command sent without the reply bit: the reader acknowledges it busy, the API pauses
// "TimeoutShort" (50 ms) and fetches the record with a poll. The floor of a collection is the
// wire time of every frame the simulator logged and of its answer (11 bits a byte), the 1 ms
// turnaround of each exchange and the 50 ms pause of each record; the counter "ratio" is the
// measured time over that floor.
#include "ApiTiming.h"
#include "Collection.h"
#include "CommunicationImpl.h"
#include "EventDatabase.h"
#include "TestNetwork.h"
#include "TestReader.h"
#include "UserDatabase.h"

#include "SimBus.h"

#include "platform/com/Com.h"
#include "platform/registry/Registry.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr DWORD kBaud = 9600;
constexpr double kBitsPerByte = 11.0;  // start, 8 data, 2 stop
constexpr double kTurnaroundS = 0.001;
constexpr double kRecordPauseS = 0.050;  // "TimeoutShort"

// The floor of the exchanges the simulator logged, with the pause of each record command.
double FloorSeconds(const std::vector<quarn::sim::SimFrameRecord>& frames, BYTE recordCommand)
{
  double seconds = 0;
  for (const auto& frame : frames) {
    seconds += static_cast<double>(frame.bytes.size() + frame.answer.size()) * kBitsPerByte / kBaud + kTurnaroundS;
    if (!frame.broken && frame.request.frameType == QR9_FRAME_COMMAND && frame.request.code == recordCommand)
      seconds += kRecordPauseS;
  }
  return seconds;
}

// A paced line to one simulated reader at address 5, and a database bound to it.
template <class TObject, class TInterface>
class PacedLine {
public:
  PacedLine()
  {
    char pattern[] = "/tmp/quarn-collectbench-XXXXXX";
    if (!mkdtemp(pattern))
      return;
    dir = pattern;
    quarn::platform::SetRegistryDirectory(dir);
    if (FAILED(bus.Start()) || FAILED(bus.MapComPort(4, dir + "/com4")) ||
        FAILED(CComObject<CTestNetwork>::CreateInstance(&network)))
      return;
    network->AddRef();
    if (network->Open(u"COM4") != 0 || network->Configure(kBaud, 8, NOPARITY, TWOSTOPBITS) != 0 ||
        network->SetReadMode(CSerial::EReadBlocking) != 0)
      return;
    bus.AddReader(5);
    bus.SetPacing(true);
    // The event database makes its collections through the class store.
    CComPtr<IClassFactory> factory;
    CCollection::_ClassFactoryCreatorClass::CreateInstance(
      reinterpret_cast<void*>(&CCollection::_CreatorClass::CreateInstance), IID_IClassFactory,
      reinterpret_cast<void**>(&factory));
    CoRegisterClassObject(CLSID_Collection, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    CComObject<TObject>* object = nullptr;
    if (FAILED(CComObject<TObject>::CreateInstance(&object)))
      return;
    database = object;
    CComPtr<_IInitialize> init;
    database->QueryInterface(IID__IInitialize, reinterpret_cast<void**>(&init));
    ok = init && SUCCEEDED(init->_Initialize(network->AsNetwork(),
                                             &reader, 0));
  }
  ~PacedLine()
  {
    database.Release();
    if (network)
      network->Release();
    if (cookie)
      CoRevokeClassObject(cookie);
    bus.Stop();
    quarn::platform::SetRegistryDirectory(dir + "/gone");
    std::filesystem::remove_all(dir);
  }

  std::string dir;
  quarn::sim::CSimBus bus;
  CComObject<CTestNetwork>* network = nullptr;
  CTestReader reader;
  CComPtr<TInterface> database;
  DWORD cookie = 0;
  bool ok = false;
};

void Report(benchmark::State& state, double seconds, double floor, LONG records)
{
  state.counters["ratio"] = seconds / floor;
  state.counters["floor_s"] = floor;
  state.counters["collect_s"] = seconds;
  state.counters["ms_per_record"] = records ? seconds * 1000 / records : 0;
}

// A paced line to a reader whose log holds count events, one every 37 seconds.
struct PacedEventLine : PacedLine<CEventDatabase, IEventDatabase> {
  explicit PacedEventLine(LONG count) : count(count)
  {
    bus.Update(5, [&](quarn::sim::CSimReader& r) { r.events.Fill(static_cast<std::size_t>(count), 8766u * 86400u, 37, 8); });
  }
  // One collection of the whole log from the start, in seconds, with the frames it took.
  double Collect(benchmark::State& state, std::vector<quarn::sim::SimFrameRecord>& frames)
  {
    database->_InternalReset();
    bus.ClearFrames();
    const auto start = std::chrono::steady_clock::now();
    LONG read = 0;
    const HRESULT hr = database->CollectEvents(VARIANT_FALSE, -1, VARIANT_FALSE, &read);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (hr != S_OK || read != count)
      state.SkipWithError("the collection failed");
    frames = bus.Frames();
    return seconds;
  }
  LONG count;
};

void BM_CollectEventsPaced(benchmark::State& state)
{
  PacedEventLine line(static_cast<LONG>(state.range(0)));
  if (!line.ok) {
    state.SkipWithError("cannot set up the line");
    return;
  }
  double seconds = 0, floor = 0;
  for (auto _ : state) {
    std::vector<quarn::sim::SimFrameRecord> frames;
    seconds += line.Collect(state, frames);
    floor += FloorSeconds(frames, qcReadNextEvent);
  }
  const double iterations = static_cast<double>(state.iterations() ? state.iterations() : 1);
  Report(state, seconds / iterations, floor / iterations, line.count);
}
BENCHMARK(BM_CollectEventsPaced)->Arg(100)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The same log collected without faults and with one answer in 200 lost. Each record takes two
// answers (busy, then the record to a poll); the one lost is a record's (every hundredth poll),
// the loss the walk has to make up for. The line's own price of a loss is the step it wasted, up
// to the moment the walk learns of it: the request and its busy answer, the pause before the
// poll, the poll whose answer is lost, its read time-out ("TimeoutNormal") and the pause after
// the failed try, the poll interval and the poll that tells the reader has no result. The
// counter "ratio_vs_clean" is the collection with losses, less that price, over the one
// without: what the walk's way back after a loss costs (the longer search requests, the records
// found again).
double WireSeconds(const quarn::sim::SimFrameRecord& frame)
{
  return static_cast<double>(frame.bytes.size() + frame.answer.size()) * kBitsPerByte / kBaud + kTurnaroundS;
}

double LossPriceSeconds(const std::vector<quarn::sim::SimFrameRecord>& frames, std::size_t lost)
{
  double seconds = WireSeconds(frames[lost]) +
                   (GetApiTimeout(atTimeoutNormal) + static_cast<double>(QR9_RETRY_PAUSE)) / 1000.0;
  if (lost > 0)
    seconds += WireSeconds(frames[lost - 1]) + kRecordPauseS;
  if (lost + 1 < frames.size())
    seconds += GetApiTimeout(atPollInterval) / 1000.0 + WireSeconds(frames[lost + 1]);
  return seconds;
}

void BM_CollectEventsLosingAnswers(benchmark::State& state)
{
  PacedEventLine line(static_cast<LONG>(state.range(0)));
  if (!line.ok) {
    state.SkipWithError("cannot set up the line");
    return;
  }
  auto collect = [&](bool losing, std::vector<quarn::sim::SimFrameRecord>& frames) {
    if (losing) {
      quarn::sim::SimFault fault;
      fault.kind = quarn::sim::SimFault::Silence;
      fault.count = -1;
      fault.only = quarn::sim::SimFault::kPolls;
      fault.every = 100;
      line.bus.InjectFault(5, fault);
    }
    const double seconds = line.Collect(state, frames);
    line.bus.ClearFaults();
    return seconds;
  };
  double clean = 0, losing = 0, price = 0, lost = 0, searches = 0;
  for (auto _ : state) {
    std::vector<quarn::sim::SimFrameRecord> frames;
    clean += collect(false, frames);
    losing += collect(true, frames);
    for (std::size_t i = 0; i < frames.size(); ++i) {
      if (frames[i].broken)
        continue;
      if (frames[i].answer.empty()) {
        ++lost;
        price += LossPriceSeconds(frames, i);
      }
      if (frames[i].request.frameType == QR9_FRAME_COMMAND && frames[i].request.code == qcSearchEventAdvanced)
        ++searches;
    }
  }
  const double iterations = static_cast<double>(state.iterations() ? state.iterations() : 1);
  state.counters["clean_s"] = clean / iterations;
  state.counters["losing_s"] = losing / iterations;
  state.counters["lost_answers"] = lost / iterations;
  state.counters["loss_price_s"] = price / iterations;
  state.counters["search_requests"] = searches / iterations;
  state.counters["ratio_vs_clean"] = (losing - price) / clean;
}
BENCHMARK(BM_CollectEventsLosingAnswers)->Arg(400)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_CollectUsersPaced(benchmark::State& state)
{
  const LONG count = static_cast<LONG>(state.range(0));
  PacedLine<CUserDatabase, IUserDatabase> line;
  if (!line.ok) {
    state.SkipWithError("cannot set up the line");
    return;
  }
  line.bus.Update(5, [&](quarn::sim::CSimReader& r) {
    for (LONG i = 1; i <= count; ++i) {
      quarn::sim::SimUser user;
      user.cardID = static_cast<std::uint64_t>(i);
      user.level = static_cast<BYTE>(i % 12);
      user.name = "Holder " + std::to_string(i);
      r.users.users.push_back(user);
    }
  });
  double seconds = 0, floor = 0;
  for (auto _ : state) {
    line.bus.ClearFrames();
    const auto start = std::chrono::steady_clock::now();
    LONG read = 0;
    const HRESULT hr = line.database->CollectUsers(VARIANT_FALSE, ulNormalUser, ulUserProgrammer, VARIANT_FALSE, &read);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (hr != S_OK || read != count)
      state.SkipWithError("the collect failed");
    floor += FloorSeconds(line.bus.Frames(), qcSearchNextUserByLevel);
  }
  const double iterations = static_cast<double>(state.iterations() ? state.iterations() : 1);
  Report(state, seconds / iterations, floor / iterations, count);
}
BENCHMARK(BM_CollectUsersPaced)->Arg(100)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
