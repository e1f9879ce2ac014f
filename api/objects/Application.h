// CApplication: the root object of the API (coclass Application). It owns the reader
// networks of the computer, one network object per serial port that exists and can be
// opened, keyed by port number, and reaches every reader through them.
//
// The networks are scanned on first use (or by ScanReaderNetworks, which scans anew), on the
// ports 1 to 31. Long work runs on the asynchronous slots: 1 the port scan, 2 the search of
// all readers, 3 the event archive.
#pragma once

#include "AsyncMethodHelper.h"
#include "ErrorReport.h"
#include "EventBaseImpl.h"
#include "ForEachItem.h"
#include "LinkAnchor.h"

#include "QuarnAPI.h"
#include "QuarnAPIModule.h"

#include "platform/com/Com.h"

#include <set>
#include <vector>

class CApplication;
using CApplicationBase = IEventBaseImpl<IApplication, &IID_IApplication, &LIBID_QuarnAPILib, CComMultiThreadModel>;
using CApplicationAsync = CAsyncMethodHelper<CApplication, &CLSID_Application>;

class CApplication : public CApplicationBase,
                     public CComCoClass<CApplication, &CLSID_Application>,
                     public ISupportErrorInfoImpl<&IID_IApplication>,
                     public CErrorReport<&IID_IApplication, &CLSID_Application>,
                     public CApplicationAsync,
                     public CLinkAnchorImpl<CApplication> {
public:
  DECLARE_QUARNAPI_REGISTRY(Application)

  BEGIN_COM_MAP(CApplication)
    COM_INTERFACE_ENTRY(IApplication)
    COM_INTERFACE_ENTRY2(IDispatch, IApplication)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    COM_INTERFACE_ENTRY(_ILinkAnchor)
    COM_INTERFACE_ENTRY_CHAIN(CApplicationAsync)
    COM_INTERFACE_ENTRY_CHAIN(CApplicationBase)
  END_COM_MAP()

  // Slots of the asynchronous methods.
  static constexpr int kScanSlot = 1;
  static constexpr int kSearchSlot = 2;
  static constexpr int kArchiveSlot = 3;
  // Networks live on the ports 1 to 31; a scan stops before this port.
  static constexpr SHORT kPortLimit = 32;
  // Pauses of the search's wait for the readers.
  static constexpr DWORD kSearchFirstPollMs = 1000;
  static constexpr DWORD kSearchPollMs = 500;

  CApplication() = default;
  ~CApplication() override = default;

  virtual HRESULT FinalConstruct();
  virtual void FinalRelease();

  // IApplication
  HRESULT get_Name(BSTR* pbstrName) override;
  HRESULT ScanReaderNetworks(VARIANT_BOOL ScanAsync, SHORT StartPortNumber, SHORT EndPortNumber,
                             SHORT* psNetworks) override;
  HRESULT get_IsScanning(ECollectingStatus* peStatus) override;
  HRESULT CancelScanning() override;
  HRESULT get_ReaderNetworks(ICollection** ppintfNetworks) override;
  HRESULT FindReaderNetwork(SHORT PortNumber, IReaderNetwork** ppintfNetwork) override;
  HRESULT get_ReaderNetworkCount(LONG* plCount) override;
  HRESULT get_Readers(ICollection** ppintfReaders) override;
  HRESULT get_ReaderCount(LONG* plCount) override;
  HRESULT FindReader(SHORT PortNumber, SHORT NetworkAddress, IProximityReader** ppintfReader) override;
  HRESULT Search(ESearchFlags Flags, VARIANT User, VARIANT Range, VARIANT StartDate, VARIANT EndDate,
                 VARIANT_BOOL* pfSucceeded) override;
  HRESULT CancelSearch() override;
  HRESULT get_SearchResults(ICollection** ppintfResults) override;
  HRESULT get_SearchStatus(ESearchStatus* peStatus) override;
  HRESULT ClearSearchResults(VARIANT_BOOL* pfSucceeded) override;
  HRESULT ArchiveEvents(BSTR bstrFilename, EFileType eFileType, VARIANT_BOOL fAsync, VARIANT StartDate, VARIANT EndDate,
                        EArchiveEventsOptions eOptions, VARIANT_BOOL* pfSucceeded) override;
  HRESULT SynchronizeClocks(VARIANT_BOOL* pfSucceeded) override;

  // _INotifyParent: the readers' reports, relayed as this object's events; a reader search that
  // finished with a failure is also noted for the reader search that waits for it.
  HRESULT _OnSubProcessInfo(EProcessType ProcessType, IDispatch* BaseObject, ESubProcessType SubProcessType,
                            VARIANT Info) override;

private:
  // The body of every scan: process type (ptNone fires no progress of its own), scan anew,
  // first and last port (the scan stops before port 32), the number of networks found.
  HRESULT DoScanReaderNetworks(EProcessType type, bool rescan, SHORT firstPort, SHORT lastPort, SHORT* found);
  // Scans ports 1 to 31 once when no scan ran yet; E_FAIL without a networks collection.
  HRESULT EnsureScanned();
  // Creates the network object of a port, binds it and adds it to the collection; fires
  // (type, sptItemFound) when a type is given and always (ptApplicationChange, sptItemAdded).
  // Returns the creation's failure unreported.
  HRESULT AddNetwork(EProcessType type, SHORT port, CComPtr<IReaderNetwork>& network);
  // The networks as they stand, taken under the lock in one step.
  std::vector<CComPtr<IReaderNetwork>> Networks();
  // A fresh collection of every reader of every network; S_FALSE and null when none.
  HRESULT CollectReaders(CComPtr<ICollection>& readers);
  // Marks the archive ended, then reports its end.
  void ArchiveEnded(HRESULT hr);
  // The search of every reader: starts each reader's own search and waits until none runs.
  // Fires the process type's start and end (ptNone: none). S_OK when every reader searched or
  // had nothing to search; E_FAIL when there is no reader or every search failed; S_FALSE
  // when some failed; a reader that cannot tell its status ends the run with that failure.
  HRESULT DoSearch(EProcessType type, ESearchFlags flags, const VARIANT& user, const VARIANT& range,
                   const VARIANT& startDate, const VARIANT& endDate);

  CComPtr<ICollection> m_pNetworks;  // key: port (VT_I2), item: the network (VT_DISPATCH)
  bool m_fScanned = false;
  bool m_fSearchRunning = false;   // an asynchronous search started and has not reported its end
  bool m_fArchiveRunning = false;  // an archive started (either way) and has not reported its end
  // The readers (identities, compared only) whose search failed, one set per running reader
  // search.
  std::vector<std::set<IUnknown*>*> m_searchRuns;
};

namespace quarn::api {

// The computer's local time as an automation date.
DATE LocalTimeNow();

}  // namespace quarn::api
