// The users pane filled, sorted and grouped from 50,000 users handed in as a collection in
// memory (no reader, no wire), beside the time the API takes to hand the same collection
// out item by item. Counters: s_per_row, heap_bytes_per_row (what the pane keeps per row:
// map, records, row texts and groups; the API's users are not counted). The ratio to the
// API is the fill's time over the hand-out's.
#include "api/framework/Collection.h"
#include "api/objects/User.h"
#include "gui/panes/PageUsers.h"
#include "gui/shell/startup/AppContext.h"

#include "platform/com/Com.h"
#include "platform/registry/Registry.h"

#include <QApplication>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <stdlib.h>

#include <string>

namespace {

constexpr int kUsers = 50000;

QApplication& App()
{
  static int argc = 1;
  static char name[] = "bench_users_pane";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static char dir[] = "/tmp/quarn-usersbench-XXXXXX";
    if (mkdtemp(dir))
      quarn::platform::SetRegistryDirectory(dir);
    return new QApplication(argc, argv);
  }();
  return *app;
}

const char* const kFirst[] = {"Anna", "Bruno", "Carla", "Dora", "Emil", "Frida", "Greta", "Hugo", "Ida", "Jonas"};
const char* const kLast[] = {"Berg", "Keller", "Diaz", "Lind", "Novak", "Olsen", "Holm", "Brandt", "Sommer", "Weber"};

// 50,000 users of three card types, levels 0-2 and 7, a quarter with a valid period.
CComPtr<ICollection> Users()
{
  static CComPtr<ICollection> users = [] {
    CComObject<CCollection>* object = nullptr;
    CComObject<CCollection>::CreateInstance(&object);
    CComPtr<ICollection> collection(object);
    for (int i = 0; i < kUsers; ++i) {
      CComObject<CUser>* created = nullptr;
      CComObject<CUser>::CreateInstance(&created);
      CComPtr<IUser> user(created);
      const std::string name = std::string(kFirst[i % 10]) + " " + kLast[(i / 10) % 10] + " " + std::to_string(i);
      const std::string number = std::to_string(1000000 + i * 7);
      const std::u16string name16(name.begin(), name.end());
      const std::u16string number16(number.begin(), number.end());
      user->_Init(ctTarvelo, CComBSTR(number16.c_str()), CComBSTR(u""), static_cast<EUserLevel>(i % 7 == 0 ? 7 : i % 3),
                  CComBSTR(name16.c_str()), -1);
      user->put_UserGroupID(i % 16);
      if (i % 4 == 0)
        user->SetValidPeriod(45000.0 + i % 300, 46000.0);
      collection->Add(CComVariant(static_cast<IDispatch*>(user.p)));
    }
    return collection;
  }();
  return users;
}

size_t HeapInUse()
{
  return mallinfo2().uordblks;
}

// Seconds per row (the printed figure, e.g. "1.2u", is per row).
benchmark::Counter PerRow()
{
  return benchmark::Counter(static_cast<double>(kUsers),
                            benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The API hands the collection out: every item, as the pane takes it (IUser), with the
// fields the pane reads of it.
void BM_ApiHandsOutTheUsers(benchmark::State& state)
{
  auto users = Users();
  for (auto _ : state) {
    CComVariant item;
    long n = 0;
    for (HRESULT hr = users->get_FirstItem(&item); hr == S_OK; hr = users->get_NextItem(&item)) {
      CComQIPtr<IUser> user(item.pdispVal);
      CComBSTR name, number, facility;
      ECardType type;
      EUserLevel level;
      LONG group;
      DATE start, end;
      ULONGLONG id;
      user->get_Name(&name);
      user->get_CardNumber(&number);
      user->get_FacilityCode(&facility);
      user->get_CardType(&type);
      user->get_Level(&level);
      user->get_UserGroupID(&group);
      user->get_StartDate(&start);
      user->get_EndDate(&end);
      user->get__ID64(&id);
      ++n;
      item.Clear();
    }
    benchmark::DoNotOptimize(n);
  }
  state.counters["s_per_row"] = PerRow();
}

void BM_PaneFillSortAndGroup(benchmark::State& state)
{
  App();
  auto users = Users();
  quarn::shell::AppContext context;
  QWidget window;
  window.resize(1000, 600);
  quarn::panes::CPageUsers pane(context, false);
  pane.Create(&window, 0);
  pane.SetSort(quarn::panes::colName, true, true);
  size_t heap = 0;
  for (auto _ : state) {
    state.PauseTiming();
    pane.FillFromCollection(nullptr);  // empties the map and the list
    const size_t before = HeapInUse();
    state.ResumeTiming();
    pane.FillFromCollection(users);
    state.PauseTiming();
    heap = HeapInUse() - before;
    state.ResumeTiming();
  }
  if (pane.UserCount() != kUsers)
    state.SkipWithError("rows missing");
  state.counters["rows"] = pane.UserCount();
  state.counters["s_per_row"] = PerRow();
  state.counters["heap_bytes_per_row"] = static_cast<double>(heap) / kUsers;
}

void BM_PaneSortByOtherColumn(benchmark::State& state)
{
  App();
  auto users = Users();
  quarn::shell::AppContext context;
  QWidget window;
  quarn::panes::CPageUsers pane(context, false);
  pane.Create(&window, 0);
  pane.FillFromCollection(users);
  int column = 0;
  const int columns[] = {quarn::panes::colName, quarn::panes::colCardNumber, quarn::panes::colLevel,
                         quarn::panes::colValidPeriod};
  for (auto _ : state) {
    pane.SetUsesTimeSchemes(true);
    pane.OnColumnClick(columns[column++ % 4]);
  }
}

}  // namespace

BENCHMARK(BM_ApiHandsOutTheUsers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaneFillSortAndGroup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaneSortByOtherColumn)->Unit(benchmark::kMillisecond);
