// Card-number and facility-code checks by card type (ECardType values 0-15), shared by the
// API module and the management program.
#pragma once

#include "platform/base/Types.h"

#include <string>
#include <string_view>

// True for a text whose decimal value (read like strtoull: leading blanks and a sign
// accepted, reading stops at the first other character, overflow gives the largest
// value) is within the card type's card-number range. False for an empty text and for
// card types 6, 7 and above 9.
bool IsValidCardNumber(int cardType, std::u16string_view text);
// Types 0, 4, 8, 9: always true. Types 1, 2, 3, 5: the value (an empty text reads as 0)
// is within the type's facility-code range. Other types: false.
bool IsValidFacilityCode(int cardType, std::u16string_view text);
// True for the card types with a facility code: 1, 2, 3 and 5.
bool HasFacilityCode(int cardType);
// Left-pads the text in place with zeros to the type's card-number width (facility-code
// width with `facility`); a text already as long or longer, and a facility field of a type
// without facility code, stay unchanged. A card type above 15 empties the text and
// returns null; otherwise returns the text.
std::u16string* PadCardField(int cardType, std::u16string& text, bool facility);

namespace quarn::cardfields {

// Display widths (maximum edit length and padding width); 0 for types above 15.
int CardNumberWidth(int cardType);
int FacilityCodeWidth(int cardType);

// The programmer-card number form of card type 0: nine digits, the first 8, the eighth
// and ninth 0, at most 849999900. The user record decodes such a card at level 10 as
// the user programmer (level 12).
constexpr unsigned long long kProgrammerCardMax = 849999900ull;
bool IsProgrammerCardNumber(std::u16string_view text);

// The largest card number and facility code of the type's range (the range starts at 0):
// what IsValidCardNumber and IsValidFacilityCode accept, the programmer-card form of type 0
// aside. 0 for a type without that field or without a rule.
unsigned long long CardNumberMax(int cardType);
unsigned long long FacilityCodeMax(int cardType);

// The value as IsValidCardNumber reads it (strtoull rules, see above).
unsigned long long ReadCardValue(std::u16string_view text);

}  // namespace quarn::cardfields
