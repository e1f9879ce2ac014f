// CUserDatabase: single users: creating, finding and removing one.
#include "UserDatabase.h"
#include "UserDatabaseImpl.h"

#include "ApiTiming.h"
#include "CardIDCodec.h"
#include "NetworkPtr.h"
#include "ObjectHelpers.h"
#include "QR9Message.h"

namespace {

using quarn::api::IsTrue;
using quarn::api::ItemOf;
using quarn::api::kNeverRefreshed;
using quarn::api::kNoConfigurationText;
using quarn::api::UserKey;

}  // namespace

// ---- single users -----------------------------------------------------------------------------------

HRESULT CUserDatabase::CreateUser(IUser** ppintfUser)
{
  if (!ppintfUser)
    return E_POINTER;
  *ppintfUser = nullptr;
  // The object is only handed to the caller. It is not put into m_pUsers here, so FindUser does
  // not meet it in the collection through this call.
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
  // A card that cannot be put into an ID cannot be in the database either: the answer is "not
  // found", not an error.
  if (FAILED(ComposeCardID(CardType, FacilityCode, CardNumber, &id)) || id.Length() == 0)
    return S_FALSE;
  {
    // A collected list answers without asking the reader. A miss is not final, though: the search
    // goes on at the reader, which may hold a user the collection lacks.
    ObjectLock lock(this);
    if (m_fUsersCollected && m_pUsers) {
      CComVariant item;
      if (m_pUsers->Item(UserKey(id), &item) == S_OK && item.vt == VT_DISPATCH && item.pdispVal)
        return item.pdispVal->QueryInterface(IID_IUser, reinterpret_cast<void**>(ppintfUser));
    }
  }
  // The collection is keyed by the ID as text, while the reader searches by the 64-bit form of the
  // same card.
  LONGLONG cardID = 0;
  ComposeCardID64(CardType, FacilityCode, CardNumber, &cardID);
  CQR9MessageSearchUserByID message(cardID, static_cast<BYTE>(CardType));
  BYTE reply[QR9_FRAME_BUFFER_SIZE];
  LONG length = 0;
  HRESULT hr = Transact(reply, message, FALSE, atTimeoutNormal, &length);
  // The reader's answer for a card it does not hold; no error is reported for it.
  if (hr == E_GENERALERROR)
    return S_FALSE;
  if (FAILED(hr))
    return Report(hr, u"Error while finding a user in the database.");
  // Other success codes bring no record to decode, so they go back to the caller with a null user.
  if (hr != S_OK)
    return hr;
  // Without the configuration the record cannot be read: fail with that cause.
  EUserConfiguration configuration{};
  hr = get_Configuration(&configuration);
  if (FAILED(hr))
    return Report(hr, kNoConfigurationText);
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
      // Removing before inserting keeps one item per card when the user was there already. The
      // user is stored even if the list was never collected.
      m_pUsers->Remove(UserKey(id));
      m_pUsers->Insert(UserKey(id), ItemOf(item));
    }
  }
  FireItemInfo(ptUserdatabaseChange, sptItemAdded, item, ReaderNotify());
  *ppintfUser = user.Detach();
  return S_OK;
}

// Removes the card on the reader first and touches the collection only after that succeeded, so a
// failed request leaves both as they were. Without a known user the collection, the count and the
// event are left out.
HRESULT CUserDatabase::DeleteUser(LONGLONG cardID, ECardType cardType, IUser* known)
{
  CQR9MessageDeleteUser message(cardID, static_cast<BYTE>(cardType));
  BYTE reply[QR9_FRAME_BUFFER_SIZE];
  HRESULT hr = Transact(reply, message, TRUE, atTimeoutNormal);
  // S_INPROGRESS is a success code, so the wait for the final answer has to come before the FAILED
  // check; otherwise a pending removal would pass as done.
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
      m_dwLastRefresh = kNeverRefreshed;  // only the reader knows its count now
  }
  if (known) {
    CComBSTR id;
    known->get__ID(&id);
    {
      ObjectLock lock(this);
      if (m_pUsers)
        m_pUsers->Remove(UserKey(id));
      // The count is kept from falling below zero.
      if (m_lCount > 0)
        --m_lCount;
    }
    // The caller's reference keeps the user alive after it left the collection, so the event can
    // still carry it.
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
  // Both forms of the ID are needed: the text finds the user in the collection, the number names
  // it to the reader.
  if (FAILED(ComposeCardID(CardType, FacilityCode, CardNumber, &id)) ||
      FAILED(ComposeCardID64(CardType, FacilityCode, CardNumber, &cardID)))
    return Report(E_INVALIDARG, u"Error, invalid card argument.");
  CComPtr<IUser> known;
  {
    // Unlike in FindUser, a miss in a collected list is final here. If the list is not collected,
    // known stays null and the reader alone decides.
    ObjectLock lock(this);
    if (m_fUsersCollected && m_pUsers) {
      CComVariant item;
      if (m_pUsers->Item(UserKey(id), &item) != S_OK || item.vt != VT_DISPATCH || !item.pdispVal)
        return S_FALSE;  // not on the reader: nothing is sent
      // This takes a reference of its own, which outlives the item that DeleteUser removes.
      item.pdispVal->QueryInterface(IID_IUser, reinterpret_cast<void**>(&known));
    }
  }
  CComPtr<IProximityReader> reader = GetReaderLink();
  const bool switchRFID = IsTrue(fDisableRFID) && reader;
  if (switchRFID)
    reader->put_EnableRFID(VARIANT_FALSE);
  HRESULT hr = DeleteUser(cardID, CardType, known);
  // RFID is switched on again before the result is looked at, so a failed removal cannot leave it
  // off.
  if (switchRFID)
    reader->put_EnableRFID(VARIANT_TRUE);
  if (hr == E_GENERALERROR)
    return S_FALSE;
  if (hr == S_OK && pfSucceeded)
    *pfSucceeded = VARIANT_TRUE;
  return hr;
}
