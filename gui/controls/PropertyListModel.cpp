/*
 * Turns categories and the items in them into the flat table of rows that a view shows. Adding and
 * removing change only the categories and items; RebuildRows then derives the rows, and until it
 * runs they describe the earlier state. Rows refer to categories and items by index, so data looks
 * both up again with a range check. An item keeps its index until DeleteAll, since nothing else
 * takes one out of the list.
 */
#include "gui/controls/PropertyListModel.h"

#include <QSize>

PropertyListModel::PropertyListModel(QObject* parent) : QAbstractTableModel(parent) {}

PropertyListModel::~PropertyListModel()
{
  DeleteAll();
}

int PropertyListModel::rowCount(const QModelIndex& parent) const
{
  return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int PropertyListModel::columnCount(const QModelIndex& parent) const
{
  return parent.isValid() ? 0 : ColumnCount;
}

const PropertyRowData* PropertyListModel::Row(int row) const
{
  return (row >= 0 && row < static_cast<int>(m_rows.size())) ? &m_rows[static_cast<size_t>(row)] : nullptr;
}

PropertyCategory* PropertyListModel::Category(int index)
{
  return (index >= 0 && index < CategoryCount()) ? &m_categories[static_cast<size_t>(index)] : nullptr;
}

CProperty* PropertyListModel::Item(int index) const
{
  return (index >= 0 && index < static_cast<int>(m_items.size())) ? m_items[static_cast<size_t>(index)].get() : nullptr;
}

int PropertyListModel::IndexOf(const CProperty* item) const
{
  for (size_t i = 0; i < m_items.size(); ++i) {
    if (m_items[i].get() == item)
      return static_cast<int>(i);
  }
  return -1;
}

QVariant PropertyListModel::data(const QModelIndex& index, int role) const
{
  const PropertyRowData* row = Row(index.row());
  if (!row)
    return {};
  if (role == Qt::SizeHintRole)
    return QSize(-1, kRowHeight);
  if (role != Qt::DisplayRole)
    return {};
  // Only the name column of a category row has text. The category index is checked because after
  // RemoveCategory a row can still point past the end.
  if (row->item < 0) {
    const auto& categories = m_categories;
    return (index.column() == ColumnName && row->category >= 0 && row->category < CategoryCount())
               ? QVariant(categories[static_cast<size_t>(row->category)].name)
               : QVariant();
  }
  const CProperty* item = Item(row->item);
  if (!item)
    return {};
  if (index.column() == ColumnName)
    return item->Name();
  if (index.column() == ColumnValue)
    return item->DisplayText();
  return {};
}

QVariant PropertyListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
    return {};
  if (section == ColumnName)
    return m_nameCaption;
  if (section == ColumnValue)
    return m_valueCaption;
  return QString();
}

Qt::ItemFlags PropertyListModel::flags(const QModelIndex& index) const
{
  return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

int PropertyListModel::AddCategory(PropertyCategory category)
{
  m_categories.push_back(std::move(category));
  return CategoryCount() - 1;
}

CProperty* PropertyListModel::AddItem(std::unique_ptr<CProperty> item)
{
  // The category is looked up before the item is moved away; if it is unknown, the item is
  // destroyed on return and the caller gets null.
  PropertyCategory* category = Category(item->Category());
  if (!category)
    return nullptr;
  m_items.push_back(std::move(item));
  category->items.append(static_cast<int>(m_items.size()) - 1);
  return m_items.back().get();
}

void PropertyListModel::RemoveCategory(int index)
{
  if (!Category(index))
    return;
  // Later categories move down by one, while the removed category's items stay in m_items so that
  // the item indices held by other categories remain right.
  m_categories.erase(m_categories.begin() + index);
}

void PropertyListModel::DeleteAll()
{
  beginResetModel();
  m_rows.clear();
  while (!m_items.empty())
    m_items.pop_back();  // last first
  m_categories.clear();
  endResetModel();
}

void PropertyListModel::RebuildRows()
{
  beginResetModel();
  m_rows.clear();
  for (int c = 0; c < CategoryCount(); ++c) {
    const PropertyCategory& category = m_categories[static_cast<size_t>(c)];
    // An empty category gets the expanded kind even when its flag says collapsed, as it has no
    // items to hide.
    const bool open = category.expanded || category.items.isEmpty();
    m_rows.push_back({open ? PropertyRowData::ExpandedCategory : PropertyRowData::CollapsedCategory, c, -1});
    if (!category.expanded)
      continue;
    // If category 0 is open with items 0 and 2, and category 1 is collapsed with item 1, the rows
    // are category 0, item 0, item 2, category 1.
    for (int item : category.items)
      m_rows.push_back({PropertyRowData::Item, c, item});
  }
  endResetModel();
}

int PropertyListModel::RowOf(int category, int item) const
{
  // Item -1 finds the category's own row; an item in a collapsed category has no row and gives -1.
  for (size_t row = 0; row < m_rows.size(); ++row) {
    if (m_rows[row].category == category && m_rows[row].item == item)
      return static_cast<int>(row);
  }
  return -1;
}

void PropertyListModel::SetCaptions(const QString& name, const QString& value)
{
  m_nameCaption = name;
  m_valueCaption = value;
  emit headerDataChanged(Qt::Horizontal, ColumnName, ColumnValue);
}

void PropertyListModel::ItemChanged(const CProperty* item)
{
  const int index = IndexOf(item);
  for (size_t row = 0; row < m_rows.size(); ++row) {
    if (m_rows[row].item == index) {
      const QModelIndex cell = this->index(static_cast<int>(row), ColumnValue);
      emit dataChanged(cell, cell, {Qt::DisplayRole});
    }
  }
}
