// A full scan of addresses 0 to 254 on one line with one reader, against the simulator over a
// pseudo-terminal, in real time. Nearly every address is silent, and a silent address costs
// one read time-out ("TimeoutShort", set to 10 ms here): the sum of those time-outs is the
// floor this discovery allows. The counter "ratio" is the measured time over that floor.
#include "ApiTiming.h"
#include "ProximityReader.h"
#include "ReaderNetwork.h"

#include "SimBus.h"

#include "platform/com/Com.h"
#include "platform/registry/Registry.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

constexpr DWORD kProbeTimeoutMs = 10;
constexpr int kReaderAddress = 1;
// 255 twice, every address of 0 to 254 but the reader's, and the address after the reader
// once more.
constexpr int kSilentProbes = 2 + 254 + 1;

class CReaderFactory final : public IClassFactory {
public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override
  {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
      *ppv = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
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
  HRESULT LockServer(BOOL) override { return S_OK; }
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
    key.Create(HKEY_LOCAL_MACHINE, g_szApiKey);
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
    CComObject<CReaderNetwork>* object = nullptr;
    CComObject<CReaderNetwork>::CreateInstance(&object);
    CComPtr<IReaderNetwork> network(object);
    network->_Initialize(nullptr, 5);
    VARIANT_BOOL ok = VARIANT_FALSE;
    network->Connect(br9600, CComBSTR(u"8N2"), &ok);
    if (ok != VARIANT_TRUE) {
      state.SkipWithError("cannot connect");
    } else {
      double seconds = 0;
      for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        SHORT count = 0;
        network->ScanReaders(VARIANT_FALSE, 0, 254, &count);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (count != 1)
          state.SkipWithError("the reader was not found");
      }
      const double floor = kSilentProbes * kProbeTimeoutMs / 1000.0;
      state.counters["ratio"] = seconds / static_cast<double>(state.iterations()) / floor;
      state.counters["floor_s"] = floor;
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

