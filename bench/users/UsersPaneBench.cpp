// The users pane filled, sorted and grouped from 50,000 users handed in as a collection in
// memory (no reader, no wire), beside the time the API takes to hand the same collection
// out item by item. Counters: s_per_row, heap_bytes_per_row (what the pane keeps per row:
// the map of records, the rows, the groups and the view; the API's users are not counted). The ratio to the
// API is the fill's time over the hand-out's; UsersBaselineBench.cpp holds the minimal list
// the pane is measured against.
#include "UsersBenchData.h"

#include "gui/panes/PageUsers.h"
#include "gui/shell/startup/AppContext.h"

#include <QWidget>

#include <benchmark/benchmark.h>

namespace {

using quarn::bench::App;
using quarn::bench::HeapInUse;
using quarn::bench::kUsers;
using quarn::bench::PerRow;
using quarn::bench::Users;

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
