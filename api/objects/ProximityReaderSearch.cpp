// CProximityReader: the search through the reader's users and events.
#include "ProximityReader.h"
#include "ProximityReaderImpl.h"

#include "ObjectHelpers.h"

#include <utility>

namespace {

using quarn::api::ToVariantBool;

}  // namespace

// ---- search -------------------------------------------------------------------------------------

namespace {

// A range argument that holds a value: neither empty nor missing.
bool HasRange(const VARIANT& range)
{
  return range.vt != VT_EMPTY && range.vt != VT_ERROR;
}

// One 16-bit half of the range's 32-bit value as VT_I4; empty when the range holds none.
CComVariant RangeHalf(const VARIANT& range, bool upper)
{
  CComVariant half;
  CComVariant number;
  if (HasRange(range) && SUCCEEDED(VariantChangeType(&number, &range, 0, VT_I4))) {
    const DWORD value = static_cast<DWORD>(number.lVal);
    half = static_cast<int>(upper ? value >> 16 : value & 0xFFFF);
  }
  return half;
}

}  // namespace

LONG CProximityReader::LastSearchFlags()
{
  ObjectLock lock(this);
  return m_lSearchFlags;
}

HRESULT CProximityReader::Search(ESearchFlags Flags, VARIANT User, VARIANT Range, VARIANT StartDate, VARIANT EndDate,
                                 VARIANT_BOOL* pfSucceeded)
{
  if (!pfSucceeded)
    return E_POINTER;
  *pfSucceeded = VARIANT_FALSE;
  // The run of the search's own worker reports its end itself, failures included, before
  // the reader stops reporting busy, and returns S_OK: an end that the worker reported
  // after it would reach an application that already waits for its next search.
  const bool worker = !(Flags & sfSearchAsync) && IsAsyncWorker(kSlotSearch);
  auto refuse = [&](HRESULT hr) {
    if (!worker)
      return hr;
    CComPtr<_INotifyParent> notify = ApplicationNotify();
    Fire_OnProcessStarted(ptSearching, notify);
    Fire_OnProcessFinished(ptSearching, hr, notify);
    ObjectLock lock(this);
    m_fSearchBusy = false;
    return S_OK;
  };
  CComPtr<IUserDatabase> users;
  CComPtr<IEventDatabase> events;
  const bool wantUsers = (Flags & sfUsers) != 0;
  const bool wantEvents = (Flags & sfEvents) != 0;
  const HRESULT usersHr = get_UserDatabase(&users);
  if (usersHr != S_OK)
    users.Release();
  const HRESULT eventsHr = get_EventDatabase(&events);
  if (eventsHr != S_OK)
    events.Release();
  // A reader that cannot tell which databases it keeps (silent, busy) was not searched.
  if (wantUsers && FAILED(usersHr))
    return refuse(usersHr);
  if (wantEvents && FAILED(eventsHr))
    return refuse(eventsHr);
  if (!users && !events)
    return refuse(S_FALSE);
  if (wantUsers && !wantEvents && !users)
    return refuse(S_FALSE);
  if (wantEvents && !wantUsers && !events)
    return refuse(S_FALSE);
  if (!wantUsers && !wantEvents)
    return refuse(
        Report(E_INVALIDARG, u"Error, invalid searchflags, either specify the sfUsers and/or the sfEvents flag."));
  bool wasBusy;
  {
    ObjectLock lock(this);
    wasBusy = std::exchange(m_fSearchBusy, true);
  }
  CComPtr<_INotifyParent> notify = ApplicationNotify();

  if (Flags & sfSearchAsync) {
    VARIANT args[5];
    VariantInit(&args[0]);
    args[0].vt = VT_I4;
    args[0].lVal = Flags & ~sfSearchAsync;
    args[1] = User;
    args[2] = Range;
    args[3] = StartDate;
    args[4] = EndDate;
    HRESULT hr = StartAsyncMethodAfterEnd(!wasBusy, kSlotSearch, u"Search", args, 5, ptSearching, notify.p);
    if (FAILED(hr) && (!wasBusy || !IsRunning(kSlotSearch))) {
      // No run of this call: the state is the running search's (which ends it) or none.
      ObjectLock lock(this);
      m_fSearchBusy = false;
    }
    return hr;
  }

  Fire_OnProcessStarted(ptSearching, notify);
  if (Flags & sfClearResults) {
    VARIANT_BOOL cleared = VARIANT_FALSE;
    ClearSearchResults(&cleared);
  }
  HRESULT hr = S_OK;
  VARIANT_BOOL succeeded = VARIANT_FALSE;
  if (wantUsers && users) {
    CComVariant levels = RangeHalf(Range, true);
    CComVariant none;
    hr = users->SearchUsers(Flags, User, levels, none, none, VARIANT_TRUE, &succeeded);
  }
  if (wantEvents && events) {
    CComVariant eventRange = RangeHalf(Range, false);
    const HRESULT eventsResult = events->SearchEvents(Flags, User, eventRange, StartDate, EndDate, VARIANT_TRUE,
                                                      &succeeded);
    if (SUCCEEDED(hr))
      hr = eventsResult;  // a failed user search stays the search's result
  }
  *pfSucceeded = hr == S_OK ? VARIANT_TRUE : VARIANT_FALSE;
  {
    ObjectLock lock(this);
    m_lSearchFlags = Flags;
  }
  // The end reaches the application before the reader stops reporting busy: an application
  // that waits for its readers then knows every failure of this run, and none of it comes
  // late into its next run.
  Fire_OnProcessFinished(ptSearching, hr, notify);
  {
    ObjectLock lock(this);
    m_fSearchBusy = false;
  }
  return worker ? S_OK : hr;
}

HRESULT CProximityReader::CancelSearch()
{
  const LONG flags = LastSearchFlags();
  HRESULT hr = S_OK;
  if (flags & sfUsers) {
    CComPtr<IUserDatabase> users;
    hr = get_UserDatabase(&users);
    if (hr == S_OK && users)
      hr = users->CancelSearch();
  }
  if (flags & sfEvents) {
    CComPtr<IEventDatabase> events;
    hr = get_EventDatabase(&events);
    if (hr == S_OK && events)
      hr = events->CancelSearch();
  }
  return hr;
}

HRESULT CProximityReader::get_SearchResults(ICollection** ppintfResults)
{
  if (!ppintfResults)
    return E_POINTER;
  *ppintfResults = nullptr;
  const LONG flags = LastSearchFlags();
  HRESULT hr = S_OK;
  CComPtr<ICollection> results;
  if (flags & sfUsers) {
    CComPtr<IUserDatabase> users;
    hr = get_UserDatabase(&users);
    if (hr == S_OK && users)
      hr = users->get_SearchResults(&results);
  }
  if (flags & sfEvents) {
    CComPtr<IEventDatabase> events;
    CComPtr<ICollection> found;
    hr = get_EventDatabase(&events);
    if (hr == S_OK && events)
      hr = events->get_SearchResults(&found);
    if (found) {
      if (results)
        results->Merge(found);
      else
        results = found;
    }
  }
  *ppintfResults = results.Detach();
  return hr;
}

HRESULT CProximityReader::get_SearchStatus(ESearchStatus* peStatus)
{
  if (!peStatus)
    return E_POINTER;
  *peStatus = ssUnknown;
  LONG flags;
  {
    ObjectLock lock(this);
    if (m_fSearchBusy) {
      *peStatus = ssBusy;
      return S_OK;
    }
    flags = m_lSearchFlags;
  }
  // Only the databases that the reader has and the last search named take part: a search
  // of users and events on a reader without events ends when its users are searched.
  ESearchStatus u = ssUnknown;
  ESearchStatus e = ssUnknown;
  bool namedUsers = false;
  bool namedEvents = false;
  if (flags & sfUsers) {
    CComPtr<IUserDatabase> users;
    if (get_UserDatabase(&users) == S_OK && users) {
      namedUsers = true;
      users->get_SearchStatus(&u);
    }
  }
  if (flags & sfEvents) {
    CComPtr<IEventDatabase> events;
    if (get_EventDatabase(&events) == S_OK && events) {
      namedEvents = true;
      events->get_SearchStatus(&e);
    }
  }
  if (u == ssSearchingUsers || e == ssSearchingEvents)
    *peStatus = ssBusy;
  else if (u == ssNoSearchResults && e == ssNoSearchResults)
    *peStatus = ssNoSearchResults;
  else if ((namedUsers || namedEvents) && (!namedUsers || u == ssUsersSearched) &&
           (!namedEvents || e == ssEventsSearched))
    *peStatus = ssSearched;
  return S_OK;
}

HRESULT CProximityReader::ClearSearchResults(VARIANT_BOOL* pfSucceeded)
{
  if (!pfSucceeded)
    return E_POINTER;
  *pfSucceeded = VARIANT_FALSE;
  CComPtr<IUserDatabase> users;
  CComPtr<IEventDatabase> events;
  if (get_UserDatabase(&users) != S_OK)
    users.Release();
  if (get_EventDatabase(&events) != S_OK)
    events.Release();
  VARIANT_BOOL usersCleared = VARIANT_FALSE;
  VARIANT_BOOL eventsCleared = VARIANT_FALSE;
  if (users)
    users->ClearSearchResults(&usersCleared);
  if (events)
    events->ClearSearchResults(sfNone, &eventsCleared);
  *pfSucceeded = ToVariantBool(users && events && usersCleared == VARIANT_TRUE && eventsCleared == VARIANT_TRUE);
  return S_OK;
}
