// Collections of a reader's events and users against the simulator over a pseudo-terminal that
// paces the line like a real one at 9600 8N2, in real time; and (the benchmarks whose names end
// in Lossy) reads on a line that loses requests, timed as the line would take them (below). Each record is asked for with a
// command sent without the reply bit: the reader acknowledges it busy, the API pauses
// "TimeoutShort" (50 ms) and fetches the record with a poll. The floor of a collection is the
// wire time of every frame the simulator logged and of its answer (11 bits a byte), the 1 ms
// turnaround of each exchange and the 50 ms pause of each record; the counter "ratio" is the
// measured time over that floor.
#include "ApiTiming.h"
#include "Application.h"
#include "Collection.h"
#include "CommunicationImpl.h"
#include "Event.h"
#include "EventDatabase.h"
#include "LanguageLibrary.h"
#include "Parameter.h"
#include "ParameterDatabase.h"
#include "ProximityReader.h"
#include "ReaderNetwork.h"
#include "SteadyLoss.h"
#include "TestNetwork.h"
#include "TestReader.h"
#include "User.h"
#include "UserDatabase.h"

#include "SimBus.h"

#include "platform/base/Text.h"
#include "platform/base/Time.h"
#include "platform/com/Com.h"
#include "platform/registry/Registry.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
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
  explicit PacedLine(bool paced = true)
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
    bus.SetPacing(paced);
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
    ok = init && SUCCEEDED(init->_Initialize(network->AsNetwork(), &reader, 0));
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
    bus.Update(
        5, [&](quarn::sim::CSimReader& r) { r.events.Fill(static_cast<std::size_t>(count), 8766u * 86400u, 37, 8); });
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

// ---- reads on a lossy line ----------------------------------------------------------------
//
// The benchmarks whose names end in Lossy read on a line that loses one request in `every` of
// one kind, for as long as the read runs, and read the same records on a clean line before. The
// event logs are full, as a reader's in use is, in each shape of SteadyLoss.h. The
// bus runs unpaced on the injectable clock (virtual time): the line time of a read is the time
// that clock moved (the pauses and read time-outs of the link and the walk, a restarting
// reader's boot) plus the wire time of every byte the bus logged and the turnaround of each
// exchange, as the line at 9600 8N2 would take them (BM_LineModelAgainstPacedLine sets this
// against the paced line). A read that misses a record or holds one twice fails the benchmark.
//
// The price of a loss by design is the line time of the request it struck, from that request to
// the walk's next one: the read time-outs, the pause after a failed try, the polls that tell the
// reader holds no result, a restarting reader's silence and boot loader, and the walk's pause
// before a further loss in a row. Counters: clean_s and lossy_s (line time), losses and price_s
// (their price), price_per_loss_s, ratio_vs_clean ((lossy_s - price_s) / clean_s: what the walk's
// way back costs, which its design keeps to a few requests a loss) and extra_requests (the read's
// requests beyond those of the clean read).

using quarn::test::ELoss;
using quarn::test::EShape;
using quarn::test::SteadyLoss;

// The line time of a read from the frames the bus logged between two moments of its clock, and
// the losses (requests of `codes` that got no result) with their price.
struct LineTime {
  double seconds = 0;
  double price = 0;
  int losses = 0;
  int requests = 0;
  double searchBytes = 0;  // the wire time the searches' requests take beyond a ReadNextEvent's
};

constexpr std::size_t kReadNextEventBytes = 7;  // a ReadNextEvent request frame

bool GoodResult(const std::vector<BYTE>& answer, BYTE code)
{
  if (answer.size() < 6 || answer[1] != QR9_ANSWER_DATA || (answer[3] & 0x7F) != code ||
      (answer[4] != 0 && answer[4] != 1))
    return false;
  BYTE sum = 0xFF;
  for (std::size_t i = 0; i + 1 < answer.size(); ++i)
    sum ^= answer[i];
  return sum == answer.back();
}

LineTime Measure(const std::vector<quarn::sim::SimFrameRecord>& frames, std::uint64_t startNs, std::uint64_t endNs,
                 const std::set<BYTE>& codes)
{
  LineTime line;
  line.seconds = static_cast<double>(endNs - startNs) / 1e9;
  for (const auto& frame : frames)
    line.seconds += WireSeconds(frame);
  // Steps: a command frame and the polls behind it.
  for (std::size_t i = 0; i < frames.size();) {
    std::size_t next = i + 1;
    while (next < frames.size() && (frames[next].broken || frames[next].request.frameType != QR9_FRAME_COMMAND))
      ++next;
    const auto& request = frames[i];
    const bool record = !request.broken && request.request.frameType == QR9_FRAME_COMMAND &&
                        codes.count(static_cast<BYTE>(request.request.code)) != 0;
    if (record) {
      ++line.requests;
      if (request.request.code == qcSearchEventAdvanced && request.bytes.size() > kReadNextEventBytes)
        line.searchBytes += static_cast<double>(request.bytes.size() - kReadNextEventBytes) * kBitsPerByte / kBaud;
      bool good = false;
      double wire = 0;
      for (std::size_t j = i; j < next; ++j) {
        good = good || GoodResult(frames[j].answer, static_cast<BYTE>(request.request.code));
        wire += WireSeconds(frames[j]);
      }
      if (!good) {
        ++line.losses;
        const std::uint64_t until = next < frames.size() ? frames[next].timeNs : endNs;
        line.price += static_cast<double>(until - request.timeNs) / 1e9 + wire;
      }
    }
    i = next;
  }
  return line;
}

void ReportLossy(benchmark::State& state, const LineTime& clean, const LineTime& lossy)
{
  state.counters["clean_s"] = clean.seconds;
  state.counters["lossy_s"] = lossy.seconds;
  state.counters["losses"] = lossy.losses;
  state.counters["price_s"] = lossy.price;
  state.counters["price_per_loss_s"] = lossy.losses ? lossy.price / lossy.losses : 0;
  state.counters["ratio_vs_clean"] = (lossy.seconds - lossy.price) / clean.seconds;
  state.counters["extra_requests"] = lossy.requests - clean.requests;
}

// A collection that lost its read cursor (a reader that restarted) reads on by the search,
// whose requests are longer: ratio_less_search_bytes leaves their extra bytes out as well.
void ReportSearchBytes(benchmark::State& state, const LineTime& clean, const LineTime& lossy)
{
  state.counters["search_bytes_s"] = lossy.searchBytes - clean.searchBytes;
  state.counters["ratio_less_search_bytes"] = (lossy.seconds - lossy.price - (lossy.searchBytes - clean.searchBytes)) /
                                              clean.seconds;
}

// A read on the unpaced line in virtual time: runs `read` and measures it.
template <class TLine>
LineTime TimedRead(TLine& line, const std::set<BYTE>& codes, const std::function<bool()>& read, bool& ok)
{
  line.bus.ClearFrames();
  const std::uint64_t start = quarn::platform::Clock().NowNs();
  ok = read();
  const std::uint64_t end = quarn::platform::Clock().NowNs();
  const std::vector<quarn::sim::SimFrameRecord> frames = line.bus.Frames();
  line.bus.ClearFaults();
  quarn::platform::Clock().SleepNs(6'000'000'000ull);  // a restarted reader is back
  return Measure(frames, start, end, codes);
}

std::vector<std::string> EventKeys(ICollection* events)
{
  std::vector<std::string> keys;
  CComVariant item;
  for (HRESULT hr = events ? events->get_FirstItem(&item) : S_FALSE; hr == S_OK; hr = events->get_NextItem(&item)) {
    CComPtr<IEvent> event;
    if (item.vt == VT_DISPATCH &&
        SUCCEEDED(item.pdispVal->QueryInterface(IID_IEvent, reinterpret_cast<void**>(&event)))) {
      const CEvent::Record bytes = static_cast<CEvent*>(event.p)->RecordBytes();
      keys.emplace_back(bytes.begin(), bytes.begin() + 12);
    }
  }
  return keys;
}

// An event database on the unpaced line in virtual time.
struct LossyEventLine {
  quarn::platform::ScopedVirtualClock clock;
  PacedLine<CEventDatabase, IEventDatabase> line{false};
  quarn::sim::CSimBus& bus = line.bus;
};

// BM_CollectEventsLossy and BM_SearchEventsLossy: shape, loss, every, events.
void EventsLossy(benchmark::State& state, bool search)
{
  const auto shape = static_cast<EShape>(state.range(0));
  const auto loss = static_cast<ELoss>(state.range(1));
  const int every = static_cast<int>(state.range(2));
  const int count = static_cast<int>(state.range(3));
  LossyEventLine line;
  if (!line.line.ok) {
    state.SkipWithError("cannot set up the line");
    return;
  }
  const std::vector<quarn::sim::SimEventRecord> log = quarn::test::ShapedLog(shape, count, 3600);
  std::vector<std::string> list;
  for (const auto& record : log)
    list.emplace_back(record.begin(), record.end());
  // A reader in use: its log full.
  line.bus.Update(5, [&](quarn::sim::CSimReader& r) { quarn::test::SetFullLog(r.events, log); });
  IEventDatabase* database = line.line.database;
  auto read = [&] {
    database->_InternalReset();
    CComPtr<ICollection> held;
    if (search) {
      VARIANT_BOOL ok = VARIANT_FALSE;
      database->ClearSearchResults(sfNone, &ok);
      CComVariant from, to;
      from.vt = to.vt = VT_DATE;
      from.date = 36526.0 + 8766.0 - 2.0;  // before the first event, a clock set back a day included
      to.date = from.date + 1000.0;
      if (database->SearchEvents(sfClearResults, CComVariant(), CComVariant(), from, to, VARIANT_FALSE, &ok) != S_OK)
        return false;
      database->get_SearchResults(&held);
    } else {
      LONG read = 0;
      if (database->CollectEvents(VARIANT_FALSE, -1, VARIANT_FALSE, &read) != S_OK)
        return false;
      database->get_Events(&held);
    }
    return EventKeys(held) == list;
  };
  const std::set<BYTE> codes = {qcReadNextEvent, qcSearchEventAdvanced};
  for (auto _ : state) {
    bool ok = false;
    const LineTime clean = TimedRead(line, codes, read, ok);
    if (!ok) {
      state.SkipWithError("the clean read did not hold every event once");
      return;
    }
    line.bus.InjectFault(5, SteadyLoss(loss, search ? qcSearchEventAdvanced : qcReadNextEvent, every));
    const LineTime lossy = TimedRead(line, codes, read, ok);
    if (!ok) {
      state.SkipWithError("the read on the lossy line failed or did not hold every event once");
      return;
    }
    ReportLossy(state, clean, lossy);
    if (!search)
      ReportSearchBytes(state, clean, lossy);
  }
}

void BM_CollectEventsLossy(benchmark::State& state)
{
  EventsLossy(state, false);
}
void BM_SearchEventsLossy(benchmark::State& state)
{
  EventsLossy(state, true);
}

void LossyArguments(benchmark::internal::Benchmark* b)
{
  for (int count : {300, 3000})
    for (int every : {200, 50})
      for (int shape = 0; shape < static_cast<int>(std::size(quarn::test::kShapes)); ++shape)
        for (int loss = 0; loss < 5; ++loss)
          b->Args({shape, loss, every, count});
}
BENCHMARK(BM_CollectEventsLossy)->Apply(LossyArguments)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SearchEventsLossy)->Apply(LossyArguments)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The clock of an archive timed as the line takes it: virtual time, which the benchmark's own
// thread does not move: it runs the archive, which waits for its readers' workers while they
// search, and that waiting is not the line's time.
class LineClock final : public quarn::platform::IClock {
public:
  std::uint64_t NowNs() override
  {
    return static_cast<std::uint64_t>(
               std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                   .count()) +
           m_skipped.load();
  }
  void SleepNs(std::uint64_t ns) override
  {
    if (std::this_thread::get_id() != m_waiter)
      m_skipped += ns;
    std::this_thread::sleep_for(std::chrono::nanoseconds(std::min<std::uint64_t>(ns / 64, 1'000'000)));
  }

private:
  std::thread::id m_waiter = std::this_thread::get_id();
  std::atomic<std::uint64_t> m_skipped{0};
};

// The archive of the application over one network with one reader, in virtual time: the events
// of the period written to a file, the reader's log searched by its walk.
class ArchiveLine {
public:
  ArchiveLine()
  {
    // The application's search runs on workers that report to it from the multithreaded
    // apartment.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    char pattern[] = "/tmp/quarn-archivebench-XXXXXX";
    if (!mkdtemp(pattern))
      return;
    dir = pattern;
    quarn::platform::SetRegistryDirectory(dir);
    CRegistry ports;
    if (ports.Open(HKEY_LOCAL_MACHINE, u"Software\\Tarvelo\\Quarn\\Ports", CRegistry::OpenCreate) != ERROR_SUCCESS)
      return;
    for (int n = 1; n <= 32; ++n)
      ports.SetString((u"COM" + quarn::platform::Utf8ToUtf16(std::to_string(n))).c_str(),
                      quarn::platform::Utf8ToUtf16(dir + "/no-port-" + std::to_string(n)).c_str());
    // The events' elements are named after their classes' ProgIDs.
    for (auto [clsid, progId] :
         {std::pair{&CLSID_Event, u"QuarnAPI.Event.1"}, std::pair{&CLSID_EventDatabase, u"QuarnAPI.EventDatabase.1"}}) {
      OLECHAR text[64] = {};
      StringFromGUID2(*clsid, text, 64);
      CRegistry progIdKey;
      progIdKey.Open(HKEY_CLASSES_ROOT, (u"CLSID\\" + std::u16string(text) + u"\\ProgID").c_str(),
                     CRegistry::OpenCreate);
      progIdKey.SetString(u"", progId);
    }
    Register<CApplication>();
    Register<CReaderNetwork>();
    Register<CProximityReader>();
    Register<CCollection>();
    Register<CEventDatabase>();
    Register<CEvent>();
    Register<CParameterDatabase>();
    Register<CParameter>();
    // The events' texts come from the English language module.
    const std::filesystem::path source(QUARN_LANG_0409_SOURCE);
    const std::filesystem::path lang = std::filesystem::path(dir) / "lang" / "Quarn_0409";
    std::filesystem::create_directories(lang);
    std::filesystem::copy_file(source / "strings.txt", lang / "strings.txt");
    CRegistry key;
    key.Create(HKEY_LOCAL_MACHINE, u"Software\\Tarvelo\\Quarn");
    key.SetString(u"LanguagePath", quarn::platform::Utf8ToUtf16(dir + "/lang/").c_str());
    key.SetDWORD(u"LanguageID", 0x0409);
    LoadLanguageLibrary();
    if (FAILED(bus.Start()) || FAILED(bus.MapComPort(3, dir + "/com3")))
      return;
    bus.AddReader(1);
    bus.Update(1, [](quarn::sim::CSimReader& r) {
      r.parameters.SetValue(nvpSoftwareConfiguration, scAdvanced);
      r.parameters.SetValue(nvpCurrentFileSystem, 6);
    });
    if (FAILED(
            CoCreateInstance(CLSID_Application, nullptr, CLSCTX_ALL, IID_IApplication, reinterpret_cast<void**>(&app))))
      return;
    CComPtr<IReaderNetwork> network;
    VARIANT_BOOL connected = VARIANT_FALSE;
    CComPtr<ICollection> readers;
    ok = SUCCEEDED(app->FindReaderNetwork(3, &network)) && network &&
         SUCCEEDED(network->Connect(br9600, CComBSTR(u"8N2"), &connected)) && connected == VARIANT_TRUE &&
         SUCCEEDED(app->get_Readers(&readers));
  }
  ~ArchiveLine()
  {
    app.Release();
    for (DWORD cookie : cookies)
      CoRevokeClassObject(cookie);
    FreeLanguageLibrary();
    bus.Stop();
    quarn::platform::SetRegistryDirectory(dir + "/gone");
    std::filesystem::remove_all(dir);
  }
  // The dates of the events the archive wrote, as it wrote them; empty when it failed.
  std::vector<std::string> Archive()
  {
    const std::string file = dir + "/archive.xml";
    CComVariant from, to;
    from.vt = to.vt = VT_DATE;
    from.date = 36526.0 + 8766.0 - 2.0;  // before the first event, a clock set back a day included
    to.date = from.date + 1000.0;
    VARIANT_BOOL succeeded = VARIANT_FALSE;
    if (app->ArchiveEvents(CComBSTR(quarn::platform::Utf8ToUtf16(file).c_str()), ftXML, VARIANT_FALSE, from, to,
                           aeoAllEvents, &succeeded) != S_OK ||
        succeeded != VARIANT_TRUE)
      return {};
    std::ifstream in(file);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::string> events;
    for (std::size_t at = text.find("<Event>"); at != std::string::npos; at = text.find("<Event>", at + 1))
      events.push_back(text.substr(at, text.find("</Event>", at) - at));
    return events;
  }

  struct ScopedLineClock {
    ScopedLineClock() : previous(quarn::platform::SetClock(std::make_shared<LineClock>())) {}
    ~ScopedLineClock() { quarn::platform::SetClock(previous); }
    std::shared_ptr<quarn::platform::IClock> previous;
  } clock;
  std::string dir;
  quarn::sim::CSimBus bus;
  CComPtr<IApplication> app;
  std::vector<DWORD> cookies;
  bool ok = false;

private:
  template <class T>
  void Register()
  {
    CComPtr<IClassFactory> factory;
    T::_ClassFactoryCreatorClass::CreateInstance(reinterpret_cast<void*>(&T::_CreatorClass::CreateInstance),
                                                 IID_IClassFactory, reinterpret_cast<void**>(&factory));
    DWORD cookie = 0;
    if (factory && SUCCEEDED(CoRegisterClassObject(T::GetObjectCLSID(), factory, CLSCTX_INPROC_SERVER,
                                                   REGCLS_MULTIPLEUSE, &cookie)))
      cookies.push_back(cookie);
  }
};

// BM_ArchiveEventsLossy: shape, loss, every, events.
void BM_ArchiveEventsLossy(benchmark::State& state)
{
  const auto shape = static_cast<EShape>(state.range(0));
  const auto loss = static_cast<ELoss>(state.range(1));
  const int every = static_cast<int>(state.range(2));
  const int count = static_cast<int>(state.range(3));
  ArchiveLine line;
  if (!line.ok) {
    state.SkipWithError("cannot set up the application");
    return;
  }
  line.bus.Update(1, [&](quarn::sim::CSimReader& r) {
    quarn::test::SetFullLog(r.events, quarn::test::ShapedLog(shape, count, 3600));
  });
  std::vector<std::string> written;
  auto archive = [&] {
    written = line.Archive();
    return written.size() == static_cast<std::size_t>(count);
  };
  const std::set<BYTE> codes = {qcSearchEventAdvanced};
  for (auto _ : state) {
    bool ok = false;
    line.bus.ClearFrames();
    const LineTime clean = TimedRead(line, codes, archive, ok);
    const std::vector<std::string> reference = written;
    if (!ok) {
      state.SkipWithError("the clean archive did not hold every event");
      return;
    }
    line.bus.InjectFault(1, SteadyLoss(loss, qcSearchEventAdvanced, every));
    const LineTime lossy = TimedRead(line, codes, archive, ok);
    if (!ok || written != reference) {
      state.SkipWithError("the archive on the lossy line failed or did not hold every event once");
      return;
    }
    ReportLossy(state, clean, lossy);
  }
}
BENCHMARK(BM_ArchiveEventsLossy)->Apply(LossyArguments)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// BM_CollectUsersLossy and BM_SearchUsersLossy (by name, every user matches): loss, every,
// users (of every level, a valid period for every third). After a loss a user list reads on by
// the advanced search: the losses that strike requests strike it as often.
void UsersLossy(benchmark::State& state, bool search)
{
  const auto loss = static_cast<ELoss>(state.range(0));
  const int every = static_cast<int>(state.range(1));
  const int count = static_cast<int>(state.range(2));
  quarn::platform::ScopedVirtualClock clock;
  PacedLine<CUserDatabase, IUserDatabase> line(false);
  if (!line.ok) {
    state.SkipWithError("cannot set up the line");
    return;
  }
  std::set<std::string> all;
  line.bus.Update(5, [&](quarn::sim::CSimReader& r) {
    r.users.capacity = 65535;
    for (int i = 1; i <= count; ++i) {
      quarn::sim::SimUser user;
      user.cardID = static_cast<std::uint64_t>(i);
      user.level = static_cast<BYTE>(i % 12);
      user.name = "Holder " + std::to_string(i);
      if (i % 3 == 0) {
        user.start = 8766u * 86400u;
        user.end = user.start + 365u * 86400u;
      }
      r.users.users.push_back(user);
    }
  });
  auto read = [&] {
    CComPtr<ICollection> users;
    if (search) {
      VARIANT_BOOL ok = VARIANT_FALSE;
      if (line.database->SearchUsers(sfClearResults, CComVariant(u"Holder"), CComVariant(), CComVariant(),
                                     CComVariant(), VARIANT_FALSE, &ok) != S_OK)
        return false;
      line.database->get_SearchResults(&users);
    } else {
      LONG read = 0;
      if (line.database->CollectUsers(VARIANT_FALSE, ulNormalUser, ulUserProgrammer, VARIANT_FALSE, &read) != S_OK)
        return false;
      line.database->get_Users(&users);
    }
    // Every user once, each with its valid period.
    std::multiset<std::string> ids;
    CComVariant item;
    for (HRESULT hr = users ? users->get_FirstItem(&item) : S_FALSE; hr == S_OK; hr = users->get_NextItem(&item)) {
      CComPtr<IUser> user;
      CComBSTR id;
      DATE end = 0;
      if (item.vt == VT_DISPATCH &&
          SUCCEEDED(item.pdispVal->QueryInterface(IID_IUser, reinterpret_cast<void**>(&user)))) {
        user->get__ID(&id);
        user->get_EndDate(&end);
      }
      ids.insert(quarn::platform::Utf16ToUtf8(id.view()) + (end != 0 ? " dated" : ""));
    }
    if (all.empty())
      all.insert(ids.begin(), ids.end());
    return ids.size() == static_cast<std::size_t>(count) && std::set<std::string>(ids.begin(), ids.end()) == all;
  };
  const std::set<BYTE> codes = {qcSearchFirstUserByLevel, qcSearchNextUserByLevel, qcSearchUserAdvanced};
  for (auto _ : state) {
    bool ok = false;
    const LineTime clean = TimedRead(line, codes, read, ok);
    if (!ok) {
      state.SkipWithError("the clean read did not hold every user once");
      return;
    }
    for (const quarn::sim::SimFault& fault :
         quarn::test::SteadyLosses(loss, {qcSearchNextUserByLevel, qcSearchUserAdvanced}, every))
      line.bus.InjectFault(5, fault);
    const LineTime lossy = TimedRead(line, codes, read, ok);
    if (!ok) {
      state.SkipWithError("the read on the lossy line failed or did not hold every user once");
      return;
    }
    ReportLossy(state, clean, lossy);
  }
}

void BM_CollectUsersLossy(benchmark::State& state)
{
  UsersLossy(state, false);
}
void BM_SearchUsersLossy(benchmark::State& state)
{
  UsersLossy(state, true);
}
BENCHMARK(BM_CollectUsersLossy)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {200, 50}, {100, 1000}})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_SearchUsersLossy)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {200, 50}, {100, 1000}})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

// The line time the Lossy benchmarks give a clean collection, against the paced line's real time.
void BM_LineModelAgainstPacedLine(benchmark::State& state)
{
  const LONG count = static_cast<LONG>(state.range(0));
  double modelled = 0, paced = 0;
  for (auto _ : state) {
    {
      LossyEventLine line;
      line.bus.Update(
          5, [&](quarn::sim::CSimReader& r) { r.events.Fill(static_cast<std::size_t>(count), 8766u * 86400u, 37, 8); });
      bool ok = false;
      modelled = TimedRead(
                     line, {qcReadNextEvent},
                     [&] {
                       LONG read = 0;
                       line.line.database->_InternalReset();
                       return line.line.database->CollectEvents(VARIANT_FALSE, -1, VARIANT_FALSE, &read) == S_OK &&
                              read == count;
                     },
                     ok)
                     .seconds;
      if (!ok) {
        state.SkipWithError("the modelled collection failed");
        return;
      }
    }
    PacedEventLine line(count);
    std::vector<quarn::sim::SimFrameRecord> frames;
    paced = line.Collect(state, frames);
  }
  state.counters["model_s"] = modelled;
  state.counters["paced_s"] = paced;
  state.counters["model_vs_paced"] = modelled / paced;
}
BENCHMARK(BM_LineModelAgainstPacedLine)->Arg(300)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
