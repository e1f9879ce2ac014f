#include "UsersModel.h"

#include <QFont>
#include <QSize>

#include <unordered_map>

namespace quarn::panes {

CUsersModel::CUsersModel(QObject* parent) : QAbstractItemModel(parent) {}

void CUsersModel::SetHeaders(const std::array<QString, colCount>& headers)
{
  m_headers = headers;
  emit headerDataChanged(Qt::Horizontal, 0, colCount - 1);
}

void CUsersModel::SetRows(std::vector<UserRow> rows)
{
  beginResetModel();
  m_rows = std::move(rows);
  m_grouped = false;
  m_groups.clear();
  m_groupStart.clear();
  endResetModel();
}

void CUsersModel::Arrange(const std::vector<int>& order, bool grouped, const std::vector<UserGroupHeader>& groups)
{
  beginResetModel();
  m_grouped = grouped;
  m_groups.clear();
  m_groupStart.clear();
  if (grouped) {
    FileIntoGroups(order, groups);
  } else {
    std::vector<UserRow> rows;
    rows.reserve(m_rows.size());
    for (int row : order)
      rows.push_back(m_rows[static_cast<size_t>(row)]);
    m_rows = std::move(rows);
  }
  endResetModel();
}

QString CUsersModel::Text(int row, int column) const
{
  if (row < 0 || row >= RowCount() || column < 0 || column >= colCount || !m_text)
    return {};
  return m_text(*m_rows[static_cast<size_t>(row)].record, column);
}

void CUsersModel::FileIntoGroups(const std::vector<int>& order, const std::vector<UserGroupHeader>& groups)
{
  // Each row goes to the first header of its group; a row whose group has no header would
  // vanish from the list, so it goes to "other" (a header without text when none is given).
  std::unordered_map<int, size_t> headerOf;
  for (size_t h = 0; h < groups.size(); ++h)
    headerOf.emplace(groups[h].id, h);
  const auto other = headerOf.find(kOtherGroup);
  const size_t lost = other != headerOf.end() ? other->second : groups.size();
  // A row's group field holds its header's index until the rows are filed.
  std::vector<int> counts(groups.size() + 1, 0);
  int lastId = 0;
  size_t lastHeader = lost;
  bool known = false;
  for (int row : order) {
    int& group = m_rows[static_cast<size_t>(row)].group;
    if (!known || group != lastId) {
      const auto it = headerOf.find(group);
      lastId = group;
      lastHeader = it != headerOf.end() ? it->second : lost;
      known = true;
    }
    group = static_cast<int>(lastHeader);
    ++counts[lastHeader];
  }
  // Groups without rows are not shown; each shown group's rows follow one another in the
  // order given.
  std::vector<int> shownOf(groups.size() + 1, -1);
  std::vector<int> next(groups.size() + 1, 0);
  int first = 0;
  for (size_t h = 0; h <= groups.size(); ++h) {
    if (counts[h] == 0)
      continue;
    shownOf[h] = static_cast<int>(m_groups.size());
    m_groups.push_back(h < groups.size() ? groups[h] : UserGroupHeader{kOtherGroup, QString()});
    m_groupStart.push_back(first);
    next[h] = first;
    first += counts[h];
  }
  m_groupStart.push_back(first);
  std::vector<UserRow> rows(order.size());
  for (int from : order) {
    const UserRow& source = m_rows[static_cast<size_t>(from)];
    const size_t h = static_cast<size_t>(source.group);
    UserRow& row = rows[static_cast<size_t>(next[h]++)];
    row = source;
    row.group = shownOf[h];
  }
  m_rows = std::move(rows);
}

int CUsersModel::RowOf(const QModelIndex& index) const
{
  if (!index.isValid() || index.model() != this)
    return -1;
  if (!m_grouped)
    return index.row() < RowCount() ? index.row() : -1;
  if (index.internalId() == 0)
    return -1;
  const size_t group = static_cast<size_t>(index.internalId() - 1);
  if (group >= m_groups.size() || index.row() >= GroupSize(group))
    return -1;
  return m_groupStart[group] + index.row();
}

QModelIndex CUsersModel::IndexOf(int row, int column) const
{
  if (row < 0 || row >= RowCount())
    return {};
  if (!m_grouped)
    return createIndex(row, column, quintptr(0));
  const int group = m_rows[static_cast<size_t>(row)].group;
  return createIndex(row - m_groupStart[static_cast<size_t>(group)], column, quintptr(group + 1));
}

std::vector<int> CUsersModel::ListOrder() const
{
  // Grouped or not, the rows are held in the order the list shows them.
  std::vector<int> order(m_rows.size());
  for (size_t i = 0; i < order.size(); ++i)
    order[i] = static_cast<int>(i);
  return order;
}

QModelIndex CUsersModel::index(int row, int column, const QModelIndex& parent) const
{
  if (row < 0 || column < 0 || column >= colCount)
    return {};
  if (!m_grouped) {
    if (parent.isValid() || row >= RowCount())
      return {};
    return createIndex(row, column, quintptr(0));
  }
  if (!parent.isValid())
    return row < static_cast<int>(m_groups.size()) ? createIndex(row, column, quintptr(0)) : QModelIndex();
  if (parent.internalId() != 0 || parent.row() >= static_cast<int>(m_groups.size()))
    return {};
  if (row >= GroupSize(static_cast<size_t>(parent.row())))
    return {};
  return createIndex(row, column, quintptr(parent.row() + 1));
}

QModelIndex CUsersModel::parent(const QModelIndex& child) const
{
  if (!m_grouped || !child.isValid() || child.internalId() == 0)
    return {};
  return createIndex(static_cast<int>(child.internalId() - 1), 0, quintptr(0));
}

int CUsersModel::rowCount(const QModelIndex& parent) const
{
  if (!m_grouped)
    return parent.isValid() ? 0 : RowCount();
  if (!parent.isValid())
    return static_cast<int>(m_groups.size());
  if (parent.internalId() != 0 || parent.column() != 0)
    return 0;
  return parent.row() < static_cast<int>(m_groups.size()) ? GroupSize(static_cast<size_t>(parent.row())) : 0;
}

int CUsersModel::columnCount(const QModelIndex&) const
{
  return colCount;
}

QVariant CUsersModel::data(const QModelIndex& index, int role) const
{
  if (!index.isValid())
    return {};
  if (m_grouped && index.internalId() == 0) {
    if (index.column() != 0 || index.row() >= static_cast<int>(m_groups.size()))
      return {};
    const size_t g = static_cast<size_t>(index.row());
    if (role == Qt::DisplayRole)
      return QStringLiteral("%1 (%2)").arg(m_groups[g].header).arg(GroupSize(g));
    if (role == Qt::FontRole) {
      QFont font;
      font.setBold(true);
      return font;
    }
    return {};
  }
  const int row = RowOf(index);
  if (row < 0)
    return {};
  const UserRow& r = m_rows[static_cast<size_t>(row)];
  switch (role) {
  case Qt::DisplayRole:
  case Qt::ToolTipRole:
    return m_text ? m_text(*r.record, index.column()) : QString();
  case Qt::DecorationRole:
    if (index.column() == 0) {
      const size_t icon = static_cast<size_t>(r.image * 3 + r.overlay);
      return icon < m_icons.size() ? QVariant(m_icons[icon]) : QVariant();
    }
    return {};
  default:
    return {};
  }
}

QVariant CUsersModel::headerData(int section, Qt::Orientation orientation, int role) const
{
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < colCount)
    return m_headers[static_cast<size_t>(section)];
  return {};
}

Qt::ItemFlags CUsersModel::flags(const QModelIndex& index) const
{
  if (!index.isValid())
    return Qt::NoItemFlags;
  if (m_grouped && index.internalId() == 0)
    return Qt::ItemIsEnabled;
  // A user row never has rows under it; saying so spares the view a look-up per row.
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

}  // namespace quarn::panes
