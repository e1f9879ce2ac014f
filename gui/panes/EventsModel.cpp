// The rows and groups of the events pane as a tree model.
#include "EventsModel.h"

#include <QFont>
#include <QHash>

#include <algorithm>
#include <numeric>

CEventsModel::CEventsModel(QObject* parent) : QAbstractItemModel(parent) {}

// Takes over the records and shows them flat, in the order given, until SetLayout arranges them.
// Groups and cached ranks refer to positions in the old records, so they are dropped within the
// same model reset.
void CEventsModel::SetRecords(std::vector<EventRecord> records)
{
  beginResetModel();
  m_records = std::move(records);
  m_ranks = {};
  m_order.resize(m_records.size());
  for (size_t i = 0; i < m_order.size(); ++i)
    m_order[i] = static_cast<int>(i);
  m_groups.clear();
  m_visibleGroups.clear();
  m_grouped = false;
  endResetModel();
}

void CEventsModel::Clear()
{
  SetRecords({});
}

// Gives each record the position of its text among the column's distinct sorted texts, so rows can
// be compared by integer instead of by string. Equal texts share a rank: for B, A, B the result is
// 1, 0, 1 and count is 2. The work is done once per column; the returned reference points into
// that cache, which SetRecords empties.
const std::vector<int>& CEventsModel::TextRanks(int column, int* count) const
{
  Ranks& ranks = m_ranks[static_cast<size_t>(std::clamp(column, 0, kColumns - 1))];
  if (!ranks.made) {
    const auto text = [column](const EventRecord& r) -> const QString& {
      return column == colReader ? r.reader : column == colHolder ? r.holder : r.description;
    };
    // Each text once (an event log repeats its texts), those sorted, then each record's rank.
    QHash<QString, int> distinctOf;
    std::vector<const QString*> distinct;
    std::vector<int> ofRecord(m_records.size());
    for (size_t i = 0; i < m_records.size(); ++i) {
      const QString& value = text(m_records[i]);
      auto found = distinctOf.find(value);
      if (found == distinctOf.end()) {
        found = distinctOf.insert(value, static_cast<int>(distinct.size()));
        distinct.push_back(&value);
      }
      ofRecord[i] = found.value();
    }
    std::vector<int> sorted(distinct.size());
    std::iota(sorted.begin(), sorted.end(), 0);
    std::sort(sorted.begin(), sorted.end(), [&distinct](int a, int b) {
      return QString::compare(*distinct[static_cast<size_t>(a)], *distinct[static_cast<size_t>(b)], Qt::CaseSensitive) <
             0;
    });
    // sorted lists the distinct numbers by rank; this inverts it into a rank for each distinct
    // number. With B as 0 and A as 1, sorted is 1, 0, so B gets rank 1 and A rank 0.
    std::vector<int> rankOfDistinct(distinct.size());
    for (size_t r = 0; r < sorted.size(); ++r)
      rankOfDistinct[static_cast<size_t>(sorted[r])] = static_cast<int>(r);
    for (int& rank : ofRecord)
      rank = rankOfDistinct[static_cast<size_t>(rank)];
    ranks.ofRecord = std::move(ofRecord);
    ranks.count = static_cast<int>(distinct.size());
    ranks.made = true;
  }
  *count = ranks.count;
  return ranks.ofRecord;
}

void CEventsModel::SetLayout(std::vector<int> order, std::vector<EventGroup> groups, bool grouped)
{
  beginResetModel();
  m_order = std::move(order);
  m_groups = std::move(groups);
  m_grouped = grouped;
  // Empty groups get no header row, so a top-level row is a position in m_visibleGroups, not in
  // m_groups: with group sizes 2, 0, 3 the visible groups are 0, 2 and row 1 shows group 2.
  m_visibleGroups.clear();
  for (size_t g = 0; g < m_groups.size(); ++g)
    if (!m_groups[g].rows.empty())
      m_visibleGroups.push_back(static_cast<int>(g));
  endResetModel();
}

void CEventsModel::SetIcons(QList<QPixmap> icons)
{
  m_icons.clear();
  for (const QPixmap& p : icons)
    m_icons.append(QIcon(p));
}

// The internal id tells the two levels apart: 0 marks a top-level row, v + 1 an event under
// visible group v. A group header has no record and gives -1, as do an invalid index and a row
// past the end.
int CEventsModel::RecordOf(const QModelIndex& index) const
{
  if (!index.isValid())
    return -1;
  if (!m_grouped)
    return index.row() < static_cast<int>(m_order.size()) ? m_order[static_cast<size_t>(index.row())] : -1;
  if (index.internalId() == 0)
    return -1;
  const EventGroup& group = m_groups[static_cast<size_t>(m_visibleGroups[index.internalId() - 1])];
  return index.row() < static_cast<int>(group.rows.size()) ? group.rows[static_cast<size_t>(index.row())] : -1;
}

// Walks the rows of the current layout, so the cost grows with the list; a record the layout
// leaves out gives an invalid index.
QModelIndex CEventsModel::IndexOfRecord(int record) const
{
  if (!m_grouped) {
    for (size_t i = 0; i < m_order.size(); ++i)
      if (m_order[i] == record)
        return index(static_cast<int>(i), 0);
    return {};
  }
  for (size_t v = 0; v < m_visibleGroups.size(); ++v) {
    const EventGroup& group = m_groups[static_cast<size_t>(m_visibleGroups[v])];
    for (size_t i = 0; i < group.rows.size(); ++i)
      if (group.rows[i] == record)
        return createIndex(static_cast<int>(i), 0, static_cast<quintptr>(v + 1));
  }
  return {};
}

QModelIndex CEventsModel::index(int row, int column, const QModelIndex& parent) const
{
  if (row < 0 || column < 0 || column >= kColumns)
    return {};
  if (!parent.isValid()) {
    const size_t rows = m_grouped ? m_visibleGroups.size() : m_order.size();
    return static_cast<size_t>(row) < rows ? createIndex(row, column, quintptr(0)) : QModelIndex();
  }
  // Events have no children, and a flat list has top-level rows only.
  if (!m_grouped || parent.internalId() != 0)
    return {};
  const EventGroup& group = m_groups[static_cast<size_t>(m_visibleGroups[static_cast<size_t>(parent.row())])];
  return static_cast<size_t>(row) < group.rows.size()
             ? createIndex(row, column, static_cast<quintptr>(parent.row() + 1))
             : QModelIndex();
}

// Undoes the id made by index(): id 3 belongs to the group header in row 2. The parent is placed
// in column 0, the one column for which rowCount reports children.
QModelIndex CEventsModel::parent(const QModelIndex& child) const
{
  if (!child.isValid() || child.internalId() == 0)
    return {};
  return createIndex(static_cast<int>(child.internalId() - 1), 0, quintptr(0));
}

int CEventsModel::rowCount(const QModelIndex& parent) const
{
  if (!parent.isValid())
    return static_cast<int>(m_grouped ? m_visibleGroups.size() : m_order.size());
  if (!m_grouped || parent.internalId() != 0 || parent.column() != 0)
    return 0;
  return static_cast<int>(
      m_groups[static_cast<size_t>(m_visibleGroups[static_cast<size_t>(parent.row())])].rows.size());
}

int CEventsModel::columnCount(const QModelIndex&) const
{
  return kColumns;
}

QVariant CEventsModel::data(const QModelIndex& index, int role) const
{
  if (!index.isValid())
    return {};
  // A group header has its text in column 0 alone. It is handled before RecordOf, which gives -1
  // for it and would leave the header blank.
  if (m_grouped && index.internalId() == 0) {
    if (index.column() != 0)
      return {};
    const EventGroup& group = m_groups[static_cast<size_t>(m_visibleGroups[static_cast<size_t>(index.row())])];
    if (role == Qt::DisplayRole)
      return group.header;
    if (role == Qt::FontRole) {
      QFont font;
      font.setBold(true);
      return font;
    }
    return {};
  }
  const int r = RecordOf(index);
  if (r < 0)
    return {};
  const EventRecord& record = m_records[static_cast<size_t>(r)];
  if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
    switch (index.column()) {
    case colDate:
      // Without a formatter the date shows as its raw number.
      return m_formatDate ? m_formatDate(record.date) : QString::number(record.date);
    case colReader:
      return record.reader;
    case colHolder:
      return record.holder;
    case colDescription:
      return record.description;
    default:
      return {};
    }
  }
  // An icon number outside the loaded icons leaves the row without one.
  if (role == Qt::DecorationRole && index.column() == colDate && record.icon >= 0 && record.icon < m_icons.size())
    return m_icons[record.icon];
  return {};
}

QVariant CEventsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < m_headers.size())
    return m_headers[section];
  return {};
}

Qt::ItemFlags CEventsModel::flags(const QModelIndex& index) const
{
  if (!index.isValid())
    return Qt::NoItemFlags;
  // Headers cannot be selected, so a selection made in a view holds events only.
  if (m_grouped && index.internalId() == 0)
    return Qt::ItemIsEnabled;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}
