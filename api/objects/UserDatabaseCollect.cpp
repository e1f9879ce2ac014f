// CUserDatabase: collecting the reader's users by level, and the users' records as the reader
// answers them.
#include "UserDatabase.h"
#include "UserDatabaseImpl.h"
#include "UserDatabaseListCursor.h"

#include "ApiTiming.h"
#include "Collection.h"
#include "NetworkPtr.h"
#include "ObjectHelpers.h"
#include "QR9Message.h"
#include "QR9Reply.h"
#include "RecordWalk.h"
#include "ReportError.h"

#include <cstddef>

namespace {

using quarn::api::IsTrue;
using quarn::api::ItemOf;
using quarn::api::kCancelWaitMs;
using quarn::api::kNeverRefreshed;
using quarn::api::kNoConfigurationText;
using quarn::api::UserKey;

constexpr LONG kHighestLevel = ulUserProgrammer;

}  // namespace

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

HRESULT CUserDatabase::ReadValidPeriod(DWORD configuration, const BYTE* reply, LONG length, LONG* start, LONG* end)
{
  // The record: [group][card ID: 5][level << 4 | card type]... A reader that restarted has
  // forgotten which record it answered last, not the card's period.
  LONGLONG cardID = 0;
  BYTE levelType = 0;
  constexpr std::size_t kCard = CQR9Reply::kDataIndex + 1;
  if ((configuration & ucID) && reply && length > static_cast<LONG>(kCard + 5)) {
    for (std::size_t i = 0; i < 5; ++i)
      cardID |= static_cast<LONGLONG>(reply[kCard + i]) << (8 * i);
    levelType = reply[kCard + 5];
  }
  CQR9MessageGetValidPeriod message(cardID, static_cast<BYTE>(levelType >> 4), static_cast<BYTE>(levelType & 0x0F));
  BYTE answered[QR9_FRAME_BUFFER_SIZE];
  LONG answeredLength = 0;
  const HRESULT hr = Transact(answered, message, FALSE, atTimeoutNormal, &answeredLength);
  if (hr == S_OK) {
    CQR9Reply answer;
    DWORD s = 0, e = 0;
    if (FAILED(answer.Assign(answered, static_cast<std::size_t>(answeredLength))) ||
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

bool CUserDatabase::HasValidPeriodToRead(DWORD configuration, IUser* user)
{
  VARIANT_BOOL has = VARIANT_FALSE;
  return (configuration & ucValidPeriod) && user->get_HasValidPeriod(&has) == S_OK;
}

HRESULT CUserDatabase::ReadValidPeriodOf(DWORD configuration, const BYTE* reply, LONG length, IUser* user)
{
  if (!HasValidPeriodToRead(configuration, user))
    return S_OK;
  LONG start = 0, end = 0;
  HRESULT hr = ReadValidPeriod(configuration, reply, length, &start, &end);
  if (hr == E_INCORRECTCHECKSUM)
    hr = ReadValidPeriod(configuration, reply, length, &start, &end);  // a read: harmless again
  if (hr == S_OK || hr == S_FALSE) {
    user->_Decode(static_cast<EUserConfiguration>(configuration), nullptr, 0, start, end);
    return S_OK;
  }
  if (hr == S_INPROGRESS) {
    // The reader finishes that read before it takes the next request; its answer is dropped.
    BYTE drained[QR9_FRAME_BUFFER_SIZE];
    hr = GetNetworkPtr()->WaitWhileBusy(drained, atTimeoutLong);
  }
  // A line that is gone, an answer lost twice, a request the reader did not take (not logged on)
  // or a reader in its boot loader (it restarted, and a walk's cursors with it) fails the
  // record: a walk asks for it again. A read the reader answers with an error of its own, or is
  // busy with, leaves the user without its period.
  const bool lost = IsLinkLost(hr) || hr == E_INCORRECTCHECKSUM || hr == E_NOTAUTHORIZED || hr == E_WRONGHWMODE;
  return lost ? hr : S_FALSE;
}

HRESULT CUserDatabase::DecodeUser(DWORD configuration, const BYTE* reply, LONG length, CComPtr<IUser>& user)
{
  const HRESULT hr = DecodeRecord(configuration, reply, length, user);
  if (FAILED(hr))
    return hr;
  return ReadValidPeriodOf(configuration, reply, length, user);
}

HRESULT CUserDatabase::Collect(LONG low, LONG high, bool disableRFID)
{
  CComPtr<ICollection> users;
  {
    ObjectLock lock(this);
    m_fUsersCollected = false;
    users = m_pUsers;
    if (users)
      users->Clear();
    m_dwLastRefresh = kNeverRefreshed;  // the count as it stands now: the list read is checked against it
  }
  // The reader's count; one that cannot be asked again keeps the last one told (no answer is no
  // proof that users were deleted).
  LONG total = 0;
  auto count = [&] {
    LONG asked = 0;
    if (SUCCEEDED(get_Count(&asked)))
      total = asked;
  };
  count();
  EUserConfiguration configuration{};
  const HRESULT configured = get_Configuration(&configuration);
  // A list that ends before that count lost records on the way (an answer lost, the reader
  // restarted). Only a read of every level can tell.
  const bool wholeRange = low == ulNormalUser && high == kHighestLevel;
  auto isShort = [&](LONG read) { return wholeRange && read < total; };
  constexpr const char16_t* kShortText =
      u"Error, the reader ended the list of users before all of its users were read.";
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

  // Without the configuration no record can be read: the collection fails with that cause.
  if (FAILED(configured))
    return fail(configured, kNoConfigurationText);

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
        users->Insert(UserKey(id), ItemOf(item));
      }
      ++records;
      FireProgressInfo(ptCollectingUsers, records, total, parent);
      FireItemInfo(ptCollectingUsers, sptItemFound, item, parent);
      FireItemInfo(ptUserdatabaseChange, sptItemAdded, item, parent);
      continue;
    }
    // A reader that restarted without a word ends its list early: a read of every level that
    // falls short of the count (asked again: users may have been deleted meanwhile) proves its
    // place and reads on, once without a user since.
    if (hr != E_GENERALERROR || !isShort(records))
      break;
    {
      ObjectLock lock(this);
      m_dwLastRefresh = kNeverRefreshed;
    }
    count();
    if (!isShort(records) || !walk.ReadOn())
      break;
  }
  const bool cancelled = hr == S_FALSE;
  if (FAILED(hr) && hr != E_GENERALERROR) {
    const bool first = walk.LastRequest() == CRecordWalk::ERequest::First;
    if (walk.FailureText())
      return fail(hr, walk.FailureText());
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
