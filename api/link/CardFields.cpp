/*
 * Checks and pads the text of card numbers and facility codes, using the widths and limits that
 * kTypes holds for each card type. The validity checks read the text through ReadCardValue and
 * compare it with the exclusive limits, while the Max functions return inclusive ones. No state is
 * kept between calls.
 */
#include "CardFields.h"

#include <limits>

namespace quarn::cardfields {
namespace {

struct CardTypeInfo {
  int facilityWidth;
  unsigned long long facilityLimit;  // exclusive; 0 = the type has no facility code
  int numberWidth;
  unsigned long long numberLimit;  // exclusive; 0 = the type is invalid
};

constexpr unsigned long long Bit(int n)
{
  return 1ull << n;
}

// Card types 0-9; types 10-15 have width 0 and no valid numbers.
constexpr CardTypeInfo kTypes[10] = {
    {0, 0, 9, Bit(27)},        // 0: own format (plus the programmer-card form)
    {3, Bit(8), 5, Bit(16)},   // 1: 26-bit
    {5, Bit(16), 5, Bit(16)},  // 2: 34-bit
    {4, Bit(20), 7, Bit(20)},  // 3: corporate 1000
    {0, 0, 11, Bit(35)},       // 4: 37-bit without facility
    {6, Bit(19), 5, Bit(16)},  // 5: 37-bit with facility
    {0, 0, 13, 0},             // 6: none
    {0, 0, 13, 0},             // 7: none
    {0, 0, 13, Bit(40)},       // 8: Mifare
    {0, 0, 13, Bit(40)},       // 9: EM (top byte may not be 0xFF)
};

bool IsBlank(char16_t c)
{
  return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

// The digits that strtoull would read, with the sign before them.
std::u16string_view DigitsOf(std::u16string_view text, bool* negative)
{
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i]))
    ++i;
  if (negative)
    *negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    if (negative)
      *negative = text[i] == u'-';
    ++i;
  }
  size_t start = i;
  while (i < text.size() && text[i] >= u'0' && text[i] <= u'9')
    ++i;
  return text.substr(start, i - start);
}

}  // namespace

// Reading stops at the first character that is not a digit, and text without digits gives 0. A
// minus sign wraps the value, so "-1" becomes the largest 64-bit number and fails the limit
// checks.
unsigned long long ReadCardValue(std::u16string_view text)
{
  bool negative = false;
  std::u16string_view digits = DigitsOf(text, &negative);
  unsigned long long value = 0;
  constexpr unsigned long long kMax = std::numeric_limits<unsigned long long>::max();
  for (char16_t c : digits) {
    unsigned d = c - u'0';
    // Tested before multiplying, since the product itself could wrap to a small value that looks
    // valid. At 1844674407370955161 a next digit 5 still fits, and 6 returns kMax.
    if (value > (kMax - d) / 10)
      return kMax;
    value = value * 10 + d;
  }
  return negative ? 0ull - value : value;
}

bool IsProgrammerCardNumber(std::u16string_view text)
{
  bool negative = false;
  std::u16string_view digits = DigitsOf(text, &negative);
  // The length test comes first because it guards the indexing; "800000100" has the required form.
  return !negative && digits.size() == 9 && digits[0] == u'8' && digits[7] == u'0' && digits[8] == u'0' &&
         ReadCardValue(digits) <= kProgrammerCardMax;
}

int CardNumberWidth(int cardType)
{
  if (cardType < 0 || cardType > 15)
    return 0;
  return cardType < 10 ? kTypes[cardType].numberWidth : 0;
}

unsigned long long CardNumberMax(int cardType)
{
  if (cardType < 0 || cardType > 9 || kTypes[cardType].numberLimit == 0)
    return 0;
  // EM cards with the top byte 0xFF are the upper end of the 40 bits: the range stops below.
  if (cardType == 9)
    return (0xFFull << 32) - 1;
  return kTypes[cardType].numberLimit - 1;
}

unsigned long long FacilityCodeMax(int cardType)
{
  if (cardType < 0 || cardType > 9 || kTypes[cardType].facilityLimit == 0)
    return 0;
  return kTypes[cardType].facilityLimit - 1;
}

int FacilityCodeWidth(int cardType)
{
  if (cardType < 0 || cardType > 9)
    return 0;
  return kTypes[cardType].facilityWidth;
}

}  // namespace quarn::cardfields

using namespace quarn::cardfields;

bool IsValidCardNumber(int cardType, std::u16string_view text)
{
  // Empty text would otherwise read as 0 and pass the limit.
  if (text.empty() || cardType < 0 || cardType > 9)
    return false;
  const CardTypeInfo& info = kTypes[cardType];
  if (info.numberLimit == 0)
    return false;
  unsigned long long value = ReadCardValue(text);
  // This must precede the limit test: a nine-digit number starting with 8 is above 2^27
  // (134217728) and would be refused there.
  if (cardType == 0 && IsProgrammerCardNumber(text))
    return true;
  if (value >= info.numberLimit)
    return false;
  // The value is already below 2^40, so the shift leaves just the top byte.
  if (cardType == 9 && (value >> 32) == 0xFF)
    return false;
  return true;
}

bool IsValidFacilityCode(int cardType, std::u16string_view text)
{
  // Types without a facility code accept any text, while 6, 7 and unknown types refuse all.
  switch (cardType) {
  case 0:
  case 4:
  case 8:
  case 9:
    return true;
  case 1:
  case 2:
  case 3:
  case 5:
    return ReadCardValue(text) < kTypes[cardType].facilityLimit;
  default:
    return false;
  }
}

bool HasFacilityCode(int cardType)
{
  return cardType == 1 || cardType == 2 || cardType == 3 || cardType == 5;
}

// Pads in place and returns the caller's own string, or null when the type is outside 0-15. For
// type 1 the number "123" becomes "00123" and the facility code "7" becomes "007"; longer text is
// not cut.
std::u16string* PadCardField(int cardType, std::u16string& text, bool facility)
{
  if (cardType > 15 || cardType < 0) {
    text.clear();
    return nullptr;
  }
  if (facility && !HasFacilityCode(cardType))
    return &text;
  size_t width = static_cast<size_t>(facility ? FacilityCodeWidth(cardType) : CardNumberWidth(cardType));
  if (text.size() < width)
    text.insert(0, width - text.size(), u'0');
  return &text;
}
