// The rows of the property list: category rows, each followed (while expanded) by the rows
// of its items. Owns the categories and the items; the rows are rebuilt as a whole.
#pragma once

#include "gui/controls/Property.h"

#include <QAbstractTableModel>
#include <QIcon>
#include <QList>

#include <memory>
#include <vector>

struct PropertyCategory {
  bool expanded = true;
  QIcon image;
  int indent = 0;  // pixels before the name: the image's width and a border
  QString name;
  int value = 0;  // the caller's; never read here
  QList<int> items;
};

struct PropertyRowData {
  enum Kind { Item = 0, ExpandedCategory = 1, CollapsedCategory = 2 };
  Kind kind = Item;
  int category = -1;
  int item = -1;  // -1 on category rows
};

class PropertyListModel : public QAbstractTableModel {
  Q_OBJECT

public:
  enum Column { ColumnBox = 0, ColumnName = 1, ColumnValue = 2, ColumnCount = 3 };
  static constexpr int kRowHeight = 20;

  explicit PropertyListModel(QObject* parent = nullptr);
  ~PropertyListModel() override;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // These three leave the rows as they are until RebuildRows.
  int AddCategory(PropertyCategory category);
  CProperty* AddItem(std::unique_ptr<CProperty> item);
  void RemoveCategory(int index);
  void DeleteAll();
  void RebuildRows();
  void SetCaptions(const QString& name, const QString& value);
  // Tells the views that an item's shown value changed.
  void ItemChanged(const CProperty* item);

  const PropertyRowData* Row(int row) const;
  int RowOf(int category, int item) const;
  PropertyCategory* Category(int index);
  int CategoryCount() const { return static_cast<int>(m_categories.size()); }
  CProperty* Item(int index) const;
  int IndexOf(const CProperty* item) const;

private:
  std::vector<PropertyCategory> m_categories;
  std::vector<std::unique_ptr<CProperty>> m_items;
  std::vector<PropertyRowData> m_rows;
  QString m_nameCaption = QStringLiteral("Property");
  QString m_valueCaption = QStringLiteral("Data");
};
