// The rows of the events pane and their groups, as a model for a tree view: one record per
// event (owned here), shown flat or under group headers. No widget per row.
#pragma once

#include "QuarnAPI.h"

#include "platform/com/Com.h"

#include <QAbstractItemModel>
#include <QIcon>
#include <QList>
#include <QPixmap>

#include <array>
#include <functional>
#include <vector>

// One row: the event and what the pane shows of it.
struct EventRecord {
  CComPtr<IEvent> event;
  DATE date = 0;
  LONG id = 0;
  EEventClass eventClass = ecUnknown;
  EEventDataType dataType = edNone;
  int icon = 0;
  QString reader;  // all-readers mode only
  QString holder;  // the security view's card holder, user events only
  QString description;
  bool marked = false;  // used while groups are built
};

struct EventGroup {
  QString header;
  int id = 0;
  std::vector<int> rows;  // indices into the records, in list order
};

class CEventsModel : public QAbstractItemModel {
  Q_OBJECT
public:
  enum Column { colDate = 0, colReader = 1, colHolder = 2, colDescription = 3, kColumns = 4 };

  explicit CEventsModel(QObject* parent = nullptr);

  // Replaces every record (the old ones are freed) and shows them flat in the given order.
  void SetRecords(std::vector<EventRecord> records);
  void Clear();
  const std::vector<EventRecord>& Records() const { return m_records; }
  std::vector<EventRecord>& MutableRecords()
  {
    m_ranks = {};  // the texts may change
    return m_records;
  }
  // The rank of each record's text in a text column (reader, card holder, description) in
  // case-sensitive order, equal texts one rank; *count is the number of ranks. Made once for
  // the records: clicks on the column order by it in either direction.
  const std::vector<int>& TextRanks(int column, int* count) const;
  // The list order of the records, and the groups (empty: no group view). Groups without
  // rows are kept in the list but not shown.
  void SetLayout(std::vector<int> order, std::vector<EventGroup> groups, bool grouped);
  const std::vector<int>& Order() const { return m_order; }
  const std::vector<EventGroup>& Groups() const { return m_groups; }
  bool Grouped() const { return m_grouped; }

  void SetHeaders(const QStringList& headers) { m_headers = headers; }
  void SetIcons(QList<QPixmap> icons);
  // Formats a date for the date column.
  void SetDateFormatter(std::function<QString(DATE)> formatter) { m_formatDate = std::move(formatter); }

  // The record of a row of the view (-1 for a group header or an invalid index).
  int RecordOf(const QModelIndex& index) const;
  // The view index of a record (column 0), invalid when it is not shown.
  QModelIndex IndexOfRecord(int record) const;
  int RowCount() const { return static_cast<int>(m_records.size()); }

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
  // internalId: 0 for a top-level item, else 1 + the visible group index of its parent.
  std::vector<EventRecord> m_records;
  std::vector<int> m_order;
  std::vector<EventGroup> m_groups;
  std::vector<int> m_visibleGroups;  // indices into m_groups of the groups with rows
  struct Ranks {
    std::vector<int> ofRecord;
    int count = 0;
    bool made = false;
  };
  mutable std::array<Ranks, kColumns> m_ranks;
  bool m_grouped = false;
  QStringList m_headers;
  QList<QIcon> m_icons;
  std::function<QString(DATE)> m_formatDate;
};
