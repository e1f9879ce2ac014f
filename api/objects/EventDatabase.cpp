#include "EventDatabase.h"

#include "ApiTiming.h"
#include "Application.h"
#include "CardIDCodec.h"
#include "Event.h"
#include "ObjectHelpers.h"
#include "QR9Message.h"
#include "QR9Reply.h"
#include "ReportError.h"
#include "SearchArgument.h"

#include "platform/base/Text.h"
#include "platform/base/Time.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace {

using quarn::api::IsTrue;
using quarn::api::kCancelWaitMs;
using quarn::api::kDefaultTries;

// A record answer holds at least the record's first 12 bytes (time, ID, data, data type).
constexpr LONG kMinRecordBytes = 12;
constexpr double kDate2000 = 36526.0;  // 2000-01-01 00:00 as an automation date
constexpr double kHalfSecond = 0.5 / 86400.0;

bool IsGiven(const VARIANT& v)
{
  return v.vt != VT_EMPTY && v.vt != VT_ERROR;
}

// A date argument: given when it is neither missing nor 0 (the default of the optional
// arguments); a value that does not convert is taken as 0.0 and marked invalid.
struct DateArgument {
  DATE date = 0.0;
  bool valid = true;
  bool given = false;
};

DateArgument ReadDate(const VARIANT& value)
{
  DateArgument result;
  if (!IsGiven(value))
    return result;
  CComVariant date;
  if (FAILED(VariantChangeType(&date, &value, 0, VT_DATE))) {
    result.valid = false;
    result.given = true;
    return result;
  }
  result.date = date.date;
  result.given = date.date != 0.0;
  return result;
}

// Seconds since 2000-01-01 00:00, to the nearest second, kept within the clock's range.
DWORD ClockSeconds(DATE date)
{
  const double seconds = std::round((date - kDate2000) * 86400.0);
  if (!(seconds > 0))
    return 0;
  if (seconds >= 4294967295.0)
    return 0xFFFFFFFFu;
  return static_cast<DWORD>(seconds);
}

}  // namespace

HRESULT CEventDatabase::Report(HRESULT hr, const char16_t* text)
{
  return ReportError(IID_IEventDatabase, CLSID_EventDatabase, __FILE__, __LINE__, hr, text);
}

// ---- binding ------------------------------------------------------------------------------------

HRESULT CEventDatabase::OnInitialize(LONG)
{
  CComPtr<IParameterDatabase> parameters;
  if (CComPtr<IProximityReader> reader = GetReaderLink())
    reader->get_ParameterDatabase(&parameters);
  CComPtr<ICollection> events;
  HRESULT hr = quarn::api::CreateCollection(events);
  ObjectLock lock(this);
  m_pParameterDatabase = parameters;
  m_pEvents = events;
  return hr;
}

HRESULT CEventDatabase::get_Reader(IProximityReader** ppintfReader)
{
  if (!ppintfReader)
    return E_POINTER;
  *ppintfReader = GetReaderLink().Detach();
  return *ppintfReader ? S_OK : S_FALSE;
}

// ---- helpers ------------------------------------------------------------------------------------

CComPtr<_INotifyParent> CEventDatabase::ReaderNotify()
{
  CComPtr<_INotifyParent> notify;
  if (CComPtr<IProximityReader> reader = GetReaderLink())
    reader->QueryInterface(IID__INotifyParent, reinterpret_cast<void**>(&notify));
  return notify;
}

void CEventDatabase::EnableRFID(IProximityReader* reader, bool enable)
{
  if (reader)
    reader->put_EnableRFID(enable ? VARIANT_TRUE : VARIANT_FALSE);
}

std::vector<CComPtr<IDispatch>> CEventDatabase::Items(ICollection* collection)
{
  ObjectLock lock(this);
  return quarn::api::CollectionItems(collection);
}

namespace {

// Resumes of a walk in a row that gain no new record before the walk fails, and the pause
// before each further one (a restarting reader is silent, then in its boot loader, for a few
// seconds).
constexpr int kWalkResumes = 5;
constexpr DWORD kWalkResumePauseMs = 1000;

DWORD RecordTime(const CEvent::Record& record)
{
  return static_cast<DWORD>(record[0]) | static_cast<DWORD>(record[1]) << 8 | static_cast<DWORD>(record[2]) << 16 |
         static_cast<DWORD>(record[3]) << 24;
}

CEvent::Record RecordOf(IDispatch* item)
{
  CComPtr<IEvent> event;
  if (item && SUCCEEDED(item->QueryInterface(IID_IEvent, reinterpret_cast<void**>(&event))) && event)
    return static_cast<CEvent*>(event.p)->RecordBytes();
  return CEvent::Record{};
}

}  // namespace

void CEventDatabase::ResumeWalk(EventWalk& walk)
{
  walk.first = true;
  walk.again.clear();
  if (walk.passed.empty())
    return;  // nothing passed yet: the walk starts again as it began
  // Records of the same second may stand on both sides of the loss: the search starts at
  // that second and drops those it passed already.
  const DWORD from = RecordTime(walk.passed.back());
  if (!walk.search) {
    walk.search = true;
    walk.flags = kSearchAlways;
  }
  if (!(walk.flags & kSearchStartTime) || walk.startTime < from)
    walk.startTime = from;
  walk.flags |= kSearchStartTime;
  for (const CEvent::Record& record : walk.passed)
    if (RecordTime(record) >= walk.startTime)
      walk.again.insert(record);
  walk.resumed = true;
}

HRESULT CEventDatabase::NextRecord(EventWalk& walk, CComPtr<IEvent>& event, bool* polled)
{
  *polled = false;
  CNetworkPtr* network = GetNetworkPtr();
  int resumes = 0;
  int silentInRow = 0;
  bool refused = false;
  for (;;) {
    BYTE reply[QR9_FRAME_BUFFER_SIZE] = {};
    LONG length = 0;
    bool lost = false;
    bool silent = false;
    HRESULT hr;
    if (walk.search) {
      const BYTE flags = static_cast<BYTE>(walk.flags | (walk.first ? kSearchFirst : 0));
      CQR9MessageSearchEventAdvanced message(flags, walk.rangeLow, walk.rangeHigh, walk.startTime,
                                             walk.name.c_str(), walk.cardID, walk.cardType);
      hr = network->TransactStep(reply, message, &length, &lost, polled, &silent);
    } else {
      CQR9MessageReadNextEvent message(walk.first, true);
      hr = network->TransactStep(reply, message, &length, &lost, polled, &silent);
    }
    if (!lost && hr == S_OK) {
      walk.first = false;
      const HRESULT made = MakeEvent(reply, length, event);
      if (SUCCEEDED(made)) {
        const CEvent::Record record = static_cast<CEvent*>(event.p)->RecordBytes();
        if (const auto again = walk.again.find(record); again != walk.again.end()) {
          walk.again.erase(again);  // passed before the loss
          event.Release();
          continue;
        }
        walk.again.clear();  // behind the records passed before
        walk.passed.push_back(record);
        return S_OK;
      }
      // A record that does not decode is no record of the log (a reader that restarted
      // answers what it holds then): the walk goes on from the last record passed.
      lost = true;
      hr = made;
    }
    // A reader that restarts answers from its boot loader for a while, and forgets its logon
    // (which the transaction renews when the reader's owner asked for that): a refused
    // request did nothing and goes out once more.
    if (!lost && resumes > 0 && hr == E_WRONGHWMODE)
      lost = true;
    if (!lost && hr == E_NOTAUTHORIZED && !refused) {
      refused = true;
      continue;
    }
    if (!lost)
      return hr;
    // A reader that says nothing at all is gone, unless it answered before (it may be
    // restarting): then it is given one more try.
    silentInRow = silent ? silentInRow + 1 : 0;
    if (silent && (walk.passed.empty() || silentInRow > 1))
      return hr;
    if (++resumes > kWalkResumes)
      return hr;
    if (resumes > 1)
      Sleep(kWalkResumePauseMs);
    ResumeWalk(walk);
  }
}

HRESULT CEventDatabase::MakeEvent(const BYTE* reply, LONG length, CComPtr<IEvent>& event)
{
  event.Release();
  // The frame: header, command and result bytes, the record, checksum.
  const LONG recordEnd = length - 1;
  if (recordEnd < static_cast<LONG>(CQR9Reply::kDataIndex) + kMinRecordBytes)
    return E_FAIL;
  CComObject<CEvent>* object = nullptr;
  HRESULT hr = CComObject<CEvent>::CreateInstance(&object);
  if (FAILED(hr))
    return hr;
  CComPtr<IEvent> created(object);
  CComPtr<IReaderNetwork> network;
  if (CComPtr<_ICommunication> link = GetNetworkLink())
    link->QueryInterface(IID_IReaderNetwork, reinterpret_cast<void**>(&network));
  object->_Initialize(network, GetReaderLink(), 0);
  // The record is the answer's data, without the checksum behind it.
  hr = object->_DecodeBytes(const_cast<BYTE*>(reply), recordEnd);
  if (FAILED(hr))
    return hr;
  event = created;
  return S_OK;
}

// ---- log information ----------------------------------------------------------------------------

HRESULT CEventDatabase::RefreshLogInfo()
{
  CQR9MessageGetEventLogInfo message;
  BYTE reply[QR9_FRAME_BUFFER_SIZE] = {};
  LONG length = 0;
  HRESULT hr = GetNetworkPtr()->Transact(reply, message, FALSE, kDefaultTries, atTimeoutNormal, &length);
  WORD size = 0;
  WORD count = 0;
  if (hr == S_OK) {
    CQR9Reply answer;
    if (FAILED(answer.Assign(reply, static_cast<std::size_t>(length))) ||
        !answer.GetU16LE(CQR9Reply::kDataIndex + 1, &size) || !answer.GetU16LE(CQR9Reply::kDataIndex + 3, &count))
      hr = E_FAIL;  // an answer without the four numbers
  }
  if (FAILED(hr))
    return Report(hr, u"Error while retrieving the total number of records of events in the event database.");
  if (hr == S_INPROGRESS)
    return hr;
  ObjectLock lock(this);
  m_lSize = size;
  m_lCount = count;
  return S_OK;
}

HRESULT CEventDatabase::get_Count(LONG* plCount)
{
  if (!plCount)
    return E_POINTER;
  HRESULT hr = RefreshLogInfo();
  if (FAILED(hr))
    return hr;
  ObjectLock lock(this);
  *plCount = m_lCount;
  return S_OK;
}

HRESULT CEventDatabase::get_Size(LONG* plSize)
{
  if (!plSize)
    return E_POINTER;
  bool known;
  {
    ObjectLock lock(this);
    known = m_lSize != -1;
  }
  if (!known) {
    HRESULT hr = RefreshLogInfo();
    if (FAILED(hr))
      return hr;
  }
  ObjectLock lock(this);
  *plSize = m_lSize;
  return S_OK;
}

HRESULT CEventDatabase::get_IsEmpty(VARIANT_BOOL* pfEmpty)
{
  if (!pfEmpty)
    return E_POINTER;
  LONG count = 0;
  HRESULT hr = get_Count(&count);
  if (FAILED(hr))
    return hr;
  *pfEmpty = count == 0 ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

// ---- log mode and options -----------------------------------------------------------------------

HRESULT CEventDatabase::GetLogParameter(ENVP number, LONG defaultValue, LONG* value)
{
  *value = defaultValue;
  CComPtr<IParameterDatabase> database;
  {
    ObjectLock lock(this);
    database = m_pParameterDatabase;
  }
  if (!database)
    return E_FAIL;
  CComPtr<IParameter> parameter;
  HRESULT hr = database->FindParameter(number, &parameter);
  if (FAILED(hr))
    return hr;
  if (!parameter)
    return E_FAIL;
  CComVariant v;
  hr = parameter->get_Value(&v);
  if (FAILED(hr))
    return hr;
  hr = v.ChangeType(VT_I4);
  if (FAILED(hr))
    return hr;
  *value = v.lVal;
  return S_OK;
}

HRESULT CEventDatabase::SetLogParameter(ENVP number, LONG value)
{
  CComPtr<IParameterDatabase> database;
  {
    ObjectLock lock(this);
    database = m_pParameterDatabase;
  }
  if (!database)
    return E_FAIL;
  CComPtr<IParameter> parameter;
  HRESULT hr = database->FindParameter(number, &parameter);
  if (FAILED(hr))
    return hr;
  if (!parameter)
    return E_FAIL;
  hr = parameter->put_Value(CComVariant(static_cast<int>(value)));
  if (FAILED(hr))
    return hr;
  return parameter->Save(VARIANT_FALSE, nullptr);
}

HRESULT CEventDatabase::get_LoggingMode(ELoggingMode* peMode)
{
  if (!peMode)
    return E_POINTER;
  LONG value = lmUnknown;
  HRESULT hr = GetLogParameter(nvpEventLogMode, lmUnknown, &value);
  *peMode = static_cast<ELoggingMode>(value);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CEventDatabase::put_LoggingMode(ELoggingMode eMode)
{
  return SetLogParameter(nvpEventLogMode, eMode);
}

HRESULT CEventDatabase::get_LoggingOptions(ELoggingOptions* peOptions)
{
  if (!peOptions)
    return E_POINTER;
  LONG value = loUnknown;
  HRESULT hr = GetLogParameter(nvpEventLogOptions, loUnknown, &value);
  *peOptions = static_cast<ELoggingOptions>(value);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CEventDatabase::put_LoggingOptions(ELoggingOptions eOptions)
{
  return SetLogParameter(nvpEventLogOptions, eOptions);
}

// ---- collecting ---------------------------------------------------------------------------------

HRESULT CEventDatabase::CollectEvents(VARIANT_BOOL CollectAsync, LONG lNumber, VARIANT_BOOL fDisableRFID,
                                      LONG* plEvents)
{
  if (lNumber < -1)
    lNumber = -1;
  if (IsTrue(CollectAsync)) {
    VARIANT args[3];
    for (VARIANT& a : args)
      VariantInit(&a);
    args[0].vt = VT_I2;
    args[0].iVal = VARIANT_FALSE;
    args[1].vt = VT_I4;
    args[1].lVal = lNumber;
    args[2].vt = VT_I2;
    args[2].iVal = fDisableRFID;
    return StartAsyncMethod(kCollectSlot, u"CollectEvents", args, 3, ptCollectingEvents, nullptr);
  }
  HRESULT hr = DoCollectEvents(lNumber, IsTrue(fDisableRFID));
  if (plEvents) {
    CComPtr<ICollection> events;
    {
      ObjectLock lock(this);
      events = m_pEvents;
    }
    LONG count = 0;
    if (events) {
      ObjectLock lock(this);
      events->get_Count(&count);
    }
    *plEvents = count;
  }
  return hr;
}

HRESULT CEventDatabase::DoCollectEvents(LONG lNumber, bool disableRFID)
{
  bool wasCollected;
  CComPtr<ICollection> events;
  {
    ObjectLock lock(this);
    wasCollected = m_fCollected;
    m_fCollected = false;
    events = m_pEvents;
  }
  Fire_OnProcessStarted(ptCollectingEvents, nullptr, nullptr, true);
  CComPtr<IProximityReader> reader = GetReaderLink();
  if (!reader || !events) {
    Fire_OnProcessFinished(ptCollectingEvents, E_FAIL, nullptr, nullptr, true);
    return E_FAIL;
  }

  LONG total = 0;
  if (get_Count(&total) != S_OK)
    total = 0;

  LONG gathered = 0;
  if (wasCollected) {
    const std::vector<CComPtr<IDispatch>> held = Items(events);
    LONG index = 0;
    for (const CComPtr<IDispatch>& event : held) {
      if (IsCancelRequested(kCollectSlot))
        break;
      FireProgressInfo(ptCollectingEvents, ++index, total);
      FireItemInfo(ptCollectingEvents, sptItemFound, event);
    }
    gathered = static_cast<LONG>(held.size());
  }

  if (disableRFID)
    EnableRFID(reader, false);

  EventWalk walk;
  bool readCursorLost;
  {
    ObjectLock lock(this);
    readCursorLost = m_fReadCursorLost;
  }
  if (wasCollected) {
    // A run after a finished collection goes on where the reader's log stands.
    for (const CComPtr<IDispatch>& item : Items(events))
      walk.passed.push_back(RecordOf(item));
    walk.first = false;
    if (readCursorLost)
      ResumeWalk(walk);
  }
  bool cancelled = false;
  HRESULT code = S_OK;
  for (;;) {
    if (IsCancelRequested(kCollectSlot)) {
      cancelled = true;
      break;
    }
    CComPtr<IEvent> event;
    bool polled = false;
    code = NextRecord(walk, event, &polled);
    if (code == S_OK) {
      {
        ObjectLock lock(this);
        code = events->Add(CComVariant(static_cast<IDispatch*>(event)));
      }
      if (SUCCEEDED(code)) {
        code = S_OK;
        ++gathered;
        FireProgressInfo(ptCollectingEvents, gathered, total);
        FireItemInfo(ptCollectingEvents, sptItemFound, event);
        FireItemInfo(ptEventdatabaseChange, sptItemAdded, event);
      }
    }
    if ((lNumber != -1 && gathered >= lNumber) || code != S_OK)
      break;
  }
  {
    ObjectLock lock(this);
    m_fReadCursorLost = walk.resumed;
  }

  // The end of the log before the count the reader gave at the start: records were lost on
  // the way (an answer lost, the reader restarted), so the list is not the log.
  const LONG expected = lNumber == -1 ? total : std::min(total, lNumber);
  const bool shortfall = !cancelled && code == E_GENERALERROR && gathered < expected;
  const bool failed = !cancelled && (shortfall || (code != S_OK && code != E_GENERALERROR));
  if (shortfall)
    code = E_FAIL;
  {
    ObjectLock lock(this);
    // A run that was cancelled or failed keeps nothing: a later run reads from the start.
    m_fCollected = !cancelled && !failed;
    if (!m_fCollected)
      events->Clear();
  }
  if (disableRFID)
    EnableRFID(reader, true);
  if (failed) {
    Report(code, shortfall ? u"Error, the reader ended the event log before all of its events were read."
                           : u"Error while reading the events from the reader.");
    Fire_OnProcessFinished(ptCollectingEvents, code, nullptr, nullptr, true);
    return code;
  }
  Fire_OnProcessFinished(ptCollectingEvents, IsCancelRequested(kCollectSlot) ? S_FALSE : S_OK, nullptr, nullptr, true);
  LONG held = 0;
  {
    ObjectLock lock(this);
    events->get_Count(&held);
  }
  return held == 0 ? S_FALSE : S_OK;
}

HRESULT CEventDatabase::get_IsCollectingEvents(ECollectingStatus* peStatus)
{
  if (!peStatus)
    return E_POINTER;
  bool collected;
  {
    ObjectLock lock(this);
    collected = m_fCollected;
  }
  if (collected)
    *peStatus = csCollected;
  else
    *peStatus = IsRunning(kCollectSlot) ? csBusy : csNotCollected;
  return S_OK;
}

HRESULT CEventDatabase::CancelCollectingEvents()
{
  return Cancel(kCollectSlot, kCancelWaitMs);
}

HRESULT CEventDatabase::get_Events(ICollection** ppintfEvents)
{
  if (!ppintfEvents)
    return E_POINTER;
  *ppintfEvents = nullptr;
  CComPtr<ICollection> events;
  bool collected;
  {
    ObjectLock lock(this);
    collected = m_fCollected;
    events = m_pEvents;
  }
  if (!collected)
    return Report(E_UNEXPECTED, u"Error, the events are not yet collected, first call the CollectEvents method before "
                                u"calling this method.");
  if (!events)
    return E_FAIL;
  CComPtr<ICollection> copy;
  HRESULT hr = quarn::api::CreateCollection(copy);
  if (FAILED(hr))
    return hr;
  {
    ObjectLock lock(this);
    hr = copy->Merge(events);
  }
  if (FAILED(hr))
    return hr;
  *ppintfEvents = copy.Detach();
  return S_OK;
}

// ---- clearing -----------------------------------------------------------------------------------

HRESULT CEventDatabase::Clear(VARIANT_BOOL ClearAsync, VARIANT_BOOL fDisableRFID)
{
  CComPtr<_INotifyParent> notify = ReaderNotify();
  if (IsTrue(ClearAsync)) {
    VARIANT args[2];
    for (VARIANT& a : args)
      VariantInit(&a);
    args[0].vt = VT_I2;
    args[0].iVal = VARIANT_FALSE;
    args[1].vt = VT_I2;
    args[1].iVal = fDisableRFID;
    return StartAsyncMethod(kClearSlot, u"Clear", args, 2, ptClearingEvents, notify);
  }
  Fire_OnProcessStarted(ptClearingEvents, notify, nullptr, true);
  CComPtr<IProximityReader> reader = GetReaderLink();
  if (!reader) {
    Fire_OnProcessFinished(ptClearingEvents, E_FAIL, notify, nullptr, true);
    return E_FAIL;
  }
  const bool disable = IsTrue(fDisableRFID);
  if (disable)
    EnableRFID(reader, false);
  auto fail = [&](HRESULT hr, const char16_t* text) {
    if (disable)
      EnableRFID(reader, true);
    Report(hr, text);
    Fire_OnProcessFinished(ptClearingEvents, hr, notify, nullptr, true);
    return hr;
  };
  CQR9MessageEraseEventLog message;
  BYTE reply[QR9_FRAME_BUFFER_SIZE] = {};
  LONG length = 0;
  CNetworkPtr* network = GetNetworkPtr();
  HRESULT hr = network->Transact(reply, message, TRUE, kDefaultTries, atTimeoutNormal, &length);
  if (FAILED(hr) && hr != E_GENERALERROR)
    return fail(hr, u"Error, failed to clear the eventdatabase.");
  if (hr == S_INPROGRESS) {
    hr = network->WaitWhileBusy(reply, atTimeoutVeryLong, &length);
    if (FAILED(hr) && hr != E_GENERALERROR)
      return fail(hr, u"Error, failed while polling to clear the eventdatabase.");
  }
  FireItemInfo(ptClearingEvents, sptCleared, nullptr, notify);
  FireItemInfo(ptEventdatabaseChange, sptCleared, nullptr);
  if (disable)
    EnableRFID(reader, true);
  _InternalReset();
  Fire_OnProcessFinished(ptClearingEvents, S_OK, notify, nullptr, true);
  return S_OK;
}

HRESULT CEventDatabase::_InternalReset()
{
  {
    ObjectLock lock(this);
    if (m_pEvents)
      m_pEvents->Clear();
    m_lCount = 0;
    m_lSize = -1;  // the log's capacity follows the layout, which a file-system change may change
    m_fCollected = false;
  }
  FireItemInfo(ptEventdatabaseChange, sptCleared, nullptr);
  return S_OK;
}

// ---- searching ----------------------------------------------------------------------------------

HRESULT CEventDatabase::SearchEvents(ESearchFlags eFlags, VARIANT User, VARIANT EventRange, VARIANT StartDate,
                                     VARIANT EndDate, VARIANT_BOOL fDisableRFID, VARIANT_BOOL* pfSucceeded)
{
  if (!pfSucceeded)
    return E_POINTER;
  *pfSucceeded = VARIANT_FALSE;
  ESearchStatus previous;
  {
    ObjectLock lock(this);
    previous = m_eSearchStatus;
    m_eSearchStatus = ssSearchingEvents;
  }
  if (eFlags & sfSearchAsync) {
    // The worker gets the values: a reference to the caller's variable would not outlive
    // this call.
    CComVariant values[4];
    VariantCopyInd(&values[0], &User);
    VariantCopyInd(&values[1], &EventRange);
    VariantCopyInd(&values[2], &StartDate);
    VariantCopyInd(&values[3], &EndDate);
    VARIANT args[6];
    VariantInit(&args[0]);
    args[0].vt = VT_I4;
    args[0].lVal = eFlags & ~sfSearchAsync;
    for (int i = 0; i < 4; ++i)
      args[1 + i] = values[i];  // copied by the start
    VariantInit(&args[5]);
    args[5].vt = VT_I2;
    args[5].iVal = fDisableRFID;
    HRESULT hr = StartAsyncMethodAfterEnd(previous != ssSearchingEvents, kSearchSlot, u"SearchEvents", args, 6,
                                          ptSearchingEvents, ReaderNotify());
    if (FAILED(hr) && hr != E_UNEXPECTED) {
      // No run started, and none runs: the status is what it was.
      ObjectLock lock(this);
      m_eSearchStatus = previous;
    }
    return hr;
  }
  CComVariant user;
  CComVariant range;
  CComVariant start;
  CComVariant end;
  // Arguments passed by reference are read as their values.
  VariantCopyInd(&user, &User);
  VariantCopyInd(&range, &EventRange);
  VariantCopyInd(&start, &StartDate);
  VariantCopyInd(&end, &EndDate);
  HRESULT hr = DoSearchEvents(eFlags, user, range, start, end, IsTrue(fDisableRFID));
  *pfSucceeded = hr == S_OK ? VARIANT_TRUE : VARIANT_FALSE;
  return hr;
}

HRESULT CEventDatabase::DoSearchEvents(LONG eFlags, const VARIANT& user, const VARIANT& eventRange,
                                       const VARIANT& startDate, const VARIANT& endDate, bool disableRFID)
{
  CComPtr<_INotifyParent> notify = ReaderNotify();
  Fire_OnProcessStarted(ptSearchingEvents, notify, nullptr, true);
  // A run that ends before it asks the reader leaves the set as it is, searched.
  auto refuse = [&](HRESULT hr, const char16_t* text) {
    if (text)
      Report(hr, text);
    {
      ObjectLock lock(this);
      m_eSearchStatus = ssEventsSearched;
    }
    Fire_OnProcessFinished(ptSearchingEvents, hr, notify, nullptr, true);
    return hr;
  };
  CComPtr<IProximityReader> reader = GetReaderLink();
  if (!reader)
    return refuse(E_FAIL, nullptr);
  const int set = (eFlags & sfSearchResults2) ? 1 : 0;

  // The user criterion.
  BYTE flags = 0;
  LONGLONG cardID = 0;
  BYTE cardType = ctUnknown;
  std::string name;
  if (user.vt == VT_BSTR) {
    const std::u16string text(user.bstrVal ? user.bstrVal : u"", SysStringLen(user.bstrVal));
    std::vector<std::u16string> parts;
    std::size_t from = 0;
    while (from <= text.size()) {
      std::size_t tilde = text.find(u'~', from);
      if (tilde == std::u16string::npos)
        tilde = text.size();
      if (tilde > from)
        parts.push_back(text.substr(from, tilde - from));
      from = tilde + 1;
    }
    if (parts.size() <= 1) {
      flags |= kSearchName;
      name = quarn::platform::Utf16ToAnsi(text);
    } else if (parts.size() == 3) {
      const LONG type = static_cast<LONG>(quarn::link::ReadCardText(parts[0].c_str()));
      if (FAILED(ComposeCardID64(type, parts[1].c_str(), parts[2].c_str(), &cardID)))
        return refuse(E_INVALIDARG,
                      u"Invalid ID specified, should be in the following form: ~cardtype~facility~cardnumber~");
      flags |= kSearchCard;
      cardType = static_cast<BYTE>(type);
    } else {
      return refuse(E_INVALIDARG,
                    u"Invalid ID specified, should be in the following form: ~cardtype~facility~cardnumber~");
    }
  } else if (user.vt == VT_DISPATCH || user.vt == VT_UNKNOWN) {
    CComPtr<IUser> object;
    if (!user.punkVal ||
        FAILED(user.punkVal->QueryInterface(IID_IUser, reinterpret_cast<void**>(&object))) || !object)
      return refuse(E_INVALIDARG, u"The User parameter contains an invalid user object!");
    CComBSTR number;
    CComBSTR facility;
    ECardType type = ctUnknown;
    object->get_CardNumber(&number);
    object->get_FacilityCode(&facility);
    object->get_CardType(&type);
    CComBSTR userName;
    if (number.Length() != 0) {
      if (FAILED(ComposeCardID64(type, facility, number, &cardID)))
        return refuse(E_INVALIDARG, u"The User parameter contains an invalid user object!");
      flags |= kSearchCard;
      cardType = static_cast<BYTE>(type);
    } else if (SUCCEEDED(object->get_Name(&userName)) && userName.Length() != 0) {
      flags |= kSearchName;
      name = quarn::platform::Utf16ToAnsi(userName.view());
    } else {
      return refuse(E_INVALIDARG, u"The User parameter does not contain an id or name, you should supply at least one!");
    }
  }
  if ((flags & kSearchName) && name.size() > QR9_MAX_NAME_LENGTH)
    return refuse(E_INVALIDARG, u"Error, the name to search for is longer than 39 characters.");

  // Event range: low byte the lowest, next byte the highest event ID.
  BYTE rangeLow = 0;
  BYTE rangeHigh = 0;
  const HRESULT rangeGiven = ReadRangeArgument(eventRange, &rangeLow, &rangeHigh);
  if (FAILED(rangeGiven))
    return refuse(E_INVALIDARG, u"Error, the event range should be a number.");
  if (rangeGiven == S_OK)
    flags |= kSearchRange;

  // Period. A search whose start equals the set's last one and whose end is not earlier
  // continues it: the events found then are announced again and the reader is asked only
  // from the last end on.
  const DateArgument start = ReadDate(startDate);
  const DateArgument end = ReadDate(endDate);
  DWORD startTime = 0;
  bool continued = false;
  DATE heldUntil = 0.0;  // a continued search holds every match up to this date already
  std::vector<CComPtr<IDispatch>> previous;
  if (start.given) {
    DATE from = start.date;
    CComPtr<ICollection> results;
    {
      ObjectLock lock(this);
      const SearchDate& lastStart = m_searchStart[set];
      const SearchDate& lastEnd = m_searchEnd[set];
      if (m_pSearchResults[set] && start.valid && end.given && end.valid && lastStart.valid && lastEnd.valid &&
          std::fabs(start.date - lastStart.date) <= kHalfSecond && end.date >= lastEnd.date &&
          lastEnd.date != 0.0) {
        continued = true;
        from = lastEnd.date;
        heldUntil = lastEnd.date;
        results = m_pSearchResults[set];
      }
    }
    if (continued) {
      previous = Items(results);
      for (const CComPtr<IDispatch>& event : previous)
        FireItemInfo(ptSearchingEvents, sptItemFound, event, notify);
    }
    startTime = ClockSeconds(from);
    flags |= kSearchStartTime;
  }

  flags |= kSearchAlways | kSearchFirst;
  CComPtr<ICollection> results;
  {
    ObjectLock lock(this);
    results = m_pSearchResults[set];
  }
  if (!results) {
    CComPtr<ICollection> created;
    HRESULT hr = quarn::api::CreateCollection(created);
    if (FAILED(hr))
      return refuse(hr, u"Error, cannot create the search results.");
    ObjectLock lock(this);
    if (!m_pSearchResults[set])
      m_pSearchResults[set] = created;
    results = m_pSearchResults[set];
  }
  if (!continued && (eFlags & sfClearResults)) {
    ObjectLock lock(this);
    results->Clear();
    m_searchStart[set] = SearchDate{};
    m_searchEnd[set] = SearchDate{};
  }

  if (disableRFID)
    EnableRFID(reader, false);

  auto storeRange = [&](bool cancelled) {
    ObjectLock lock(this);
    m_eSearchStatus = ssEventsSearched;
    if (cancelled) {
      m_searchStart[set] = SearchDate{};
      m_searchEnd[set] = SearchDate{};
    } else {
      m_searchStart[set] = SearchDate{start.date, start.valid && start.given};
      m_searchEnd[set] = SearchDate{end.date, end.valid && end.given};
    }
  };

  EventWalk walk;
  walk.search = true;
  walk.flags = static_cast<BYTE>(flags & ~kSearchFirst);
  walk.rangeLow = rangeLow;
  walk.rangeHigh = rangeHigh;
  walk.startTime = startTime;
  walk.name = name;
  walk.cardID = cardID;
  walk.cardType = cardType;
  bool cancelled = false;
  for (;;) {
    if (IsCancelRequested(kSearchSlot)) {
      cancelled = true;
      break;
    }
    CComPtr<IEvent> event;
    bool polled = false;
    HRESULT hr = NextRecord(walk, event, &polled);
    if (hr == E_GENERALERROR)
      break;  // no further match
    if (hr != S_OK) {
      // A failed search never passes for a complete one: its set does not count as searched
      // for that period, so a later search with the same start is not taken for its continuation.
      {
        ObjectLock lock(this);
        m_eSearchStatus = ssEventsSearched;
        m_searchStart[set] = SearchDate{};
        m_searchEnd[set] = SearchDate{};
      }
      if (disableRFID)
        EnableRFID(reader, true);
      Report(FAILED(hr) ? hr : E_FAIL,
             polled ? u"Error, failed while polling to get the first matching event from the database."
                    : u"Error, failed to get the first matching event from the database.");
      Fire_OnProcessFinished(ptSearchingEvents, FAILED(hr) ? hr : E_FAIL, notify, nullptr, true);
      return FAILED(hr) ? hr : E_FAIL;
    }
    DATE date = 0.0;
    event->get_Date(&date);
    if (end.given && end.date < date)
      break;
    if (continued && date <= heldUntil)
      continue;  // found by the search this one continues
    {
      ObjectLock lock(this);
      results->Add(CComVariant(static_cast<IDispatch*>(event)));
    }
    FireItemInfo(ptSearchingEvents, sptItemFound, event, notify);
  }

  storeRange(cancelled);
  if (disableRFID)
    EnableRFID(reader, true);
  Fire_OnProcessFinished(ptSearchingEvents, cancelled ? S_FALSE : S_OK, notify, nullptr, true);
  return S_OK;
}

HRESULT CEventDatabase::CancelSearch()
{
  return Cancel(kSearchSlot, kCancelWaitMs);
}

HRESULT CEventDatabase::get_SearchResults(ICollection** ppintfResults)
{
  return GetSearchResults(sfNone, ppintfResults);
}

HRESULT CEventDatabase::get_SearchStatus(ESearchStatus* peStatus)
{
  if (!peStatus)
    return E_POINTER;
  ObjectLock lock(this);
  *peStatus = m_eSearchStatus;
  return m_eSearchStatus == ssEventsSearched ? S_OK : S_FALSE;
}

HRESULT CEventDatabase::ClearSearchResults(ESearchFlags eFlags, VARIANT_BOOL* pfSucceeded)
{
  if (!pfSucceeded)
    return E_POINTER;
  const int set = (eFlags & sfSearchResults2) ? 1 : 0;
  {
    ObjectLock lock(this);
    if (m_pSearchResults[set])
      m_pSearchResults[set]->Clear();
    m_eSearchStatus = ssNoSearchResults;
    m_searchStart[set] = SearchDate{};
    m_searchEnd[set] = SearchDate{};
  }
  *pfSucceeded = VARIANT_TRUE;
  return S_OK;
}

HRESULT CEventDatabase::GetSearchResults(ESearchFlags eFlags, ICollection** ppintfResults)
{
  if (!ppintfResults)
    return E_POINTER;
  *ppintfResults = nullptr;
  const int set = (eFlags & sfSearchResults2) ? 1 : 0;
  CComPtr<ICollection> results;
  {
    ObjectLock lock(this);
    if (m_eSearchStatus == ssEventsSearched)
      results = m_pSearchResults[set];
  }
  if (!results)
    return S_FALSE;
  CComPtr<ICollection> copy;
  HRESULT hr = quarn::api::CreateCollection(copy);
  if (FAILED(hr))
    return hr;
  {
    ObjectLock lock(this);
    hr = copy->Merge(results);
  }
  if (FAILED(hr))
    return hr;
  *ppintfResults = copy.Detach();
  return S_OK;
}

// ---- XML ----------------------------------------------------------------------------------------

HRESULT CEventDatabase::GenerateXML(bool fSimpleFormat)
{
  CComPtr<ICollection> events;
  {
    ObjectLock lock(this);
    if (m_fCollected)
      events = m_pEvents;
  }
  if (!events)
    return Report(E_UNEXPECTED, u"Error, the events are not yet collected, first call the CollectEvents method before "
                                u"calling this method.");
  return AppendItemElements(Items(events), fSimpleFormat);
}
