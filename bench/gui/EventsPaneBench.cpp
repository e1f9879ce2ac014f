// The events pane filling and sorting a collection of 100,000 events handed over in
// memory, against the time the API takes to hand out the same collection. The events come
// from a simulated reader's log collected once before the timing (no serial line).
// Counters: ns_per_row and bytes_per_row (heap held) of the pane's fill, sort and
// grouping; api_ms the API's hand-out of the collection (get_Events and a walk over its
// items), measured in the same run; ratio the pane's time over the API's.
//
// A click on the description column against a minimal model's sort of the same events in
// the same run: a table model over plain records sorted by description and put into one
// header row per event id, reset into a tree view. Counters: minimal_ms, first_click_ms (the
// pane's first click, which ranks the texts once for the rows shown), and ratio the pane's
// clicks over the minimal sorts.
#include "EventLogInMemory.h"

#include "PageEvents.h"

#include "AppContext.h"

#include "gui/shell/base/CommandIds.h"
#include "gui/shell/base/ResourceText.h"
#include "platform/resources/ResourceModule.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QTreeView>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

using quarn::bench::PeakRssMB;

QApplication& App()
{
  static int argc = 1;
  static char name[] = "bench_gui_events_pane";
  static char* argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication app(argc, argv);
  return app;
}

// Heap bytes in use now: what the pane's rows, groups and view layout hold is the growth.
double HeapBytes()
{
  return static_cast<double>(mallinfo2().uordblks);
}

using Clock = std::chrono::steady_clock;

// The pane's time and the time it is measured against, taken in the same iterations: the
// pane's is each iteration's time.
struct PairedTimes {
  double pane = 0;
  double other = 0;
  double firstPane = -1;

  void Add(benchmark::State& state, Clock::duration paneTime, Clock::duration otherTime)
  {
    const double seconds = std::chrono::duration<double>(paneTime).count();
    if (firstPane < 0)
      firstPane = seconds;
    pane += seconds;
    other += std::chrono::duration<double>(otherTime).count();
    state.SetIterationTime(seconds);
  }
  double Ratio() const { return other > 0 ? pane / other : 0; }
};

// A log of count events collected in memory, and a pane of all readers and every event in a
// window (the reader column filled, the list grouped by day).
struct PaneAndLog {
  // The application before the first member: the window and the pane are widgets.
  explicit PaneAndLog(int count) : log((App(), count))
  {
    parent.resize(1000, 700);
    pane.Create(&parent, 0);
  }
  quarn::bench::EventLogInMemory log;
  quarn::shell::AppContext context;
  QWidget parent;
  CPageEvents pane{context, true, CPageEvents::kAllEvents};
};

void FillAndSort(benchmark::State& state, bool grouped)
{
  const int count = static_cast<int>(state.range(0));
  PaneAndLog setup(count);
  if (!setup.log.ok) {
    state.SkipWithError("collecting the events failed");
    return;
  }
  auto& log = setup.log;
  CPageEvents& pane = setup.pane;
  if (!grouped)
    pane.DoCommand(quarn::shell::pcMenuCommand, quarn::shell::ID_VIEW_GROUPS, 0);
  PairedTimes times;  // the pane's fill against the API's hand-out
  double bytes = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    CComPtr<ICollection> events;
    log.database->get_Events(&events);
    // Handed out: the collection and each of its items once.
    CComVariant item;
    for (HRESULT hr = events->get_FirstItem(&item); hr == S_OK; hr = events->get_NextItem(&item))
      item.Clear();
    auto t1 = Clock::now();
    pane.Model().Clear();
    const double before = HeapBytes();
    auto t2 = Clock::now();
    pane.FillFromCollection(events);
    auto t3 = Clock::now();
    bytes = HeapBytes() - before;
    times.Add(state, t3 - t2, t1 - t0);
    if (pane.Model().RowCount() != count)
      state.SkipWithError("rows missing");
  }
  const double n = static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * count);
  state.counters["ns_per_row"] = times.pane / n / count * 1e9;
  state.counters["bytes_per_row"] = bytes / count;
  state.counters["api_ms"] = times.other / n * 1e3;
  state.counters["ratio"] = times.Ratio();
  state.counters["peak_rss_MB"] = PeakRssMB();
}

void BM_EventsPaneFillSortGroupByDay(benchmark::State& state)
{
  FillAndSort(state, true);
}

struct PlainEvent {
  double date = 0;
  QString reader;
  QString description;
  int id = 0;
};

// Sorted by description (case-sensitive, equal texts in their order), then one header row
// before the events of each event id, the ids in ascending order.
class PlainEventsModel : public QAbstractTableModel {
public:
  explicit PlainEventsModel(std::vector<PlainEvent> events) : m_events(std::move(events)) {}
  void SortByDescription(bool ascending)
  {
    beginResetModel();
    std::vector<int> order(m_events.size());
    for (size_t i = 0; i < order.size(); ++i)
      order[i] = static_cast<int>(i);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
      const int c = QString::compare(m_events[static_cast<size_t>(a)].description,
                                     m_events[static_cast<size_t>(b)].description, Qt::CaseSensitive);
      return ascending ? c < 0 : c > 0;
    });
    std::vector<std::vector<int>> byId(256);
    for (int row : order)
      byId[static_cast<size_t>(std::clamp(m_events[static_cast<size_t>(row)].id, 0, 255))].push_back(row);
    m_rows.clear();
    m_rows.reserve(m_events.size() + 256);
    for (size_t id = 0; id < byId.size(); ++id) {
      if (byId[id].empty())
        continue;
      m_rows.push_back(-1 - static_cast<int>(id));
      m_rows.insert(m_rows.end(), byId[id].begin(), byId[id].end());
    }
    endResetModel();
  }
  int rowCount(const QModelIndex& parent = {}) const override
  {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
  }
  int columnCount(const QModelIndex& = {}) const override { return 3; }
  QVariant data(const QModelIndex& index, int role) const override
  {
    if (role != Qt::DisplayRole || !index.isValid())
      return {};
    const int row = m_rows[static_cast<size_t>(index.row())];
    if (row < 0)
      return index.column() == 0 ? QVariant(-1 - row) : QVariant();
    const PlainEvent& event = m_events[static_cast<size_t>(row)];
    switch (index.column()) {
    case 0:
      return event.date;
    case 1:
      return event.reader;
    default:
      return event.description;
    }
  }

private:
  std::vector<PlainEvent> m_events;
  std::vector<int> m_rows;  // per shown row: an event's index, or -1 - its id for a header
};

void BM_EventsPaneSortByDescription(benchmark::State& state)
{
  const int count = static_cast<int>(state.range(0));
  PaneAndLog setup(count);
  if (!setup.log.ok) {
    state.SkipWithError("collecting the events failed");
    return;
  }
  CPageEvents& pane = setup.pane;
  // The program's texts: the groups are headed by the event texts.
  const std::string module = (setup.log.dir / "lang" / "Quarn_0409").string();
  HMODULE texts = LoadResourceModuleW(std::u16string(module.begin(), module.end()).c_str());
  HMODULE previous = SetResourceInstance(texts);
  CComPtr<ICollection> events;
  setup.log.database->get_Events(&events);
  pane.FillFromCollection(events);
  std::vector<PlainEvent> plain;
  for (const auto& record : pane.Model().Records())
    plain.push_back({record.date, record.reader, record.description, static_cast<int>(record.id)});
  PlainEventsModel minimal(std::move(plain));
  QTreeView view(&setup.parent);
  view.setUniformRowHeights(true);
  view.setModel(&minimal);

  PairedTimes times;  // the pane's click against the minimal model's sort
  bool ascending = false;
  for (auto _ : state) {
    ascending = !ascending;  // each click on the column turns its order
    const auto t0 = Clock::now();
    pane.OnHeaderClicked(3);
    const auto t1 = Clock::now();
    minimal.SortByDescription(ascending);
    times.Add(state, t1 - t0, Clock::now() - t1);
  }
  if (pane.Model().RowCount() != count)
    state.SkipWithError("rows missing");
  state.counters["minimal_ms"] = times.other / static_cast<double>(state.iterations()) * 1e3;
  state.counters["first_click_ms"] = times.firstPane * 1e3;
  state.counters["ratio"] = times.Ratio();
  SetResourceInstance(previous);
  FreeResourceModule(texts);
}
void BM_EventsPaneFillSortFlat(benchmark::State& state)
{
  FillAndSort(state, false);
}

BENCHMARK(BM_EventsPaneFillSortFlat)->Arg(100000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_EventsPaneFillSortGroupByDay)->Arg(100000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_EventsPaneSortByDescription)->Arg(100000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

}  // namespace
