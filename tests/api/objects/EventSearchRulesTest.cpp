// The event database's rules apart from the reader: a script's arguments read into the search's
// criteria or refused, when a search continues its set's last one, and when a collection's end
// falls short of the reader's count or beyond it.
#include "EventDatabase.h"

#include "QuarnAPI.h"

#include "platform/base/Text.h"
#include "platform/com/Com.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace {

// An automation DATE counts days from 1899-12-30, with the time of day as the fraction. The start
// times expected below count seconds from this day.
constexpr DATE kSearch2000 = 36526.0;  // 2000-01-01 00:00, where the reader's clock starts
// One second as a fraction of a day. Near 36526 a double moves in steps of less than a
// microsecond, so 0.4 and 0.6 of a second stay on their own side of the half when rounded.
constexpr double kSearchSecond = 1.0 / 86400.0;

// Sets the type by hand so that the argument arrives as VT_DATE. The row "a number of days" passes
// the same moment as a plain double, and both must read alike.
CComVariant DateVariant(DATE date)
{
  CComVariant value;
  value.vt = VT_DATE;
  value.date = date;
  return value;
}

// An optional argument left out, as a late-bound call passes it.
CComVariant LeftOut()
{
  CComVariant value;
  value.vt = VT_ERROR;
  value.scode = DISP_E_PARAMNOTFOUND;
  return value;
}

// VT_NULL is not the VT_EMPTY of a default CComVariant, and the arguments treat it differently: as
// the user it counts as none, as the range it is refused, as a date it is given but invalid.
CComVariant NullVariant()
{
  CComVariant value;
  value.vt = VT_NULL;
  return value;
}

// Carries a number too wide for 32 bits, such as 1 << 40, to the range argument.
CComVariant Int64Variant(LONGLONG number)
{
  CComVariant value;
  value.vt = VT_I8;
  value.llVal = number;
  return value;
}

// The pointer form ends at the first null character, so a text with a null inside must be built
// from a view with its length, as the refusals' "Bo\0b" row does.
CComVariant TextVariant(const std::u16string& text)
{
  return CComVariant(text.c_str());
}

constexpr BYTE kRangeFlag = CEventDatabase::kSearchRange;
constexpr BYTE kStartFlag = CEventDatabase::kSearchStartTime;
constexpr BYTE kCardFlag = CEventDatabase::kSearchCard;
constexpr BYTE kNameFlag = CEventDatabase::kSearchName;
// Expected in the criteria of every accepted search here, even one with no arguments, so a row's
// flags are this bit plus one for each criterion that was given.
constexpr BYTE kAlwaysFlag = CEventDatabase::kSearchAlways;

// Dates are left empty throughout, so a start flag or a start time in the result would have come
// from the user or the range. An empty name still sets the name flag, which is what tells it from
// no name at all.
TEST(EventSearchRulesTest, TheUserAndTheEventRangeBecomeTheRequestsCriteria)
{
  struct Case {
    const char* what;
    CComVariant user;
    CComVariant range;
    // Compared as a whole, so a flag too many fails a row just as a missing one does.
    BYTE flags;
    std::string name;
    // The facility goes above the low 16 bits and the card number is added: ~1~12~345~ gives 12 *
    // 65536 + 345 = 786777, with card type 1.
    LONGLONG cardID;
    BYTE cardType;
    // The range's low byte is the first event and the next byte the last: 8449 is 0x2101, so 0x01
    // to 0x21. The two are not put in order, as 0x12345 keeps 0x2345 and gives low 0x45, high
    // 0x23. Since 0 means no range, event 0 alone cannot be asked for this way.
    BYTE low;
    BYTE high;
  } cases[] = {
      {"nothing given", CComVariant(), CComVariant(), kAlwaysFlag, "", 0, ctUnknown, 0, 0},
      {"both left out", LeftOut(), LeftOut(), kAlwaysFlag, "", 0, ctUnknown, 0, 0},
      {"a name", CComVariant(u"Bo"), CComVariant(), kAlwaysFlag | kNameFlag, "Bo", 0, ctUnknown, 0, 0},
      {"an empty name", CComVariant(u""), CComVariant(), kAlwaysFlag | kNameFlag, "", 0, ctUnknown, 0, 0},
      {"a name of 39 characters", TextVariant(std::u16string(39, u'x')), CComVariant(), kAlwaysFlag | kNameFlag,
       std::string(39, 'x'), 0, ctUnknown, 0, 0},
      {"a name in the reader's code page", CComVariant(u"J\u00f6rg \u4e2d"), CComVariant(), kAlwaysFlag | kNameFlag,
       "J\xf6rg ?", 0, ctUnknown, 0, 0},
      {"a card", CComVariant(u"~1~12~345~"), CComVariant(), kAlwaysFlag | kCardFlag, "", (12 << 16) + 345, 1, 0, 0},
      {"a number is no user", CComVariant(5), CComVariant(), kAlwaysFlag, "", 0, ctUnknown, 0, 0},
      {"null is no user", NullVariant(), CComVariant(), kAlwaysFlag, "", 0, ctUnknown, 0, 0},
      {"the range's default 0 is none", CComVariant(), CComVariant(0), kAlwaysFlag, "", 0, ctUnknown, 0, 0},
      {"events 0 to 32", CComVariant(), CComVariant(0x2000), kAlwaysFlag | kRangeFlag, "", 0, ctUnknown, 0, 0x20},
      {"every event", CComVariant(), CComVariant(0xFF00), kAlwaysFlag | kRangeFlag, "", 0, ctUnknown, 0, 0xFF},
      {"one event", CComVariant(), CComVariant(0x4040), kAlwaysFlag | kRangeFlag, "", 0, ctUnknown, 0x40, 0x40},
      {"a range as text", CComVariant(), CComVariant(u"8449"), kAlwaysFlag | kRangeFlag, "", 0, ctUnknown, 0x01, 0x21},
      {"bits above the two bytes are dropped", CComVariant(), CComVariant(0x12345), kAlwaysFlag | kRangeFlag, "", 0,
       ctUnknown, 0x45, 0x23},
      {"-1", CComVariant(), CComVariant(-1), kAlwaysFlag | kRangeFlag, "", 0, ctUnknown, 0xFF, 0xFF},
      {"a name within a range", CComVariant(u"Ann"), CComVariant(0x0801), kAlwaysFlag | kNameFlag | kRangeFlag, "Ann",
       0, ctUnknown, 0x01, 0x08},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CEventDatabase::SearchArguments arguments = CEventDatabase::ReadSearchArguments(sfNone, c.user, c.range,
                                                                                          CComVariant(), CComVariant());
    // An assertion that fails here ends the whole test, since the criteria of a refused search say
    // nothing; the refusal's own text is printed to show why.
    ASSERT_EQ(arguments.refusal, S_OK) << quarn::platform::Utf16ToUtf8(arguments.refusalText.text);
    const CEventDatabase::SearchCriteria& criteria = arguments.criteria;
    EXPECT_EQ(criteria.flags, c.flags);
    EXPECT_EQ(criteria.name, c.name);
    EXPECT_EQ(criteria.cardID, c.cardID);
    EXPECT_EQ(criteria.cardType, c.cardType);
    EXPECT_EQ(criteria.rangeLow, c.low);
    EXPECT_EQ(criteria.rangeHigh, c.high);
    EXPECT_EQ(criteria.startTime, 0u);
    EXPECT_FALSE(arguments.start.given);
    EXPECT_FALSE(arguments.end.given);
  }
}

// The checks run user first, then range, and the first failure decides the text. The last two rows
// hold two bad arguments each, so swapping the checks would change their message.
TEST(EventSearchRulesTest, RefusalsTellTheirCauseInTheOrderOfTheArguments)
{
  // The texts are compared to the letter, so a change of wording in the reading code has to be
  // made here too.
  const char16_t* const cardForm =
      u"Invalid ID specified, should be in the following form: ~cardtype~facility~cardnumber~";
  // The limit is pinned from both sides: 39 characters pass in the test above, 40 are refused
  // here.
  const char16_t* const tooLong = u"Error, the name to search for is longer than 39 characters.";
  const char16_t* const notANumber = u"Error, the event range should be a number.";
  struct Case {
    const char* what;
    CComVariant user;
    CComVariant range;
    const char16_t* text;
  } cases[] = {
      {"a card of two fields", CComVariant(u"~1~12~"), CComVariant(), cardForm},
      {"a card of four fields", CComVariant(u"~1~2~3~4~"), CComVariant(), cardForm},
      {"a null character in a name", CComVariant(std::u16string_view(u"Bo\0b", 4)), CComVariant(),
       u"The User parameter contains a null character."},
      {"a name of 40 characters", TextVariant(std::u16string(40, u'x')), CComVariant(), tooLong},
      {"a range that is no number", CComVariant(), CComVariant(u"many"), notANumber},
      {"a null range", CComVariant(), NullVariant(), notANumber},
      {"a range beyond 32 bits", CComVariant(), Int64Variant(LONGLONG{1} << 40), notANumber},
      {"the user is refused before the range", CComVariant(u"~1~12~"), CComVariant(u"many"), cardForm},
      {"the name's length before the range", TextVariant(std::u16string(40, u'x')), CComVariant(u"many"), tooLong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CEventDatabase::SearchArguments arguments = CEventDatabase::ReadSearchArguments(sfNone, c.user, c.range,
                                                                                          CComVariant(), CComVariant());
    EXPECT_EQ(arguments.refusal, E_INVALIDARG);
    EXPECT_EQ(std::u16string(arguments.refusalText.text), c.text);
  }
}

// Given and valid are separate answers. A zero counts as not given, whatever its type, while a
// value that cannot be read as a date counts as given and is marked invalid rather than refused.
TEST(EventSearchRulesTest, DatesAreGivenUnlessMissingOrZeroAndStartTheSearchAtTheirSecond)
{
  struct Case {
    const char* what;
    CComVariant date;
    bool given;
    bool valid;
    DATE read;
    // Whole seconds from 2000-01-01, rounded to the nearest and held within 32 bits: 1.5 days are
    // 129600, a date before the start gives 0, and 50000 days would be 4320000000, above
    // 4294967295, so they give 0xFFFFFFFF.
    DWORD startTime;  // with a start time only when given
  } cases[] = {
      {"missing", CComVariant(), false, true, 0.0, 0},
      {"left out", LeftOut(), false, true, 0.0, 0},
      {"the default 0", CComVariant(0), false, true, 0.0, 0},
      {"a date of 0.0", DateVariant(0.0), false, true, 0.0, 0},
      {"2000-01-02 12:00", DateVariant(kSearch2000 + 1.5), true, true, kSearch2000 + 1.5, 129600},
      {"a date as its number in a text", CComVariant(u"36527.5"), true, true, kSearch2000 + 1.5, 129600},
      {"a number of days", CComVariant(36527.5), true, true, kSearch2000 + 1.5, 129600},
      {"0.6 s rounds up", DateVariant(kSearch2000 + 0.6 * kSearchSecond), true, true, kSearch2000 + 0.6 * kSearchSecond,
       1},
      {"0.4 s rounds down", DateVariant(kSearch2000 + 0.4 * kSearchSecond), true, true,
       kSearch2000 + 0.4 * kSearchSecond, 0},
      {"before the reader's clock starts", DateVariant(kSearch2000 - 1.0), true, true, kSearch2000 - 1.0, 0},
      {"before 1899-12-30", DateVariant(-1.0), true, true, -1.0, 0},
      {"beyond the reader's clock", DateVariant(kSearch2000 + 50000.0), true, true, kSearch2000 + 50000.0, 0xFFFFFFFFu},
      // A value that is no date is given, marked invalid and read as 0.0.
      {"a text that is no date", CComVariant(u"tomorrow"), true, false, 0.0, 0},
      {"null", NullVariant(), true, false, 0.0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CEventDatabase::SearchArguments asStart = CEventDatabase::ReadSearchArguments(
        sfNone, CComVariant(), CComVariant(), c.date, CComVariant());
    ASSERT_EQ(asStart.refusal, S_OK);
    EXPECT_EQ(asStart.start.given, c.given);
    EXPECT_EQ(asStart.start.valid, c.valid);
    // Only the start time is rounded and limited; the date itself is kept as passed, also when it
    // lies outside the reader's clock.
    EXPECT_DOUBLE_EQ(asStart.start.date, c.read);
    // The flag follows given, not valid: a text that is no date still sets it, with a start time
    // of 0.
    EXPECT_EQ(asStart.criteria.flags, c.given ? kAlwaysFlag | kStartFlag : kAlwaysFlag);
    EXPECT_EQ(asStart.criteria.startTime, c.startTime);

    // An end date is read the same way and sent nowhere.
    const CEventDatabase::SearchArguments asEnd = CEventDatabase::ReadSearchArguments(
        sfNone, CComVariant(), CComVariant(), CComVariant(), c.date);
    ASSERT_EQ(asEnd.refusal, S_OK);
    EXPECT_EQ(asEnd.end.given, c.given);
    EXPECT_EQ(asEnd.end.valid, c.valid);
    EXPECT_DOUBLE_EQ(asEnd.end.date, c.read);
    EXPECT_EQ(asEnd.criteria.flags, kAlwaysFlag);
    EXPECT_EQ(asEnd.criteria.startTime, 0u);
  }
}

// The two flags are independent: one picks the set, 0 or 1, the other asks for it to be emptied
// first. Name, range and start are all passed so that any effect of the flags on the criteria
// would show.
TEST(EventSearchRulesTest, TheFlagsChooseTheSetAndWhetherItStartsEmpty)
{
  struct Case {
    LONG flags;
    int set;
    bool clear;
  } cases[] = {
      {sfNone, 0, false},
      {sfClearResults, 0, true},
      {sfSearchResults2, 1, false},
      {sfSearchResults2 | sfClearResults, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    const CEventDatabase::SearchArguments arguments = CEventDatabase::ReadSearchArguments(
        c.flags, CComVariant(u"Bo"), CComVariant(0xFF00), DateVariant(kSearch2000 + 1.0), CComVariant());
    EXPECT_EQ(arguments.set, c.set);
    EXPECT_EQ(arguments.clearResults, c.clear);
    EXPECT_EQ(arguments.criteria.flags, kAlwaysFlag | kNameFlag | kRangeFlag | kStartFlag)
        << "the criteria do not depend on them";
  }
}

// To continue, both dates must be given and valid, the last start must be valid and less than a
// second away, and the last end must be valid, not 0.0 and not after the new end.
TEST(EventSearchRulesTest, ASearchContinuesTheLastOneOfTheSameStartFromItsEnd)
{
  using DateArgument = CEventDatabase::DateArgument;
  using SearchDate = CEventDatabase::SearchDate;
  const DATE start = kSearch2000 + 100.0;
  const DATE end = start + 3.0;
  // The fields are the date, whether it is valid and whether it was given, in that order; swapping
  // the last two would still compile.
  const DateArgument givenStart{start, true, true};
  const DateArgument laterEnd{end + 2.0, true, true};
  const SearchDate lastStart{start, true};
  const SearchDate lastEnd{end, true};
  struct Case {
    const char* what;
    DateArgument start;
    DateArgument end;
    SearchDate lastStart;
    // The rows without a usable end set this to -1.0. The end then reads as 0.0, which is not
    // earlier than -1.0, so only its missing or invalid mark can stop the search from continuing.
    SearchDate lastEnd;
    bool continues;  // from lastEnd
  } cases[] = {
      {"the same start, a later end", givenStart, laterEnd, lastStart, lastEnd, true},
      {"the same period", givenStart, {end, true, true}, lastStart, lastEnd, true},
      {"a start a quarter second off", {start + 0.25 * kSearchSecond, true, true}, laterEnd, lastStart, lastEnd, true},
      {"a start a quarter second before",
       {start - 0.25 * kSearchSecond, true, true},
       laterEnd,
       lastStart,
       lastEnd,
       true},
      {"a start a second off", {start + kSearchSecond, true, true}, laterEnd, lastStart, lastEnd, false},
      {"another start", {start + 1.0, true, true}, laterEnd, lastStart, lastEnd, false},
      {"an earlier end", givenStart, {end - kSearchSecond, true, true}, lastStart, lastEnd, false},
      // Each of these fails one condition alone (a date not given or no date reads as 0.0).
      {"no start", {0.0, true, false}, laterEnd, {0.0, true}, lastEnd, false},
      {"a start that is no date", {0.0, false, true}, laterEnd, {0.0, true}, lastEnd, false},
      {"no end", givenStart, {0.0, true, false}, lastStart, {-1.0, true}, false},
      {"an end that is no date", givenStart, {0.0, false, true}, lastStart, {-1.0, true}, false},
      {"a last start of no date", givenStart, laterEnd, {start, false}, lastEnd, false},
      {"a last end of no date", givenStart, laterEnd, lastStart, {end, false}, false},
      {"a last end cleared", givenStart, laterEnd, lastStart, {0.0, true}, false},
      {"a set never searched", givenStart, laterEnd, SearchDate{}, SearchDate{}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<DATE> from = CEventDatabase::SearchContinuesFrom(c.start, c.end, c.lastStart, c.lastEnd);
    ASSERT_EQ(from.has_value(), c.continues);
    if (from) {
      // The new search takes up at the last one's end, not at its own start: with a start of 36626
      // and a last end of 36629 it goes on from 36629.
      EXPECT_EQ(*from, c.lastEnd.date);
    }
  }
}

// Only a run that ended with E_GENERALERROR is judged here. Success, a cancel or another failure
// yields no fault, even with 2 events gathered of 8.
TEST(EventSearchRulesTest, ACollectionThatEndsIsJudgedByTheReadersCount)
{
  const std::u16string shortfall = u"Error, the reader ended the event log before all of its events were read.";
  const std::u16string searchShort =
      u"Error, the reader's answers ended before all of the event log's events were read, where its search read on "
      u"after a loss: a search that does not read on in the log's order (a clock set back) could not tell the place.";
  const std::u16string surplus = u"Error, more events were read than the reader's event log holds.";
  const std::u16string none;
  using Run = CEventDatabase::CollectRun;
  struct Case {
    const char* what;
    // The count read again, when there is one, replaces the first: 9 gathered is short of 10
    // although the total was 8. With -1 the total of 8 is used, so 7 is short and 8 is enough. The
    // unchecked mark changes the text of a shortfall, not whether there is one.
    Run run;  // code, cancelled, gathered, counted, unchecked
    // The number asked for, or -1 for no limit. A shortfall is measured against the smaller of
    // this and the count: 4 gathered of 5 is short, while 8 is enough for 20 when the log holds 8.
    LONG number;
    LONG total;
    // A surplus is told only when the count was read again and lies below this size: 11 of 10 is
    // one in a log of 100, but 101 of 100 is not, as that log is full. An unknown size, -1, or a
    // continued run rules it out as well.
    LONG size;
    bool continued;
    std::u16string fault;
  } cases[] = {
      {"the count read", {E_GENERALERROR, false, 10, 10}, -1, 8, 100, false, none},
      {"one short of the count", {E_GENERALERROR, false, 9, 10}, -1, 8, 100, false, shortfall},
      {"short, a search read on unchecked", {E_GENERALERROR, false, 9, 10, true}, -1, 8, 100, false, searchShort},
      {"the count read, a search read on unchecked", {E_GENERALERROR, false, 10, 10, true}, -1, 8, 100, false, none},
      {"the count not read again: the first one", {E_GENERALERROR, false, 7, -1}, -1, 8, 100, false, shortfall},
      {"the first count read, none again", {E_GENERALERROR, false, 8, -1}, -1, 8, 100, false, none},
      {"one more than a log not full holds", {E_GENERALERROR, false, 11, 10}, -1, 8, 100, false, surplus},
      {"more than a full log holds", {E_GENERALERROR, false, 101, 100}, -1, 100, 100, false, none},
      {"more after a continued run", {E_GENERALERROR, false, 11, 10}, -1, 8, 100, true, none},
      {"more where the size is not known", {E_GENERALERROR, false, 11, 10}, -1, 8, -1, false, none},
      {"more than the count where it was not read again", {E_GENERALERROR, false, 11, -1}, -1, 8, 100, false, none},
      {"short of the number asked for", {E_GENERALERROR, false, 4, -1}, 5, 8, 100, false, shortfall},
      {"a number asked for beyond the count", {E_GENERALERROR, false, 8, -1}, 20, 8, 100, false, none},
      {"the number asked for reached", {S_OK, false, 5, -1}, 5, 8, 100, false, none},
      {"cancelled short", {S_FALSE, true, 2, -1}, -1, 8, 100, false, none},
      {"failed short: told by its failure", {E_TIMEOUT, false, 2, -1}, -1, 8, 100, false, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const char16_t* fault = CEventDatabase::CountFault(c.run, c.number, c.total, c.size, c.continued);
    // No fault comes back as a null pointer, which a string must not be built from, so it is
    // turned into the empty text that the rows without a fault expect.
    EXPECT_EQ(std::u16string(fault ? fault : u""), c.fault);
  }
}

}  // namespace
