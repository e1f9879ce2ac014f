// The least a list of users can do with the pane's columns: a table model over a vector of
// plain records (read from the same API collection the pane takes), sorted in the model by
// name, grouped into header rows by the first letter and reset into a tree view. It runs in
// the users pane's benchmark program, so its figures and the pane's come from one run.
#include "UsersBenchData.h"

#include "api/objects/User.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QTreeView>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

struct PlainUser {
  QString name;
  QString cardNumber;
  QString facilityCode;
  int cardType = 0;
  int level = 0;
  int group = -1;
  double start = 0;
  double end = 0;
  unsigned long long id = 0;
};

class PlainUsersModel : public QAbstractTableModel {
public:
  // Sorted by name; a header row goes before each first letter's users.
  void Reset(std::vector<PlainUser> users)
  {
    beginResetModel();
    m_users = std::move(users);
    std::stable_sort(m_users.begin(), m_users.end(), [](const PlainUser& a, const PlainUser& b) {
      const int blind = a.name.compare(b.name, Qt::CaseInsensitive);
      return (blind != 0 ? blind : a.name.compare(b.name)) < 0;
    });
    m_rows.clear();
    m_headers.clear();
    m_rows.reserve(m_users.size() + 32);
    QChar letter;
    for (size_t i = 0; i < m_users.size(); ++i) {
      const QChar first = m_users[i].name.isEmpty() ? QChar() : m_users[i].name.at(0).toUpper();
      if (i == 0 || first != letter) {
        letter = first;
        m_rows.push_back(-1 - static_cast<int>(m_headers.size()));
        m_headers.push_back(QString(first));
      }
      m_rows.push_back(static_cast<int>(i));
    }
    endResetModel();
  }
  int rowCount(const QModelIndex& parent = {}) const override
  {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
  }
  int columnCount(const QModelIndex& = {}) const override { return 8; }
  QVariant data(const QModelIndex& index, int role) const override
  {
    if (role != Qt::DisplayRole || !index.isValid())
      return {};
    const int row = m_rows[static_cast<size_t>(index.row())];
    if (row < 0)
      return index.column() == 0 ? QVariant(m_headers[static_cast<size_t>(-1 - row)]) : QVariant();
    const PlainUser& user = m_users[static_cast<size_t>(row)];
    switch (index.column()) {
    case 0:
      return user.name;
    case 1:
      return user.cardNumber;
    case 2:
      return user.facilityCode;
    case 3:
      return user.cardType;
    case 4:
      return user.level;
    case 5:
      return user.group;
    case 6:
      return user.start;
    default:
      return {};
    }
  }

private:
  std::vector<PlainUser> m_users;
  std::vector<int> m_rows;  // per shown row: a user's index, or -1 - a header's
  std::vector<QString> m_headers;
};

std::vector<PlainUser> ReadUsers(ICollection* users)
{
  std::vector<PlainUser> read;
  CComVariant item;
  for (HRESULT hr = users->get_FirstItem(&item); hr == S_OK; hr = users->get_NextItem(&item)) {
    CComQIPtr<IUser> user(item.pdispVal);
    CComBSTR name, number, facility;
    ECardType type;
    EUserLevel level;
    LONG group;
    ULONGLONG id;
    PlainUser plain;
    user->get_Name(&name);
    user->get_CardNumber(&number);
    user->get_FacilityCode(&facility);
    user->get_CardType(&type);
    user->get_Level(&level);
    user->get_UserGroupID(&group);
    user->get_StartDate(&plain.start);
    user->get_EndDate(&plain.end);
    user->get__ID64(&id);
    plain.name = QString::fromUtf16(name.m_str, name.Length());
    plain.cardNumber = QString::fromUtf16(number.m_str, number.Length());
    plain.facilityCode = QString::fromUtf16(facility.m_str, facility.Length());
    plain.cardType = type;
    plain.level = level;
    plain.group = group;
    plain.id = id;
    read.push_back(std::move(plain));
    item.Clear();
  }
  return read;
}

void BM_BaselineFillSortAndGroup(benchmark::State& state)
{
  quarn::bench::App();
  auto users = quarn::bench::Users();
  QWidget window;
  window.resize(1000, 600);
  PlainUsersModel model;
  QTreeView view(&window);
  view.setRootIsDecorated(false);
  view.setUniformRowHeights(true);
  view.setModel(&model);
  size_t heap = 0;
  for (auto _ : state) {
    state.PauseTiming();
    model.Reset({});
    const size_t before = quarn::bench::HeapInUse();
    state.ResumeTiming();
    model.Reset(ReadUsers(users));
    state.PauseTiming();
    heap = quarn::bench::HeapInUse() - before;
    state.ResumeTiming();
  }
  state.counters["s_per_row"] = quarn::bench::PerRow();
  state.counters["heap_bytes_per_row"] = static_cast<double>(heap) / quarn::bench::kUsers;
}

}  // namespace

BENCHMARK(BM_BaselineFillSortAndGroup)->Unit(benchmark::kMillisecond);
