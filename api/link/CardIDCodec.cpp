/*
 * Converts between the texts of a card and one number, in both directions. CardNumberBits picks
 * the layout for both, so composing and splitting stay inverse for a card type. Input texts pass
 * through ReadCardText, the numeric functions check ranges and shift, and the BSTR functions wrap
 * them and hand over results only once nothing more can fail.
 */
#include "CardIDCodec.h"

#include "CardFields.h"

#include <limits>

namespace {

constexpr LONGLONG kCardIDLimit = 1LL << 40;  // what the readers keep and the wire carries

// Bits of the card number below the facility code; 0 for types without facility code;
// -1 for types without a rule.
int CardNumberBits(LONG cardType)
{
  switch (cardType) {
  case 0:
  case 4:
  case 8:
  case 9:
    return 0;
  case 1:
  case 2:
  case 5:
    return 16;
  case 3:
    return 20;
  default:
    return -1;
  }
}

std::u16string Decimal(LONGLONG value)
{
  const std::string s = std::to_string(value);
  return std::u16string(s.begin(), s.end());
}

}  // namespace

namespace quarn::link {

LONGLONG ReadCardText(LPCWSTR text)
{
  if (text == nullptr)
    return 0;
  const char16_t* p = text;
  while (*p == u' ' || (*p >= u'\t' && *p <= u'\r'))
    ++p;
  bool negative = false;
  if (*p == u'+' || *p == u'-')
    negative = *p++ == u'-';
  // Accumulate negatively so that the most negative value reads too.
  constexpr LONGLONG kMin = std::numeric_limits<LONGLONG>::min();
  LONGLONG value = 0;
  bool overflow = false;
  for (; *p >= u'0' && *p <= u'9'; ++p) {
    const int digit = *p - u'0';
    // Tests before multiplying, since signed overflow is undefined. Division truncates toward
    // zero, so the bound is exact: after 922337203685477580 a digit 8 still fits and gives the
    // minimum, while a 9 overflows. The loop then merely runs through the remaining digits.
    if (value < (kMin + digit) / 10) {
      overflow = true;
      continue;
    }
    value = value * 10 - digit;
  }
  if (overflow)
    return negative ? kMin : std::numeric_limits<LONGLONG>::max();
  // The minimum has no positive counterpart, so negating it would overflow; 9223372036854775808
  // without a minus sign therefore reads as the maximum.
  if (!negative)
    return value == kMin ? std::numeric_limits<LONGLONG>::max() : -value;
  return value;
}

HRESULT SplitCardID(LONG cardType, LONGLONG cardID, std::u16string& facilityCode, std::u16string& cardNumber)
{
  const int bits = CardNumberBits(cardType);
  if (bits < 0 || cardID < 0 || cardID >= kCardIDLimit)
    return E_INVALIDARG;
  LONGLONG number = cardID, facility = 0;
  if (bits > 0) {
    // For type 1, card ID 131077 is (2 << 16) + 5, which gives number 5 and facility code 2.
    number = cardID & ((1LL << bits) - 1);
    facility = cardID >> bits;
  }
  cardNumber = Decimal(number);
  // A zero facility code starts as an empty text; for types that have the field, the padding below
  // turns it into zeros.
  facilityCode = facility != 0 ? Decimal(facility) : std::u16string();
  if (HasFacilityCode(cardType))
    PadCardField(cardType, facilityCode, true);
  PadCardField(cardType, cardNumber, false);
  return S_OK;
}

}  // namespace quarn::link

HRESULT ComposeCardID64(LONG cardType, LPCWSTR facilityCode, LPCWSTR cardNumber, LONGLONG* cardID)
{
  if (cardID == nullptr)
    return E_POINTER;
  const int bits = CardNumberBits(cardType);
  if (bits < 0)
    return E_INVALIDARG;
  const LONGLONG number = quarn::link::ReadCardText(cardNumber);
  LONGLONG result;
  if (bits == 0) {
    if (number < 0 || number >= kCardIDLimit)
      return E_INVALIDARG;
    result = number;
  } else {
    const LONGLONG facility = quarn::link::ReadCardText(facilityCode);
    // The facility code gets the bits left of 40: below 2^24 with a 16-bit number, below 2^20 with
    // a 20-bit one. Checking both parts first means the shift cannot overflow and the sum cannot
    // carry into the facility code.
    if (number < 0 || number >= (1LL << bits) || facility < 0 || facility >= (kCardIDLimit >> bits))
      return E_INVALIDARG;
    result = (facility << bits) + number;
  }
  *cardID = result;
  return S_OK;
}

HRESULT ComposeCardID(LONG cardType, LPCWSTR facilityCode, LPCWSTR cardNumber, BSTR* cardID)
{
  if (cardID == nullptr)
    return E_POINTER;
  LONGLONG value = 0;
  HRESULT hr = ComposeCardID64(cardType, facilityCode, cardNumber, &value);
  if (FAILED(hr))
    return hr;
  const std::u16string text = Decimal(value);
  BSTR result = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (result == nullptr)
    return E_OUTOFMEMORY;
  *cardID = result;
  return S_OK;
}

HRESULT SplitCardID(LONG cardType, LPCWSTR cardID, BSTR* facilityCode, BSTR* cardNumber)
{
  if (facilityCode == nullptr || cardNumber == nullptr)
    return E_POINTER;
  std::u16string facility, number;
  HRESULT hr = quarn::link::SplitCardID(cardType, quarn::link::ReadCardText(cardID), facility, number);
  if (FAILED(hr))
    return hr;
  BSTR f = SysAllocStringLen(facility.data(), static_cast<UINT>(facility.size()));
  BSTR n = SysAllocStringLen(number.data(), static_cast<UINT>(number.size()));
  // Either allocation may have failed alone; SysFreeString ignores null, so both can be freed
  // without asking which one it was.
  if (f == nullptr || n == nullptr) {
    SysFreeString(f);
    SysFreeString(n);
    return E_OUTOFMEMORY;
  }
  *facilityCode = f;
  *cardNumber = n;
  return S_OK;
}
