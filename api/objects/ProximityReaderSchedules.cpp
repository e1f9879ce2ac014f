// CProximityReader: the reader's holidays and time schemes.
#include "ProximityReader.h"
#include "ProximityReaderImpl.h"

#include "ApiTiming.h"
#include "BoundObject.h"
#include "CheckUserGroupSupport.h"
#include "Collection.h"
#include "Holiday.h"
#include "ObjectHelpers.h"
#include "QR9Message.h"
#include "QR9Reply.h"
#include "TimeScheme.h"

#include "platform/base/Text.h"
#include "platform/base/Time.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace {

using quarn::api::kDefaultTries;

}  // namespace

// ---- holidays -----------------------------------------------------------------------------------

namespace {

// Lowest application version that CheckHolidaySupport lets through: 161 is refused, 162 passes.
constexpr SHORT kFirstHolidayVersion = 162;
// A holiday record's data: [start: u32][end: u32][description: 25 bytes].
constexpr std::size_t kHolidayData = CQR9Reply::kDataIndex;
// The two dates take four bytes each, so the text begins eight bytes into the data.
constexpr std::size_t kHolidayDescription = kHolidayData + 8;
// Shortest answer accepted as a record: everything up to the text plus one closing byte that is
// not read as text. An answer of exactly this length gives a holiday with an empty description.
constexpr LONG kHolidayRecordLength = static_cast<LONG>(kHolidayDescription + 1);
// Exclusive end of the text field, so no more than 25 characters are read, however long the answer
// is.
constexpr std::size_t kHolidayDescriptionEnd = kHolidayDescription + 25;

// Puts the least significant byte first: 78 56 34 12 (hex) becomes 0x12345678. Each byte is
// widened to DWORD before its shift, because a byte of 0x80 or more shifted by 24 as a signed int
// would run into the sign bit.
DWORD ReadU32LE(const BYTE* p)
{
  return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 | static_cast<DWORD>(p[2]) << 16 |
         static_cast<DWORD>(p[3]) << 24;
}

}  // namespace

// Gate for the three holiday methods. It asks the reader for its application version on each call,
// so it costs an exchange on the line before the real command is sent.
HRESULT CProximityReader::CheckHolidaySupport()
{
  SHORT version = 0;
  // A version that cannot be read counts as 0 and is refused like old firmware. A busy reader ends
  // the same way, since GetVersion then succeeds but leaves the version at 0.
  if (FAILED(GetVersion(vtApplication, &version)))
    version = 0;
  if (version < kFirstHolidayVersion)
    return Report(E_UNEXPECTED, u"The firmware of this reader does not support holidays.");
  return S_OK;
}

// Reads the holidays one per request until the reader answers E_GENERALERROR, and builds a new
// collection keyed by start date on each call. Nothing is cached in this object.
HRESULT CProximityReader::get_Holidays(ICollection** ppintfHolidays)
{
  if (!ppintfHolidays)
    return E_POINTER;
  *ppintfHolidays = nullptr;
  HRESULT hr = CheckHolidaySupport();
  if (FAILED(hr))
    return hr;
  // From here on, each way out has to fire the matching finished event; the refusals above come
  // before the start and fire neither.
  Fire_OnProcessStarted(ptCollectingHolidays);
  CComPtr<ICollection> holidays;
  hr = NewCollection(holidays);
  if (FAILED(hr)) {
    Fire_OnProcessFinished(ptCollectingHolidays, hr);
    return hr;
  }
  // Only the first request is built with true. The later ones carry no index or date of the
  // previous holiday, so requests must follow one another in this order.
  for (bool first = true;; first = false) {
    CQR9MessageGetHoliday message(first);
    BYTE reply[QR9_FRAME_BUFFER_SIZE];
    LONG length = 0;
    hr = Transact(reply, message, FALSE, kDefaultTries, atTimeoutNormal, &length);
    // Tested before FAILED, because this failure code is the normal end of the list and must not
    // be reported as an error.
    if (hr == E_GENERALERROR)
      break;  // no further holiday
    if (hr == S_OK && length < kHolidayRecordLength)
      hr = E_UNEXPECTED;  // a record too short to hold the dates is no data
    if (FAILED(hr)) {
      Fire_OnProcessFinished(ptCollectingHolidays, hr);
      return Report(hr, u"Error while getting a holiday.");
    }
    if (hr != S_OK)
      break;  // busy: the answer holds no record and ends the list
    const DWORD start = ReadU32LE(reply + kHolidayData);
    const DWORD end = ReadU32LE(reply + kHolidayData + 4);
    std::string text;
    // The last byte of the answer is left out, and longer answers are cut at the end of the field.
    // The length check above keeps the subtraction from wrapping below zero. An answer with three
    // text bytes and the closing byte gives at most three characters, fewer if a zero byte comes
    // first.
    const std::size_t textEnd = std::min(static_cast<std::size_t>(length) - 1, kHolidayDescriptionEnd);
    for (std::size_t i = kHolidayDescription; i < textEnd && reply[i] != 0; ++i)
      text.push_back(static_cast<char>(reply[i]));
    // CreateInstance hands out an object with a reference count of zero; the CComPtr below takes
    // the first reference and frees the object again if _Initialize refuses it. Such a holiday is
    // left out and the reading goes on.
    CComObject<CHoliday>* created = nullptr;
    if (SUCCEEDED(CComObject<CHoliday>::CreateInstance(&created))) {
      CComPtr<IHoliday> holiday(created);
      CComBSTR description(quarn::platform::AnsiToUtf16(text).c_str());
      const DATE startDate = ClockSecondsToDate(start);
      if (SUCCEEDED(holiday->_Initialize(description, startDate, ClockSecondsToDate(end)))) {
        // DATE is only another name for double, so passing it straight to CComVariant would make a
        // VT_R8 key. The type is set by hand to get a VT_DATE key.
        CComVariant key;
        key.vt = VT_DATE;
        key.date = startDate;
        // Of two holidays with one start date the first read stays.
        holidays->Insert(key, CComVariant(static_cast<IDispatch*>(holiday.p)));
        FireItemInfo(ptCollectingHolidays, sptItemFound, holiday);
      }
    }
  }
  // The end-of-list code is turned into success for the listeners. A busy answer is passed on in
  // the event as it is, while the method still returns S_OK with the holidays read so far.
  Fire_OnProcessFinished(ptCollectingHolidays, hr == E_GENERALERROR ? S_OK : hr);
  *ppintfHolidays = holidays.Detach();
  return S_OK;
}

// Removes all holidays with one command. The reader may finish at once or answer S_INPROGRESS, in
// which case the result is fetched by polling.
HRESULT CProximityReader::RemoveHolidays()
{
  HRESULT hr = CheckHolidaySupport();
  if (FAILED(hr))
    return hr;
  Fire_OnProcessStarted(ptRemovingHolidays);
  CQR9MessageRemoveHolidays message;
  BYTE reply[QR9_FRAME_BUFFER_SIZE];
  hr = Transact(reply, message, TRUE, kDefaultTries, atTimeoutNormal);
  if (FAILED(hr)) {
    Fire_OnProcessFinished(ptRemovingHolidays, hr);
    return Report(hr, u"Error while removing the holidays.");
  }
  if (hr == S_INPROGRESS) {
    // At least 1, since the value is a divisor in the next line.
    const LONG interval = std::max<LONG>(1, GetApiTimeout(atPollInterval));
    // The long time-out expressed as a number of polls: 10000 ms at an interval of 250 ms would
    // allow 40. Time spent inside Poll is not counted, so the real wait can be longer.
    const LONG allowed = GetApiTimeout(atTimeoutLong) / interval;
    LONG polls = 0;
    for (;;) {
      // Tested before the poll, so a time-out shorter than one interval gives up without polling
      // at all. The network status is reset before leaving, as the command it was waiting for is
      // given up.
      if (polls >= allowed) {
        GetNetworkPtr()->ResetStatus();
        hr = E_TIMEOUT;
        break;
      }
      hr = GetNetworkPtr()->Poll(reply);
      // Success and failure both end the loop here; the failure is told apart from success after
      // it.
      if (hr != S_INPROGRESS)
        break;
      Sleep(static_cast<DWORD>(interval));
      ++polls;
      FireProgressInfo(ptRemovingHolidays, polls, allowed);
    }
    if (FAILED(hr)) {
      Fire_OnProcessFinished(ptRemovingHolidays, hr);
      return Report(hr, u"Error, failed while polling to get result of the remove holidays.");
    }
  }
  Fire_OnProcessFinished(ptRemovingHolidays, S_OK);
  return S_OK;
}

// Walks the collection in key order and sends each holiday in a message of its own. A refused
// holiday does not stop the walk; the first refusal becomes the result of the whole call.
HRESULT CProximityReader::AddHolidays(ICollection* pintfHolidays)
{
  if (!pintfHolidays)
    return Report(E_INVALIDARG, u"Collection with holidays is not valid.");
  HRESULT hr = CheckHolidaySupport();
  if (FAILED(hr))
    return hr;
  // Serves only as the total in the progress events. Items that are not holidays are included in
  // it, so with one such item among five the progress ends at 4 of 5.
  LONG count = 0;
  pintfHolidays->get_Count(&count);
  Fire_OnProcessStarted(ptAddingHolidays);
  LONG sent = 0;
  HRESULT firstRefusal = S_OK;
  CComVariant item;
  // Ascending key order: the reader wants the holidays by ascending start date.
  HRESULT walk = pintfHolidays->get_FirstItem(&item);
  // A collection without a first item ends here, and the code that get_FirstItem gave goes
  // unchanged to both the listeners and the caller.
  if (walk != S_OK) {
    Fire_OnProcessFinished(ptAddingHolidays, walk);
    return walk;
  }
  for (; walk == S_OK; walk = pintfHolidays->get_NextItem(&item)) {
    CComPtr<IHoliday> holiday;
    // pdispVal and punkVal share the same storage and IDispatch derives from IUnknown, so punkVal
    // serves both variant types. An item that is no holiday is skipped without an error.
    if ((item.vt != VT_DISPATCH && item.vt != VT_UNKNOWN) || !item.punkVal ||
        FAILED(item.punkVal->QueryInterface(IID_IHoliday, reinterpret_cast<void**>(&holiday))))
      continue;
    DATE startDate = 0, endDate = 0;
    CComBSTR description;
    holiday->get_StartDate(&startDate);
    holiday->get_EndDate(&endDate);
    holiday->get_Description(&description);
    // A BSTR may be null for an empty string, hence the replacement by an empty literal.
    std::string text = quarn::platform::Utf16ToAnsi(
        std::u16string_view(description.m_str ? description.m_str : u"", description.Length()));
    // The record has room for 30 characters; the reader refuses 25 or more anyway.
    if (text.size() > CQR9MessageWriteHoliday::kMaxDescription)
      text.resize(CQR9MessageWriteHoliday::kMaxDescription);
    DWORD start = 0, end = 0;
    if (!DateToClockSeconds(startDate, &start) || !DateToClockSeconds(endDate, &end)) {
      // A date the reader's clock cannot hold is refused here, as the reader refuses an
      // invalid holiday.
      hr = E_GENERALERROR2;
    } else {
      CQR9MessageWriteHoliday message(start, end, text.c_str());
      BYTE reply[QR9_FRAME_BUFFER_SIZE];
      hr = Transact(reply, message, FALSE, kDefaultTries, atTimeoutNormal);
    }
    if (FAILED(hr)) {
      const char16_t* why = u"Unknown error during upload of holidays.";
      // The meaning of these codes depends on the command: E_GENERALERROR is a full file here but
      // the end of the list in get_Holidays.
      if (hr == E_GENERALERROR)
        why = u"The holiday file is full. Please specify less holidays.";
      else if (hr == E_GENERALERROR2)
        why =
            u"Holiday information is invalid. Startdate should be smaller than the enddate and the description "
            u"less than 25 characters.";
      else if (hr == E_GENERALERROR3)
        why =
            u"The collection is not sorted on start date. Please sort the collection on the startdate of the "
            u"holiday.";
      // Each refusal is reported, but only the first is kept for the return value: if the third
      // holiday gives E_GENERALERROR2 and the fifth E_GENERALERROR, the caller gets
      // E_GENERALERROR2.
      Report(hr, why);
      if (SUCCEEDED(firstRefusal))
        firstRefusal = hr;
    }
    // Refused holidays count as well, so this is the number handled and not the number stored.
    ++sent;
    FireProgressInfo(ptAddingHolidays, sent, count);
  }
  // Every holiday was sent; the first refusal, if any, tells that not all were taken.
  Fire_OnProcessFinished(ptAddingHolidays, firstRefusal);
  return firstRefusal;
}

// ---- time schemes -------------------------------------------------------------------------------

HRESULT CProximityReader::NewTimeScheme(CComPtr<ITimeScheme>& scheme)
{
  // Shared by get_TimeSchemes and CreateTimeScheme, so that schemes from either are bound to this
  // reader and its network link in the same way.
  return CreateBoundObject<CTimeScheme>(GetNetworkLink(), static_cast<IProximityReader*>(this), scheme);
}

// The first successful call asks the reader for its schemes and keeps them in m_pTimeSchemes;
// later calls answer from there. The caller gets a separate collection, so adding or removing
// items in it leaves the kept one alone.
HRESULT CProximityReader::get_TimeSchemes(ICollection** ppintfTimeSchemes)
{
  if (!ppintfTimeSchemes)
    return E_POINTER;
  *ppintfTimeSchemes = nullptr;
  HRESULT hr = CheckUserGroupSupport(static_cast<IProximityReader*>(this), IID_IProximityReader, CLSID_ProximityReader);
  if (FAILED(hr))
    return hr;
  Fire_OnProcessStarted(ptCollectingTimeSchemes);
  CComPtr<ICollection> result;
  hr = NewCollection(result);
  if (FAILED(hr)) {
    Fire_OnProcessFinished(ptCollectingTimeSchemes, hr);
    return Report(hr, u"Error, failed to create an empty collection (not enough memory?).");
  }
  bool collected;
  CComPtr<ICollection> known;
  {
    // Flag and pointer are taken together, and the lock is given up before the slow exchange with
    // the reader. The local pointer keeps the collection alive meanwhile.
    ObjectLock lock(this);
    collected = m_fTimeSchemesCollected;
    known = m_pTimeSchemes;
  }
  if (!collected) {
    if (!known) {
      Fire_OnProcessFinished(ptCollectingTimeSchemes, E_OUTOFMEMORY);
      return Report(E_OUTOFMEMORY, u"Error, failed to create an empty collection (not enough memory?).");
    }
    // Schemes this object already holds (saved ones) stay the same objects: their clients
    // and their blocks keep working with the list.
    std::vector<CComPtr<ITimeScheme>> schemes;
    // IDs 0 to 15 are tried one by one, as the schemes in use need not be consecutive.
    for (LONG id = 0; id < 16; ++id) {
      CComPtr<ITimeScheme> scheme;
      {
        // Held just for the lookup and released before Transact, so other callers do not wait for
        // the line.
        ObjectLock lock(this);
        CComVariant item;
        if (known->Item(CComVariant(static_cast<int>(id)), &item) == S_OK && item.vt == VT_DISPATCH && item.pdispVal)
          item.pdispVal->QueryInterface(IID_ITimeScheme, reinterpret_cast<void**>(&scheme));
      }
      CQR9MessageGetTimeScheme message(static_cast<BYTE>(id), CQR9MessageCreateTimeScheme::kDescriptionDay);
      BYTE reply[QR9_FRAME_BUFFER_SIZE];
      LONG length = 0;
      hr = Transact(reply, message, FALSE, kDefaultTries, atTimeoutNormal, &length);
      if (hr == E_GENERALERROR)
        continue;  // no scheme with this ID
      // Any other failure ends the reading with m_pTimeSchemes untouched and the flag still false,
      // so the next call starts again at ID 0.
      if (FAILED(hr)) {
        Fire_OnProcessFinished(ptCollectingTimeSchemes, hr);
        return Report(hr, CTimeScheme::ReadFailureText(hr));
      }
      if (hr != S_OK)
        continue;  // busy: this scheme is skipped
      // Only a newly made object is filled from the answer. One already held keeps its own
      // contents, for which the answer merely proves that the reader has the scheme.
      if (!scheme) {
        if (FAILED(NewTimeScheme(scheme)) || scheme->_Decode(reply, length) != S_OK)
          continue;
      }
      schemes.push_back(scheme);
      FireItemInfo(ptCollectingTimeSchemes, sptItemFound, scheme);
    }
    // Clearing, refilling and setting the flag happen under one lock, so nobody who takes the lock
    // sees a half-filled collection. The vector holds references that keep the schemes alive
    // across Clear.
    ObjectLock lock(this);
    known->Clear();
    for (const CComPtr<ITimeScheme>& scheme : schemes) {
      LONG id = -1;
      scheme->get_ID(&id);
      known->Insert(CComVariant(static_cast<int>(id)), CComVariant(static_cast<IDispatch*>(scheme.p)));
    }
    m_fTimeSchemesCollected = true;
  }
  {
    ObjectLock lock(this);
    result->Merge(known);
  }
  Fire_OnProcessFinished(ptCollectingTimeSchemes, S_OK);
  *ppintfTimeSchemes = result.Detach();
  return S_OK;
}

// Makes an empty scheme object only. It is neither written to the reader nor put in m_pTimeSchemes
// here; it enters that collection through _OnTimeSchemeSaved.
HRESULT CProximityReader::CreateTimeScheme(ITimeScheme** ppintfTimeScheme)
{
  if (!ppintfTimeScheme)
    return E_POINTER;
  *ppintfTimeScheme = nullptr;
  HRESULT hr = CheckUserGroupSupport(static_cast<IProximityReader*>(this), IID_IProximityReader, CLSID_ProximityReader);
  if (FAILED(hr))
    return hr;
  CComPtr<ITimeScheme> scheme;
  hr = NewTimeScheme(scheme);
  if (FAILED(hr))
    return Report(hr, u"Error, failed to create the time scheme object.");
  *ppintfTimeScheme = scheme.Detach();
  return S_OK;
}

// Removes the scheme from the reader first and from the kept collection only after that succeeded,
// so a failed command leaves the two in step.
HRESULT CProximityReader::RemoveTimeScheme(ITimeScheme* pintfTimeScheme)
{
  if (!pintfTimeScheme)
    return Report(E_INVALIDARG, u"The supplied time scheme object is empty (null)!");
  HRESULT hr = CheckUserGroupSupport(static_cast<IProximityReader*>(this), IID_IProximityReader, CLSID_ProximityReader);
  if (FAILED(hr))
    return hr;
  LONG id = -1;
  // A negative ID must stop here, since the cast to BYTE below would turn -1 into 255.
  if (FAILED(pintfTimeScheme->get_ID(&id)) || id < 0)
    return Report(E_INVALIDARG, u"The supplied time scheme ID is invalid!");
  CQR9MessageRemoveTimeScheme message(static_cast<BYTE>(id));
  BYTE reply[QR9_FRAME_BUFFER_SIZE];
  hr = Transact(reply, message, FALSE, kDefaultTries, atTimeoutLong);
  if (FAILED(hr))
    return Report(hr, hr == E_GENERALERROR4 ? u"Error, the current filesystem does not support time schemes!"
                                            : u"Error while removing a time scheme.");
  // The result of Remove is of no interest: the scheme may not have been in the collection.
  ObjectLock lock(this);
  if (m_pTimeSchemes)
    m_pTimeSchemes->Remove(CComVariant(static_cast<int>(id)));
  return S_OK;
}

// Returns S_FALSE with a null pointer when there is no scheme with this ID. The first search makes
// the object read the whole list from the reader.
HRESULT CProximityReader::FindTimeScheme(LONG ID, ITimeScheme** ppintfTimeScheme)
{
  if (!ppintfTimeScheme)
    return E_POINTER;
  *ppintfTimeScheme = nullptr;
  bool collected;
  {
    ObjectLock lock(this);
    collected = m_fTimeSchemesCollected;
  }
  if (!collected) {
    // Wanted only for its side effect of filling m_pTimeSchemes; the copy itself is dropped and
    // the search below uses the kept collection.
    CComPtr<ICollection> listed;
    HRESULT hr = get_TimeSchemes(&listed);
    if (FAILED(hr))
      return hr;
  }
  ObjectLock lock(this);
  if (!m_pTimeSchemes)
    return S_FALSE;
  CComVariant item;
  HRESULT hr = m_pTimeSchemes->Item(CComVariant(static_cast<int>(ID)), &item);
  if (hr != S_OK || item.vt != VT_DISPATCH || !item.pdispVal)
    return FAILED(hr) ? hr : S_FALSE;
  return item.pdispVal->QueryInterface(IID_ITimeScheme, reinterpret_cast<void**>(ppintfTimeScheme));
}

// Puts a saved scheme into the kept collection but leaves the collected flag alone. A scheme saved
// before the first listing thus waits there, and get_TimeSchemes reuses the same object.
HRESULT CProximityReader::_OnTimeSchemeSaved(ITimeScheme* pintfTimeScheme)
{
  if (!pintfTimeScheme)
    return E_INVALIDARG;
  LONG id = -1;
  pintfTimeScheme->get_ID(&id);
  ObjectLock lock(this);
  if (!m_pTimeSchemes)
    return S_OK;
  const CComVariant key(static_cast<int>(id));
  // The old entry has to go first, because Insert keeps the existing item when the key is already
  // there.
  m_pTimeSchemes->Remove(key);
  m_pTimeSchemes->Insert(key, CComVariant(static_cast<IDispatch*>(pintfTimeScheme)));
  return S_OK;
}
