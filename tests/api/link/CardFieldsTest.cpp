/*
 * Checks the limits of card numbers and facility codes for each card type, and the zero padding of
 * both fields. Tables of literal boundary values fix the accepted ranges first. A loop then asks
 * for the published maxima and feeds each one, and the value above it, back into the same checks,
 * so the two cannot drift apart. Types 6, 7 and those from 10 up have no range and are refused.
 */
#include "CardFields.h"

#include "platform/base/Text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct NumberCase {
  int type;
  const char16_t* text;
  bool valid;
};

TEST(CardFields, CardNumberRanges)
{
  // Most limits are a full bit width, tried at the last value that fits and the first that does
  // not: type 3 ends at 1048575, which is 2^20 - 1. Type 9 is the exception: it ends at 255 * 2^32
  // - 1 = 1095216660479, so a 40-bit number whose top byte is 0xFF is refused. Type 0 has a
  // second, separate range above its 27-bit one.
  const NumberCase cases[] = {
      {0, u"134217727", true},
      {0, u"134217728", false},
      {0, u"849999900", true},
      {0, u"850000000", false},  // programmer form: upper bound and above
      {0, u"812345600", true},
      {0, u"812345610", false},  // eighth digit differs from the form
      {0, u"712345600", false},
      {0, u"0812345600", false},  // first digit differs; ten digits
      {1, u"65535", true},
      {1, u"65536", false},
      {2, u"12abc", true},
      {2, u"  +12", true},  // strtoull reading
      {2, u"-1", false},    // a sign wraps like strtoull
      {3, u"1048575", true},
      {3, u"1048576", false},
      {4, u"34359738367", true},
      {4, u"34359738368", false},
      {5, u"65535", true},
      {5, u"65536", false},
      {6, u"1", false},
      {7, u"1", false},
      {8, u"1099511627775", true},
      {8, u"1099511627776", false},
      {9, u"1095216660479", true},
      {9, u"1095216660480", false},
      {9, u"1099511627775", false},
      {10, u"1", false},
      {-1, u"1", false},
      {1, u"99999999999999999999999", false},  // overflow reads as the largest value
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsValidCardNumber(c.type, c.text), c.valid)
        << "type " << c.type << " text " << quarn::platform::Utf16ToUtf8(c.text);
  // An empty card number is refused for every type tried, while an empty facility code passes for
  // types 1 and 9 below.
  for (int type = 0; type < 16; ++type)
    EXPECT_FALSE(IsValidCardNumber(type, u"")) << type;
}

TEST(CardFields, FacilityCodeRanges)
{
  // Types 0, 4, 8 and 9 carry no facility code, so whatever text is given passes, even letters.
  // Types 6, 7 and 10 fail because the card type itself is refused.
  const NumberCase cases[] = {
      {1, u"255", true},      {1, u"256", false},         {1, u"", true},
      {2, u"65535", true},    {2, u"65536", false},       {3, u"1048575", true},
      {3, u"1048576", false}, {5, u"524287", true},       {5, u"524288", false},
      {0, u"letters", true},  {4, u"999999999999", true}, {8, u"x", true},
      {9, u"", true},         {6, u"1", false},           {7, u"1", false},
      {10, u"1", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsValidFacilityCode(c.type, c.text), c.valid) << "type " << c.type;
  for (int type = 0; type < 16; ++type)
    EXPECT_EQ(HasFacilityCode(type), type == 1 || type == 2 || type == 3 || type == 5) << type;
}

// The ranges the program names to the operator are the ones the checks apply.
TEST(CardFields, RangeMaximaAreTheChecksBoundaries)
{
  for (int type = 0; type < 16; ++type) {
    SCOPED_TRACE(type);
    const unsigned long long number = quarn::cardfields::CardNumberMax(type);
    const unsigned long long facility = quarn::cardfields::FacilityCodeMax(type);
    const auto text = [](unsigned long long value) {
      // Decimal digits are plain ASCII, so widening char by char gives the right UTF-16 text.
      const std::string digits = std::to_string(value);
      return std::u16string(digits.begin(), digits.end());
    };
    const bool rule = type <= 9 && type != 6 && type != 7;
    // A maximum of 0 means that the type has no range.
    EXPECT_EQ(number > 0, rule);
    if (rule) {
      EXPECT_TRUE(IsValidCardNumber(type, text(number)));
      EXPECT_FALSE(IsValidCardNumber(type, text(number + 1)));
    }
    EXPECT_EQ(facility > 0, HasFacilityCode(type));
    if (HasFacilityCode(type)) {
      EXPECT_TRUE(IsValidFacilityCode(type, text(facility)));
      EXPECT_FALSE(IsValidFacilityCode(type, text(facility + 1)));
    }
  }
  EXPECT_EQ(quarn::cardfields::CardNumberMax(9), 1095216660479ull);
  EXPECT_EQ(quarn::cardfields::FacilityCodeMax(1), 255ull);
}

TEST(CardFields, PadCardField)
{
  struct Case {
    int type;
    const char16_t* in;
    bool facility;
    const char16_t* out;
  };
  // The width depends on type and field: type 1 pads a facility code to three digits, so 7 becomes
  // 007. Padding never shortens a text.
  const Case cases[] = {
      {1, u"7", true, u"007"},
      {0, u"123", false, u"000000123"},
      {3, u"12", true, u"0012"},
      {5, u"1", true, u"000001"},
      {4, u"5", false, u"00000000005"},
      {9, u"5", false, u"0000000000005"},
      {0, u"7", true, u"7"},             // no facility code: unchanged
      {1, u"123456", false, u"123456"},  // already longer than the width
      {12, u"5", false, u"5"},           // width 0
  };
  for (const auto& c : cases) {
    std::u16string text = c.in;
    EXPECT_EQ(PadCardField(c.type, text, c.facility), &text);
    EXPECT_EQ(text, c.out) << "type " << c.type;
  }
  std::u16string text = u"123";
  // Type 16 gives null and empties the text, unlike type 12 above, which leaves it alone.
  EXPECT_EQ(PadCardField(16, text, false), nullptr);
  EXPECT_TRUE(text.empty());
}

}  // namespace
