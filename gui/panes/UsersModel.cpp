/*
 * Holds the rows of a user list and serves them to Qt's views, either flat or as group headers
 * with rows beneath. Two free functions prepare an arrangement: one writes a group id into each
 * row and returns the headers in display order, the other returns a row order without moving
 * anything. Arrange applies both inside a model reset and stores the rows in the order shown, so a
 * group is just a start offset into one vector. Grouping must run before each grouped Arrange,
 * because filing replaces the ids with positions of shown groups.
 */
#include "UsersModel.h"

#include "gui/shell/base/ShellHelpers.h"
#include "gui/shell/base/UserInfo.h"

#include <QFont>
#include <QSize>

#include <map>
#include <set>
#include <unordered_map>

namespace quarn::panes {

namespace {

// Case-blind order of texts, case deciding only between equal ones.
int CompareText(QStringView a, QStringView b)
{
  // Sorting tens of thousands of rows compares mostly ASCII: that is folded here, in the
  // order Qt's case-blind comparison gives; any other character leaves it to Qt.
  int blind = 0;
  const qsizetype common = std::min(a.size(), b.size());
  qsizetype i = 0;
  for (; i < common; ++i) {
    char16_t x = a[i].unicode();
    char16_t y = b[i].unicode();
    if (x >= 0x80 || y >= 0x80)
      break;
    if (x >= u'A' && x <= u'Z')
      x = static_cast<char16_t>(x + (u'a' - u'A'));
    if (y >= u'A' && y <= u'Z')
      y = static_cast<char16_t>(y + (u'a' - u'A'));
    if (x != y) {
      blind = x < y ? -1 : 1;
      break;
    }
  }
  // Stopping before the common length with blind still 0 means a character beyond ASCII was met,
  // so Qt compares the whole texts. Reaching the common length means one text starts the other and
  // the shorter goes first: "Ann" before "anna". "Ann" against "ann" stays 0 here and is settled
  // by the case-sensitive comparison below.
  if (i < common && blind == 0)
    blind = a.compare(b, Qt::CaseInsensitive);
  else if (i == common)
    blind = a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
  return blind != 0 ? blind : a.compare(b, Qt::CaseSensitive);
}

// A text's first eighteen characters folded as CompareText folds them, 7 bits each, the
// first highest, in two words; shorter texts end in zeros. Two texts whose prefixes differ
// are ordered as their prefixes are. A character beyond ASCII among them gives kNoPrefix:
// CompareText decides.
constexpr quint64 kNoPrefix = quint64(1) << 63;

// The row travels with the prefix so that undecided pairs can be compared by their full keys and
// the final order can be read off after the sort.
struct SortItem {
  quint64 high = 0;
  quint64 low = 0;
  int row = 0;
};

SortItem SortPrefix(QStringView text, int row)
{
  SortItem item;
  item.row = row;
  for (qsizetype i = 0; i < 18; ++i) {
    char16_t c = i < text.size() ? text[i].unicode() : 0;
    if (c >= 0x80) {
      // What the words held so far no longer counts: a comparison has to test this flag before it
      // looks at either of them.
      item.high = kNoPrefix;
      return item;
    }
    if (c >= u'A' && c <= u'Z')
      c = static_cast<char16_t>(c + (u'a' - u'A'));
    quint64& word = i < 9 ? item.high : item.low;
    // Nine characters of 7 bits fill 63 bits, so bit 63 stays free for kNoPrefix and no packed
    // text can set it. "Ab" gives 97, 98 and then zeros, which places it before "Aba" with 97, 98,
    // 97.
    word = (word << 7) | c;
  }
  return item;
}

}  // namespace

// Overwrites the group field of each row and returns the headers in the order they are to appear,
// including ones that no row uses; FileIntoGroups leaves those out. The direction changes the
// headers of the valid period column only; the other columns keep a fixed order or the order in
// which their groups are met.
std::vector<UserGroupHeader> GroupUserRows(std::vector<UserRow>& rows, int sortColumn, bool ascending,
                                           const UserGroupTexts& texts)
{
  std::vector<UserGroupHeader> headers;
  const auto other = [&] { headers.push_back({kOtherGroup, texts.other}); };
  switch (sortColumn) {
  case colName:
    // Twenty-seven headers: the letters A to Z and, as number 26, the character after Z, '['. The
    // range test below has to accept the same 27 characters.
    for (int i = 0; i < 27; ++i)
      headers.push_back({i, QString(QChar(u'A' + i))});
    other();
    for (auto& row : rows) {
      // The shown name starts with the first record's name.
      const std::u16string& name = row.record->name;
      char16_t c = name.empty() ? 0 : name.front();
      if (c >= u'a' && c <= u'z')
        c = static_cast<char16_t>(c - u'a' + u'A');
      else if (c >= 0x80) {
        // Beyond ASCII a letter may change length when raised: the text's rules decide.
        const QString upper = QString(QChar(c)).toUpper();
        // Only the first character of the raised text counts: "ß" becomes "SS" and is filed under
        // S, group 18, while "é" becomes "É", lies outside the range and goes to "other".
        c = upper.isEmpty() ? 0 : upper.at(0).unicode();
      }
      row.group = c >= u'A' && c <= u'[' ? c - u'A' : kOtherGroup;
    }
    break;
  case colCardNumber:
  case kNoSortColumn:
  case colFacilityCode: {
    const bool facility = sortColumn == colFacilityCode;
    for (int i = facility ? 0 : 1; i <= 9; ++i)
      headers.push_back({i, QString::number(i)});
    other();
    for (auto& row : rows) {
      row.group = kOtherGroup;
      // The first digit from 1 to 9 decides, so leading zeros and other characters are passed
      // over: "0042" goes to group 4. A text without such a digit stays in "other".
      for (char16_t c : facility ? row.record->facilityCode : row.record->cardNumber)
        if (c >= u'1' && c <= u'9') {
          row.group = c - u'0';
          break;
        }
    }
    break;
  }
  case colCardType:
    for (int i = 0; i < 16; ++i)
      headers.push_back({i, texts.cardTypes[static_cast<size_t>(i)]});
    other();
    for (auto& row : rows)
      row.group = row.record->cardType >= 0 && row.record->cardType < 16 ? row.record->cardType : kOtherGroup;
    break;
  case colLevel:
    for (int i = 0; i < 16; ++i)
      headers.push_back({i, texts.levels[static_cast<size_t>(i)]});
    other();
    for (auto& row : rows)
      row.group = row.record->level >= 0 && row.record->level < 16 ? row.record->level : kOtherGroup;
    break;
  // The caller supplies these headers, so a row may carry a userGroup that none of them has;
  // FileIntoGroups catches such a row. Rows with a level above 2 go to "other" whatever their
  // userGroup says.
  case colTimeScheme: {
    headers = texts.timeSchemes;
    other();
    for (auto& row : rows)
      row.group = row.record->level <= 2 && row.record->userGroup >= 0 ? static_cast<int>(row.record->userGroup)
                                                                       : kOtherGroup;
    break;
  }
  // Rows are grouped by the calendar day their period starts, so starts at 08:00 and 17:00 on one
  // day share a header. The set makes the days unique and ascending, and the group id is the day's
  // position after the optional reversal.
  case colValidPeriod: {
    std::set<qint64> days;
    const auto dayOf = [](DATE start) { return DateToDateTime(start).date().toJulianDay(); };
    for (const auto& row : rows)
      if (row.record->HasValidPeriod())
        days.insert(dayOf(row.record->validFrom));
    std::vector<qint64> ordered(days.begin(), days.end());
    if (!ascending)
      std::reverse(ordered.begin(), ordered.end());
    std::map<qint64, int> ids;
    for (size_t i = 0; i < ordered.size(); ++i) {
      ids[ordered[i]] = static_cast<int>(i);
      headers.push_back({static_cast<int>(i), QDate::fromJulianDay(ordered[i]).toString(texts.dayFormat)});
    }
    // Added after the days in both directions, so rows without a period stay at the end of the
    // list.
    headers.push_back({kAlwaysGroup, texts.always});
    for (auto& row : rows)
      row.group = row.record->HasValidPeriod() ? ids[dayOf(row.record->validFrom)] : kAlwaysGroup;
    break;
  }
  case colReaders: {
    std::map<QString, int> ids;
    for (auto& row : rows) {
      // The size is taken before the insertion, so new texts are numbered 0, 1, 2 as they are met.
      // A text seen before keeps its first number and adds no header.
      auto [it, added] = ids.emplace(texts.readers(*row.record), static_cast<int>(ids.size()));
      if (added)
        headers.push_back({it->second, it->first});
      row.group = it->second;
    }
    break;
  }
  default:
    other();
    for (auto& row : rows)
      row.group = kOtherGroup;
    break;
  }
  return headers;
}

// Returns a permutation: entry i is the index of the row to show at place i. When keys is not
// empty it must hold one text per row, in row order, and the texts must stay alive during the
// call. Without keys only the valid period column is sorted; any other column gets the rows'
// present order.
std::vector<int> SortUserRows(const std::vector<UserRow>& rows, int sortColumn, bool ascending,
                              const std::vector<QStringView>& keys)
{
  const int count = static_cast<int>(rows.size());
  std::vector<int> order(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i)
    order[static_cast<size_t>(i)] = i;
  const int sign = ascending ? 1 : -1;
  // The keys' texts lie scattered over the heap: they are asked for some rows ahead, so that
  // the misses overlap.
  constexpr int kAhead = 16;
  if (!keys.empty()) {
    // Sorted as (prefix, row) pairs held side by side: most comparisons are decided by the
    // prefixes without reaching into the records.
    std::vector<SortItem> items(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      if (i + kAhead < count)
        __builtin_prefetch(keys[static_cast<size_t>(i + kAhead)].data());
      items[static_cast<size_t>(i)] = SortPrefix(keys[static_cast<size_t>(i)], i);
    }
    std::stable_sort(items.begin(), items.end(), [&](const SortItem& a, const SortItem& b) {
      // The prefixes decide only when both are valid and differ. Equal prefixes may hide a later
      // difference or one of case, so they go to CompareText. The sign turns the comparison
      // instead of reversing the result, which keeps rows with equal keys in their former order in
      // both directions.
      if (((a.high | b.high) & kNoPrefix) == 0 && (a.high != b.high || a.low != b.low)) {
        const bool less = a.high != b.high ? a.high < b.high : a.low < b.low;
        return sign * (less ? -1 : 1) < 0;
      }
      return sign * CompareText(keys[static_cast<size_t>(a.row)], keys[static_cast<size_t>(b.row)]) < 0;
    });
    for (int i = 0; i < count; ++i)
      order[static_cast<size_t>(i)] = items[static_cast<size_t>(i)].row;
    return order;
  }
  switch (sortColumn) {
  case colValidPeriod:
    // Earlier periods first when ascending, as every other column orders.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
      const double x = rows[static_cast<size_t>(a)].record->validFrom;
      const double y = rows[static_cast<size_t>(b)].record->validFrom;
      return ascending ? x < y : y < x;
    });
    break;
  default:
    break;
  }
  return order;
}


CUsersModel::CUsersModel(QObject* parent) : QAbstractItemModel(parent) {}

void CUsersModel::SetHeaders(const std::array<QString, colCount>& headers)
{
  m_headers = headers;
  emit headerDataChanged(Qt::Horizontal, 0, colCount - 1);
}

// The new rows start out flat; old group positions would not fit them, so they are cleared within
// the same reset.
void CUsersModel::SetRows(std::vector<UserRow> rows)
{
  beginResetModel();
  m_rows = std::move(rows);
  m_grouped = false;
  m_groups.clear();
  m_groupStart.clear();
  endResetModel();
}

// The order names rows by their present indexes, which are stale once this returns because the
// rows themselves have moved. A row left out of the order is dropped from the model. The groups
// are read only when grouped is true.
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

// A counting sort in two passes: the first counts the rows of each header, the second copies each
// row to its group's next free place. The order must name a row once only, since the first pass
// overwrites the id it reads.
void CUsersModel::FileIntoGroups(const std::vector<int>& order, const std::vector<UserGroupHeader>& groups)
{
  // Each row goes to the first header of its group; a row whose group has no header would
  // vanish from the list, so it goes to "other" (a header without text when none is given).
  std::unordered_map<int, size_t> headerOf;
  for (size_t h = 0; h < groups.size(); ++h)
    headerOf.emplace(groups[h].id, h);
  const auto other = headerOf.find(kOtherGroup);
  // The index one past the last header stands for the textless "other"; the tables below have one
  // extra entry for it.
  const size_t lost = other != headerOf.end() ? other->second : groups.size();
  // A row's group field holds its header's index until the rows are filed.
  std::vector<int> counts(groups.size() + 1, 0);
  int lastId = 0;
  size_t lastHeader = lost;
  bool known = false;
  for (int row : order) {
    int& group = m_rows[static_cast<size_t>(row)].group;
    // Neighbouring rows often share a group, so the last look-up is reused. The known flag is
    // needed because 0 is itself a possible id.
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
  // A closing entry with the total, so that the last group too ends where the next start would be.
  m_groupStart.push_back(first);
  std::vector<UserRow> rows(order.size());
  for (int from : order) {
    const UserRow& source = m_rows[static_cast<size_t>(from)];
    const size_t h = static_cast<size_t>(source.group);
    // With counts 1 and 2 the groups start at 0 and 1. If the order brings a row of the second,
    // one of the first, then another of the second, they land at 1, 0 and 2.
    UserRow& row = rows[static_cast<size_t>(next[h]++)];
    row = source;
    row.group = shownOf[h];
  }
  m_rows = std::move(rows);
}

// Turns a view index into a position in m_rows, or -1 for a header, a foreign index or one out of
// range. An internal id of 0 marks a header when grouped but a plain row when flat, so m_grouped
// is tested first. With groups starting at 0 and 3, row 1 under id 2 is 3 + 1 = 4.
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

// The inverse of RowOf. It relies on the group field holding the shown group's position, which is
// true only after a grouped Arrange.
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
  // The child carries its header's row plus one, leaving 0 to mean a header; parent and RowOf
  // subtract the one again.
  return createIndex(row, column, quintptr(parent.row() + 1));
}

QModelIndex CUsersModel::parent(const QModelIndex& child) const
{
  if (!m_grouped || !child.isValid() || child.internalId() == 0)
    return {};
  // Column 0, because rowCount reports children under the first column only.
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
      // The icon table holds three entries per image, one for each overlay: image 2 with overlay 1
      // is entry 7. An entry beyond the table shows no icon.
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
  // Headers cannot be selected, so a selection consists of user rows only.
  if (m_grouped && index.internalId() == 0)
    return Qt::ItemIsEnabled;
  // A user row never has rows under it; saying so spares the view a look-up per row.
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

}  // namespace quarn::panes
