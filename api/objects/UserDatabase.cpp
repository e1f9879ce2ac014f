#include "UserDatabase.h"

#include "ApiTiming.h"
#include "CardIDCodec.h"
#include "CheckUserGroupSupport.h"
#include "Collection.h"
#include "ObjectHelpers.h"
#include "QR9Message.h"
#include "QR9Reply.h"
#include "RecordWalk.h"
#include "ReportError.h"
#include "SearchArgument.h"
#include "User.h"
#include "UserCriterion.h"
#include "UserImport.h"

#include "platform/base/Text.h"
#include "platform/base/Time.h"

#include <string>
#include <utility>
#include <vector>

namespace {

using quarn::api::IsTrue;
using quarn::api::kCancelWaitMs;

constexpr DWORD kInfoCacheMs = 10000;
constexpr DWORD kNever = 0xFFFFFFFF;
constexpr LONG kHighestLevel = ulUserProgrammer;

bool IsMissing(const VARIANT& v)
{
  return v.vt == VT_EMPTY || v.vt == VT_ERROR;
}

CComVariant KeyOf(BSTR id)
{
  return CComVariant(id ? id : u"");
}

CComVariant ItemOf(IDispatch* item)
{
  CComVariant v;
  v.vt = VT_DISPATCH;
  v.pdispVal = item;
  if (item)
    item->AddRef();
  return v;
}

}  // namespace

CUserDatabase::~CUserDatabase() = default;

// ---- helpers --------------------------------------------------------------------------------------

HRESULT CUserDatabase::Transact(BYTE* reply, CQR9Message& message, BOOL noReply, WORD timeoutIndex, LONG* length)
{
  return GetNetworkPtr()->Transact(reply, message, noReply, -1, timeoutIndex, length);
}

HRESULT CUserDatabase::NewUser(CComPtr<IUser>& user, CUser** created)
{
  CComObject<CUser>* object = nullptr;
  HRESULT hr = CComObject<CUser>::CreateInstance(&object);
  if (FAILED(hr))
    return hr;
  user.Release();
  hr = object->QueryInterface(IID_IUser, reinterpret_cast<void**>(&user));
  if (FAILED(hr))
    return hr;
  CComPtr<_ICommunication> network = GetNetworkLink();
  CComPtr<IReaderNetwork> readerNetwork;
  if (network)
    network->QueryInterface(IID_IReaderNetwork, reinterpret_cast<void**>(&readerNetwork));
  object->_Initialize(readerNetwork, GetReaderLink(), 0);
  object->SetUserDatabase(this);
  if (created)
    *created = object;
  return S_OK;
}

CComPtr<_INotifyParent> CUserDatabase::ReaderNotify()
{
  CComPtr<_INotifyParent> parent;
  if (CComPtr<IProximityReader> reader = GetReaderLink())
    reader->QueryInterface(IID__INotifyParent, reinterpret_cast<void**>(&parent));
  return parent;
}

HRESULT CUserDatabase::CheckGroups()
{
  return CheckUserGroupSupport(GetReaderLink(), IID_IUserDatabase, CLSID_UserDatabase);
}

// ---- binding and the database information ------------------------------------------------------

HRESULT CUserDatabase::OnInitialize(LONG)
{
  RefreshInfo();
  CComPtr<ICollection> users, groups;
  NewCollection(groups);
  const HRESULT hr = NewCollection(users);
  ObjectLock lock(this);
  m_pUserGroups = groups;
  m_pUsers = users;
  return hr;
}

HRESULT CUserDatabase::RefreshInfo()
{
  {
    ObjectLock lock(this);
    const DWORD now = GetTickCount();
    if (m_dwLastRefresh != kNever && now - m_dwLastRefresh < kInfoCacheMs)
      return FAILED(m_hrLastRefresh) ? m_hrLastRefresh : S_OK;
    m_dwLastRefresh = now;
  }
  CQR9MessageGetDatabaseInfo message;
  BYTE reply[QR9_FRAME_BUFFER_SIZE];
  LONG length = 0;
  HRESULT hr = Transact(reply, message, FALSE, atTimeoutNormal, &length);
  CQR9Reply answer;
  BYTE configuration = 0;
  WORD capacity = 0, count = 0;
  if (hr == S_OK && (FAILED(answer.Assign(reply, static_cast<std::size_t>(length))) ||
                     !answer.GetByte(CQR9Reply::kDataIndex + 1, &configuration) ||
                     !answer.GetU16LE(CQR9Reply::kDataIndex + 2, &capacity) ||
                     !answer.GetU16LE(CQR9Reply::kDataIndex + 4, &count)))
    hr = E_FAIL;  // an answer without the database information
  {
    ObjectLock lock(this);
    m_hrLastRefresh = hr;
  }
  if (FAILED(hr))
    return Report(hr, u"Error, failed to get the user database configuration.");
  if (hr != S_OK)
    return hr;
  ObjectLock lock(this);
  m_lConfiguration = configuration;
  m_lSize = capacity;
  m_lCount = count;
  return S_OK;
}

HRESULT CUserDatabase::get_Reader(IProximityReader** ppintfReader)
{
  if (!ppintfReader)
    return E_POINTER;
  *ppintfReader = nullptr;
  CComPtr<IProximityReader> reader = GetReaderLink();
  if (!reader)
    return Report(E_FAIL, u"Error, this user database is not attached to a reader.");
  *ppintfReader = reader.Detach();
  return S_OK;
}

HRESULT CUserDatabase::get_Count(LONG* plCount)
{
  if (!plCount)
    return E_POINTER;
  *plCount = 0;
  const HRESULT hr = RefreshInfo();
  if (FAILED(hr))
    return hr;
  ObjectLock lock(this);
  *plCount = m_lCount;
  return S_OK;
}

HRESULT CUserDatabase::get_Size(LONG* plSize)
{
  if (!plSize)
    return E_POINTER;
  *plSize = 0;
  bool unknown;
  {
    ObjectLock lock(this);
    unknown = m_lSize == -1;
  }
  if (unknown) {
    // Asks the reader even within the cache time: the last request did not tell.
    {
      ObjectLock lock(this);
      m_dwLastRefresh = kNever;
    }
    const HRESULT hr = RefreshInfo();
    if (FAILED(hr))
      return hr;
  }
  ObjectLock lock(this);
  *plSize = m_lSize;
  return S_OK;
}

HRESULT CUserDatabase::get_IsEmpty(VARIANT_BOOL* pfEmpty)
{
  if (!pfEmpty)
    return E_POINTER;
  *pfEmpty = VARIANT_FALSE;
  LONG count = 0;
  const HRESULT hr = get_Count(&count);
  if (FAILED(hr))
    return hr;
  *pfEmpty = count == 0 ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT CUserDatabase::get_Configuration(EUserConfiguration* peConfiguration)
{
  if (!peConfiguration)
    return E_POINTER;
  *peConfiguration = static_cast<EUserConfiguration>(0);
  bool unknown;
  {
    ObjectLock lock(this);
    unknown = m_lConfiguration == 0;
    if (unknown)
      m_dwLastRefresh = kNever;  // as get_Size: the configuration was never told
  }
  if (unknown) {
    const HRESULT hr = RefreshInfo();
    if (FAILED(hr))
      return hr;
  }
  ObjectLock lock(this);
  *peConfiguration = static_cast<EUserConfiguration>(m_lConfiguration);
  return S_OK;
}

// ---- collecting ----------------------------------------------------------------------------------

HRESULT CUserDatabase::CollectUsers(VARIANT_BOOL CollectAsync, EUserLevel LowLevel, EUserLevel HighLevel,
                                    VARIANT_BOOL fDisableRFID, LONG* plUsers)
{
  if (plUsers)
    *plUsers = 0;
  if (LowLevel < 0)
    return Report(E_INVALIDARG, u"Error, the low level must be ulNormalUser or higher!");
  if (LowLevel > HighLevel)
    return Report(E_INVALIDARG, u"Error, the low level cannot be higher then the high level!");
  if (HighLevel > kHighestLevel)
    return Report(E_INVALIDARG, u"Error, the high level may not be higher then ulUserProgrammer!");
  if (IsTrue(CollectAsync)) {
    VARIANT args[4];
    for (VARIANT& a : args)
      VariantInit(&a);
    args[0].vt = VT_BOOL;
    args[0].boolVal = VARIANT_FALSE;
    args[1].vt = VT_I4;
    args[1].lVal = LowLevel;
    args[2].vt = VT_I4;
    args[2].lVal = HighLevel;
    args[3].vt = VT_BOOL;
    args[3].boolVal = fDisableRFID;
    return StartAsyncMethod(kSlotCollect, u"CollectUsers", args, 4, ptCollectingUsers, ReaderNotify());
  }
  const HRESULT hr = Collect(LowLevel, HighLevel, IsTrue(fDisableRFID));
  if (plUsers) {
    ObjectLock lock(this);
    if (m_pUsers)
      m_pUsers->get_Count(plUsers);
  }
  return hr;
}

HRESULT CUserDatabase::ReadValidPeriod(LONG* start, LONG* end)
{
  CQR9MessageGetValidPeriod message(0, 0, 0);
  BYTE reply[QR9_FRAME_BUFFER_SIZE];
  LONG length = 0;
  const HRESULT hr = Transact(reply, message, FALSE, atTimeoutNormal, &length);
  if (hr == S_OK) {
    CQR9Reply answer;
    DWORD s = 0, e = 0;
    if (FAILED(answer.Assign(reply, static_cast<std::size_t>(length))) ||
        !answer.GetU32LE(CQR9Reply::kDataIndex, &s) || !answer.GetU32LE(CQR9Reply::kDataIndex + 4, &e)) {
      Report(E_FAIL, u"Error while getting the user's valid period from the userdatabase, invalid return length.");
      return hr;
    }
    *start = static_cast<LONG>(s);
    *end = static_cast<LONG>(e);
    return S_OK;
  }
  if (hr == E_GENERALERROR) {
    *start = *end = 0;
    return S_FALSE;
  }
  // A busy reader is reported as busy (S_INPROGRESS), not as a failure.
  return Report(hr == S_OK ? E_FAIL : hr, u"Error while getting the user's valid period from the userdatabase.");
}

HRESULT CUserDatabase::DecodeRecord(DWORD configuration, const BYTE* reply, LONG length, CComPtr<IUser>& user)
{
  HRESULT hr = NewUser(user);
  if (FAILED(hr))
    return hr;
  return user->_Decode(static_cast<EUserConfiguration>(configuration), const_cast<BYTE*>(reply), length, 0, 0);
}

HRESULT CUserDatabase::ReadValidPeriodOf(DWORD configuration, IUser* user)
{
  VARIANT_BOOL has = VARIANT_FALSE;
  if (!(configuration & ucValidPeriod) || user->get_HasValidPeriod(&has) != S_OK)
    return S_OK;
  LONG start = 0, end = 0;
  HRESULT hr = ReadValidPeriod(&start, &end);
  if (hr == E_INCORRECTCHECKSUM)
    hr = ReadValidPeriod(&start, &end);  // it reads the record just read again: harmless
  if (hr == S_OK || hr == S_FALSE) {
    user->_Decode(static_cast<EUserConfiguration>(configuration), nullptr, 0, start, end);
    return S_OK;
  }
  if (hr == S_INPROGRESS) {
    // The reader finishes that read before it takes the next request; its answer is dropped.
    BYTE drained[QR9_FRAME_BUFFER_SIZE];
    hr = GetNetworkPtr()->WaitWhileBusy(drained, atTimeoutLong);
  }
  // Only a line that is gone fails the record; a refused or busy read leaves the user
  // without its period.
  return IsLinkLost(hr) ? hr : S_FALSE;
}

HRESULT CUserDatabase::DecodeUser(DWORD configuration, const BYTE* reply, LONG length, CComPtr<IUser>& user)
{
  const HRESULT hr = DecodeRecord(configuration, reply, length, user);
  if (FAILED(hr))
    return hr;
  return ReadValidPeriodOf(configuration, user);
}

// The reader's lists of users as a record walk reads them: the users of a level range
// (SearchFirstUserByLevel, then SearchNextUserByLevel) or the matches of a search
// (SearchUserAdvanced, bit 7 of the mode set on the first request). Neither can be searched
// from a place, so a walk that lost an answer makes another pass. The key of a user is its
// card ID as text.
class CUserDatabase::ListCursor final : public CRecordWalk::Cursor {
public:
  // The users of a level range.
  ListCursor(CUserDatabase& owner, DWORD configuration, BYTE low, BYTE high)
      : m_owner(owner), m_configuration(configuration), m_low(low), m_high(high)
  {
  }
  // The matches of a search: the mode's criterion bits (without bits 6 and 7) and values.
  ListCursor(CUserDatabase& owner, DWORD configuration, BYTE mode, std::string name, BYTE low, BYTE high,
             LONGLONG cardID, BYTE cardType)
      : m_owner(owner), m_configuration(configuration), m_low(low), m_high(high), m_advanced(true), m_mode(mode),
        m_name(std::move(name)), m_cardID(cardID), m_cardType(cardType)
  {
  }

  CComPtr<IUser>& User() { return m_user; }

  EResume Resume() const override { return EResume::ByAnotherPass; }

  void Send(ERequest request, const std::string*, Exchange& exchange) override
  {
    const bool first = request == ERequest::First;
    if (m_advanced) {
      const BYTE mode = static_cast<BYTE>(m_mode | 0x40 | (first ? 0x80 : 0));
      CQR9MessageSearchUserAdvanced message(mode, m_name.c_str(), m_low, m_high, m_cardID, m_cardType);
      CRecordWalk::Step(*m_owner.GetNetworkPtr(), message, exchange);
    } else if (first) {
      SendFirstByLevel(exchange);
    } else {
      CQR9MessageSearchNextUserByLevel message(m_low, m_high);
      CRecordWalk::Step(*m_owner.GetNetworkPtr(), message, exchange);
    }
  }

  HRESULT Identify(const BYTE* reply, LONG length, std::string& key) override
  {
    const HRESULT hr = m_owner.DecodeRecord(m_configuration, reply, length, m_user);
    if (FAILED(hr))
      return hr;
    CComBSTR id;
    m_user->get__ID(&id);
    key = quarn::platform::Utf16ToUtf8(id.view());
    return S_OK;
  }

  // The valid period of the user just answered.
  HRESULT Take(const BYTE*, LONG) override { return m_owner.ReadValidPeriodOf(m_configuration, m_user); }

  bool FoundAgain(const std::string&, const std::string&) const override { return true; }

private:
  // The first request of a list by level goes out with the reply bit; a time-out is tried once
  // more with the long time-out, and a busy reader is waited for.
  void SendFirstByLevel(Exchange& exchange)
  {
    CQR9MessageSearchFirstUserByLevel message(m_low, m_high);
    HRESULT hr = m_owner.Transact(exchange.reply, message, FALSE, atTimeoutNormal, &exchange.length);
    if (hr == E_TIMEOUT)
      hr = m_owner.Transact(exchange.reply, message, FALSE, atTimeoutLong, &exchange.length);
    if (hr == S_INPROGRESS) {
      exchange.polled = true;
      hr = m_owner.GetNetworkPtr()->WaitWhileBusy(exchange.reply, atTimeoutLong, &exchange.length);
    }
    exchange.hr = hr;
    // Sending the first request again is harmless: it sets the list back to its start.
    exchange.silent = hr == E_TIMEOUT && !exchange.polled;
    exchange.lost = exchange.silent || hr == E_INCORRECTCHECKSUM;
  }

  CUserDatabase& m_owner;
  DWORD m_configuration;
  BYTE m_low;
  BYTE m_high;
  bool m_advanced = false;
  BYTE m_mode = 0;
  std::string m_name;
  LONGLONG m_cardID = 0;
  BYTE m_cardType = 0;
  CComPtr<IUser> m_user;
};

HRESULT CUserDatabase::Collect(LONG low, LONG high, bool disableRFID)
{
  CComPtr<ICollection> users;
  {
    ObjectLock lock(this);
    m_fUsersCollected = false;
    users = m_pUsers;
    if (users)
      users->Clear();
    m_dwLastRefresh = kNever;  // the count as it stands now: the list read is checked against it
  }
  LONG total = 0;
  if (FAILED(get_Count(&total)))
    total = 0;
  EUserConfiguration configuration{};
  get_Configuration(&configuration);
  // A list that ends before that count lost records on the way (an answer lost, the reader
  // restarted). Only a read of every level can tell.
  const bool wholeRange = low == ulNormalUser && high == kHighestLevel;
  auto isShort = [&](LONG read) { return wholeRange && read < total; };
  constexpr const char16_t* kShortText = u"Error, the reader ended the list of users before all of its users were read.";
  CComPtr<_INotifyParent> parent = ReaderNotify();
  Fire_OnProcessStarted(ptCollectingUsers, parent);
  CComPtr<IProximityReader> reader = GetReaderLink();
  if (!reader || !users) {
    Fire_OnProcessFinished(ptCollectingUsers, E_FAIL, parent);
    return E_FAIL;
  }
  if (disableRFID)
    reader->put_EnableRFID(VARIANT_FALSE);
  auto rfidOn = [&] {
    if (disableRFID)
      reader->put_EnableRFID(VARIANT_TRUE);
  };
  auto fail = [&](HRESULT hr, ErrorText text) {
    rfidOn();
    Report(hr, text);
    Fire_OnProcessFinished(ptCollectingUsers, hr, parent);
    return hr;
  };

  ListCursor cursor(*this, configuration, static_cast<BYTE>(low), static_cast<BYTE>(high));
  CRecordWalk walk(cursor, [this] { return IsCancelRequested(kSlotCollect); });
  LONG records = 0;
  HRESULT hr;
  for (;;) {
    hr = walk.Next();
    if (hr == S_OK) {
      CComPtr<IUser> user = cursor.User();
      CComBSTR id;
      user->get__ID(&id);
      CComPtr<IDispatch> item(user);
      {
        ObjectLock lock(this);
        users->Insert(KeyOf(id), ItemOf(item));
      }
      ++records;
      FireProgressInfo(ptCollectingUsers, records, total, parent);
      FireItemInfo(ptCollectingUsers, sptItemFound, item, parent);
      FireItemInfo(ptUserdatabaseChange, sptItemAdded, item, parent);
      continue;
    }
    // A reader that restarted between two requests without a word ends its list early: a read
    // of every level that falls short of the count makes another pass while passes are left.
    if (hr != E_GENERALERROR || !isShort(records) || !walk.AnotherPass())
      break;
  }
  const bool cancelled = hr == S_FALSE;
  if (FAILED(hr) && hr != E_GENERALERROR) {
    const bool first = walk.LastRequest() == CRecordWalk::ERequest::First;
    return fail(hr, walk.Polled() ? (first ? u"Error, failed while polling to get the first user from the database."
                                           : u"Error, failed while polling to get the next user from the database.")
                                  : (first ? u"Error, failed to get the first user from the database."
                                           : u"Error while getting the next users from the user database."));
  }
  if (!cancelled && isShort(records))
    return fail(E_FAIL, kShortText);
  {
    // A cancelled read holds only part of the users.
    ObjectLock lock(this);
    m_fUsersCollected = !cancelled;
  }
  rfidOn();
  if (!cancelled && records == 0) {
    // The database holds no such user.
    Fire_OnProcessFinished(ptCollectingUsers, E_GENERALERROR, parent);
    return S_FALSE;
  }
  Fire_OnProcessFinished(ptCollectingUsers, cancelled ? S_FALSE : S_OK, parent);
  return records == 0 ? S_FALSE : S_OK;
}

HRESULT CUserDatabase::get_IsCollectingUsers(ECollectingStatus* peStatus)
{
  if (!peStatus)
    return E_POINTER;
  const bool running = IsRunning(kSlotCollect);
  ObjectLock lock(this);
  *peStatus = m_fUsersCollected ? csCollected : running ? csBusy : csNotCollected;
  return S_OK;
}

HRESULT CUserDatabase::CancelCollectingUsers()
{
  return Cancel(kSlotCollect, kCancelWaitMs);
}

HRESULT CUserDatabase::get_Users(ICollection** ppintfUsers)
{
  if (!ppintfUsers)
    return E_POINTER;
  *ppintfUsers = nullptr;
  CComPtr<ICollection> users;
  {
    ObjectLock lock(this);
    if (!m_pUsers)
      return E_FAIL;
    if (!m_fUsersCollected)
      return Report(E_UNEXPECTED,
                    u"Error, the users are not yet collected, first call the CollectUsers method before calling "
                    u"this method.");
  }
  CComPtr<ICollection> result;
  HRESULT hr = NewCollection(result);
  if (FAILED(hr))
    return hr;
  {
    ObjectLock lock(this);
    hr = result->Merge(m_pUsers);
  }
  if (FAILED(hr))
    return hr;
  *ppintfUsers = result.Detach();
  return S_OK;
}

// ---- single users -----------------------------------------------------------------------------------

HRESULT CUserDatabase::CreateUser(IUser** ppintfUser)
{
  if (!ppintfUser)
    return E_POINTER;
  *ppintfUser = nullptr;
  CComPtr<IUser> user;
  const HRESULT hr = NewUser(user);
  if (FAILED(hr))
    return Report(hr, u"Error, failed to create the user object.");
  *ppintfUser = user.Detach();
  return S_OK;
}

HRESULT CUserDatabase::FindUser(ECardType CardType, BSTR CardNumber, BSTR FacilityCode, IUser** ppintfUser)
{
  if (!ppintfUser)
    return E_POINTER;
  *ppintfUser = nullptr;
  if (!CardNumber || !FacilityCode)
    return E_INVALIDARG;
  CComBSTR id;
  if (FAILED(ComposeCardID(CardType, FacilityCode, CardNumber, &id)) || id.Length() == 0)
    return S_FALSE;
  {
    ObjectLock lock(this);
    if (m_fUsersCollected && m_pUsers) {
      CComVariant item;
      if (m_pUsers->Item(KeyOf(id), &item) == S_OK && item.vt == VT_DISPATCH && item.pdispVal)
        return item.pdispVal->QueryInterface(IID_IUser, reinterpret_cast<void**>(ppintfUser));
    }
  }
  LONGLONG cardID = 0;
  ComposeCardID64(CardType, FacilityCode, CardNumber, &cardID);
  CQR9MessageSearchUserByID message(cardID, static_cast<BYTE>(CardType));
  BYTE reply[QR9_FRAME_BUFFER_SIZE];
  LONG length = 0;
  HRESULT hr = Transact(reply, message, FALSE, atTimeoutNormal, &length);
  if (hr == E_GENERALERROR)
    return S_FALSE;
  if (FAILED(hr))
    return Report(hr, u"Error while finding a user in the database.");
  if (hr != S_OK)
    return hr;
  EUserConfiguration configuration{};
  get_Configuration(&configuration);
  CComPtr<IUser> user;
  hr = DecodeUser(configuration, reply, length, user);
  if (!user)
    return Report(hr, u"Error, failed to create an user object.");
  if (FAILED(hr))
    return hr;
  CComPtr<IDispatch> item(user);
  {
    ObjectLock lock(this);
    if (m_pUsers) {
      m_pUsers->Remove(KeyOf(id));
      m_pUsers->Insert(KeyOf(id), ItemOf(item));
    }
  }
  FireItemInfo(ptUserdatabaseChange, sptItemAdded, item, ReaderNotify());
  *ppintfUser = user.Detach();
  return S_OK;
}

HRESULT CUserDatabase::DeleteUser(LONGLONG cardID, ECardType cardType, IUser* known)
{
  CQR9MessageDeleteUser message(cardID, static_cast<BYTE>(cardType));
  BYTE reply[QR9_FRAME_BUFFER_SIZE];
  HRESULT hr = Transact(reply, message, TRUE, atTimeoutNormal);
  if (hr == S_INPROGRESS)
    hr = GetNetworkPtr()->WaitWhileBusy(reply, atTimeoutLong);
  if (FAILED(hr)) {
    if (hr == E_GENERALERROR)
      return hr;  // not on the reader: no failure to report
    return Report(hr, u"Error, failed to remove this user from the database.");
  }
  {
    ObjectLock lock(this);
    if (!m_fUsersCollected)
      m_dwLastRefresh = kNever;  // only the reader knows its count now
  }
  if (known) {
    CComBSTR id;
    known->get__ID(&id);
    {
      ObjectLock lock(this);
      if (m_pUsers)
        m_pUsers->Remove(KeyOf(id));
      if (m_lCount > 0)
        --m_lCount;
    }
    CComPtr<IDispatch> item(known);
    FireItemInfo(ptUserdatabaseChange, sptItemRemoved, item, ReaderNotify());
  }
  return S_OK;
}

HRESULT CUserDatabase::Remove(ECardType CardType, BSTR CardNumber, BSTR FacilityCode, VARIANT_BOOL fDisableRFID,
                              VARIANT_BOOL* pfSucceeded)
{
  if (pfSucceeded)
    *pfSucceeded = VARIANT_FALSE;
  CComBSTR id;
  LONGLONG cardID = 0;
  if (FAILED(ComposeCardID(CardType, FacilityCode, CardNumber, &id)) ||
      FAILED(ComposeCardID64(CardType, FacilityCode, CardNumber, &cardID)))
    return Report(E_INVALIDARG, u"Error, invalid card argument.");
  CComPtr<IUser> known;
  {
    ObjectLock lock(this);
    if (m_fUsersCollected && m_pUsers) {
      CComVariant item;
      if (m_pUsers->Item(KeyOf(id), &item) != S_OK || item.vt != VT_DISPATCH || !item.pdispVal)
        return S_FALSE;  // not on the reader: nothing is sent
      item.pdispVal->QueryInterface(IID_IUser, reinterpret_cast<void**>(&known));
    }
  }
  CComPtr<IProximityReader> reader = GetReaderLink();
  const bool switchRFID = IsTrue(fDisableRFID) && reader;
  if (switchRFID)
    reader->put_EnableRFID(VARIANT_FALSE);
  HRESULT hr = DeleteUser(cardID, CardType, known);
  if (switchRFID)
    reader->put_EnableRFID(VARIANT_TRUE);
  if (hr == E_GENERALERROR)
    return S_FALSE;
  if (hr == S_OK && pfSucceeded)
    *pfSucceeded = VARIANT_TRUE;
  return hr;
}

// ---- erasing ------------------------------------------------------------------------------------------

HRESULT CUserDatabase::Clear(VARIANT_BOOL ClearAsync, VARIANT_BOOL fDisableRFID)
{
  if (IsTrue(ClearAsync)) {
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_BOOL;
    arg.boolVal = VARIANT_FALSE;
    return StartAsyncMethod(kSlotClear, u"Clear", &arg, 1, ptClearingUsers, ReaderNotify());
  }
  return Erase(true, IsTrue(fDisableRFID));
}

HRESULT CUserDatabase::RemoveExpiredUsers(VARIANT_BOOL ClearAsync, VARIANT_BOOL fDisableRFID)
{
  if (IsTrue(ClearAsync)) {
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_BOOL;
    arg.boolVal = VARIANT_FALSE;
    return StartAsyncMethod(kSlotRemoveExpired, u"RemoveExpiredUsers", &arg, 1, ptRemovingExpiredUsers,
                            ReaderNotify());
  }
  return Erase(false, IsTrue(fDisableRFID));
}

HRESULT CUserDatabase::Erase(bool clear, bool disableRFID)
{
  const EProcessType type = clear ? ptClearingUsers : ptRemovingExpiredUsers;
  if (clear) {
    LONG count = 0;
    get_Count(&count);
  }
  CComPtr<_INotifyParent> parent = ReaderNotify();
  Fire_OnProcessStarted(type, parent);
  CComPtr<IProximityReader> reader = GetReaderLink();
  if (!reader) {
    Fire_OnProcessFinished(type, E_FAIL, parent);
    return E_FAIL;
  }
  if (disableRFID)
    reader->put_EnableRFID(VARIANT_FALSE);
  auto fail = [&](HRESULT hr, ErrorText text) {
    Fire_OnProcessFinished(type, hr, parent);
    if (disableRFID)
      reader->put_EnableRFID(VARIANT_TRUE);
    return Report(hr, text);
  };

  BYTE reply[QR9_FRAME_BUFFER_SIZE];
  HRESULT hr;
  if (clear) {
    CQR9MessageEraseUserDatabase message;
    hr = Transact(reply, message, TRUE, atTimeoutNormal);
  } else {
    CQR9MessageErase message(3);
    hr = Transact(reply, message, TRUE, atTimeoutNormal);
  }
  if (FAILED(hr))
    return fail(hr, u"Error, failed to clear the user database.");
  if (hr == S_INPROGRESS) {
    const LONG interval = GetApiTimeout(atPollInterval);
    const LONG polls = GetApiTimeout(atTimeoutVeryLong) / (interval > 0 ? interval : 1);
    for (LONG done = 0;;) {
      hr = GetNetworkPtr()->Poll(reply);
      if (hr != S_INPROGRESS)
        break;
      Sleep(static_cast<DWORD>(interval));
      ++done;
      FireProgressInfo(type, done, polls, parent);
      if (done >= polls) {
        GetNetworkPtr()->ResetStatus();
        hr = E_TIMEOUT;
        break;
      }
    }
    if (FAILED(hr))
      return fail(hr, u"Error, polling failed while clearing the user database.");
  }
  _InternalReset();
  if (disableRFID)
    reader->put_EnableRFID(VARIANT_TRUE);
  Fire_OnProcessFinished(type, S_OK, parent);
  return S_OK;
}

HRESULT CUserDatabase::_InternalReset()
{
  HRESULT hr;
  CComPtr<ICollection> users;
  bool collected;
  {
    ObjectLock lock(this);
    if (!m_pUsers)
      return E_FAIL;
    // The reader may have a new layout (a file-system change): its configuration, capacity
    // and count are asked again before the next record is written or read, collected or not.
    m_lConfiguration = 0;
    m_lSize = -1;
    m_lCount = -1;
    m_dwLastRefresh = kNever;
    collected = m_fUsersCollected;
    if (!collected)
      return S_OK;
    users = m_pUsers;
    m_fUsersCollected = false;
    m_eSearchStatus = ssNoSearchResults;
    hr = users->Clear();
  }
  CComVariant none;
  Fire_OnProcessInfo(ptUserdatabaseChange, sptCleared, none, ReaderNotify());
  return hr;
}

HRESULT CUserDatabase::_OnUserSaved(IUser* pintfUser, VARIANT_BOOL)
{
  if (!pintfUser)
    return E_INVALIDARG;
  CComBSTR id;
  pintfUser->get__ID(&id);
  CComPtr<IDispatch> item;
  pintfUser->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&item));
  bool existed = false;
  {
    ObjectLock lock(this);
    if (!m_pUsers)
      return E_FAIL;
    existed = m_pUsers->Remove(KeyOf(id)) == S_OK;
    m_pUsers->Insert(KeyOf(id), ItemOf(item));
    if (m_lConfiguration != 0 && m_lCount == 0)
      m_fUsersCollected = true;  // a database the reader reported empty is now complete
    LONG count = 0;
    m_pUsers->get_Count(&count);
    // Users saved into a database that is not collected are only part of it.
    if (m_fUsersCollected)
      m_lCount = count;
    else
      m_dwLastRefresh = kNever;  // only the reader knows its count now
  }
  FireItemInfo(ptUserdatabaseChange, existed ? sptItemModified : sptItemAdded, item, ReaderNotify());
  return S_OK;
}

// ---- adding lists ---------------------------------------------------------------------------------------

HRESULT CUserDatabase::put_Users(ICollection* pintfUsers)
{
  if (!pintfUsers)
    return E_INVALIDARG;
  bool collected;
  {
    ObjectLock lock(this);
    if (!m_pUsers)
      return E_FAIL;
    collected = m_fUsersCollected;
  }
  CComPtr<_INotifyParent> parent = ReaderNotify();
  if (!parent)
    return Report(E_UNEXPECTED, u"Error, failed to get the norifyinterface of our parent.");
  LONG total = 0;
  pintfUsers->get_Count(&total);
  Fire_OnProcessStarted(ptSettingUsers, parent);
  CComPtr<IProximityReader> reader = GetReaderLink();
  if (!reader) {
    Fire_OnProcessFinished(ptSettingUsers, E_FAIL, parent);
    return E_FAIL;
  }
  reader->put_EnableRFID(VARIANT_FALSE);
  bool allOk = true;
  LONG done = 0;
  SHORT defaultGroup = -2;  // not yet read
  CComVariant item;
  for (HRESULT next = pintfUsers->get_FirstItem(&item); next == S_OK; next = pintfUsers->get_NextItem(&item)) {
    CComPtr<IUser> source;
    if (item.vt == VT_DISPATCH && item.pdispVal)
      item.pdispVal->QueryInterface(IID_IUser, reinterpret_cast<void**>(&source));
    if (!source) {
      allOk = false;
      continue;
    }
    CComBSTR name, number, facility;
    EUserLevel level = ulNormalUser;
    ECardType type = ctUnknown;
    LONG pin = -1, group = -1;
    DATE start = 0, end = 0;
    source->get_Name(&name);
    source->get_CardNumber(&number);
    source->get_FacilityCode(&facility);
    source->get_Level(&level);
    source->get__PinCode(&pin);
    source->get_CardType(&type);
    source->get_StartDate(&start);
    source->get_EndDate(&end);
    if (FAILED(source->get_UserGroupID(&group))) {
      if (defaultGroup == -2)
        defaultGroup = CUser::DefaultUserGroup(reader);
      group = defaultGroup;
    }
    CComPtr<IUser> target;
    bool created = false;
    if (collected) {
      // A user that is not on the reader yet is added; only a failed look-up counts.
      const HRESULT found =
        FindUser(type, number ? number : CComBSTR(u""), facility ? facility : CComBSTR(u""), &target);
      if (found != S_OK) {
        if (FAILED(found))
          allOk = false;
        target.Release();
      }
    }
    if (!target) {
      if (FAILED(CreateUser(&target)) || !target) {
        allOk = false;
        continue;
      }
      created = true;
    }
    target->_Init(type, number, facility, level, name, pin);
    target->SetValidPeriod(start, end);
    if (group >= 0)
      target->put_UserGroupID(group);
    const HRESULT saved = target->Save(VARIANT_FALSE, nullptr);
    if (saved == E_GENERALERROR) {
      reader->put_EnableRFID(VARIANT_TRUE);
      Fire_OnProcessFinished(ptSettingUsers, created ? E_FAIL : E_GENERALERROR, parent);
      return E_GENERALERROR;
    }
    if (FAILED(saved))
      allOk = false;
    ++done;
    FireProgressInfo(ptSettingUsers, done, total, parent);
  }
  reader->put_EnableRFID(VARIANT_TRUE);
  const HRESULT result = allOk ? S_OK : S_FALSE;
  Fire_OnProcessFinished(ptSettingUsers, result, parent);
  return result;
}

// ---- searching -------------------------------------------------------------------------------------------

HRESULT CUserDatabase::SearchUsers(ESearchFlags eFlags, VARIANT User, VARIANT LevelRange, VARIANT Reserved1,
                                   VARIANT Reserved2, VARIANT_BOOL fDisableRFID, VARIANT_BOOL* pfSucceeded)
{
  if (!pfSucceeded)
    return E_POINTER;
  *pfSucceeded = VARIANT_FALSE;
  ESearchStatus before;
  {
    ObjectLock lock(this);
    before = m_eSearchStatus;
    m_eSearchStatus = ssSearchingUsers;
  }
  auto refuse = [&](ErrorText text) {
    ObjectLock lock(this);
    m_eSearchStatus = before;  // a refused call leaves the last search's state as it was
    return Report(E_INVALIDARG, text);
  };
  BYTE lowLevel = 0, highLevel = 0;
  if (IsMissing(User) && ReadRangeArgument(LevelRange, &lowLevel, &highLevel) == S_FALSE)
    return refuse(u"Both the user and level parameters are empty, at least one should be filled in!");
  if (!IsMissing(User) && User.vt != VT_BSTR && User.vt != VT_DISPATCH && User.vt != VT_UNKNOWN)
    return refuse(u"The User parameter should contain a string or a user object!");
  if (eFlags & sfSearchAsync) {
    VARIANT args[6];
    for (VARIANT& a : args)
      VariantInit(&a);
    args[0].vt = VT_I4;
    args[0].lVal = eFlags & ~sfSearchAsync;
    args[1] = User;
    args[2] = LevelRange;
    args[3] = Reserved1;
    args[4] = Reserved2;
    args[5].vt = VT_BOOL;
    args[5].boolVal = fDisableRFID;
    return StartAsyncMethod(kSlotSearch, u"SearchUsers", args, 6, ptSearchingUsers, ReaderNotify());
  }
  const HRESULT hr = Search(eFlags, User, LevelRange, IsTrue(fDisableRFID));
  if (hr == S_OK)
    *pfSucceeded = VARIANT_TRUE;
  return hr;
}

HRESULT CUserDatabase::Search(ESearchFlags flags, const VARIANT& userCriterion, const VARIANT& levelRange,
                              bool disableRFID)
{
  CComPtr<_INotifyParent> parent = ReaderNotify();
  Fire_OnProcessStarted(ptSearchingUsers, parent);
  CComPtr<IProximityReader> reader = GetReaderLink();
  auto refuse = [&](HRESULT hr, ErrorText text) {
    {
      ObjectLock lock(this);
      m_eSearchStatus = ssUsersSearched;
    }
    Report(hr, text);
    Fire_OnProcessFinished(ptSearchingUsers, hr, parent);
    return hr;
  };
  if (!reader)
    return refuse(E_FAIL, u"Error, this user database is not attached to a reader.");

  using quarn::api::UserCriterion;
  const UserCriterion criterion = quarn::api::ReadUserCriterion(userCriterion);
  if (criterion.refusal != UserCriterion::Refusal::None)
    return refuse(E_INVALIDARG, quarn::api::RefusalText(criterion.refusal));
  BYTE mode = criterion.kind == UserCriterion::Kind::Card ? 1 : criterion.kind == UserCriterion::Kind::Name ? 2 : 0;
  const LONG cardType = criterion.cardType;
  const LONGLONG cardID = criterion.cardID;
  const std::u16string& name = criterion.name;
  BYTE low = 0, high = 0;
  LONG keepLevel = -1;
  const HRESULT levelsGiven = ReadRangeArgument(levelRange, &low, &high);
  if (FAILED(levelsGiven))
    return refuse(E_INVALIDARG, u"The level range is invalid.");
  if (levelsGiven == S_OK) {
    if (low == high && (low == ulUserProgrammer || low == ulProgramMaster)) {
      // The programmer card is stored at level 10: both search level 10 and keep the one asked.
      keepLevel = low;
      low = high = ulProgramMaster;
    }
    mode = 4;
  }
  const std::string ansiName = quarn::platform::Utf16ToAnsi(name);
  if ((mode & 2) && ansiName.size() > QR9_MAX_NAME_LENGTH)
    return refuse(E_INVALIDARG, u"The name to search for holds at most 39 characters.");

  const int set = (flags & sfSearchResults2) ? 1 : 0;
  CComPtr<ICollection> results;
  {
    ObjectLock lock(this);
    results = m_pSearchResults[set];
  }
  if (!results) {
    CComPtr<ICollection> created;
    if (FAILED(NewCollection(created)))
      return refuse(E_OUTOFMEMORY, u"Error, failed to create an empty collection (not enough memory?).");
    ObjectLock lock(this);
    if (!m_pSearchResults[set])
      m_pSearchResults[set] = created;
    results = m_pSearchResults[set];
  } else if (flags & sfClearResults) {
    ObjectLock lock(this);
    results->Clear();
    m_eSearchStatus = ssNoSearchResults;
  }

  EUserConfiguration configuration{};
  get_Configuration(&configuration);
  if (disableRFID)
    reader->put_EnableRFID(VARIANT_FALSE);

  ListCursor cursor(*this, configuration, static_cast<BYTE>(mode & 0x3F), ansiName, low, high, cardID,
                    static_cast<BYTE>(cardType));
  CRecordWalk walk(cursor, [this] { return IsCancelRequested(kSlotSearch); });
  HRESULT hr;
  while ((hr = walk.Next()) == S_OK) {
    CComPtr<IUser> user = cursor.User();
    EUserLevel level = ulNormalUser;
    user->get_Level(&level);
    if (keepLevel >= 0 && level != keepLevel)
      continue;
    CComBSTR id;
    user->get__ID(&id);
    CComPtr<IDispatch> item(user);
    {
      ObjectLock lock(this);
      results->Remove(KeyOf(id));
      results->Insert(KeyOf(id), ItemOf(item));
    }
    FireItemInfo(ptSearchingUsers, sptItemFound, item, parent);
  }
  const bool cancelled = hr == S_FALSE;
  if (FAILED(hr) && hr != E_GENERALERROR) {
    if (disableRFID)
      reader->put_EnableRFID(VARIANT_TRUE);
    return refuse(hr, walk.Polled() ? u"Error, failed while polling to get the first matching user from the database."
                                    : u"Error, failed to get the first matching user from the database.");
  }
  {
    ObjectLock lock(this);
    m_eSearchStatus = ssUsersSearched;
  }
  if (disableRFID)
    reader->put_EnableRFID(VARIANT_TRUE);
  Fire_OnProcessFinished(ptSearchingUsers, cancelled ? S_FALSE : S_OK, parent);
  return S_OK;
}

HRESULT CUserDatabase::CancelSearch()
{
  return Cancel(kSlotSearch, kCancelWaitMs);
}

HRESULT CUserDatabase::get_SearchResults(ICollection** ppintfResults)
{
  return GetSearchResults(sfNone, ppintfResults);
}

HRESULT CUserDatabase::get_SearchStatus(ESearchStatus* peStatus)
{
  if (!peStatus)
    return E_POINTER;
  ObjectLock lock(this);
  *peStatus = m_eSearchStatus;
  return m_eSearchStatus == ssUsersSearched ? S_OK : S_FALSE;
}

HRESULT CUserDatabase::ClearSearchResults(VARIANT_BOOL* pfSucceeded)
{
  CComPtr<ICollection> results;
  {
    ObjectLock lock(this);
    results = m_pSearchResults[0];
    m_eSearchStatus = ssNoSearchResults;
    if (results)
      results->Clear();
  }
  if (pfSucceeded)
    *pfSucceeded = VARIANT_TRUE;
  return S_OK;
}

HRESULT CUserDatabase::GetSearchResults(ESearchFlags eFlags, ICollection** ppintfResults)
{
  if (!ppintfResults)
    return E_POINTER;
  *ppintfResults = nullptr;
  CComPtr<ICollection> set;
  {
    ObjectLock lock(this);
    if (m_eSearchStatus != ssUsersSearched)
      return S_FALSE;
    set = m_pSearchResults[(eFlags & sfSearchResults2) ? 1 : 0];
  }
  if (!set)
    return S_FALSE;
  CComPtr<ICollection> result;
  HRESULT hr = NewCollection(result);
  if (FAILED(hr))
    return hr;
  {
    ObjectLock lock(this);
    hr = result->Merge(set);
  }
  if (FAILED(hr))
    return hr;
  *ppintfResults = result.Detach();
  return S_OK;
}

// ---- user groups ------------------------------------------------------------------------------------------

namespace {

HRESULT NewUserGroup(IReaderNetwork* network, IProximityReader* reader, CComPtr<IUserGroup>& group)
{
  group.Release();
  HRESULT hr = group.CoCreateInstance(CLSID_UserGroup, nullptr, CLSCTX_ALL);
  if (FAILED(hr))
    return hr;
  CComPtr<_IInitialize> init;
  hr = group->QueryInterface(IID__IInitialize, reinterpret_cast<void**>(&init));
  if (SUCCEEDED(hr))
    hr = init->_Initialize(network, reader, 0);
  if (FAILED(hr))
    group.Release();
  return hr;
}

}  // namespace

HRESULT CUserDatabase::get_UserGroups(ICollection** ppintfUserGroups)
{
  if (!ppintfUserGroups)
    return E_POINTER;
  *ppintfUserGroups = nullptr;
  CComPtr<ICollection> groups;
  bool collected;
  {
    ObjectLock lock(this);
    groups = m_pUserGroups;
    collected = m_fUserGroupsCollected;
  }
  if (!groups)
    return E_FAIL;
  CComPtr<ICollection> result;
  HRESULT hr = NewCollection(result);
  if (FAILED(hr))
    return Report(hr, u"Error, failed to create an empty collection (not enough memory?).");
  if (collected) {
    ObjectLock lock(this);
    result->Merge(groups);
    *ppintfUserGroups = result.Detach();
    return S_OK;
  }
  groups->Clear();
  hr = CheckGroups();
  if (FAILED(hr))
    return hr;
  CComPtr<_INotifyParent> parent = ReaderNotify();
  Fire_OnProcessStarted(ptCollectingUserGroups, parent);
  CComPtr<IProximityReader> reader = GetReaderLink();
  CComPtr<_ICommunication> link = GetNetworkLink();
  if (!reader || !link) {
    Fire_OnProcessFinished(ptCollectingUserGroups, E_FAIL, parent);
    return E_FAIL;
  }
  CComPtr<IReaderNetwork> network;
  link->QueryInterface(IID_IReaderNetwork, reinterpret_cast<void**>(&network));

  BYTE reply[QR9_FRAME_BUFFER_SIZE];
  LONG length = 0;
  CQR9MessageGetUserGroup first(0x80, 0);
  hr = Transact(reply, first, FALSE, atTimeoutNormal, &length);
  if (hr == E_GENERALERROR) {
    {
      ObjectLock lock(this);
      m_fUserGroupsCollected = true;
    }
    Fire_OnProcessFinished(ptCollectingUserGroups, E_GENERALERROR, parent);
    return S_FALSE;
  }
  if (FAILED(hr)) {
    Report(hr, u"Error, failed to get the first usergroup from the database.");
    Fire_OnProcessFinished(ptCollectingUserGroups, hr, parent);
    return hr;
  }
  LONG count = 0;
  while (hr == S_OK) {
    CComPtr<IUserGroup> group;
    if (FAILED(NewUserGroup(network, reader, group)) || FAILED(group->_Decode(reply, length)))
      break;
    LONG id = -1;
    group->get_ID(&id);
    CComPtr<IDispatch> item(group);
    {
      ObjectLock lock(this);
      groups->Remove(CComVariant(static_cast<int>(id)));
      groups->Insert(CComVariant(static_cast<int>(id)), ItemOf(item));
    }
    ++count;
    FireProgressInfo(ptCollectingUserGroups, count, 16, parent);
    FireItemInfo(ptCollectingUserGroups, sptItemFound, item, parent);
    CQR9MessageGetUserGroup next(0, 0);
    hr = Transact(reply, next, FALSE, atTimeoutNormal, &length);
    if (hr == E_GENERALERROR)
      break;
    if (FAILED(hr)) {
      Report(hr, u"Error while getting the next usergroup from the user database.");
      Fire_OnProcessFinished(ptCollectingUserGroups, hr, parent);
      return hr;
    }
  }
  {
    ObjectLock lock(this);
    m_fUserGroupsCollected = true;
    result->Merge(groups);
  }
  Fire_OnProcessFinished(ptCollectingUserGroups, S_OK, parent);
  *ppintfUserGroups = result.Detach();
  return S_OK;
}

HRESULT CUserDatabase::FindUserGroup(LONG ID, IUserGroup** ppintfUserGroup)
{
  if (!ppintfUserGroup)
    return E_POINTER;
  *ppintfUserGroup = nullptr;
  HRESULT hr = CheckGroups();
  if (FAILED(hr))
    return hr;
  if (ID < 0 || ID > 15)
    return Report(E_INVALIDARG, u"Error, the requested ID is invalid (should be a value from 0 to 15)!");
  CComPtr<ICollection> groups;
  {
    ObjectLock lock(this);
    groups = m_pUserGroups;
    if (groups) {
      CComVariant item;
      if (groups->Item(CComVariant(static_cast<int>(ID)), &item) == S_OK && item.vt == VT_DISPATCH && item.pdispVal)
        return item.pdispVal->QueryInterface(IID_IUserGroup, reinterpret_cast<void**>(ppintfUserGroup));
    }
  }
  CQR9MessageGetUserGroup message(1, static_cast<BYTE>(ID));
  BYTE reply[QR9_FRAME_BUFFER_SIZE];
  LONG length = 0;
  hr = Transact(reply, message, FALSE, atTimeoutNormal, &length);
  if (hr == E_GENERALERROR)
    return S_FALSE;
  if (FAILED(hr))
    return Report(hr, u"Error, failed to get the first usergroup from the database.");
  if (hr != S_OK)
    return hr;
  CComPtr<_ICommunication> link = GetNetworkLink();
  CComPtr<IReaderNetwork> network;
  if (link)
    link->QueryInterface(IID_IReaderNetwork, reinterpret_cast<void**>(&network));
  CComPtr<IUserGroup> group;
  hr = NewUserGroup(network, GetReaderLink(), group);
  if (FAILED(hr))
    return Report(hr, u"Error, failed to create the usergroup object.");
  hr = group->_Decode(reply, length);
  if (FAILED(hr))
    return hr;
  LONG id = -1;
  group->get_ID(&id);
  CComPtr<IDispatch> item(group);
  if (groups) {
    ObjectLock lock(this);
    groups->Remove(CComVariant(static_cast<int>(id)));
    groups->Insert(CComVariant(static_cast<int>(id)), ItemOf(item));
  }
  *ppintfUserGroup = group.Detach();
  return hr;
}

HRESULT CUserDatabase::CreateUserGroup(IUserGroup** ppintfUserGroup)
{
  if (!ppintfUserGroup)
    return E_POINTER;
  *ppintfUserGroup = nullptr;
  HRESULT hr = CheckGroups();
  if (FAILED(hr))
    return hr;
  CComPtr<_ICommunication> link = GetNetworkLink();
  CComPtr<IReaderNetwork> network;
  if (link)
    link->QueryInterface(IID_IReaderNetwork, reinterpret_cast<void**>(&network));
  CComPtr<IUserGroup> group;
  hr = NewUserGroup(network, GetReaderLink(), group);
  if (FAILED(hr))
    return Report(hr, u"Error, failed to create the usergroup object.");
  *ppintfUserGroup = group.Detach();
  return S_OK;
}

HRESULT CUserDatabase::RemoveUserGroup(IUserGroup* pintfUserGroup)
{
  HRESULT hr = CheckGroups();
  if (FAILED(hr))
    return hr;
  LONG id = -1;
  if (!pintfUserGroup || FAILED(pintfUserGroup->get_ID(&id)))
    id = -1;
  if (id < 0 || id > 15)
    return Report(E_INVALIDARG, u"The supplied user group is invalid (it has an invalid ID)!");
  CQR9MessageRemoveUserGroup message(static_cast<BYTE>(id));
  BYTE reply[QR9_FRAME_BUFFER_SIZE];
  hr = Transact(reply, message, FALSE, atTimeoutLong);
  if (SUCCEEDED(hr)) {
    ObjectLock lock(this);
    if (m_pUserGroups)
      m_pUserGroups->Remove(CComVariant(static_cast<int>(id)));
    return S_OK;
  }
  switch (hr) {
  case E_GENERALERROR:
    return Report(hr, u"Error, the group ID was not found (and thus cannot be removed)!");
  case E_GENERALERROR2:
    return Report(hr, u"Error, unable to remove the user group since the group is not empty!");
  case E_GENERALERROR4:
    return Report(hr, u"Error, the current filesystem does not support time zones!");
  default:
    return Report(hr, u"Error while removing a user group.");
  }
}

HRESULT CUserDatabase::_OnUserGroupSaved(IUserGroup* pintfUserGroup)
{
  if (!pintfUserGroup)
    return E_INVALIDARG;
  LONG id = -1;
  pintfUserGroup->get_ID(&id);
  CComPtr<IDispatch> item;
  pintfUserGroup->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&item));
  ObjectLock lock(this);
  if (!m_pUserGroups)
    return E_FAIL;
  m_pUserGroups->Remove(CComVariant(static_cast<int>(id)));
  return m_pUserGroups->Insert(CComVariant(static_cast<int>(id)), ItemOf(item));
}

// ---- XML -----------------------------------------------------------------------------------------------

HRESULT CUserDatabase::GenerateXML(bool fSimpleFormat)
{
  bool collected;
  CComPtr<ICollection> users;
  {
    ObjectLock lock(this);
    collected = m_fUsersCollected;
    users = m_pUsers;
  }
  if (!users)
    return E_FAIL;
  if (!collected) {
    const HRESULT hr = CollectUsers(VARIANT_FALSE, ulNormalUser, ulUserProgrammer, VARIANT_TRUE, nullptr);
    if (FAILED(hr))
      return hr;
  }
  // A snapshot, so that no lock is held while each user builds its element.
  std::vector<CComPtr<IDispatch>> items;
  {
    ObjectLock lock(this);
    items = quarn::api::CollectionItems(users);
  }
  return AppendItemElements(items, fSimpleFormat);
}

HRESULT CUserDatabase::ParseXML()
{
  const bool clearFirst = TakeClearBeforeImport();
  CComPtr<IXMLDOMElement> current = CurrentElement();
  if (!current)
    return E_UNEXPECTED;
  // The database's own element, or the document's main element holding it.
  const std::vector<CComPtr<IXMLDOMNode>> nodes = quarn::api::ImportedUserElements(current);
  const LONG total = static_cast<LONG>(nodes.size());
  CComPtr<_INotifyParent> parent = ReaderNotify();
  Fire_OnProcessStarted(ptSettingUsers, parent);
  auto finish = [&](HRESULT hr) {
    Fire_OnProcessFinished(ptSettingUsers, hr, parent);
    return hr;
  };
  CComPtr<IProximityReader> reader = GetReaderLink();
  if (!reader)
    return finish(E_FAIL);

  // Every user of the document is read before the first one reaches the reader.
  std::vector<CComPtr<IUser>> users(nodes.size());
  std::vector<CUser*> objects(nodes.size(), nullptr);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    CComPtr<IUser> user;
    CUser* object = nullptr;
    HRESULT hr = NewUser(user, &object);
    if (FAILED(hr))
      return finish(Report(hr, u"Error, failed to create a user object!"));
    CComPtr<IDispatch> nodeDispatch;
    if (nodes[i])
      nodes[i]->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&nodeDispatch));
    if (SUCCEEDED(user->put_XMLDomElement(nodeDispatch))) {
      users[i] = user;
      objects[i] = object;
    }
  }
  HRESULT hr = PrepareImport(objects, clearFirst);
  if (hr != S_OK)
    return finish(hr);

  reader->put_EnableRFID(VARIANT_FALSE);
  bool allOk = true;
  LONG stored = 0;
  for (LONG i = 0; i < total; ++i) {
    FireProgressInfo(ptSettingUsers, i, total, parent);
    hr = users[static_cast<std::size_t>(i)] ? StoreImported(users[static_cast<std::size_t>(i)], clearFirst) : E_FAIL;
    if (hr == S_OK)
      ++stored;
    else
      allOk = false;
    if (hr == E_GENERALERROR)
      break;  // the database is full
    if (IsLinkLost(hr)) {
      reader->put_EnableRFID(VARIANT_TRUE);
      return finish(ReportImportStopped(hr, stored));
    }
  }
  reader->put_EnableRFID(VARIANT_TRUE);
  return finish(allOk ? S_OK : S_FALSE);
}

void CUserDatabase::ClearBeforeImport(bool clear)
{
  ObjectLock lock(this);
  m_fClearBeforeImport = clear;
}

bool CUserDatabase::TakeClearBeforeImport()
{
  ObjectLock lock(this);
  return std::exchange(m_fClearBeforeImport, false);
}

HRESULT CUserDatabase::PrepareImport(const std::vector<CUser*>& users, bool clearFirst)
{
  if (!clearFirst)
    return S_OK;
  EUserConfiguration configuration{};
  HRESULT hr = get_Configuration(&configuration);
  if (FAILED(hr))
    return hr;
  for (CUser* user : users) {
    hr = user ? user->CheckRecord(static_cast<DWORD>(configuration)) : E_INVALIDARG;
    if (FAILED(hr))
      return Report(hr, u"Error, a user of the file cannot be stored: the user database was not cleared.");
  }
  if (users.empty()) {
    // A file without users (another kind of export) clears nothing.
    Report(E_INVALIDARG, u"Error, the file holds no user: the user database was not cleared.");
    return S_FALSE;
  }
  hr = Clear(VARIANT_FALSE, VARIANT_TRUE);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CUserDatabase::StoreImported(IUser* user, bool erased)
{
  LONG pin = -1;
  user->get__PinCode(&pin);
  EUserConfiguration configuration{};
  if (!erased && pin == -1 && SUCCEEDED(get_Configuration(&configuration)) && (configuration & ucPincode)) {
    CComBSTR number, facility;
    ECardType type = ctUnknown;
    user->get_CardType(&type);
    user->get_CardNumber(&number);
    user->get_FacilityCode(&facility);
    CComPtr<IUser> existing;
    LONG held = -1;
    if (number && FindUser(type, number, facility ? facility : CComBSTR(u""), &existing) == S_OK && existing &&
        SUCCEEDED(existing->get__PinCode(&held)) && held != -1) {
      VARIANT_BOOL set = VARIANT_FALSE;
      user->SetPinCode(-1, held, &set);
    }
    SetErrorInfo(0, nullptr);  // a card that is not on the reader yet is no failure
  }
  return user->Save(VARIANT_FALSE, nullptr);
}

HRESULT CUserDatabase::ReportImportStopped(HRESULT hr, LONG stored)
{
  return Report(hr, u"Error, the import stopped because the reader does not answer; %ld users were stored.",
                stored);
}
