/*
 * Holds what lists and dialogs show of a card holder, filled from given strings or from a live
 * user object, and turns type and level codes into texts. SetUser copies the fields out and keeps
 * the object, so that GetReaderName can later go through it to the reader's name. That name and
 * the wizards' reader list sit in a block that GetExtras makes on first need. Since a record owns
 * its follower, destroying or copying one also deals with the rest of the list.
 */
#include "UserInfo.h"

#include "BaseTextIds.h"
#include "ReaderInfo.h"
#include "ResourceText.h"

#include "api/link/CardFields.h"
#include "platform/com/OleAuto.h"


namespace {

constexpr size_t kMaxFieldChars = 24;

std::u16string Cut(BSTR text)
{
  return std::u16string(quarn::com::BstrView(text).substr(0, kMaxFieldChars));
}

}  // namespace

CUserInfo::~CUserInfo()
{
  // The list is taken apart in a loop, because letting each unique_ptr destroy the next would
  // recurse once per record and could exhaust the stack on a long list. Each step detaches the
  // follower before its owner goes, so that owner's own destructor finds an empty next.
  std::unique_ptr<CUserInfo> rest = std::move(next);
  while (rest)
    rest = std::move(rest->next);
}

CUserInfo::CUserInfo(ECardType type, EUserLevel userLevel, std::u16string holder, std::u16string facility,
                     std::u16string number, LONG group)
  : cardType(type), level(userLevel), userGroup(group), facilityCode(std::move(facility)),
    cardNumber(std::move(number)), name(std::move(holder))
{
  // Padding depends on the card type, so it runs once the members are set. The strings are taken
  // at full length here; the cut to kMaxFieldChars belongs to SetUser.
  PadCardField(cardType, facilityCode, true);
  PadCardField(cardType, cardNumber, false);
}

void CUserInfo::SetUser(IUser* newUser)
{
  if (!newUser) {
    Clear();
    return;
  }
  CComBSTR text;
  if (SUCCEEDED(newUser->get_Name(&text)) && text.Length() > 0)
    name = Cut(text);
  else
    name = quarn::shell::PlainText(quarn::shell::text::kUnknown);
  newUser->get_CardType(&cardType);
  newUser->get_Level(&level);
  newUser->get_UserGroupID(&userGroup);
  // Emptied before reuse, so that text of the previous field cannot be taken for this one.
  text.Empty();
  if (SUCCEEDED(newUser->get_FacilityCode(&text)) && text.Length() > 0)
    facilityCode = Cut(text);
  // Uses the card type read above, so get_CardType has to come before both padding calls.
  PadCardField(cardType, facilityCode, true);
  text.Empty();
  if (SUCCEEDED(newUser->get_CardNumber(&text)) && text.Length() > 0)
    cardNumber = Cut(text);
  PadCardField(cardType, cardNumber, false);
  newUser->get_StartDate(&validFrom);
  newUser->get_EndDate(&validTo);
  newUser->get__ID64(&cardId);
  user = newUser;
  // The cached name belongs to the former user; dropping it makes GetReaderName ask again.
  if (m_extras)
    m_extras->readerName.reset();
}

void CUserInfo::CopyFrom(const CUserInfo& other)
{
  // Without this test a self-copy would destroy its own followers at next.reset().
  if (&other == this)
    return;
  cardType = other.cardType;
  level = other.level;
  userGroup = other.userGroup;
  facilityCode = other.facilityCode;
  cardNumber = other.cardNumber;
  name = other.name;
  validFrom = other.validFrom;
  validTo = other.validTo;
  user = other.user;
  cardId = other.cardId;
  networkAddress = other.networkAddress;
  // Extras are allocated only when there is a name to copy; otherwise a name already cached here
  // is dropped.
  if (other.m_extras && other.m_extras->readerName)
    GetExtras().readerName = other.m_extras->readerName;
  else if (m_extras)
    m_extras->readerName.reset();
  // The old followers die here, so other must not be one of them.
  next.reset();
  CUserInfo* last = this;
  for (const CUserInfo* source = other.next.get(); source; source = source->next.get()) {
    last->next = std::make_unique<CUserInfo>();
    last = last->next.get();
    last->CopyFrom(*source);
    last->next.reset();
  }
}

// Group and network address go back to -1, their value for none; the followers in next stay
// linked.
void CUserInfo::Clear()
{
  facilityCode.clear();
  cardNumber.clear();
  name.clear();
  cardType = static_cast<ECardType>(0);
  level = static_cast<EUserLevel>(0);
  userGroup = -1;
  cardId = 0;
  networkAddress = -1;
  user.Release();
  // Emptied, not freed: a reference from Readers() may still be held.
  if (m_extras) {
    m_extras->readers.reset();
    m_extras->readerName.reset();
  }
}

CUserInfo::Extras& CUserInfo::GetExtras()
{
  if (!m_extras)
    m_extras = std::make_unique<Extras>();
  return *m_extras;
}

std::shared_ptr<CReaderInfo>& CUserInfo::Readers()
{
  return GetExtras().readers;
}

const std::shared_ptr<CReaderInfo>& CUserInfo::Readers() const
{
  // An empty pointer shared by the records without extras gives the const form something to refer
  // to.
  static const std::shared_ptr<CReaderInfo> none;
  return m_extras ? m_extras->readers : none;
}

std::optional<std::u16string> CUserInfo::GetReaderName()
{
  if (m_extras && m_extras->readerName)
    return m_extras->readerName;
  CComPtr<IUserDatabase> database;
  CComPtr<IProximityReader> reader;
  CComBSTR text;
  // Each object is tested before the next call uses it. A failure at any step caches nothing, so
  // the next call tries again.
  if (user && SUCCEEDED(user->get_UserDatabase(&database)) && database && SUCCEEDED(database->get_Reader(&reader)) &&
      reader && SUCCEEDED(reader->get_Name(&text)) && text)
    return GetExtras().readerName.emplace(text.m_str, text.Length());
  return std::nullopt;
}

std::u16string CUserInfo::GetCardTypeText() const
{
  // Codes outside the list fall back to the base text: 8 gives base + 8, while 6 gives the base
  // itself.
  switch (static_cast<int>(cardType)) {
  case 1:
  case 2:
  case 3:
  case 4:
  case 5:
  case 8:
  case 9:
    return quarn::shell::PlainText(quarn::shell::text::kCardTypeBase + static_cast<UINT>(cardType));
  default:
    return quarn::shell::PlainText(quarn::shell::text::kCardTypeBase);
  }
}

std::u16string CUserInfo::GetLevelText() const
{
  // 3 and 4 are not known levels and get the base text, as does anything above 12.
  switch (static_cast<int>(level)) {
  case 1:
  case 2:
  case 5:
  case 6:
  case 7:
  case 8:
  case 9:
  case 10:
  case 11:
  case 12:
    return quarn::shell::PlainText(quarn::shell::text::kUserLevelBase + static_cast<UINT>(level));
  default:
    return quarn::shell::PlainText(quarn::shell::text::kUserLevelBase);
  }
}
