// The users list's grouping and sort as the model does them, from records alone: which group
// each card falls in for every sort column, the groups' order, and the order of the rows.
#include "gui/panes/UsersModel.h"
#include "gui/shell/base/UserInfo.h"

#include <QDate>
#include <QString>
#include <QStringView>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

// A namespace of its own: the folder's test files share a translation unit (unity batches).
namespace users_grouping {

using quarn::panes::colCardNumber;
using quarn::panes::colCardType;
using quarn::panes::colFacilityCode;
using quarn::panes::colLevel;
using quarn::panes::colName;
using quarn::panes::colReaders;
using quarn::panes::colTimeScheme;
using quarn::panes::colValidPeriod;
using quarn::panes::GroupUserRows;
using quarn::panes::kAlwaysGroup;
using quarn::panes::kNoSortColumn;
using quarn::panes::kOtherGroup;
using quarn::panes::SortUserRows;
using quarn::panes::UserGroupHeader;
using quarn::panes::UserGroupTexts;
using quarn::panes::UserRow;

// A card's fields as the list reads them; only the fields a column reads matter.
struct Card {
  std::u16string name;
  std::u16string cardNumber;
  std::u16string facilityCode;
  int cardType = 0;
  int level = 0;
  // With -1 the card has no time scheme, so it falls in the other group whatever its level.
  LONG userGroup = -1;
  // A start of 0 means no valid period, and the card belongs to the Always group.
  DATE validFrom = 0;
  // Not a field of the record: Rows keeps it aside and hands it out through the texts' readers
  // callback.
  std::u16string readers;  // the readers column's text
};

// This and the builders below fill the field of one column and leave the rest at the defaults, so
// a case shows just what its column reads.
Card Name(std::u16string text)
{
  Card card;
  card.name = std::move(text);
  return card;
}
Card Number(std::u16string text, std::u16string facility = {})
{
  Card card;
  card.cardNumber = std::move(text);
  card.facilityCode = std::move(facility);
  return card;
}
// The card number is a fixed 5, so a grouping that read the wrong field would give group 5 and not
// that of the facility code.
Card Facility(std::u16string text)
{
  return Number(u"5", std::move(text));
}
Card Type(int type)
{
  Card card;
  card.cardType = type;
  return card;
}
Card Level(int level, LONG group = -1)
{
  Card card;
  card.level = level;
  card.userGroup = group;
  return card;
}
Card From(DATE start)
{
  Card card;
  card.validFrom = start;
  return card;
}
Card Readers(std::u16string text)
{
  Card card;
  card.readers = std::move(text);
  return card;
}

// Rows over records made from cards; the records live as long as the fixture.
class Rows {
public:
  // The records, reader texts and rows are kept in step, so one index stands for the same card in
  // all three. The rows hold plain pointers; these stay good when the vector of records grows,
  // because only the owning pointers are moved.
  explicit Rows(const std::vector<Card>& cards)
  {
    for (const Card& card : cards) {
      auto record = std::make_unique<CUserInfo>();
      record->name = card.name;
      record->cardNumber = card.cardNumber;
      record->facilityCode = card.facilityCode;
      record->cardType = static_cast<ECardType>(card.cardType);
      record->level = static_cast<EUserLevel>(card.level);
      record->userGroup = card.userGroup;
      record->validFrom = card.validFrom;
      // A card with a start is valid for one day; one without gets 0 at both ends.
      record->validTo = card.validFrom != 0 ? card.validFrom + 1 : 0;
      m_readers.push_back(QString::fromStdU16String(card.readers));
      // Must come before the record is moved into m_records, as the local pointer is empty after
      // that.
      m_rows.push_back({record.get()});
      m_records.push_back(std::move(record));
    }
  }

  // Not const, because GroupUserRows writes the group into each row.
  std::vector<UserRow>& Get() { return m_rows; }

  // The readers callback keeps a pointer to this object, so the texts must not be used after the
  // Rows they came from.
  UserGroupTexts Texts() const
  {
    UserGroupTexts texts;
    texts.other = QStringLiteral("Other");
    texts.always = QStringLiteral("Always");
    // Types and levels have the numbers 0 to 15; a 16 or a -1 has no text here and falls in the
    // other group.
    for (int i = 0; i < 16; ++i) {
      texts.cardTypes[static_cast<size_t>(i)] = QStringLiteral("type %1").arg(i);
      texts.levels[static_cast<size_t>(i)] = QStringLiteral("level %1").arg(i);
    }
    // Deliberately not in the order of their ids, so the headings test can tell the list's order
    // from a sorted one.
    texts.timeSchemes = {{4, QStringLiteral("Nights")}, {1, QStringLiteral("Days")}};
    texts.dayFormat = QStringLiteral("yyyy-MM-dd");
    // Finds the card by the address of its record and returns the text at the same index; a record
    // from elsewhere gets an empty text.
    texts.readers = [this](CUserInfo& chain) {
      for (size_t i = 0; i < m_records.size(); ++i)
        if (m_records[i].get() == &chain)
          return m_readers[i];
      return QString();
    };
    return texts;
  }

private:
  std::vector<std::unique_ptr<CUserInfo>> m_records;
  std::vector<QString> m_readers;
  std::vector<UserRow> m_rows;
};

std::vector<int> GroupsOf(const std::vector<UserRow>& rows)
{
  std::vector<int> groups;
  for (const UserRow& row : rows)
    groups.push_back(row.group);
  return groups;
}

std::vector<QString> Headings(const std::vector<UserGroupHeader>& headers)
{
  std::vector<QString> texts;
  for (const UserGroupHeader& header : headers)
    texts.push_back(header.header);
  return texts;
}

// A DATE counts days, with the time of day as the fraction: +0.25 is 06:00 on the same day and
// +1.5 is noon on the 16th.
constexpr DATE kMarch15 = 45000.0;  // 2023-03-15 00:00

struct GroupCase {
  const char* what;
  int column;
  bool ascending;
  std::vector<Card> cards;
  std::vector<int> groups;  // each card's group, in the cards' order
};

// A failing case is named by what it holds.
void PrintTo(const GroupCase& c, std::ostream* os)
{
  *os << c.what;
}

class UsersGroupingTest : public ::testing::TestWithParam<GroupCase> {};

// Groups are compared in the order of the cards, so the test also shows that grouping leaves the
// rows where they are. Ordering them is the work of SortUserRows.
TEST_P(UsersGroupingTest, EachCardFallsInTheGroupOfItsSortColumn)
{
  const GroupCase& c = GetParam();
  Rows rows(c.cards);
  GroupUserRows(rows.Get(), c.column, c.ascending, rows.Texts());
  EXPECT_EQ(GroupsOf(rows.Get()), c.groups);
}

// For names, 'a' is raised to 'A' and gives 0, 'Z' gives 25, and '[', which follows 'Z' in the
// character table, gives 26. In numbers, zeros and non-digits are skipped: "0012" gives 1, "x7"
// gives 7 and "000" has no group of its own. Days and reader texts are numbered by position: two
// starts on March 15 share group 0 when ascending, and March 16 gets 1. An empty readers text gets
// a group like any other text.
const GroupCase kGroupCases[] = {
    {"names by their first letter raised; '[' is a letter's group, digits and others are not",
     colName,
     true,
     {Name(u"anna"), Name(u"Zed"), Name(u"[x"), Name(u"1st"), Name(u""), Name(u"\u00e9mile")},
     {0, 25, 26, kOtherGroup, kOtherGroup, kOtherGroup}},
    {"card numbers by their first digit that is not 0",
     colCardNumber,
     true,
     {Number(u"0012"), Number(u"9"), Number(u"000"), Number(u"x7")},
     {1, 9, kOtherGroup, 7}},
    {"no sort column groups as the card number", kNoSortColumn, true, {Number(u"0003"), Number(u"")}, {3, kOtherGroup}},
    {"facility codes by their first digit that is not 0",
     colFacilityCode,
     true,
     {Facility(u"02"), Facility(u"0")},
     {2, kOtherGroup}},
    {"card types and levels by their number, out of range in the other group",
     colCardType,
     true,
     {Type(3), Type(15), Type(16), Type(-1)},
     {3, 15, kOtherGroup, kOtherGroup}},
    {"levels by their number", colLevel, true, {Level(0), Level(12), Level(16)}, {0, 12, kOtherGroup}},
    {"time schemes by the group of a card of level 0-2 only",
     colTimeScheme,
     true,
     {Level(1, 4), Level(2, 1), Level(3, 4), Level(0)},
     {4, 1, kOtherGroup, kOtherGroup}},
    {"valid periods by the day they start, earlier days first",
     colValidPeriod,
     true,
     {From(kMarch15 + 1.5), From(kMarch15 + 0.25), From(kMarch15 + 0.75), {}},
     {1, 0, 0, kAlwaysGroup}},
    {"valid periods descending: later days first",
     colValidPeriod,
     false,
     {From(kMarch15 + 1.5), From(kMarch15 + 0.25), {}},
     {0, 1, kAlwaysGroup}},
    {"readers by their text in the order met",
     colReaders,
     true,
     {Readers(u"Gate"), Readers(u"Door, Gate"), Readers(u"Gate"), Readers(u"")},
     {0, 1, 0, 2}},
};

INSTANTIATE_TEST_SUITE_P(Columns, UsersGroupingTest, ::testing::ValuesIn(kGroupCases),
                         [](const ::testing::TestParamInfo<GroupCase>& info) {
                           // Test names may hold only letters, digits and underscores, so the
                           // index is used; the text of the case is shown through PrintTo.
                           return "Case" + std::to_string(info.index);
                         });

TEST(UsersGroupingHeadings, EachColumnListsItsGroupsInOrderAndEndsInTheOtherGroup)
{
  // The cards have nothing but a start date. The headings of the other columns are therefore the
  // fixed lists, given whether or not a row falls in them.
  Rows rows(std::vector<Card>{From(kMarch15 + 1.5), From(kMarch15 + 0.25)});
  const UserGroupTexts texts = rows.Texts();

  const auto names = GroupUserRows(rows.Get(), colName, true, texts);
  ASSERT_EQ(names.size(), 28u);  // A-Z, '[', other
  EXPECT_EQ(names.front().header, QStringLiteral("A"));
  EXPECT_EQ(names.back().id, kOtherGroup);
  EXPECT_EQ(names.back().header, QStringLiteral("Other"));

  const auto cards = GroupUserRows(rows.Get(), colCardNumber, true, texts);
  const auto facilities = GroupUserRows(rows.Get(), colFacilityCode, true, texts);
  EXPECT_EQ(cards.front().header, QStringLiteral("1"));  // no card number group 0
  EXPECT_EQ(facilities.front().header, QStringLiteral("0"));
  // The one heading more is the facility codes' group 0; the rest of the two lists has the same
  // length.
  EXPECT_EQ(cards.size() + 1, facilities.size());

  const auto schemes = GroupUserRows(rows.Get(), colTimeScheme, true, texts);
  EXPECT_EQ(Headings(schemes), (std::vector<QString>{"Nights", "Days", "Other"}));
  EXPECT_EQ(schemes.front().id, 4);

  const auto periods = GroupUserRows(rows.Get(), colValidPeriod, false, texts);
  // One heading per day that occurs, the later day first because of the descending sort. Always
  // stays at the end in that direction too, and is there although both cards have a period.
  EXPECT_EQ(Headings(periods), (std::vector<QString>{"2023-03-16", "2023-03-15", "Always"}));
  EXPECT_EQ(periods.back().id, kAlwaysGroup);

  const auto types = GroupUserRows(rows.Get(), colCardType, true, texts);
  // Sixteen types and the other group, so index 15 is still a type.
  ASSERT_EQ(types.size(), 17u);
  EXPECT_EQ(types[15].header, QStringLiteral("type 15"));
}

// The order of the rows: keys case-blind, case deciding only between equal texts, texts
// longer than the packed prefix and beyond ASCII compared whole, equal keys kept in their
// order both ways; without keys, valid periods by their start.
TEST(UsersSort, OrdersRowsByTheirKeysStablyInBothDirections)
{
  // The cards are empty, so the keys alone decide. Each key belongs to the row of the same index,
  // and the result lists row indexes.
  Rows rows(std::vector<Card>(7));
  const std::vector<QStringView> keys = {
      u"b", u"A", u"same", u"a", u"abcdefghijklmnopqrsZ", u"same", u"abcdefghijklmnopqrsa"};
  // "A" comes before "a" because they differ in case alone. The two long keys differ in their last
  // letter, and there 'a' comes before 'Z', as case does not count at first: row 6, then row 4.
  EXPECT_EQ(SortUserRows(rows.Get(), colName, true, keys), (std::vector<int>{1, 3, 6, 4, 0, 2, 5}));
  // Not simply the reverse of the line above: the two "same" rows stay as 2, 5.
  EXPECT_EQ(SortUserRows(rows.Get(), colName, false, keys), (std::vector<int>{2, 5, 0, 4, 6, 3, 1}));

  const std::vector<QStringView> accents = {u"\u00e9b", u"\u00c9a", u"\u00e9a"};
  Rows three(std::vector<Card>(3));
  // The accented letters are equal but for their case, so the second letter decides first and puts
  // "b" last; case then puts the capital of row 1 before row 2.
  EXPECT_EQ(SortUserRows(three.Get(), colName, true, accents), (std::vector<int>{1, 2, 0}));

  Rows periods(std::vector<Card>{From(kMarch15 + 2), {}, From(kMarch15)});
  // A card without a period sorts by its start of 0: first when ascending and last when
  // descending, unlike its group, which comes last in the descending headings and takes no number
  // among the days.
  EXPECT_EQ(SortUserRows(periods.Get(), colValidPeriod, true, {}), (std::vector<int>{1, 2, 0}));
  EXPECT_EQ(SortUserRows(periods.Get(), colValidPeriod, false, {}), (std::vector<int>{0, 2, 1}));
}

}  // namespace users_grouping
