// The collection's keyed map: filling by Add, lookups by key and a walk by the cursor.
#include "Collection.h"

#include <benchmark/benchmark.h>

namespace {

// CreateInstance returns an object with a reference count of zero; the CComPtr constructor takes
// the first reference, so the caller's pointer owns it.
CComPtr<ICollection> NewCollection()
{
  CComObject<CCollection>* p = nullptr;
  CComObject<CCollection>::CreateInstance(&p);
  return CComPtr<ICollection>(p);
}

void BM_CollectionAdd(benchmark::State& state)
{
  const auto n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    // Each pass fills a new collection, so creating and releasing it is timed along with the adds.
    CComPtr<ICollection> c = NewCollection();
    for (int i = 0; i < n; ++i)
      c->Add(CComVariant(i));
    benchmark::DoNotOptimize(c.p);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_CollectionAdd)->Arg(1000)->Arg(100000);

void BM_CollectionItem(benchmark::State& state)
{
  const auto n = static_cast<int>(state.range(0));
  CComPtr<ICollection> c = NewCollection();
  for (int i = 0; i < n; ++i)
    c->Add(CComVariant(u"item"));
  int key = 0;
  CComVariant item;
  for (auto _ : state) {
    c->Item(CComVariant(static_cast<SHORT>(key)), &item);
    // The stride scatters lookups: for n = 1000 the keys run 0, 919, 838. Capping the modulus at
    // 32767 keeps key within SHORT, so with n = 100000 only keys 0 to 32766 are requested.
    key = (key + 7919) % std::min(n, 32767);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CollectionItem)->Arg(1000)->Arg(100000);

void BM_CollectionWalk(benchmark::State& state)
{
  const auto n = static_cast<int>(state.range(0));
  CComPtr<ICollection> c = NewCollection();
  for (int i = 0; i < n; ++i)
    c->Add(CComVariant(i));
  for (auto _ : state) {
    CComVariant item;
    // Any result other than S_OK ends the walk, S_FALSE and failures alike.
    for (HRESULT hr = c->get_FirstItem(&item); hr == S_OK; hr = c->get_NextItem(&item))
      benchmark::DoNotOptimize(item.lVal);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_CollectionWalk)->Arg(100000);

}  // namespace
