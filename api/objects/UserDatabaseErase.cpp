// CUserDatabase: erasing the database or its expired users, and keeping the held users in step
// with the reader.
#include "UserDatabase.h"
#include "UserDatabaseImpl.h"

#include "ApiTiming.h"
#include "NetworkPtr.h"
#include "ObjectHelpers.h"
#include "QR9Message.h"
#include "ReportError.h"

#include "platform/base/Time.h"

namespace {

using quarn::api::IsTrue;
using quarn::api::ItemOf;
using quarn::api::kNeverRefreshed;
using quarn::api::UserKey;

}  // namespace

// ---- erasing ------------------------------------------------------------------------------------------

HRESULT CUserDatabase::Clear(VARIANT_BOOL ClearAsync, VARIANT_BOOL fDisableRFID)
{
  if (IsTrue(ClearAsync)) {
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_BOOL;
    // This is ClearAsync for the call made on the worker slot: false sends it down the synchronous
    // path below instead of starting another worker.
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
    return StartAsyncMethod(kSlotRemoveExpired, u"RemoveExpiredUsers", &arg, 1, ptRemovingExpiredUsers, ReaderNotify());
  }
  return Erase(false, IsTrue(fDisableRFID));
}

// Both kinds of erase share this path and differ in the process type and the message sent. It
// returns once the reader has finished, failed or used up its polls, so callers can rely on the
// outcome.
HRESULT CUserDatabase::Erase(bool clear, bool disableRFID)
{
  const EProcessType type = clear ? ptClearingUsers : ptRemovingExpiredUsers;
  if (clear) {
    LONG count = 0;
    get_Count(&count);
  }
  CComPtr<_INotifyParent> parent = ReaderNotify();
  // Each exit from here on must fire exactly one Fire_OnProcessFinished of the same type, or
  // listeners would see a process that never ends.
  Fire_OnProcessStarted(type, parent);
  CComPtr<IProximityReader> reader = GetReaderLink();
  if (!reader) {
    Fire_OnProcessFinished(type, E_FAIL, parent);
    return E_FAIL;
  }
  if (disableRFID)
    reader->put_EnableRFID(VARIANT_FALSE);
  // RFID may be off from here on, so error exits go through this lambda to turn it on again. The
  // successful end does so itself.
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
  // The reader took the request but is still erasing. Other success codes skip the polling and
  // count as done.
  if (hr == S_INPROGRESS) {
    const LONG interval = GetApiTimeout(atPollInterval);
    // The time limit becomes a number of polls: a limit of 60000 with an interval of 500 would
    // give 120. An interval of 0 is divided as 1 to avoid a division by zero. Time spent in the
    // exchanges is not counted, so the real wait can be longer.
    const LONG polls = GetApiTimeout(atTimeoutVeryLong) / (interval > 0 ? interval : 1);
    for (LONG done = 0;;) {
      hr = GetNetworkPtr()->Poll(reply);
      if (hr != S_INPROGRESS)
        break;
      Sleep(static_cast<DWORD>(interval));
      ++done;
      FireProgressInfo(type, done, polls, parent);
      // Tested after the sleep, so the reader is polled at least once. The timeout leaves through
      // the failure check below the loop.
      if (done >= polls) {
        GetNetworkPtr()->ResetStatus();
        hr = E_TIMEOUT;
        break;
      }
    }
    if (FAILED(hr))
      return fail(hr, u"Error, polling failed while clearing the user database.");
  }
  // Reached only after a successful erase: a failed one keeps the held users and the cached
  // numbers.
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
    // With these unknown values the getters ask the reader again instead of serving numbers from
    // before the reset.
    m_lSize = -1;
    m_lCount = -1;
    m_dwLastRefresh = kNeverRefreshed;
    collected = m_fUsersCollected;
    if (!collected)
      return S_OK;
    users = m_pUsers;
    m_fUsersCollected = false;
    m_eSearchStatus = ssNoSearchResults;
    hr = users->Clear();
  }
  // Fired after the lock is released, so that a handler calling back into the database does not
  // run under it.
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
    // Removing first replaces an entry with the same ID, and the result tells whether the event
    // below reports a modified or an added user.
    existed = m_pUsers->Remove(UserKey(id)) == S_OK;
    m_pUsers->Insert(UserKey(id), ItemOf(item));
    if (m_lConfiguration != 0 && m_lCount == 0)
      m_fUsersCollected = true;  // a database the reader reported empty is now complete
    // In a collected database the held users are the count: a reported 0 becomes 1 after the first
    // save. If 200 users were reported but not collected, one save leaves 1 held and m_lCount at
    // 200 until the next get_Count asks the reader.
    LONG count = 0;
    m_pUsers->get_Count(&count);
    // Users saved into a database that is not collected are only part of it.
    if (m_fUsersCollected)
      m_lCount = count;
    else
      m_dwLastRefresh = kNeverRefreshed;  // only the reader knows its count now
  }
  FireItemInfo(ptUserdatabaseChange, existed ? sptItemModified : sptItemAdded, item, ReaderNotify());
  return S_OK;
}
