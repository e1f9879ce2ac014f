// CEventDatabase: a reader's event log (coclass EventDatabase). The reader creates it on first
// use of its EventDatabase property and binds it to its network and itself (_IInitialize).
//
// It reads the log's size and fill, collects all or some records into a collection of Event
// objects (CollectEvents, slot 1), erases the log (Clear, slot 2), searches the log by card,
// name, event range and period into one of two result sets (SearchEvents, slot 3; set 1 with
// sfSearchResults2), and reads or sets the log's mode and options, which are the reader
// parameters 26 and 27. The three long operations may run at the same time, each once.
//
// Free-threaded: every field, the events collection and the result sets are guarded by the
// object's lock, which is never held while a reader command is exchanged or an event fired.
#pragma once

#include "Event.h"
#include "InitializeImpl.h"
#include "QuarnAPIModule.h"
#include "ReportError.h"
#include "XMLBaseImpl.h"

#include "QuarnAPI.h"

#include "platform/com/Com.h"

#include <optional>
#include <string>
#include <vector>

class CEventDatabase;
class CRecordWalk;
using CEventDatabaseXml = IXMLBaseImpl<CEventDatabase, &CLSID_EventDatabase, IEventDatabase, &IID_IEventDatabase>;

class CEventDatabase : public CEventDatabaseXml,
                       public CComCoClass<CEventDatabase, &CLSID_EventDatabase>,
                       public ISupportErrorInfoImpl<&IID_IEventDatabase>,
                       public IInitializeImpl {
public:
  DECLARE_QUARNAPI_REGISTRY(EventDatabase)

  BEGIN_COM_MAP(CEventDatabase)
    COM_INTERFACE_ENTRY(IEventDatabase)
    COM_INTERFACE_ENTRY2(IDispatch, IEventDatabase)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    COM_INTERFACE_ENTRY(_IInitialize)
    COM_INTERFACE_ENTRY_CHAIN(CEventDatabaseXml)
  END_COM_MAP()

  // Asynchronous slots.
  static constexpr int kCollectSlot = 1;
  static constexpr int kClearSlot = 2;
  static constexpr int kSearchSlot = 3;

  // Bits of the SearchEventAdvanced flags byte.
  static constexpr BYTE kSearchRange = 0x01;
  static constexpr BYTE kSearchStartTime = 0x02;
  static constexpr BYTE kSearchCard = 0x04;
  static constexpr BYTE kSearchName = 0x08;
  static constexpr BYTE kSearchAlways = 0x40;
  static constexpr BYTE kSearchFirst = 0x80;

  CEventDatabase() = default;
  ~CEventDatabase() override = default;

  // ---- IXMLBaseImpl hook ---------------------------------------------------------------
  HRESULT GenerateXML(bool fSimpleFormat) override;

  // ---- IEventDatabase ------------------------------------------------------------------
  HRESULT get_Reader(IProximityReader** ppintfReader) override;
  HRESULT get_Count(LONG* plCount) override;
  HRESULT get_Size(LONG* plSize) override;
  HRESULT get_IsEmpty(VARIANT_BOOL* pfEmpty) override;
  HRESULT get_LoggingMode(ELoggingMode* peMode) override;
  HRESULT put_LoggingMode(ELoggingMode eMode) override;
  HRESULT get_LoggingOptions(ELoggingOptions* peOptions) override;
  HRESULT put_LoggingOptions(ELoggingOptions eOptions) override;
  HRESULT CollectEvents(VARIANT_BOOL CollectAsync, LONG lNumber, VARIANT_BOOL fDisableRFID, LONG* plEvents) override;
  HRESULT get_IsCollectingEvents(ECollectingStatus* peStatus) override;
  HRESULT CancelCollectingEvents() override;
  HRESULT get_Events(ICollection** ppintfEvents) override;
  HRESULT Clear(VARIANT_BOOL ClearAsync, VARIANT_BOOL fDisableRFID) override;
  HRESULT SearchEvents(ESearchFlags eFlags, VARIANT User, VARIANT EventRange, VARIANT StartDate, VARIANT EndDate,
                       VARIANT_BOOL fDisableRFID, VARIANT_BOOL* pfSucceeded) override;
  HRESULT CancelSearch() override;
  HRESULT get_SearchResults(ICollection** ppintfResults) override;
  HRESULT get_SearchStatus(ESearchStatus* peStatus) override;
  HRESULT ClearSearchResults(ESearchFlags eFlags, VARIANT_BOOL* pfSucceeded) override;
  HRESULT _InternalReset() override;
  HRESULT GetSearchResults(ESearchFlags eFlags, ICollection** ppintfResults) override;

  // ---- the rules of the runs (pure) ----------------------------------------------------
  // A search's criteria as SearchEventAdvanced carries them.
  struct SearchCriteria {
    BYTE flags = 0;  // search flags without the first-request flag
    BYTE rangeLow = 0;
    BYTE rangeHigh = 0;
    DWORD startTime = 0;  // with kSearchStartTime
    std::string name;
    LONGLONG cardID = 0;
    BYTE cardType = ctUnknown;  // as sent without a card criterion
  };
  // A date with its status, as the searched ranges keep them.
  struct SearchDate {
    DATE date = 0.0;
    bool valid = true;
  };
  // A date argument: given when it is neither missing nor 0 (the default of the optional
  // arguments); a value that does not convert is taken as 0.0, given and marked invalid.
  struct DateArgument {
    DATE date = 0.0;
    bool valid = true;
    bool given = false;
  };
  // A search as a script's arguments ask for it, or their refusal.
  struct SearchArguments {
    HRESULT refusal = S_OK;          // E_INVALIDARG when the arguments are refused
    ErrorText refusalText{nullptr};  // the refusal's text, at the statement that refused
    int set = 0;                     // the result set: 1 with sfSearchResults2
    bool clearResults = false;       // sfClearResults
    // With kSearchAlways; its start time is that of `start` (kSearchStartTime when given).
    SearchCriteria criteria;
    DateArgument start;
    DateArgument end;
  };
  // The search's criteria from SearchEvents' arguments: the user criterion (a name of at most
  // 39 characters in the thread's code page, or a card), the event range (a number: its low
  // byte the lowest, the next byte the highest event ID; 0 or missing is no range) and the
  // period; the refusals in that order.
  static SearchArguments ReadSearchArguments(LONG eFlags, const VARIANT& user, const VARIANT& eventRange,
                                             const VARIANT& startDate, const VARIANT& endDate);
  // Whether a search continues its set's last one, and from what: a search whose start equals
  // the last one's within half a second and whose end is not earlier continues it, from the
  // last end (the matches up to it are held already). A date marked invalid, a search without
  // a start or an end, and a last search without an end are never continued.
  static std::optional<DATE> SearchContinuesFrom(const DateArgument& start, const DateArgument& end,
                                                 const SearchDate& lastStart, const SearchDate& lastEnd);

  // How a collection's walk ended.
  struct CollectRun {
    HRESULT code = S_OK;  // S_OK (the number asked for read), E_GENERALERROR (the log's end) or the failure
    bool cancelled = false;
    LONG gathered = 0;       // the events held, those of the collection continued included
    LONG counted = -1;       // the reader's count once the whole log was read
    bool unchecked = false;  // records a search delivered after a loss that the plain cursor never read
  };
  // Whether a collection that reached the log's end holds what the reader counts. Fewer events
  // than asked for (lNumber, at most the count `total` read at its start) or than the reader
  // counts (at the end, else `total`): events were missed on the way. More events than it counts
  // can only be told where the count bounds the read: a run from the first event (not
  // `continued`) of a log that is not full (a count below `size`; a full log drops its oldest
  // event for each new one, and a continued run holds events read before, which may have left
  // the log since). The fault's text, or null. A shortfall where a search read on after a loss,
  // its records unchecked by the read cursor, is told as the search's: one that does not read on
  // in the log's order (a clock set back) cannot tell the place.
  static const char16_t* CountFault(const CollectRun& run, LONG lNumber, LONG total, LONG size, bool continued);

protected:
  HRESULT OnInitialize(LONG lParam) override;

private:
  // The log as a record walk reads it (EventDatabase.cpp).
  class LogCursor;

  HRESULT DoCollectEvents(LONG lNumber, bool disableRFID);
  // A collection continues the last one when that one finished: announces the events it
  // holds again (progress of `total`) and sets the walk behind them (`full`: the log may have
  // dropped them since). Gives their number.
  LONG ContinueCollection(ICollection* events, LONG total, bool full, CRecordWalk& walk);
  // The collection's walk: adds each event read to `events` and announces it, until the
  // number asked for is held, the log's end (read on for a few rounds while the reader counts
  // more), a cancel or a failure.
  void WalkCollection(CRecordWalk& walk, LogCursor& cursor, ICollection* events, LONG lNumber, LONG total,
                      CollectRun& run);
  HRESULT DoSearchEvents(LONG eFlags, const VARIANT& user, const VARIANT& eventRange, const VARIANT& startDate,
                         const VARIANT& endDate, bool disableRFID);
  // Applies SearchContinuesFrom to the set's last search; a continued search announces the
  // events the set holds again.
  std::optional<DATE> ContinueSearch(const SearchArguments& arguments, _INotifyParent* notify);
  // Before a continued search: whether the log, full, holds no event of `until` or earlier (its
  // oldest is later), so that events logged after the last search's end may have been dropped
  // before this one reads them. Not known (an answer not had): true.
  bool MayHaveDroppedSince(DATE until);
  // The set's collection, made when it has none; a new search with sfClearResults empties it
  // and forgets its searched range.
  HRESULT PrepareResultSet(const SearchArguments& arguments, bool continued, CComPtr<ICollection>& results);
  // The search's walk: adds each match up to the end date to the set and announces it, but
  // those a continued search holds already. S_OK when no match is left or the end date is
  // passed, S_FALSE when cancelled, else the walk's failure.
  HRESULT WalkSearch(CRecordWalk& walk, LogCursor& cursor, const SearchArguments& arguments,
                     std::optional<DATE> heldUntil, ICollection* results, _INotifyParent* notify);
  // The search has ended: its set holds the period searched when it was complete; a search
  // failed or cancelled never passes for a complete one, so that a later search with the same
  // start is not taken for its continuation.
  void EndSearch(const SearchArguments& arguments, bool complete);
  // Sends GetEventLogInfo and keeps size and count; S_INPROGRESS leaves them as they were.
  HRESULT RefreshLogInfo();
  // An Event bound to this object's reader and filled from an answer; E_FAIL for an answer
  // too short to hold a record.
  HRESULT MakeEvent(const BYTE* reply, LONG length, CComPtr<IEvent>& event);
  // Reader parameter `number` for the log mode and options.
  HRESULT GetLogParameter(ENVP number, LONG defaultValue, LONG* value);
  HRESULT SetLogParameter(ENVP number, LONG value);
  // The reader's _INotifyParent, or null.
  CComPtr<_INotifyParent> ReaderNotify();
  void EnableRFID(IProximityReader* reader, bool enable);
  // The items of a collection, taken under the lock.
  std::vector<CComPtr<IDispatch>> Items(ICollection* collection);

  bool m_fCollected = false;
  CComPtr<ICollection> m_pEvents;
  CComPtr<ICollection> m_pSearchResults[2];
  ESearchStatus m_eSearchStatus = ssNoSearchResults;
  SearchDate m_searchStart[2];
  SearchDate m_searchEnd[2];
  LONG m_lCount = -1;
  LONG m_lSize = -1;
  CComPtr<IParameterDatabase> m_pParameterDatabase;
};
