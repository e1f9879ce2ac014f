// CUsersModel: the rows of the users pane, one per card, as a model for a tree view. With
// grouping on, the top level holds the groups and each group its rows; without it the top
// level holds the rows. A row keeps only its record and what the rebuild decided (image,
// group); its texts are made from the record when the view asks for them, so each user is
// held once. Nothing here asks the API for anything.
#pragma once

#include <QAbstractItemModel>
#include <QIcon>
#include <QString>
#include <QStringView>

#include <algorithm>
#include <array>
#include <functional>
#include <vector>

class CUserInfo;

namespace quarn::panes {

enum UsersColumn {
  colName = 0,
  colCardNumber = 1,
  colFacilityCode = 2,
  colCardType = 3,
  colLevel = 4,
  colTimeScheme = 5,
  colValidPeriod = 6,
  colReaders = 7,
  colCount = 8,
};
constexpr int kNoSortColumn = 0xFFFF;
constexpr int kOtherGroup = 255;
constexpr int kAlwaysGroup = 0xFFFF;

struct UserRow {
  CUserInfo* record = nullptr;  // the first record of the card's chain (owned by the pane)
  // The group's id as the sort assigns it; once filed, the index of its shown group.
  int group = kOtherGroup;
  unsigned char image = 0;    // 0-5: the person images, 3-5 faded
  unsigned char overlay = 0;  // 0 none, 1 outside the valid period, 2 no PIN attempts left
};

// Makes the text of a column of a card's chain.
using UserTextFn = std::function<QString(CUserInfo& chain, int column)>;

struct UserGroupHeader {
  int id = kOtherGroup;
  QString header;
};

// The headings the groups of a sort column are shown under, looked up by the pane; only the
// sort column's are read.
struct UserGroupTexts {
  QString other;                                     // what no other group takes
  QString always;                                    // the cards without a valid period
  std::array<QString, 16> cardTypes;                 // card type 0-15
  std::array<QString, 16> levels;                    // user level 0-15
  std::vector<UserGroupHeader> timeSchemes;          // the schemes by id, in the list's order
  QString dayFormat;                                 // the day a valid period starts on
  std::function<QString(CUserInfo& chain)> readers;  // the readers column's text of a card's chain
};

// Gives every row its group for the sort column (kNoSortColumn groups as the card number) and
// returns the groups in their order: names by their first letter A-Z (and '[') in capitals,
// card numbers (1-9) and facility codes (0-9) by their first digit that is not 0, card types
// and levels by their number, time schemes by the group of a card of level 0-2, valid periods
// by the day they start (later days first when descending), readers by their text in the
// order met; every column ends in the other group (valid periods: always).
std::vector<UserGroupHeader> GroupUserRows(std::vector<UserRow>& rows, int sortColumn, bool ascending,
                                           const UserGroupTexts& texts);

// The rows' order for the sort column (indexes into rows), stable: by keys[row] (one key per
// row), case-blind with case deciding only between equal texts, when keys is not empty; else
// a valid period's column by its start. Descending reverses the order of unequal rows.
std::vector<int> SortUserRows(const std::vector<UserRow>& rows, int sortColumn, bool ascending,
                              const std::vector<QStringView>& keys);

class CUsersModel : public QAbstractItemModel {
  Q_OBJECT
public:
  explicit CUsersModel(QObject* parent = nullptr);

  void SetHeaders(const std::array<QString, colCount>& headers);
  // Images by image index (0-5) and overlay (0-2).
  void SetIcons(std::vector<QIcon> icons) { m_icons = std::move(icons); }
  // Where the cell texts come from.
  void SetTextSource(UserTextFn text) { m_text = std::move(text); }

  // Replaces every row (in the given order); the groups are dropped.
  void SetRows(std::vector<UserRow> rows);
  void Clear() { SetRows({}); }
  // Puts the rows in the given order (a permutation of the row indexes) and, with groups,
  // files them under the groups in the given order; groups without rows are not shown.
  // With groups, each group's rows follow one another, so row indexes are in list order.
  void Arrange(const std::vector<int>& order, bool grouped, const std::vector<UserGroupHeader>& groups);

  int RowCount() const { return static_cast<int>(m_rows.size()); }
  const UserRow& Row(int row) const { return m_rows[static_cast<size_t>(row)]; }
  // The text a row shows in a column.
  QString Text(int row, int column) const;
  std::vector<UserRow>& Rows() { return m_rows; }
  bool Grouped() const { return m_grouped; }
  // The shown groups in their order; the rows under group g are [GroupBegin(g), GroupEnd(g)).
  const std::vector<UserGroupHeader>& Groups() const { return m_groups; }
  int GroupBegin(size_t group) const { return m_groupStart[group]; }
  int GroupEnd(size_t group) const { return m_groupStart[group + 1]; }

  // The row index of an index of a user row; -1 for a group or an invalid index.
  int RowOf(const QModelIndex& index) const;
  // The index of a user row.
  QModelIndex IndexOf(int row, int column = 0) const;
  // Every row in the order the list shows them.
  std::vector<int> ListOrder() const;

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
  // Orders the rows group by group (keeping their order within a group) and notes where
  // each shown group starts.
  void FileIntoGroups(const std::vector<int>& order, const std::vector<UserGroupHeader>& groups);
  int GroupSize(size_t group) const { return m_groupStart[group + 1] - m_groupStart[group]; }

  std::array<QString, colCount> m_headers;
  std::vector<QIcon> m_icons;
  UserTextFn m_text;
  std::vector<UserRow> m_rows;
  bool m_grouped = false;
  std::vector<UserGroupHeader> m_groups;
  std::vector<int> m_groupStart;  // per shown group its first row, then the row count
};

}  // namespace quarn::panes
