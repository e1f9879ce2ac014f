#include "EventDatabase.h"

#include "ApiTiming.h"
#include "BoundObject.h"
#include "CardIDCodec.h"
#include "Collection.h"
#include "Event.h"
#include "ObjectHelpers.h"
#include "QR9Message.h"
#include "QR9Reply.h"
#include "RecordWalk.h"
#include "ReportError.h"
#include "SearchArgument.h"
#include "UserCriterion.h"

#include "platform/base/Text.h"
#include "platform/base/Time.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using quarn::api::IsTrue;
using quarn::api::kCancelWaitMs;
using quarn::api::kDefaultTries;

// A record answer holds at least the record's first 12 bytes (time, ID, data, data type).
constexpr LONG kMinRecordBytes = 12;
constexpr double kDate2000 = 36526.0;  // 2000-01-01 00:00 as an automation date
constexpr double kHalfSecond = 0.5 / 86400.0;
// Times a collection of the whole log reads on when the reader counts more events than it read
// (events logged meanwhile).
constexpr int kCountRounds = 3;

bool IsGiven(const VARIANT& v)
{
  return v.vt != VT_EMPTY && v.vt != VT_ERROR;
}

CEventDatabase::DateArgument ReadDate(const VARIANT& value)
{
  CEventDatabase::DateArgument result;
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

// ---- binding ------------------------------------------------------------------------------------

HRESULT CEventDatabase::OnInitialize(LONG)
{
  CComPtr<IParameterDatabase> parameters;
  if (CComPtr<IProximityReader> reader = GetReaderLink())
    reader->get_ParameterDatabase(&parameters);
  CComPtr<ICollection> events;
  HRESULT hr = NewCollection(events);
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

// A record's time (bytes 0-3) and event ID (byte 4), from its key.
DWORD RecordTime(const std::string& record)
{
  DWORD time = 0;
  for (std::size_t i = 0; i < 4 && i < record.size(); ++i)
    time |= static_cast<DWORD>(static_cast<BYTE>(record[i])) << (8 * i);
  return time;
}

BYTE RecordID(const std::string& record)
{
  return record.size() > 4 ? static_cast<BYTE>(record[4]) : 0;
}

std::string KeyOf(const CEvent::Record& record)
{
  return std::string(record.begin(), record.end());
}

std::string KeyOf(IDispatch* item)
{
  CComPtr<IEvent> event;
  if (item && SUCCEEDED(item->QueryInterface(IID_IEvent, reinterpret_cast<void**>(&event))) && event)
    return KeyOf(static_cast<CEvent*>(event.p)->RecordBytes());
  return KeyOf(CEvent::Record{});
}

}  // namespace

// The log as a record walk sees it: read record by record (ReadNextEvent, the plain request),
// or searched (SearchEventAdvanced). A walk resumes with a search run of the list's own
// criteria from the time of the last record passed (or the list's own start, if later): its
// matches are the list's records of that time and later, the records passed among them, then
// those behind them, whichever way the reader takes the criteria of a "find next" (from the
// run's first request or from the request) and whichever way it orders a run's matches (by the
// log or by time), but for one: a reader that keeps the run's first criteria and orders by the
// log does not find behind the place the records older than it (a clock set back since). The
// run's "find next" requests carry the resume's criteria until the walk's place is proved, and
// the list's own behind it. A narrowed resume (SetNarrow) is also for the event ID of that
// record alone: it finds fewer records passed, but only a reader that takes the criteria of a
// "find next" from the request reads on with the list's own behind it (NarrowFinds). The key of
// a record is its bytes as an Event holds them.
class CEventDatabase::LogCursor final : public CRecordWalk::Cursor {
public:
  LogCursor(CEventDatabase& owner, std::optional<SearchCriteria> search) : m_owner(owner), m_search(std::move(search))
  {
  }

  CComPtr<IEvent>& Event() { return m_event; }

  bool HasPlainRequest() const override { return !m_search; }

  void Send(ERequest request, const std::string* from, Exchange& exchange) override
  {
    const SearchCriteria none{};
    const SearchCriteria& list = m_search ? *m_search : none;
    switch (request) {
    case ERequest::Oldest: {
      CQR9MessageReadNextEvent message(true, true);
      CRecordWalk::Step(*m_owner.GetNetworkPtr(), message, exchange);
      return;
    }
    case ERequest::First:
    case ERequest::Next:
      if (!m_search) {
        CQR9MessageReadNextEvent message(request == ERequest::First, true);
        CRecordWalk::Step(*m_owner.GetNetworkPtr(), message, exchange);
        return;
      }
      SendSearch(list, request == ERequest::First, exchange);
      return;
    case ERequest::SearchFirst:
    case ERequest::SearchNext:
      SendSearch(list, request == ERequest::SearchFirst, exchange);
      return;
    case ERequest::ResumeFirst:
    case ERequest::ResumeNext: {
      // The list's criteria, from the time of `from` on; narrowed, for its event ID alone (the
      // list's range holds it: it is one of the list's records).
      SearchCriteria resume = list;
      resume.flags = static_cast<BYTE>(resume.flags | kSearchStartTime);
      resume.startTime = ResumeTime(*from);
      if (m_narrow) {
        resume.flags = static_cast<BYTE>(resume.flags | kSearchRange);
        resume.rangeLow = resume.rangeHigh = RecordID(*from);
      }
      SendSearch(resume, request == ERequest::ResumeFirst, exchange);
      return;
    }
    }
  }

  HRESULT Identify(const BYTE* reply, LONG length, std::string& key) override
  {
    // The frame: header, command and result bytes, the record, checksum.
    const LONG count = length - 1 - static_cast<LONG>(CQR9Reply::kDataIndex);
    if (count < kMinRecordBytes)
      return E_FAIL;
    CEvent::Record record{};
    std::copy_n(reply + CQR9Reply::kDataIndex, std::min<std::size_t>(static_cast<std::size_t>(count), record.size()),
                record.begin());
    key = KeyOf(record);
    return S_OK;
  }

  HRESULT Take(const BYTE* reply, LONG length) override { return m_owner.MakeEvent(reply, length, m_event); }

  // Every record passed is one of the list's: the resume from `from` finds it again when it is
  // of that time or later.
  bool FoundAgain(const std::string& passed, const std::string& from) const override
  {
    return m_narrow ? NarrowFinds(passed, from) : RecordTime(passed) >= ResumeTime(from);
  }

  bool SetNarrow(bool narrow) override
  {
    m_narrow = narrow;
    return true;
  }

  bool NarrowFinds(const std::string& record, const std::string& from) const override
  {
    return RecordTime(record) >= ResumeTime(from) && RecordID(record) == RecordID(from);
  }

  bool LosesOldest() override
  {
    if (m_owner.RefreshLogInfo() != S_OK)
      return true;  // not known: the walk allows for it
    ObjectLock lock(&m_owner);
    return m_owner.m_lSize > 0 && m_owner.m_lCount >= m_owner.m_lSize;
  }

private:
  // A search resumes from the later of its own start and the time of the record passed last.
  DWORD ResumeTime(const std::string& from) const
  {
    const DWORD time = RecordTime(from);
    if (m_search && (m_search->flags & kSearchStartTime) && m_search->startTime > time)
      return m_search->startTime;
    return time;
  }

  void SendSearch(const SearchCriteria& c, bool first, Exchange& exchange)
  {
    const BYTE flags = static_cast<BYTE>(c.flags | kSearchAlways | (first ? kSearchFirst : 0));
    CQR9MessageSearchEventAdvanced message(flags, c.rangeLow, c.rangeHigh, c.startTime, c.name.c_str(), c.cardID,
                                           c.cardType);
    CRecordWalk::Step(*m_owner.GetNetworkPtr(), message, exchange);
  }

  CEventDatabase& m_owner;
  std::optional<SearchCriteria> m_search;
  bool m_narrow = false;  // the resume is narrowed to the event ID of the record it starts from
  CComPtr<IEvent> m_event;
};

HRESULT CEventDatabase::MakeEvent(const BYTE* reply, LONG length, CComPtr<IEvent>& event)
{
  event.Release();
  // The frame: header, command and result bytes, the record, checksum.
  const LONG recordEnd = length - 1;
  if (recordEnd < static_cast<LONG>(CQR9Reply::kDataIndex) + kMinRecordBytes)
    return E_FAIL;
  CComPtr<IEvent> created;
  CEvent* object = nullptr;
  HRESULT hr = CreateBoundObject(GetNetworkLink(), GetReaderLink(), created, &object);
  if (FAILED(hr))
    return hr;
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
  const bool counted = get_Count(&total) == S_OK;
  if (!counted)
    total = 0;

  LogCursor cursor(*this, std::nullopt);
  CRecordWalk walk(cursor, [this] { return IsCancelRequested(kCollectSlot); });
  CollectRun run;
  if (wasCollected) {
    // A log not known to have room may have dropped the events held since (as LosesOldest).
    LONG size = -1;
    {
      ObjectLock lock(this);
      size = m_lSize;
    }
    run.gathered = ContinueCollection(events, total, !counted || (size > 0 && total >= size), walk);
  }
  if (disableRFID)
    EnableRFID(reader, false);
  WalkCollection(walk, cursor, events, lNumber, total, run);
  run.unchecked = walk.SearchUnchecked();

  LONG size = -1;
  {
    ObjectLock lock(this);
    size = m_lSize;
  }
  const char16_t* countFault = CountFault(run, lNumber, total, size, wasCollected);
  const HRESULT code = countFault ? E_FAIL : run.code;
  const bool failed = !run.cancelled && (countFault || (code != S_OK && code != E_GENERALERROR));
  {
    ObjectLock lock(this);
    // A run that was cancelled or failed keeps nothing: a later run reads from the start.
    m_fCollected = !run.cancelled && !failed;
    if (!m_fCollected)
      events->Clear();
  }
  if (disableRFID)
    EnableRFID(reader, true);
  if (failed) {
    Report(code, countFault           ? countFault
                 : walk.FailureText() ? walk.FailureText()
                                      : u"Error while reading the events from the reader.");
    Fire_OnProcessFinished(ptCollectingEvents, code, nullptr, nullptr, true);
    return code;
  }
  // The events read are kept; a log that may have dropped events before they were read is told
  // as an item that failed, with no event named.
  if (walk.MayHaveMissed())
    FireItemInfo(ptCollectingEvents, sptItemFailed, nullptr);
  Fire_OnProcessFinished(ptCollectingEvents, IsCancelRequested(kCollectSlot) ? S_FALSE : S_OK, nullptr, nullptr, true);
  LONG held = 0;
  {
    ObjectLock lock(this);
    events->get_Count(&held);
  }
  return held == 0 ? S_FALSE : S_OK;
}

LONG CEventDatabase::ContinueCollection(ICollection* events, LONG total, bool full, CRecordWalk& walk)
{
  const std::vector<CComPtr<IDispatch>> held = Items(events);
  LONG index = 0;
  for (const CComPtr<IDispatch>& event : held) {
    if (IsCancelRequested(kCollectSlot))
      break;
    FireProgressInfo(ptCollectingEvents, ++index, total);
    FireItemInfo(ptCollectingEvents, sptItemFound, event);
  }
  // A run after a finished collection goes on where the reader's log stands.
  std::vector<std::string> passed;
  for (const CComPtr<IDispatch>& item : held)
    passed.push_back(KeyOf(item));
  walk.Continue(std::move(passed), full);
  return static_cast<LONG>(held.size());
}

void CEventDatabase::WalkCollection(CRecordWalk& walk, LogCursor& cursor, ICollection* events, LONG lNumber, LONG total,
                                    CollectRun& run)
{
  for (int round = 0;; ++round) {
    for (;;) {
      run.code = walk.Next();
      if (run.code == S_FALSE) {
        run.cancelled = true;
        break;
      }
      if (run.code == S_OK) {
        CComPtr<IEvent> event = cursor.Event();
        {
          ObjectLock lock(this);
          run.code = events->Add(CComVariant(static_cast<IDispatch*>(event)));
        }
        if (SUCCEEDED(run.code)) {
          run.code = S_OK;
          ++run.gathered;
          FireProgressInfo(ptCollectingEvents, run.gathered, total);
          FireItemInfo(ptCollectingEvents, sptItemFound, event);
          FireItemInfo(ptEventdatabaseChange, sptItemAdded, event);
        }
      }
      if ((lNumber != -1 && run.gathered >= lNumber) || run.code != S_OK)
        break;
    }
    // The whole log read holds as many events as the reader counts now. Fewer: the events
    // logged since the end was answered are read on, for a few rounds.
    LONG now = 0;
    if (run.cancelled || run.code != E_GENERALERROR || lNumber != -1 || round == kCountRounds ||
        get_Count(&now) != S_OK)
      return;
    run.counted = now;
    if (run.gathered >= run.counted)
      return;
  }
}

const char16_t* CEventDatabase::CountFault(const CollectRun& run, LONG lNumber, LONG total, LONG size, bool continued)
{
  if (run.cancelled || run.code != E_GENERALERROR)
    return nullptr;  // not ended by the log's end
  const LONG expected = lNumber != -1 ? std::min(total, lNumber) : run.counted != -1 ? run.counted : total;
  if (run.gathered < expected && run.unchecked)
    return u"Error, the reader's answers ended before all of the event log's events were read, where its search read "
           u"on after a loss: a search that does not read on in the log's order (a clock set back) could not tell the "
           u"place.";
  if (run.gathered < expected)
    return u"Error, the reader ended the event log before all of its events were read.";
  const bool bounded = !continued && run.counted != -1 && size > 0 && run.counted < size;
  if (bounded && run.gathered > run.counted)
    return u"Error, more events were read than the reader's event log holds.";
  return nullptr;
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
    return Report(E_UNEXPECTED,
                  u"Error, the events are not yet collected, first call the CollectEvents method before "
                  u"calling this method.");
  if (!events)
    return E_FAIL;
  CComPtr<ICollection> copy;
  HRESULT hr = NewCollection(copy);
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
  auto fail = [&](HRESULT hr, ErrorText text) {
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

CEventDatabase::SearchArguments CEventDatabase::ReadSearchArguments(LONG eFlags, const VARIANT& user,
                                                                    const VARIANT& eventRange, const VARIANT& startDate,
                                                                    const VARIANT& endDate)
{
  SearchArguments arguments;
  auto refuse = [&arguments](ErrorText text) {
    arguments.refusal = E_INVALIDARG;
    arguments.refusalText = text;
    return arguments;
  };
  arguments.set = (eFlags & sfSearchResults2) ? 1 : 0;
  arguments.clearResults = (eFlags & sfClearResults) != 0;
  SearchCriteria& criteria = arguments.criteria;

  // The user criterion.
  using quarn::api::UserCriterion;
  const UserCriterion criterion = quarn::api::ReadUserCriterion(user);
  if (criterion.refusal != UserCriterion::Refusal::None)
    return refuse(quarn::api::RefusalText(criterion.refusal));
  if (criterion.kind == UserCriterion::Kind::Card) {
    criteria.flags |= kSearchCard;
    criteria.cardType = static_cast<BYTE>(criterion.cardType);
  } else if (criterion.kind == UserCriterion::Kind::Name) {
    criteria.flags |= kSearchName;
  }
  criteria.cardID = criterion.cardID;
  criteria.name = quarn::platform::Utf16ToAnsi(criterion.name);
  if ((criteria.flags & kSearchName) && criteria.name.size() > QR9_MAX_NAME_LENGTH)
    return refuse(u"Error, the name to search for is longer than 39 characters.");

  // Event range: low byte the lowest, next byte the highest event ID.
  const HRESULT rangeGiven = ReadRangeArgument(eventRange, &criteria.rangeLow, &criteria.rangeHigh);
  if (FAILED(rangeGiven))
    return refuse(u"Error, the event range should be a number.");
  if (rangeGiven == S_OK)
    criteria.flags |= kSearchRange;

  // Period.
  arguments.start = ReadDate(startDate);
  arguments.end = ReadDate(endDate);
  if (arguments.start.given) {
    criteria.startTime = ClockSeconds(arguments.start.date);
    criteria.flags |= kSearchStartTime;
  }
  criteria.flags |= kSearchAlways;
  return arguments;
}

std::optional<DATE> CEventDatabase::SearchContinuesFrom(const DateArgument& start, const DateArgument& end,
                                                        const SearchDate& lastStart, const SearchDate& lastEnd)
{
  if (start.given && start.valid && end.given && end.valid && lastStart.valid && lastEnd.valid &&
      std::fabs(start.date - lastStart.date) <= kHalfSecond && end.date >= lastEnd.date && lastEnd.date != 0.0)
    return lastEnd.date;
  return std::nullopt;
}

HRESULT CEventDatabase::DoSearchEvents(LONG eFlags, const VARIANT& user, const VARIANT& eventRange,
                                       const VARIANT& startDate, const VARIANT& endDate, bool disableRFID)
{
  CComPtr<_INotifyParent> notify = ReaderNotify();
  Fire_OnProcessStarted(ptSearchingEvents, notify, nullptr, true);
  // A run that ends before it asks the reader leaves the set as it is, searched.
  auto finish = [&](HRESULT hr) {
    {
      ObjectLock lock(this);
      m_eSearchStatus = ssEventsSearched;
    }
    Fire_OnProcessFinished(ptSearchingEvents, hr, notify, nullptr, true);
    return hr;
  };
  auto refuse = [&](HRESULT hr, ErrorText text) {
    Report(hr, text);
    return finish(hr);
  };
  CComPtr<IProximityReader> reader = GetReaderLink();
  if (!reader)
    return finish(E_FAIL);
  SearchArguments arguments = ReadSearchArguments(eFlags, user, eventRange, startDate, endDate);
  if (FAILED(arguments.refusal))
    return refuse(arguments.refusal, arguments.refusalText);
  // A continued search announces the events found then again and asks the reader only from
  // the last end on.
  const std::optional<DATE> heldUntil = ContinueSearch(arguments, notify);
  const bool droppedBefore = heldUntil && MayHaveDroppedSince(*heldUntil);
  if (heldUntil)
    arguments.criteria.startTime = ClockSeconds(*heldUntil);
  CComPtr<ICollection> results;
  if (const HRESULT hr = PrepareResultSet(arguments, heldUntil.has_value(), results); FAILED(hr))
    return refuse(hr, u"Error, cannot create the search results.");

  if (disableRFID)
    EnableRFID(reader, false);
  LogCursor cursor(*this, arguments.criteria);
  CRecordWalk walk(cursor, [this] { return IsCancelRequested(kSearchSlot); });
  const HRESULT hr = WalkSearch(walk, cursor, arguments, heldUntil, results, notify);
  const bool cancelled = hr == S_FALSE;
  const bool failed = hr != S_OK && !cancelled;
  EndSearch(arguments, hr == S_OK);
  if (disableRFID)
    EnableRFID(reader, true);
  if (failed) {
    Report(hr, walk.FailureText() ? walk.FailureText()
               : walk.Polled()    ? u"Error, failed while polling to get the first matching event from the database."
                                  : u"Error, failed to get the first matching event from the database.");
    Fire_OnProcessFinished(ptSearchingEvents, hr, notify, nullptr, true);
    return hr;
  }
  if (droppedBefore || walk.MayHaveMissed())
    FireItemInfo(ptSearchingEvents, sptItemFailed, nullptr, notify);
  Fire_OnProcessFinished(ptSearchingEvents, cancelled ? S_FALSE : S_OK, notify, nullptr, true);
  return S_OK;
}

std::optional<DATE> CEventDatabase::ContinueSearch(const SearchArguments& arguments, _INotifyParent* notify)
{
  std::optional<DATE> from;
  CComPtr<ICollection> results;
  {
    ObjectLock lock(this);
    const int set = arguments.set;
    if (m_pSearchResults[set]) {
      from = SearchContinuesFrom(arguments.start, arguments.end, m_searchStart[set], m_searchEnd[set]);
      results = m_pSearchResults[set];
    }
  }
  if (from) {
    for (const CComPtr<IDispatch>& event : Items(results))
      FireItemInfo(ptSearchingEvents, sptItemFound, event, notify);
  }
  return from;
}

bool CEventDatabase::MayHaveDroppedSince(DATE until)
{
  if (RefreshLogInfo() == S_OK) {
    ObjectLock lock(this);
    if (m_lSize <= 0 || m_lCount < m_lSize)
      return false;  // a log with room drops nothing
  }
  // The oldest record: the first of a search with no criteria (the read cursor keeps its place).
  LogCursor log(*this, std::nullopt);
  CRecordWalk::Exchange exchange;
  log.Send(CRecordWalk::ERequest::SearchFirst, nullptr, exchange);
  if (!exchange.lost && exchange.hr == E_GENERALERROR)
    return false;  // the log is empty
  std::string oldest;
  if (exchange.lost || exchange.hr != S_OK || FAILED(log.Identify(exchange.reply, exchange.length, oldest)))
    return true;
  return RecordTime(oldest) > ClockSeconds(until);
}

HRESULT CEventDatabase::PrepareResultSet(const SearchArguments& arguments, bool continued,
                                         CComPtr<ICollection>& results)
{
  const int set = arguments.set;
  {
    ObjectLock lock(this);
    results = m_pSearchResults[set];
  }
  if (!results) {
    CComPtr<ICollection> created;
    HRESULT hr = NewCollection(created);
    if (FAILED(hr))
      return hr;
    ObjectLock lock(this);
    if (!m_pSearchResults[set])
      m_pSearchResults[set] = created;
    results = m_pSearchResults[set];
  }
  if (!continued && arguments.clearResults) {
    ObjectLock lock(this);
    results->Clear();
    m_searchStart[set] = SearchDate{};
    m_searchEnd[set] = SearchDate{};
  }
  return S_OK;
}

void CEventDatabase::EndSearch(const SearchArguments& arguments, bool complete)
{
  ObjectLock lock(this);
  m_eSearchStatus = ssEventsSearched;
  const int set = arguments.set;
  const DateArgument& start = arguments.start;
  const DateArgument& end = arguments.end;
  m_searchStart[set] = complete ? SearchDate{start.date, start.valid && start.given} : SearchDate{};
  m_searchEnd[set] = complete ? SearchDate{end.date, end.valid && end.given} : SearchDate{};
}

HRESULT CEventDatabase::WalkSearch(CRecordWalk& walk, LogCursor& cursor, const SearchArguments& arguments,
                                   std::optional<DATE> heldUntil, ICollection* results, _INotifyParent* notify)
{
  for (;;) {
    const HRESULT hr = walk.Next();
    if (hr == E_GENERALERROR)
      return S_OK;  // no further match
    if (hr != S_OK)
      return hr;  // cancelled (S_FALSE) or failed
    CComPtr<IEvent> event = cursor.Event();
    DATE date = 0.0;
    event->get_Date(&date);
    if (arguments.end.given && arguments.end.date < date)
      return S_OK;
    if (heldUntil && date <= *heldUntil)
      continue;  // found by the search this one continues
    {
      ObjectLock lock(this);
      results->Add(CComVariant(static_cast<IDispatch*>(event)));
    }
    FireItemInfo(ptSearchingEvents, sptItemFound, event, notify);
  }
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
  HRESULT hr = NewCollection(copy);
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
    return Report(E_UNEXPECTED,
                  u"Error, the events are not yet collected, first call the CollectEvents method before "
                  u"calling this method.");
  return AppendItemElements(Items(events), fSimpleFormat);
}
