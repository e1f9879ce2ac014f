// Card-ID codec: card type, facility code and card number (decimal texts at the interfaces)
// to and from the numeric card ID that goes to the readers (5 bytes on the wire).
//
//   types 0, 4, 8, 9      card ID = N                         (no facility code)
//   types 1, 2, 5         card ID = (F << 16) + N, N < 2^16
//   type 3                card ID = (F << 20) + N, N < 2^20
//
// Texts are read as signed 64-bit decimal numbers: a missing or empty text is 0; leading
// blanks and a sign are allowed; reading stops at the first other character.
// A card type without a rule (6, 7, above 9) gives E_INVALIDARG, and a number or facility
// code that does not fit the type's fields or the 40-bit card ID gives E_INVALIDARG: nothing
// is masked away. Out arguments are written only on S_OK.
#pragma once

#include "platform/base/Types.h"
#include "platform/com/OleAuto.h"

#include <string>

HRESULT ComposeCardID64(LONG cardType, LPCWSTR facilityCode, LPCWSTR cardNumber, LONGLONG* cardID);
// The card ID as a decimal text (no padding) in a new BSTR.
HRESULT ComposeCardID(LONG cardType, LPCWSTR facilityCode, LPCWSTR cardNumber, BSTR* cardID);
// The facility code and card number, zero-padded to the type's widths; the facility code of a
// type without one is the empty text.
HRESULT SplitCardID(LONG cardType, LPCWSTR cardID, BSTR* facilityCode, BSTR* cardNumber);

namespace quarn::link {

// The number a text stands for, read as described above (overflow gives the nearest limit).
LONGLONG ReadCardText(LPCWSTR text);
// SplitCardID on a number, into strings.
HRESULT SplitCardID(LONG cardType, LONGLONG cardID, std::u16string& facilityCode, std::u16string& cardNumber);

}  // namespace quarn::link
