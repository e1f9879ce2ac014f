/*
 * Checks how a facility code and a card number are packed into one card ID and taken apart again.
 * Each good case is composed as a number and as text, and that text is then split, so the three
 * functions must agree on the layout. Bad cases must fail and leave the outputs as they were. The
 * last test covers the text reading: blanks, signs, trailing characters and values beyond 64 bits.
 */
#include "CardIDCodec.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::u16string Bstr(BSTR b)
{
  return b ? std::u16string(b) : std::u16string();
}

TEST(CardIDCodec, ComposesAndSplitsByCardType)
{
  // The facility code sits above the number's bits. Type 1 shifts it by 16: 12 * 65536 + 34567 =
  // 820999. Type 3 shifts by 20: 1048576 + 5 = 1048581.
  const struct {
    LONG type;
    const char16_t* facility;
    const char16_t* number;
    LONGLONG id;
    const char16_t* splitFacility;
    const char16_t* splitNumber;
  } cases[] = {
      {1, u"12", u"34567", 820999, u"012", u"34567"},
      {3, u"1", u"5", 1048581, u"0001", u"0000005"},
      {0, nullptr, u"123", 123, u"", u"000000123"},
      {1, u"0", u"5", 5, u"000", u"00005"},
      {2, u"65535", u"65535", 0xFFFFFFFFLL, u"65535", u"65535"},
      {5, u"7", u"1", (7LL << 16) + 1, u"000007", u"00001"},
      {4, u"99", u"12345", 12345, u"", u"00000012345"},  // no facility code: it is ignored
      {8, nullptr, u"1099511627775", 1099511627775LL, u"", u"1099511627775"},
      {9, nullptr, nullptr, 0, u"", u"0000000000000"},   // a missing number reads as 0
      {0, nullptr, u"  +42abc", 42, u"", u"000000042"},  // reading stops at the first non-digit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    // Starts at -1 so that an output left unwritten is noticed even where the expected ID is 0.
    LONGLONG id = -1;
    ASSERT_EQ(ComposeCardID64(c.type, c.facility, c.number, &id), S_OK);
    EXPECT_EQ(id, c.id);

    BSTR text = nullptr;
    ASSERT_EQ(ComposeCardID(c.type, c.facility, c.number, &text), S_OK);
    const std::string decimal = std::to_string(c.id);
    EXPECT_EQ(Bstr(text), std::u16string(decimal.begin(), decimal.end()));

    BSTR facility = nullptr, number = nullptr;
    // The split returns fields padded to the type's width, not the texts that went in, and a
    // facility code the type ignores comes back empty.
    ASSERT_EQ(SplitCardID(c.type, text, &facility, &number), S_OK);
    EXPECT_EQ(Bstr(facility), c.splitFacility);
    EXPECT_EQ(Bstr(number), c.splitNumber);
    SysFreeString(text);
    SysFreeString(facility);
    SysFreeString(number);
  }
}

TEST(CardIDCodec, RefusesWhatDoesNotFitInsteadOfMasking)
{
  // Facility code 16777216 is 2^24; shifted by 16 it gives 2^40, one more than the largest 40-bit
  // ID. For type 3, 1048576 shifted by 20 reaches the same value.
  const struct {
    LONG type;
    const char16_t* facility;
    const char16_t* number;
  } cases[] = {
      {1, u"0", u"70000"},     // card number above 16 bits
      {3, u"0", u"1048576"},   // above 20 bits
      {2, u"16777216", u"0"},  // facility code pushes the ID beyond 40 bits
      {3, u"1048576", u"0"},
      {0, nullptr, u"1099511627776"},  // beyond the 40-bit card ID
      {0, nullptr, u"-1"},
      {1, u"-1", u"1"},
      {9, nullptr, u"99999999999999999999"},  // overflows 64 bits
      {6, nullptr, u"1"},
      {7, nullptr, u"1"},
      {10, nullptr, u"1"},
      {15, nullptr, u"1"},
      {-1, nullptr, u"1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    // 77 is a marker: a refused call must not write to the output.
    LONGLONG id = 77;
    EXPECT_EQ(ComposeCardID64(c.type, c.facility, c.number, &id), E_INVALIDARG);
    EXPECT_EQ(id, 77);
    BSTR text = nullptr;
    EXPECT_EQ(ComposeCardID(c.type, c.facility, c.number, &text), E_INVALIDARG);
    EXPECT_EQ(text, nullptr);
  }
  BSTR facility = nullptr, number = nullptr;
  for (LONG type : {6, 7, 12}) {
    EXPECT_EQ(SplitCardID(type, u"5", &facility, &number), E_INVALIDARG);
  }
  EXPECT_EQ(SplitCardID(1, u"-5", &facility, &number), E_INVALIDARG);
  EXPECT_EQ(SplitCardID(0, u"1099511627776", &facility, &number), E_INVALIDARG);
  EXPECT_EQ(facility, nullptr);
  EXPECT_EQ(number, nullptr);
  EXPECT_EQ(SplitCardID(0, u"5", nullptr, &number), E_POINTER);
  EXPECT_EQ(ComposeCardID64(0, nullptr, u"5", nullptr), E_POINTER);
}

TEST(CardIDCodec, ReadsTextsLikeTheCardChecks)
{
  using quarn::link::ReadCardText;
  EXPECT_EQ(ReadCardText(nullptr), 0);
  EXPECT_EQ(ReadCardText(u""), 0);
  EXPECT_EQ(ReadCardText(u"\t -17x"), -17);
  EXPECT_EQ(ReadCardText(u"9223372036854775807"), 9223372036854775807LL);
  // Values outside the signed 64-bit range stop at its nearest end instead of wrapping.
  EXPECT_EQ(ReadCardText(u"9223372036854775808"), 9223372036854775807LL);
  EXPECT_EQ(ReadCardText(u"-9223372036854775808"), (-9223372036854775807LL - 1));
  EXPECT_EQ(ReadCardText(u"-99999999999999999999"), (-9223372036854775807LL - 1));
}

}  // namespace
