// The user criterion of the user and event searches, read from the search's argument.
//
//   - A text is split at '~', empty fields skipped. With one field or none the whole text is
//     a name; three fields are the card type, facility code and card number of a card
//     ("~cardtype~facility~cardnumber~"); any other count is refused, as is a card that the
//     card-ID codec refuses.
//   - A user object gives its card when it holds a card number, else its name. An object
//     that is no user, one whose card the codec refuses and one with neither are refused.
//   - A text that holds a null character is refused (the reader would be sent the part
//     before it: another name or card).
//   - Any other argument (missing, empty, a number) gives no criterion.
//
// The callers report a refusal with its text (RefusalText) and check a name's length themselves.
#pragma once

#include "platform/com/Com.h"

#include <string>

namespace quarn::api {

struct UserCriterion {
  enum class Kind { None, Name, Card };
  enum class Refusal { None, CardForm, InvalidUser, NoIdOrName, NullCharacter };

  Kind kind = Kind::None;
  Refusal refusal = Refusal::None;  // set when the argument is refused; kind is None then
  std::u16string name;              // Kind::Name
  LONG cardType = 0;                // Kind::Card
  LONGLONG cardID = 0;              // Kind::Card
};

UserCriterion ReadUserCriterion(const VARIANT& argument);

// The error text of a refusal (null for Refusal::None).
const char16_t* RefusalText(UserCriterion::Refusal refusal);

}  // namespace quarn::api
