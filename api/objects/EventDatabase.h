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
#include "XMLBaseImpl.h"

#include "QuarnAPI.h"

#include "platform/com/Com.h"

#include <string>
#include <vector>

class CEventDatabase;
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

protected:
  HRESULT OnInitialize(LONG lParam) override;

private:
  // A date with its status, as the searched ranges keep them.
  struct SearchDate {
    DATE date = 0.0;
    bool valid = true;
  };

  HRESULT DoCollectEvents(LONG lNumber, bool disableRFID);
  HRESULT DoSearchEvents(LONG eFlags, const VARIANT& user, const VARIANT& eventRange, const VARIANT& startDate,
                         const VARIANT& endDate, bool disableRFID);
  // Sends GetEventLogInfo and keeps size and count; S_INPROGRESS leaves them as they were.
  HRESULT RefreshLogInfo();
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
  // The log as a record walk reads it (EventDatabase.cpp).
  class LogCursor;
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
