// CUserDatabase: adding a client's list of users.
#include "UserDatabase.h"

#include "User.h"

// ---- adding lists ---------------------------------------------------------------------------------------

HRESULT CUserDatabase::put_Users(ICollection* pintfUsers)
{
  if (!pintfUsers)
    return E_INVALIDARG;
  bool collected;
  {
    // The flag is read once and holds for the whole upload. Without a user collection the call
    // fails before any event is fired.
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
  // RFID stays off while users are written. Both returns below this line switch it on again, and a
  // new one must do so too.
  reader->put_EnableRFID(VARIANT_FALSE);
  bool allOk = true;
  LONG done = 0;
  SHORT defaultGroup = -2;  // not yet read
  CComVariant item;
  // A continue in the body still moves on to the next item, so one that is skipped does not stall
  // the loop.
  for (HRESULT next = pintfUsers->get_FirstItem(&item); next == S_OK; next = pintfUsers->get_NextItem(&item)) {
    CComPtr<IUser> source;
    if (item.vt == VT_DISPATCH && item.pdispVal)
      item.pdispVal->QueryInterface(IID_IUser, reinterpret_cast<void**>(&source));
    if (!source) {
      // An item that is no user is skipped and turns the result into S_FALSE. It is not counted as
      // done: a list of three with one such item ends its progress at 2 of 3.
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
    // The default group is read from the reader for the first user without a group and reused for
    // later ones.
    if (FAILED(source->get_UserGroupID(&group))) {
      if (defaultGroup == -2)
        defaultGroup = CUser::DefaultUserGroup(reader);
      group = defaultGroup;
    }
    CComPtr<IUser> target;
    bool created = false;
    // Only a collected list is searched for an existing user, whose object is then changed and
    // saved. Otherwise each user gets a new object.
    if (collected) {
      // A user that is not on the reader yet is added; only a failed look-up counts.
      const HRESULT found = FindUser(type, number ? number : CComBSTR(u""), facility ? facility : CComBSTR(u""),
                                     &target);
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
    // A negative group means none is known, and the target's own group is left alone.
    if (group >= 0)
      target->put_UserGroupID(group);
    const HRESULT saved = target->Save(VARIANT_FALSE, nullptr);
    // This error ends the upload, while other failures only spoil the result. The event carries
    // E_FAIL for a new user and E_GENERALERROR for an existing one, but the caller gets
    // E_GENERALERROR in both cases.
    if (saved == E_GENERALERROR) {
      reader->put_EnableRFID(VARIANT_TRUE);
      Fire_OnProcessFinished(ptSettingUsers, created ? E_FAIL : E_GENERALERROR, parent);
      return E_GENERALERROR;
    }
    if (FAILED(saved))
      allOk = false;
    // Failed saves count as well, since the progress tells how many users were handled, not how
    // many were stored.
    ++done;
    FireProgressInfo(ptSettingUsers, done, total, parent);
  }
  reader->put_EnableRFID(VARIANT_TRUE);
  const HRESULT result = allOk ? S_OK : S_FALSE;
  Fire_OnProcessFinished(ptSettingUsers, result, parent);
  return result;
}
