// The user criterion of the user and event searches: its spellings as a text, a user object's
// card or name, and the refusals.
#include "Collection.h"
#include "User.h"
#include "UserCriterion.h"

#include "platform/com/Com.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

namespace {

// A user object holding the given card fields and name, as a search's argument.
CComVariant CriterionUser(const char16_t* number, const char16_t* facility, ECardType type, const char16_t* name)
{
  // The new object has no reference yet; the CComPtr below takes the first one and frees the
  // object on return unless the variant holds it.
  CComObject<CUser>* object = nullptr;
  CComObject<CUser>::CreateInstance(&object);
  CComPtr<IUser> user(object);
  user->put_CardNumber(CComBSTR(number));
  user->put_FacilityCode(CComBSTR(facility));
  user->put_CardType(type);
  user->put_Name(CComBSTR(name));
  CComPtr<IDispatch> dispatch;
  user->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
  // The variant adds its own reference, so the user outlives the local pointers and is released
  // with the variant.
  return CComVariant(dispatch.p);
}

// Runs one table of arguments through ReadUserCriterion. The checks are EXPECTs, so a failing case
// does not keep the later ones from running.
TEST(UserCriterionTest, ReadsTextsAndUsersAndRefusesWhatIsNeitherNameNorCard)
{
  using quarn::api::UserCriterion;
  using Kind = UserCriterion::Kind;
  using Refusal = UserCriterion::Refusal;
  struct Case {
    const char* what;
    // A function instead of a ready variant, so that the COM objects are created when the loop
    // reaches the case and released at the end of its pass.
    std::function<CComVariant()> argument;
    Kind kind;
    // Kind::None with Refusal::None stands for an argument that is neither text nor object, such
    // as a missing one or a number. A text or object that cannot be used has Kind::None with a
    // reason.
    Refusal refusal;
    std::u16string name;
    LONG cardType;
    // The fields of a card text are type, facility code and number. Type 1 puts the facility above
    // 16 bits of number: "~1~12~345~" gives 12 * 65536 + 345 = 786777, and 65536 no longer fits as
    // a number. Type 3 shifts by 20 bits, so facility 1 and number 5 give 1048581. Type 0 drops
    // the facility: "~0~99~123~" gives 123.
    LONGLONG cardID;
  } cases[] = {
      {"a plain name", [] { return CComVariant(u"Bob Smith"); }, Kind::Name, Refusal::None, u"Bob Smith", 0, 0},
      {"an empty text", [] { return CComVariant(u""); }, Kind::Name, Refusal::None, u"", 0, 0},
      {"a null text", [] { return CComVariant(static_cast<BSTR>(nullptr), true); }, Kind::Name, Refusal::None, u"", 0,
       0},
      {"one field between tildes is the whole text as a name", [] { return CComVariant(u"~Bob~"); }, Kind::Name,
       Refusal::None, u"~Bob~", 0, 0},
      {"tildes only", [] { return CComVariant(u"~~~"); }, Kind::Name, Refusal::None, u"~~~", 0, 0},
      // A null character would end the name or card field the reader is sent: another search.
      {"a name after a null character", [] { return CComVariant(std::u16string_view(u"\0user7", 6)); }, Kind::None,
       Refusal::NullCharacter, u"", 0, 0},
      {"a name with a null character inside", [] { return CComVariant(std::u16string_view(u"Bo\0b", 4)); }, Kind::None,
       Refusal::NullCharacter, u"", 0, 0},
      {"a card with a null character in its number",
       [] {
         // The literal is split because "\05" would be read as a single octal escape. The length
         // of 11 is given explicitly, as a length taken from the literal itself would stop at the
         // null character after "34".
         return CComVariant(
             std::u16string_view(u"~1~12~34\0"
                                 u"5~",
                                 11));
       },
       Kind::None, Refusal::NullCharacter, u"", 0, 0},
      {"a card", [] { return CComVariant(u"~1~12~345~"); }, Kind::Card, Refusal::None, u"", 1, (12 << 16) + 345},
      {"a card without outer tildes", [] { return CComVariant(u"1~12~345"); }, Kind::Card, Refusal::None, u"", 1,
       (12 << 16) + 345},
      {"a card with doubled tildes", [] { return CComVariant(u"~~3~~1~~5~~"); }, Kind::Card, Refusal::None, u"", 3,
       (1 << 20) + 5},
      {"a card of a type without facility code", [] { return CComVariant(u"~0~99~123~"); }, Kind::Card, Refusal::None,
       u"", 0, 123},
      {"two fields", [] { return CComVariant(u"~0~~123~"); }, Kind::None, Refusal::CardForm, u"", 0, 0},
      {"four fields", [] { return CComVariant(u"~1~2~3~4~"); }, Kind::None, Refusal::CardForm, u"", 0, 0},
      {"a card type without a rule", [] { return CComVariant(u"~6~1~2~"); }, Kind::None, Refusal::CardForm, u"", 0, 0},
      {"a card number too large for its type", [] { return CComVariant(u"~1~1~65536~"); }, Kind::None,
       Refusal::CardForm, u"", 0, 0},
      {"a user with a card and a name gives the card", [] { return CriterionUser(u"345", u"12", ctTarvelo, u"Bob"); },
       Kind::Card, Refusal::None, u"", ctTarvelo, 345},
      {"a user with a card of facility", [] { return CriterionUser(u"345", u"12", ctHID_H10301_26, u""); }, Kind::Card,
       Refusal::None, u"", 1, (12 << 16) + 345},
      {"a user with a name only", [] { return CriterionUser(u"", u"12", ctHID_H10301_26, u"Bob"); }, Kind::Name,
       Refusal::None, u"Bob", 0, 0},
      {"a user with neither", [] { return CriterionUser(u"", u"", ctTarvelo, u""); }, Kind::None, Refusal::NoIdOrName,
       u"", 0, 0},
      {"a user of an unknown card type", [] { return CriterionUser(u"345", u"", ctUnknown, u"Bob"); }, Kind::None,
       Refusal::InvalidUser, u"", 0, 0},
      {"a user whose card does not fit its type", [] { return CriterionUser(u"65536", u"1", ctHID_H10301_26, u"Bob"); },
       Kind::None, Refusal::InvalidUser, u"", 0, 0},
      {"an object that is no user",
       [] {
         // A live COM object, passed as IUnknown, that is a collection and no user: being an
         // object is not enough to be accepted.
         CComObject<CCollection>* collection = nullptr;
         CComObject<CCollection>::CreateInstance(&collection);
         CComPtr<IUnknown> unknown;
         collection->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown));
         return CComVariant(unknown.p);
       },
       Kind::None, Refusal::InvalidUser, u"", 0, 0},
      {"a null object",
       [] {
         // Set by hand to an object variant with a null pointer. It is refused as an invalid user,
         // unlike the null text above, which counts as an empty name.
         CComVariant v;
         v.vt = VT_DISPATCH;
         v.pdispVal = nullptr;
         return v;
       },
       Kind::None, Refusal::InvalidUser, u"", 0, 0},
      {"missing", [] { return CComVariant(); }, Kind::None, Refusal::None, u"", 0, 0},
      {"a number", [] { return CComVariant(12); }, Kind::None, Refusal::None, u"", 0, 0},
  };
  for (const Case& c : cases) {
    // Adds the case's description to any failure below, which would otherwise show just the shared
    // line of the loop.
    SCOPED_TRACE(c.what);
    // Kept in a local so that the argument, and any object in it, lives until the checks of this
    // case are done.
    const CComVariant argument = c.argument();
    const UserCriterion criterion = quarn::api::ReadUserCriterion(argument);
    EXPECT_EQ(criterion.kind, c.kind);
    EXPECT_EQ(criterion.refusal, c.refusal);
    // Checked for every kind: a card or a refusal has to leave the name empty, even when the user
    // object carries one, as "Bob" with card 345 does.
    EXPECT_EQ(criterion.name, c.name);
    // Card type and ID are compared for cards alone; the zeros in the other rows are fillers and
    // say nothing about what the criterion holds there.
    if (c.kind == Kind::Card) {
      EXPECT_EQ(criterion.cardType, c.cardType);
      EXPECT_EQ(criterion.cardID, c.cardID);
    }
  }
}

}  // namespace
