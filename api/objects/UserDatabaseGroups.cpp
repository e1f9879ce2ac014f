// CUserDatabase: the reader's user groups.
#include "UserDatabase.h"
#include "UserDatabaseImpl.h"

#include "ApiTiming.h"
#include "BoundObject.h"
#include "Collection.h"
#include "QR9Message.h"
#include "UserGroup.h"

namespace {

using quarn::api::ItemOf;

}  // namespace

// ---- user groups ------------------------------------------------------------------------------------------

namespace {

HRESULT NewUserGroup(_ICommunication* link, IProximityReader* reader, CComPtr<IUserGroup>& group)
{
  group.Release();
  return CreateBoundObject<CUserGroup>(link, reader, group);
}

}  // namespace

// The first successful call reads the whole list from the reader, and later calls are served from
// m_pUserGroups. The caller gets a separate collection, so adding or removing entries there does
// not change the one held here.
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
  // FindUserGroup and _OnUserGroupSaved may have put in single groups before any full read. They
  // are dropped so that the list holds what the reader answers now.
  groups->Clear();
  hr = CheckGroups();
  if (FAILED(hr))
    return hr;
  CComPtr<_INotifyParent> parent = ReaderNotify();
  // As in Erase, each exit below must fire the matching Fire_OnProcessFinished.
  Fire_OnProcessStarted(ptCollectingUserGroups, parent);
  CComPtr<IProximityReader> reader = GetReaderLink();
  CComPtr<_ICommunication> link = GetNetworkLink();
  if (!reader || !link) {
    Fire_OnProcessFinished(ptCollectingUserGroups, E_FAIL, parent);
    return E_FAIL;
  }

  BYTE reply[QR9_FRAME_BUFFER_SIZE];
  LONG length = 0;
  CQR9MessageGetUserGroup first(0x80, 0);
  hr = Transact(reply, first, FALSE, atTimeoutNormal, &length);
  // On the first request this error means that the reader holds no groups. The empty list counts
  // as collected: this call returns S_FALSE with a null result, while a later one returns an empty
  // collection with S_OK and asks nothing.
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
    if (FAILED(NewUserGroup(link, reader, group)) || FAILED(group->_Decode(reply, length)))
      break;
    LONG id = -1;
    group->get_ID(&id);
    CComPtr<IDispatch> item(group);
    {
      ObjectLock lock(this);
      // Insert follows a Remove of the same key, so a group answered twice is held once, in its
      // latest form.
      groups->Remove(CComVariant(static_cast<int>(id)));
      groups->Insert(CComVariant(static_cast<int>(id)), ItemOf(item));
    }
    ++count;
    // The number of groups is not known beforehand. 16 is the most there can be, as IDs run from 0
    // to 15.
    FireProgressInfo(ptCollectingUserGroups, count, 16, parent);
    FireItemInfo(ptCollectingUserGroups, sptItemFound, item, parent);
    // The request is the same each time and names no group, so the place in the list is kept by
    // the reader and not by this loop.
    CQR9MessageGetUserGroup next(0, 0);
    hr = Transact(reply, next, FALSE, atTimeoutNormal, &length);
    // After at least one group this error is the normal end of the list and is not reported.
    if (hr == E_GENERALERROR)
      break;
    // The collected flag stays false here, so the next call clears the partial list and reads from
    // the first group again.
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

// Looks among the held groups first and asks the reader only for one that is not there. A held
// group is returned as it stands, without checking it against the reader.
HRESULT CUserDatabase::FindUserGroup(LONG ID, IUserGroup** ppintfUserGroup)
{
  if (!ppintfUserGroup)
    return E_POINTER;
  *ppintfUserGroup = nullptr;
  HRESULT hr = CheckGroups();
  if (FAILED(hr))
    return hr;
  // Checked before the cast to BYTE below, which would turn an ID of 256 into 0 and fetch a
  // different group.
  if (ID < 0 || ID > 15)
    return Report(E_INVALIDARG, u"Error, the requested ID is invalid (should be a value from 0 to 15)!");
  CComPtr<ICollection> groups;
  {
    // The lock covers only the lookup and ends before the exchange. The local pointer keeps the
    // collection alive for the insert further down.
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
  // A group the reader does not have is no failure: the caller gets S_FALSE and a null pointer.
  if (hr == E_GENERALERROR)
    return S_FALSE;
  if (FAILED(hr))
    return Report(hr, u"Error, failed to get the first usergroup from the database.");
  // Another success code comes without a record to decode.
  if (hr != S_OK)
    return hr;
  CComPtr<IUserGroup> group;
  hr = NewUserGroup(GetNetworkLink(), GetReaderLink(), group);
  if (FAILED(hr))
    return Report(hr, u"Error, failed to create the usergroup object.");
  hr = group->_Decode(reply, length);
  if (FAILED(hr))
    return hr;
  // Filed under the ID in the decoded record. The collected flag is left alone, since one group
  // does not make a full list.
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

// Only creates a bound object. Nothing is sent to the reader, and the group joins the held ones
// through _OnUserGroupSaved.
HRESULT CUserDatabase::CreateUserGroup(IUserGroup** ppintfUserGroup)
{
  if (!ppintfUserGroup)
    return E_POINTER;
  *ppintfUserGroup = nullptr;
  HRESULT hr = CheckGroups();
  if (FAILED(hr))
    return hr;
  CComPtr<IUserGroup> group;
  hr = NewUserGroup(GetNetworkLink(), GetReaderLink(), group);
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
  // A null group and one that cannot tell its ID both end as -1, so the range check below refuses
  // them with the same error.
  if (!pintfUserGroup || FAILED(pintfUserGroup->get_ID(&id)))
    id = -1;
  if (id < 0 || id > 15)
    return Report(E_INVALIDARG, u"The supplied user group is invalid (it has an invalid ID)!");
  CQR9MessageRemoveUserGroup message(static_cast<BYTE>(id));
  BYTE reply[QR9_FRAME_BUFFER_SIZE];
  hr = Transact(reply, message, FALSE, atTimeoutLong);
  // The held entry goes only after the request succeeded, so a refused removal leaves the group in
  // the collection.
  if (SUCCEEDED(hr)) {
    ObjectLock lock(this);
    if (m_pUserGroups)
      m_pUserGroups->Remove(CComVariant(static_cast<int>(id)));
    return S_OK;
  }
  // The reader's general errors have a meaning particular to this request: E_GENERALERROR, the end
  // of the list in get_UserGroups, here means an unknown ID. The code itself is passed on, so
  // callers can tell the cases apart.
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
  // Replaces a group saved before under this ID. A list not yet collected stays so, and
  // get_UserGroups will still read it from the reader.
  m_pUserGroups->Remove(CComVariant(static_cast<int>(id)));
  return m_pUserGroups->Insert(CComVariant(static_cast<int>(id)), ItemOf(item));
}
