// Costs of typical settings reads and writes through CRegistry on a temporary store.
#include "platform/registry/Registry.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Must be constructed before a benchmark opens a key, since it points the registry at a fresh
// folder and stores the value that is queried.
struct TempStores {
  std::string dir;
  TempStores()
  {
    // A writable array, because mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/quarn-bench-XXXXXX";
    dir = mkdtemp(pattern);
    quarn::platform::SetRegistryDirectory(dir);
    CRegistry reg;
    reg.Open(HKEY_LOCAL_MACHINE, u"Software\\Tarvelo\\Quarn\\Configuration", CRegistry::OpenCreate);
    reg.SetDWORD(u"Retries", 3);
  }
  ~TempStores()
  {
    quarn::platform::SetRegistryDirectory("");
    std::filesystem::remove_all(dir);
  }
};

void BM_OpenAndQueryDWORD(benchmark::State& state)
{
  TempStores stores;
  for (auto _ : state) {
    // Constructed inside the loop, so each pass pays for opening and closing the key too.
    CRegistry reg;
    DWORD value = 0;
    reg.Open(HKEY_LOCAL_MACHINE, u"Software\\Tarvelo\\Quarn\\Configuration");
    reg.QueryDWORD(u"Retries", value);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_OpenAndQueryDWORD);

void BM_SetDWORD(benchmark::State& state)
{
  TempStores stores;
  CRegistry reg;
  reg.Open(HKEY_LOCAL_MACHINE, u"Software\\Tarvelo\\Quarn\\Configuration");
  DWORD n = 0;
  // The value grows by one each pass (1, 2, 3), so no write repeats the one before it.
  for (auto _ : state)
    reg.SetDWORD(u"Counter", ++n);
}
BENCHMARK(BM_SetDWORD);

}  // namespace
