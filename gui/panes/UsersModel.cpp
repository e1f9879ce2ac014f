#include "UsersModel.h"

#include <QFont>
#include <QSize>

#include <map>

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
  m_groupRows.clear();
  endResetModel();
}

void CUsersModel::Arrange(const std::vector<int>& order, bool grouped, const std::vector<UserGroupHeader>& groups)
{
  beginResetModel();
  std::vector<UserRow> rows;
  rows.reserve(m_rows.size());
  for (int row : order)
    rows.push_back(m_rows[static_cast<size_t>(row)]);
  m_rows = std::move(rows);
  m_grouped = grouped;
  FileIntoGroups(groups);
  endResetModel();
}

QString CUsersModel::Text(int row, int column) const
{
  if (row < 0 || row >= RowCount() || column < 0 || column >= colCount || !m_text)
    return {};
  return m_text(*m_rows[static_cast<size_t>(row)].record, column);
}

void CUsersModel::FileIntoGroups(const std::vector<UserGroupHeader>& groups)
{
  m_groups.clear();
  m_groupRows.clear();
  if (!m_grouped)
    return;
  // Counted first, so that each group's list is held at its size.
  std::map<int, std::vector<int>> byId;
  std::map<int, size_t> counts;
  for (const auto& row : m_rows)
    ++counts[row.group];
  for (const auto& [id, count] : counts)
    byId[id].reserve(count);
  for (size_t i = 0; i < m_rows.size(); ++i)
    byId[m_rows[i].group].push_back(static_cast<int>(i));
  for (const auto& group : groups) {
    auto it = byId.find(group.id);
    if (it == byId.end() || it->second.empty())
      continue;
    const int shown = static_cast<int>(m_groups.size());
    m_groups.push_back(group);
    for (int row : it->second)
      m_rows[static_cast<size_t>(row)].group = shown;
    m_groupRows.push_back(std::move(it->second));
    byId.erase(it);
  }
  // A row whose group has no header would vanish from the list: it goes to "other".
  std::vector<int> lost;
  for (auto& [id, rows] : byId)
    lost.insert(lost.end(), rows.begin(), rows.end());
  if (!lost.empty()) {
    std::sort(lost.begin(), lost.end());
    int shown = -1;
    for (size_t g = 0; g < m_groups.size(); ++g)
      if (m_groups[g].id == kOtherGroup)
        shown = static_cast<int>(g);
    if (shown < 0) {
      shown = static_cast<int>(m_groups.size());
      m_groups.push_back(UserGroupHeader{kOtherGroup, QString()});
      m_groupRows.emplace_back();
    }
    auto& list = m_groupRows[static_cast<size_t>(shown)];
    list.insert(list.end(), lost.begin(), lost.end());
    std::sort(list.begin(), list.end());
    for (int row : list)
      m_rows[static_cast<size_t>(row)].group = shown;
  }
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
  if (group >= m_groupRows.size() || index.row() >= static_cast<int>(m_groupRows[group].size()))
    return -1;
  return m_groupRows[group][static_cast<size_t>(index.row())];
}

QModelIndex CUsersModel::IndexOf(int row, int column) const
{
  if (row < 0 || row >= RowCount())
    return {};
  if (!m_grouped)
    return createIndex(row, column, quintptr(0));
  // A group's rows are in ascending order: the row's place in it is found, not stored.
  const int group = m_rows[static_cast<size_t>(row)].group;
  const auto& rows = m_groupRows[static_cast<size_t>(group)];
  const auto at = std::lower_bound(rows.begin(), rows.end(), row);
  return createIndex(static_cast<int>(at - rows.begin()), column, quintptr(group + 1));
}

std::vector<int> CUsersModel::ListOrder() const
{
  std::vector<int> order;
  order.reserve(m_rows.size());
  if (!m_grouped) {
    for (int i = 0; i < RowCount(); ++i)
      order.push_back(i);
    return order;
  }
  for (const auto& rows : m_groupRows)
    order.insert(order.end(), rows.begin(), rows.end());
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
  if (parent.internalId() != 0 || parent.row() >= static_cast<int>(m_groupRows.size()))
    return {};
  if (row >= static_cast<int>(m_groupRows[static_cast<size_t>(parent.row())].size()))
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
  return static_cast<int>(m_groupRows[static_cast<size_t>(parent.row())].size());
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
      return QStringLiteral("%1 (%2)").arg(m_groups[g].header).arg(m_groupRows[g].size());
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
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

}  // namespace quarn::panes
