/*
 * Turns the user argument of a search into a criterion by name or by card. ReadUserCriterion goes
 * by the variant's type alone and hands a text or an object to its own reader; both compose a
 * card's ID with the same codec call. A refusal comes back as a value whose kind is None, so a
 * caller has to look at the refusal before it takes None to mean no criterion. No state is kept
 * between calls.
 */
#include "UserCriterion.h"

#include "CardIDCodec.h"

#include "QuarnAPI.h"

#include "platform/com/OleAuto.h"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

namespace quarn::api {

namespace {

UserCriterion Refused(UserCriterion::Refusal refusal)
{
  UserCriterion criterion;
  criterion.refusal = refusal;
  return criterion;
}

// A null character would end the text where the reader's frame takes it: a search for
// another name or card.
bool HoldsNull(std::u16string_view text)
{
  return text.find(u'\0') != std::u16string_view::npos;
}

UserCriterion ReadCriterionText(std::u16string_view text)
{
  if (HoldsNull(text))
    return Refused(UserCriterion::Refusal::NullCharacter);
  std::vector<std::u16string> fields;
  // A missing tilde counts as the end of the text, so the last step moves from past the size and
  // ends the loop. In "~1~20~300~" the empty pieces at both ends drop out and three fields remain.
  for (std::size_t from = 0; from <= text.size();) {
    const std::size_t tilde = std::min(text.find(u'~', from), text.size());
    if (tilde > from)
      fields.emplace_back(text.substr(from, tilde - from));
    from = tilde + 1;
  }
  UserCriterion criterion;
  // The name keeps its tildes: "~Bob~" has one field and searches for "~Bob~". An empty text gives
  // Kind::Name with an empty name, while "A~B" has two fields and is refused below.
  if (fields.size() <= 1) {
    criterion.kind = UserCriterion::Kind::Name;
    criterion.name = text;
    return criterion;
  }
  if (fields.size() != 3)
    return Refused(UserCriterion::Refusal::CardForm);
  criterion.cardType = static_cast<LONG>(quarn::link::ReadCardText(fields[0].c_str()));
  if (FAILED(ComposeCardID64(criterion.cardType, fields[1].c_str(), fields[2].c_str(), &criterion.cardID)))
    return Refused(UserCriterion::Refusal::CardForm);
  criterion.kind = UserCriterion::Kind::Card;
  return criterion;
}

UserCriterion ReadCriterionUser(IUnknown* object)
{
  CComPtr<IUser> user;
  if (!object || FAILED(object->QueryInterface(IID_IUser, reinterpret_cast<void**>(&user))) || !user)
    return Refused(UserCriterion::Refusal::InvalidUser);
  CComBSTR number;
  CComBSTR facility;
  ECardType type = ctUnknown;
  // These results go unchecked: a number still empty after a failed call sends the search on to
  // the name.
  user->get_CardNumber(&number);
  user->get_FacilityCode(&facility);
  user->get_CardType(&type);
  UserCriterion criterion;
  if (number.Length() != 0) {
    criterion.cardType = type;
    if (FAILED(ComposeCardID64(type, facility, number, &criterion.cardID)))
      return Refused(UserCriterion::Refusal::InvalidUser);
    criterion.kind = UserCriterion::Kind::Card;
    return criterion;
  }
  CComBSTR name;
  if (FAILED(user->get_Name(&name)) || name.Length() == 0)
    return Refused(UserCriterion::Refusal::NoIdOrName);
  criterion.kind = UserCriterion::Kind::Name;
  criterion.name = name.view();
  return criterion;
}

}  // namespace

UserCriterion ReadUserCriterion(const VARIANT& argument)
{
  if (argument.vt == VT_BSTR) {
    return ReadCriterionText(quarn::com::BstrView(argument.bstrVal));
  }
  // punkVal serves both types because IDispatch derives from IUnknown. The comparisons are exact,
  // so a by-reference variant gives no criterion.
  if (argument.vt == VT_DISPATCH || argument.vt == VT_UNKNOWN)
    return ReadCriterionUser(argument.punkVal);
  return {};
}

const char16_t* RefusalText(UserCriterion::Refusal refusal)
{
  switch (refusal) {
  case UserCriterion::Refusal::None:
    break;
  case UserCriterion::Refusal::CardForm:
    return u"Invalid ID specified, should be in the following form: ~cardtype~facility~cardnumber~";
  case UserCriterion::Refusal::InvalidUser:
    return u"The User parameter contains an invalid user object!";
  case UserCriterion::Refusal::NoIdOrName:
    return u"The User parameter does not contain an id or name, you should supply at least one!";
  case UserCriterion::Refusal::NullCharacter:
    return u"The User parameter contains a null character.";
  }
  return nullptr;
}

}  // namespace quarn::api
