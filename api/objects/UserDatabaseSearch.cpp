// CUserDatabase: searching the reader's users and the two sets of results.
#include "UserDatabase.h"
#include "UserDatabaseImpl.h"
#include "UserDatabaseListCursor.h"

#include "Collection.h"
#include "ObjectHelpers.h"
#include "RecordWalk.h"
#include "ReportError.h"
#include "SearchArgument.h"
#include "UserCriterion.h"

#include "platform/base/Text.h"

#include <string>

namespace {

using quarn::api::IsTrue;
using quarn::api::ItemOf;
using quarn::api::kCancelWaitMs;
using quarn::api::kNoConfigurationText;
using quarn::api::UserKey;

// An argument counts as missing when it is empty or when it is the VT_ERROR value with which COM
// passes an omitted optional argument. VT_NULL does not count, so SearchUsers refuses it as a user
// of the wrong type.
bool IsMissing(const VARIANT& v)
{
  return v.vt == VT_EMPTY || v.vt == VT_ERROR;
}

}  // namespace

// ---- searching -------------------------------------------------------------------------------------------

HRESULT CUserDatabase::SearchUsers(ESearchFlags eFlags, VARIANT User, VARIANT LevelRange, VARIANT Reserved1,
                                   VARIANT Reserved2, VARIANT_BOOL fDisableRFID, VARIANT_BOOL* pfSucceeded)
{
  if (!pfSucceeded)
    return E_POINTER;
  *pfSucceeded = VARIANT_FALSE;
  ESearchStatus before;
  {
    // The old state is kept and the new one set under one lock, so that a refusal below can put
    // back exactly what was there before.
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
  // S_FALSE means that no range was given. A malformed range passes this check and is refused in
  // Search, which reads the range again and tells the client through the finish event.
  if (IsMissing(User) && ReadRangeArgument(LevelRange, &lowLevel, &highLevel) == S_FALSE)
    return refuse(u"Both the user and level parameters are empty, at least one should be filled in!");
  if (!IsMissing(User) && User.vt != VT_BSTR && User.vt != VT_DISPATCH && User.vt != VT_UNKNOWN)
    return refuse(u"The User parameter should contain a string or a user object!");
  if (eFlags & sfSearchAsync) {
    VARIANT args[6];
    for (VARIANT& a : args)
      VariantInit(&a);
    // The asynchronous flag is taken out of the arguments, since the call made from them would
    // otherwise start yet another asynchronous call instead of searching.
    args[0].vt = VT_I4;
    args[0].lVal = eFlags & ~sfSearchAsync;
    // Plain structure copies: strings and objects still belong to the caller's variants, so args
    // must not be cleared here.
    args[1] = User;
    args[2] = LevelRange;
    args[3] = Reserved1;
    args[4] = Reserved2;
    args[5].vt = VT_BOOL;
    args[5].boolVal = fDisableRFID;
    return StartAsyncMethod(kSlotSearch, u"SearchUsers", args, 6, ptSearchingUsers, ReaderNotify());
  }
  // A cancelled search also returns S_OK and so sets *pfSucceeded; only the finish event tells it
  // apart, with S_FALSE.
  const HRESULT hr = Search(eFlags, User, LevelRange, IsTrue(fDisableRFID));
  if (hr == S_OK)
    *pfSucceeded = VARIANT_TRUE;
  return hr;
}

// Turns the arguments into a criterion mode, picks the result set, then walks the reader's matches
// and stores each one. The start event goes out first, so every return below must be matched by a
// finish event, which refuse sends for the failures.
HRESULT CUserDatabase::Search(ESearchFlags flags, const VARIANT& userCriterion, const VARIANT& levelRange,
                              bool disableRFID)
{
  CComPtr<_INotifyParent> parent = ReaderNotify();
  Fire_OnProcessStarted(ptSearchingUsers, parent);
  CComPtr<IProximityReader> reader = GetReaderLink();
  auto refuse = [&](HRESULT hr, ErrorText text) {
    {
      // The state must leave ssSearchingUsers on failure too. Users stored before the failure stay
      // in the set and can be fetched.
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
  // Bit 0 searches by card and bit 1 by name; 0 means that no user was given, in which case the
  // level range supplies the mode.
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
  // The limit applies to the converted ANSI text, not to the UTF-16 characters. A name of 39 bytes
  // passes and one of 40 is refused.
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
    // The collection is created without the lock and the slot is checked again under it. If
    // another thread filled the slot meanwhile, its collection is used and this one is released.
    CComPtr<ICollection> created;
    if (FAILED(NewCollection(created)))
      return refuse(E_OUTOFMEMORY, u"Error, failed to create an empty collection (not enough memory?).");
    ObjectLock lock(this);
    if (!m_pSearchResults[set])
      m_pSearchResults[set] = created;
    // Without sfClearResults an existing set is kept, and the new matches are added to those of
    // earlier searches.
    results = m_pSearchResults[set];
  } else if (flags & sfClearResults) {
    ObjectLock lock(this);
    results->Clear();
    m_eSearchStatus = ssNoSearchResults;
  }

  // Without the configuration no record can be read: the search fails with that cause.
  EUserConfiguration configuration{};
  const HRESULT configured = get_Configuration(&configuration);
  if (FAILED(configured))
    return refuse(configured, kNoConfigurationText);
  // From here on every way out has to switch RFID on again when disableRFID is set.
  if (disableRFID)
    reader->put_EnableRFID(VARIANT_FALSE);

  // The mask leaves bits 6 and 7 to the cursor, which adds bit 6 to each advanced request and bit
  // 7 to the first. A card search with mode 1 thus sends 0xC1 first and 0x41 afterwards.
  ListCursor cursor(*this, configuration, static_cast<BYTE>(mode & 0x3F), ansiName, low, high, cardID,
                    static_cast<BYTE>(cardType));
  CRecordWalk walk(cursor, [this] { return IsCancelRequested(kSlotSearch); });
  HRESULT hr;
  // S_OK brings one user, S_FALSE means cancelled and E_GENERALERROR is the normal end of the
  // list, also when nothing matched.
  while ((hr = walk.Next()) == S_OK) {
    // A counted pointer of its own, because the cursor uses its member again for the next record.
    CComPtr<IUser> user = cursor.User();
    EUserLevel level = ulNormalUser;
    user->get_Level(&level);
    // With a range of just ulUserProgrammer the reader is asked for ulProgramMaster, so records of
    // the other level are dropped here. In other searches keepLevel is -1 and nothing is filtered.
    if (keepLevel >= 0 && level != keepLevel)
      continue;
    CComBSTR id;
    user->get__ID(&id);
    CComPtr<IDispatch> item(user);
    {
      ObjectLock lock(this);
      // Removing first makes a user already in the set, for example from an earlier search, give
      // way to the fresh record instead of being there twice.
      results->Remove(UserKey(id));
      results->Insert(UserKey(id), ItemOf(item));
    }
    // Fired after the lock is released, so that a client's handler does not run while this thread
    // holds it.
    FireItemInfo(ptSearchingUsers, sptItemFound, item, parent);
  }
  const bool cancelled = hr == S_FALSE;
  if (FAILED(hr) && hr != E_GENERALERROR) {
    if (disableRFID)
      reader->put_EnableRFID(VARIANT_TRUE);
    // The walk's own text names the cause more closely and goes before the general ones.
    if (walk.FailureText())
      return refuse(hr, walk.FailureText());
    return refuse(hr, walk.Polled() ? u"Error, failed while polling to get the first matching user from the database."
                                    : u"Error, failed to get the first matching user from the database.");
  }
  {
    // The state is set before the finish event, because GetSearchResults hands out nothing until
    // it is ssUsersSearched and a handler may fetch the results at once.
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
  // The slot is the one SearchUsers starts its asynchronous call in and whose cancel request the
  // walk in Search asks for.
  return Cancel(kSlotSearch, kCancelWaitMs);
}

// Reads the first set only; the second is reached through GetSearchResults with sfSearchResults2.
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
  // The state is written in both cases; S_FALSE only says that no finished search stands behind
  // it.
  return m_eSearchStatus == ssUsersSearched ? S_OK : S_FALSE;
}

HRESULT CUserDatabase::ClearSearchResults(VARIANT_BOOL* pfSucceeded)
{
  CComPtr<ICollection> results;
  {
    ObjectLock lock(this);
    results = m_pSearchResults[0];
    m_eSearchStatus = ssNoSearchResults;
    // The collection is emptied in place, not replaced, so Search finds and fills the same object
    // next time.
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
  // The caller gets a collection of its own, so a later search that clears or extends the set does
  // not change what was handed out.
  CComPtr<ICollection> result;
  HRESULT hr = NewCollection(result);
  if (FAILED(hr))
    return hr;
  {
    // Search inserts into the set under this same lock, so the merge must hold it while it reads.
    ObjectLock lock(this);
    hr = result->Merge(set);
  }
  if (FAILED(hr))
    return hr;
  *ppintfResults = result.Detach();
  return S_OK;
}
