// A full scan of addresses 0 to 254 on one line with one reader, against the simulator over a
// pseudo-terminal that paces the line like a real one at 9600 8N2, in real time. Nearly every
// address is silent, and a silent address costs the read time-out of the design ("TimeoutShort",
// 50 ms) and the 1 ms turnaround; the reader found costs its exchanges (probe, identity and
// version queries): each the wire time of request and answer at 11 bits a byte and the 1 ms
// turnaround. The counter "ratio" is the measured time over the sum of those, the floor this
// discovery allows; the exchanges are counted from the simulator's log of the scan.
#include "ApiTiming.h"
#include "ProximityReader.h"
#include "ReaderNetwork.h"

#include "SimBus.h"

#include "platform/com/Com.h"
#include "platform/com/StaticClassFactory.h"
#include "platform/registry/Registry.h"
#include "platform/registry/SettingsRoot.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr DWORD kProbeTimeoutMs = 50;
constexpr int kReaderAddress = 1;
constexpr DWORD kBaud = 9600;
constexpr double kBitsPerByte = 11.0;  // start, 8 data, 2 stop
constexpr double kTurnaroundS = 0.001;

// The floor of the exchanges the simulator logged: a silent one costs the time-out and the
// turnaround, an answered one the wire time of both frames and the turnaround.
double FloorSeconds(const std::vector<quarn::sim::SimFrameRecord>& frames, int* silent, int* answered)
{
  double seconds = 0;
  for (const auto& frame : frames) {
    if (frame.answer.empty()) {
      ++*silent;
      seconds += kProbeTimeoutMs / 1000.0 + kTurnaroundS;
    } else {
      ++*answered;
      seconds += static_cast<double>(frame.bytes.size() + frame.answer.size()) * kBitsPerByte / kBaud + kTurnaroundS;
    }
  }
  return seconds;
}

class CReaderFactory final : public CStaticClassFactory {
public:
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
  {
    if (outer)
      return CLASS_E_NOAGGREGATION;
    CComObject<CProximityReader>* reader = nullptr;
    HRESULT hr = CComObject<CProximityReader>::CreateInstance(&reader);
    if (FAILED(hr))
      return hr;
    reader->AddRef();
    hr = reader->QueryInterface(riid, ppv);
    reader->Release();
    return hr;
  }
};

void BM_FullScan(benchmark::State& state)
{
  char dir[] = "/tmp/quarn-scanbench-XXXXXX";
  if (!mkdtemp(dir)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  quarn::platform::SetRegistryDirectory(dir);
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  {
    CRegistry key;
    key.Create(HKEY_LOCAL_MACHINE, quarn::settings::kApiKey);
    key.SetDWORD(u"TimeoutShort", kProbeTimeoutMs);
  }
  CReaderFactory factory;
  DWORD cookie = 0;
  CoRegisterClassObject(CLSID_ProximityReader, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
  {
    quarn::sim::CSimBus bus;
    bus.Start();
    bus.MapComPort(5, std::string(dir) + "/com5");
    bus.AddReader(kReaderAddress);
    bus.SetPacing(true);
    CComObject<CReaderNetwork>* object = nullptr;
    CComObject<CReaderNetwork>::CreateInstance(&object);
    CComPtr<IReaderNetwork> network(object);
    network->_Initialize(nullptr, 5);
    VARIANT_BOOL ok = VARIANT_FALSE;
    network->Connect(static_cast<EBaudrate>(kBaud), CComBSTR(u"8N2"), &ok);
    if (ok != VARIANT_TRUE) {
      state.SkipWithError("cannot connect");
    } else {
      double seconds = 0;
      double floor = 0;
      int silent = 0, answered = 0;
      for (auto _ : state) {
        bus.ClearFrames();
        const auto start = std::chrono::steady_clock::now();
        SHORT count = 0;
        network->ScanReaders(VARIANT_FALSE, 0, 254, &count);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (count != 1)
          state.SkipWithError("the reader was not found");
        floor += FloorSeconds(bus.Frames(), &silent, &answered);
      }
      const double iterations = static_cast<double>(state.iterations() ? state.iterations() : 1);
      state.counters["ratio"] = seconds / floor;
      state.counters["floor_s"] = floor / iterations;
      state.counters["scan_s"] = seconds / iterations;
      state.counters["silent"] = silent / iterations;
      state.counters["answered"] = answered / iterations;
    }
    network.Release();
    bus.Stop();
  }
  CoRevokeClassObject(cookie);
  CoUninitialize();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_FullScan)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

}  // namespace
