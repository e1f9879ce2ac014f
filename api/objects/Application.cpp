/*
 * Keeps the list of reader networks, one per serial port that answers a probe, and works on all
 * readers behind them: finding, searching, archiving events and setting clocks. The list
 * m_pNetworks fills on first need through EnsureScanned, or afresh through ScanReaderNetworks;
 * reader-wide calls then gather the readers with CollectReaders and visit each in turn. Long calls
 * can run on a worker, which calls the same method again with its async argument switched off. The
 * object's lock guards the list, the scanned and running flags and the registered search runs, and
 * is released before events are fired or readers are called.
 */
#include "Application.h"

#include "Collection.h"
#include "EventLog.h"
#include "LanguageLibrary.h"
#include "ObjectHelpers.h"
#include "XMLBase.h"

#include "api/link/ApiTextIds.h"

#include "platform/base/Format.h"
#include "platform/base/Text.h"
#include "platform/base/Time.h"
#include "platform/serial/Serial.h"
#include "platform/com/OleAuto.h"

#include <climits>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <utility>

namespace quarn::api {

// The local wall clock as an automation DATE: days since 30 December 1899 with the time of day as
// the fraction, so 2.25 is 06:00 on 1 January 1900. SynchronizeClocks sends this value to the
// readers; get_Name uses the function's address to find the module.
DATE LocalTimeNow()
{
  SYSTEMTIME st{};
  GetLocalTime(&st);
  DATE date = 0;
  SystemTimeToVariantTime(&st, &date);
  return date;
}

}  // namespace quarn::api

namespace {

using quarn::api::Identity;

// Event-log texts are formatted into a buffer of this many characters.
constexpr std::size_t kEventTextLimit = 260;

// Builds the device name that the port probe takes: port 3 gives \\.\COM3.
std::u16string PortDevice(SHORT port)
{
  std::u16string device;
  FormatW(device, u"\\\\.\\COM%d", static_cast<int>(port));
  return device;
}

// Writes one event-log entry, cut so that text and terminator fit the limit: a text of 300
// characters is logged as its first 259.
void WriteEntry(CEventLog& log, DWORD id, WORD type, std::u16string text)
{
  if (text.size() >= kEventTextLimit)
    text.resize(kEventTextLimit - 1);
  log.ReportString(id, text.c_str(), type);
}

}  // namespace

HRESULT CApplication::FinalConstruct()
{
  // The one collection made through the class store, as a client makes one: the application
  // cannot be created where the Collection class is not served.
  ObjectLock lock(this);
  return CoCreateInstance(CLSID_Collection, nullptr, CLSCTX_ALL, IID_ICollection,
                          reinterpret_cast<void**>(&m_pNetworks));
}

void CApplication::FinalRelease()
{
  // Networks that a client still holds lose their link to this object.
  RevokeLinks();
  // RevokeLinks has already run at this point, without the lock; the lock covers only the list and
  // the scanned flag.
  ObjectLock lock(this);
  if (m_pNetworks)
    m_pNetworks->Clear();
  m_fScanned = false;
}

HRESULT CApplication::get_Name(BSTR* pbstrName)
{
  if (!pbstrName)
    return E_POINTER;
  *pbstrName = nullptr;
  // The file of the shared object that holds this code.
  Dl_info info{};
  // realpath writes up to PATH_MAX bytes into a buffer supplied by the caller, so the size must
  // not be reduced.
  char resolved[PATH_MAX];
  // dladdr names the module that contains LocalTimeNow. That name can be relative to the directory
  // at load time, so realpath makes it absolute; if it does not resolve, the path of the running
  // executable is used instead. A failed dladdr has no such fallback and is reported as an error.
  if (!dladdr(reinterpret_cast<void*>(&quarn::api::LocalTimeNow), &info) || !info.dli_fname ||
      (!realpath(info.dli_fname, resolved) && !realpath("/proc/self/exe", resolved)))
    return Report(E_FAIL, u"Error, the path of the API module is not known.");
  *pbstrName = SysAllocString(quarn::platform::Utf8ToUtf16(resolved).c_str());
  return *pbstrName ? S_OK : E_OUTOFMEMORY;
}

// ---- networks ---------------------------------------------------------------------------

HRESULT CApplication::AddNetwork(EProcessType type, SHORT port, CComPtr<IReaderNetwork>& network)
{
  // Creates the network of one port, binds it to this object and only then puts it in the list, so
  // nobody finds an unbound network there. On failure the out pointer is left empty and the list
  // unchanged.
  network.Release();
  HRESULT hr = CoCreateInstance(CLSID_ReaderNetwork, nullptr, CLSCTX_ALL, IID_IReaderNetwork,
                                reinterpret_cast<void**>(&network));
  if (FAILED(hr) || !network) {
    network.Release();
    return FAILED(hr) ? hr : E_FAIL;
  }
  network->_Initialize(this, port);
  CComPtr<IDispatch> item;
  network->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&item));
  {
    ObjectLock lock(this);
    // The key is the port as a 16-bit integer; FindReaderNetwork looks up with the same variant
    // type, so change both together.
    CComVariant key(static_cast<short>(port));
    CComVariant value(item.p);
    m_pNetworks->Insert(key, value);
  }
  // A silent scan (ptNone) reports no found item, but the addition to the list below is announced
  // for every type. Both events are fired after the lock is released, so a handler may call back
  // into this object.
  if (type != ptNone)
    FireItemInfo(type, sptItemFound, item);
  FireItemInfo(ptApplicationChange, sptItemAdded, item);
  return S_OK;
}

// Probes the ports from firstPort to lastPort inclusive, stopping before kPortLimit, so callers
// may pass kPortLimit itself to cover the full range. With rescan the old list is emptied first;
// without it a list that already has entries is kept and only counted. Returns S_OK when a network
// was found, S_FALSE when none was, or the failure. On a failure *found is not written.
HRESULT CApplication::DoScanReaderNetworks(EProcessType type, bool rescan, SHORT firstPort, SHORT lastPort,
                                           SHORT* found)
{
  CComPtr<ICollection> networks;
  LONG count = 0;
  {
    ObjectLock lock(this);
    networks = m_pNetworks;
    if (!networks)
      return E_FAIL;
    networks->get_Count(&count);
  }
  if (rescan) {
    {
      ObjectLock lock(this);
      networks->get_Count(&count);
      networks->Clear();
    }
    // Clients hear of the clearing only if there was something to clear, and after the lock is
    // released.
    if (count > 0) {
      CComVariant nothing;
      Fire_OnProcessInfo(ptApplicationChange, sptCleared, nothing);
    }
  } else if (count > 0) {
    if (found)
      *found = static_cast<SHORT>(count);
    return S_OK;
  }

  // Event handlers run inside the loop and may release the client's last reference; this one keeps
  // the object alive until the scan returns.
  CComPtr<IApplication> keepAlive(this);
  {
    ObjectLock lock(this);
    // Set before the first port is probed, so that a handler asking for the networks during the
    // scan gets the list as it stands instead of starting a second scan. It also means that a
    // cancelled or failed scan counts as done.
    m_fScanned = true;
  }
  SHORT networksFound = 0;
  for (SHORT port = firstPort; port <= lastPort && port < kPortLimit; ++port) {
    // Cancelling takes effect between ports. Networks added up to then stay in the list and are
    // counted in the result.
    if (IsCancelRequested(kScanSlot))
      break;
    if (CSerial::GetPortState(PortDevice(port).c_str()) != 0)
      continue;
    CComPtr<IReaderNetwork> network;
    HRESULT hr = AddNetwork(type, port, network);
    if (FAILED(hr))
      return Report(hr, u"Error creating an network object.");
    ++networksFound;
  }
  if (found)
    *found = networksFound;
  return networksFound == 0 ? S_FALSE : S_OK;
}

// Makes sure that one scan of the full port range has been started before the list is used. The
// lock is released before the scan, which takes it itself and fires events.
HRESULT CApplication::EnsureScanned()
{
  {
    ObjectLock lock(this);
    if (!m_pNetworks)
      return E_FAIL;
    if (m_fScanned)
      return S_OK;
  }
  HRESULT hr = DoScanReaderNetworks(ptNone, true, 1, kPortLimit, nullptr);
  // S_FALSE from the scan means no network was found. An empty list is a valid answer here, so it
  // becomes S_OK.
  return FAILED(hr) ? hr : S_OK;
}

// Takes a snapshot of the list with a reference on each network, so that callers can talk to the
// networks without holding the lock, even while a rescan empties the list.
std::vector<CComPtr<IReaderNetwork>> CApplication::Networks()
{
  std::vector<CComPtr<IReaderNetwork>> networks;
  ObjectLock lock(this);
  if (m_pNetworks)
    quarn::api::ForEachItem<IReaderNetwork>(m_pNetworks, [&](IReaderNetwork* n) { networks.emplace_back(n); });
  return networks;
}

HRESULT CApplication::ScanReaderNetworks(VARIANT_BOOL ScanAsync, SHORT StartPortNumber, SHORT EndPortNumber,
                                         SHORT* psNetworks)
{
  if (StartPortNumber < 1)
    return Report(E_INVALIDARG, u"Error, the start portnumber must be greater then 1!");
  if (StartPortNumber > EndPortNumber)
    return Report(E_INVALIDARG, u"Error, the start portnumber cannot be greater then the end portnumber!");
  // The limit is exclusive: kPortLimit itself is refused, although the internal full scans pass it
  // as their end.
  if (EndPortNumber >= kPortLimit)
    return Report(E_INVALIDARG, u"Error, the end portnumber may not be larger then 32!");

  // Only VARIANT_TRUE (-1) selects the worker; any other value, 1 included, scans on the calling
  // thread. The arguments stand in the order of the method's own parameters. psNetworks is not
  // written here, since the count is not known yet.
  if (ScanAsync == VARIANT_TRUE) {
    VARIANT args[3];
    for (VARIANT& a : args)
      VariantInit(&a);
    args[0].vt = VT_I2;
    args[0].iVal = 0;  // run synchronously on the worker
    args[1].vt = VT_I2;
    args[1].iVal = StartPortNumber;
    args[2].vt = VT_I2;
    args[2].iVal = EndPortNumber;
    return StartAsyncMethod(kScanSlot, u"ScanReaderNetworks", args, 3, ptScanningNetworks, nullptr);
  }

  Fire_OnProcessStarted(ptScanningNetworks);
  HRESULT hr = DoScanReaderNetworks(ptScanningNetworks, true, StartPortNumber, EndPortNumber, psNetworks);
  // A cancelled scan is reported to clients as S_FALSE, while the caller gets the scan's own
  // result: cancelled after two networks, the event carries S_FALSE and the call returns S_OK with
  // 2.
  Fire_OnProcessFinished(ptScanningNetworks, IsCancelRequested(kScanSlot) ? S_FALSE : hr);
  return hr;
}

HRESULT CApplication::get_IsScanning(ECollectingStatus* peStatus)
{
  if (!peStatus)
    return E_POINTER;
  // The worker is checked first because m_fScanned is already set while the scan is still going
  // on.
  if (IsRunning(kScanSlot)) {
    *peStatus = csBusy;
    return S_OK;
  }
  ObjectLock lock(this);
  *peStatus = m_fScanned ? csCollected : csNotCollected;
  return S_OK;
}

HRESULT CApplication::CancelScanning()
{
  return Cancel(kScanSlot, 2000);
}

HRESULT CApplication::get_ReaderNetworks(ICollection** ppintfNetworks)
{
  if (!ppintfNetworks)
    return E_POINTER;
  *ppintfNetworks = nullptr;
  HRESULT hr = EnsureScanned();
  if (FAILED(hr))
    return hr;
  // The client gets a new collection filled from the list, so adding or removing entries in it
  // does not disturb m_pNetworks.
  CComPtr<ICollection> copy;
  hr = NewCollection(copy);
  if (FAILED(hr))
    return hr;
  {
    ObjectLock lock(this);
    hr = copy->Merge(m_pNetworks);
  }
  if (FAILED(hr))
    return hr;
  *ppintfNetworks = copy.Detach();
  return S_OK;
}

HRESULT CApplication::get_ReaderNetworkCount(LONG* plCount)
{
  if (!plCount)
    return E_POINTER;
  *plCount = 0;
  HRESULT hr = EnsureScanned();
  if (FAILED(hr))
    return hr;
  ObjectLock lock(this);
  return m_pNetworks->get_Count(plCount);
}

// Finds a network in three steps: a full scan if there was none yet, a look-up in the list, and a
// direct probe of the port. The last step serves ports missing from the list, such as port 7 after
// a scan of ports 1 to 4, or a port that appeared later. Returns S_FALSE with a null pointer when
// the port does not answer.
HRESULT CApplication::FindReaderNetwork(SHORT PortNumber, IReaderNetwork** ppintfNetwork)
{
  if (!ppintfNetwork)
    return E_POINTER;
  *ppintfNetwork = nullptr;
  if (PortNumber < 1 || PortNumber >= kPortLimit)
    return Report(E_INVALIDARG, u"Error, the portnumber should be a value between 1 and 32");
  bool scanned;
  {
    ObjectLock lock(this);
    if (!m_pNetworks)
      return E_FAIL;
    // Remembered from before the scan below, because that scan sets m_fScanned and the later code
    // must know whether it ran in this call.
    scanned = m_fScanned;
  }
  Fire_OnProcessStarted(ptFindingNetwork);
  if (!scanned)
    DoScanReaderNetworks(ptFindingNetwork, true, 1, kPortLimit, nullptr);

  CComVariant item;
  {
    ObjectLock lock(this);
    // The result is not needed: an item that was not found leaves the variant empty, and the type
    // check below then yields no network.
    m_pNetworks->Item(CComVariant(static_cast<short>(PortNumber)), &item);
  }
  CComPtr<IReaderNetwork> network;
  // VT_DISPATCH and VT_UNKNOWN keep their pointer in the same place in the variant, and IDispatch
  // derives from IUnknown, so punkVal serves for both.
  if ((item.vt == VT_DISPATCH || item.vt == VT_UNKNOWN) && item.punkVal)
    item.punkVal->QueryInterface(IID_IReaderNetwork, reinterpret_cast<void**>(&network));
  if (network) {
    // A scan made in this call has already reported the network as found; reporting it here too
    // would announce it twice.
    if (scanned)
      FireItemInfo(ptFindingNetwork, sptItemFound, CComQIPtr<IDispatch>(network));
    Fire_OnProcessFinished(ptFindingNetwork, S_OK);
    *ppintfNetwork = network.Detach();
    return S_OK;
  }

  CComPtr<IApplication> keepAlive(this);
  HRESULT hr = S_FALSE;
  if (CSerial::GetPortState(PortDevice(PortNumber).c_str()) == 0) {
    hr = AddNetwork(ptFindingNetwork, PortNumber, network);
    if (FAILED(hr)) {
      Fire_OnProcessFinished(ptFindingNetwork, hr);
      return Report(hr, u"Error, failed to create a readernetwork object.");
    }
    *ppintfNetwork = network.Detach();
  }
  Fire_OnProcessFinished(ptFindingNetwork, hr);
  return hr;
}

// ---- readers ----------------------------------------------------------------------------

HRESULT CApplication::CollectReaders(CComPtr<ICollection>& readers)
{
  // Gathers the readers of all networks in a new collection. S_OK means at least one reader; with
  // none it returns S_FALSE and leaves the pointer empty. Callers must therefore test for S_OK,
  // not for SUCCEEDED.
  readers.Release();
  HRESULT hr = EnsureScanned();
  if (FAILED(hr))
    return hr;
  CComPtr<ICollection> all;
  hr = NewCollection(all);
  if (FAILED(hr))
    return hr;
  for (const auto& network : Networks()) {
    CComPtr<ICollection> some;
    // A network that cannot list its readers is passed over, so one broken line does not hide the
    // readers on the others.
    if (network->get_Readers(&some) == S_OK && some)
      all->Merge(some);
  }
  LONG count = 0;
  all->get_Count(&count);
  if (count == 0)
    return S_FALSE;
  readers = all;
  return S_OK;
}

HRESULT CApplication::get_Readers(ICollection** ppintfReaders)
{
  if (!ppintfReaders)
    return E_POINTER;
  *ppintfReaders = nullptr;
  CComPtr<ICollection> readers;
  HRESULT hr = CollectReaders(readers);
  if (hr == S_OK)
    *ppintfReaders = readers.Detach();
  return hr;
}

HRESULT CApplication::get_ReaderCount(LONG* plCount)
{
  if (!plCount)
    return E_POINTER;
  *plCount = 0;
  HRESULT hr = EnsureScanned();
  if (FAILED(hr))
    return hr;
  LONG total = 0;
  for (const auto& network : Networks()) {
    LONG count = 0;
    // A network whose count cannot be read adds nothing to the total and does not fail the call.
    if (SUCCEEDED(network->get_ReaderCount(&count)))
      total += count;
  }
  *plCount = total;
  return S_OK;
}

HRESULT CApplication::FindReader(SHORT PortNumber, SHORT NetworkAddress, IProximityReader** ppintfReader)
{
  if (!ppintfReader)
    return E_POINTER;
  *ppintfReader = nullptr;
  Fire_OnProcessStarted(ptFindingReader);
  CComPtr<IReaderNetwork> network;
  // This fires its own start and finish events for ptFindingNetwork, nested inside those of
  // ptFindingReader. If the port has no network, its S_FALSE goes back to the caller and the
  // reader pointer stays null.
  HRESULT hr = FindReaderNetwork(PortNumber, &network);
  if (hr == S_OK && network)
    hr = network->FindReader(NetworkAddress, ppintfReader);
  Fire_OnProcessFinished(ptFindingReader, hr);
  return hr;
}

// ---- search -----------------------------------------------------------------------------

HRESULT CApplication::Search(ESearchFlags Flags, VARIANT User, VARIANT Range, VARIANT StartDate, VARIANT EndDate,
                             VARIANT_BOOL* pfSucceeded)
{
  if (Flags & sfSearchAsync) {
    VARIANT args[5];
    VariantInit(&args[0]);
    args[0].vt = VT_I4;
    // The async flag is taken out so that the worker's call runs the search itself instead of
    // starting yet another worker.
    args[0].lVal = Flags & ~sfSearchAsync;
    // These are plain structure copies that still belong to the caller, so the array must not be
    // cleared here.
    args[1] = User;  // copied by the start
    args[2] = Range;
    args[3] = StartDate;
    args[4] = EndDate;
    bool wasRunning;
    {
      ObjectLock lock(this);
      // Setting the flag and reading its old value are one step under the lock, so of two
      // simultaneous starts only one sees false.
      wasRunning = std::exchange(m_fSearchRunning, true);
    }
    HRESULT hr = StartAsyncMethodAfterEnd(!wasRunning, kSearchSlot, u"Search", args, 5, ptSearching, nullptr);
    // The flag is taken back if this call set it, or if no worker is left to clear it. When
    // another search is really running, the flag belongs to that run and stays set.
    if (FAILED(hr) && (!wasRunning || !IsRunning(kSearchSlot))) {
      ObjectLock lock(this);
      m_fSearchRunning = false;
    }
    return hr;
  }
  HRESULT hr = DoSearch(ptSearching, Flags, User, Range, StartDate, EndDate);
  // Only S_OK counts as success: a search that failed in some of the readers returns S_FALSE and
  // sets VARIANT_FALSE.
  if (pfSucceeded)
    *pfSucceeded = hr == S_OK ? VARIANT_TRUE : VARIANT_FALSE;
  return hr;
}

// Receives the progress reports of readers. A finished search that carries a failing HRESULT puts
// its reader in the failure set of every DoSearch now running; the report is then passed on to the
// base class in any case.
HRESULT CApplication::_OnSubProcessInfo(EProcessType ProcessType, IDispatch* BaseObject, ESubProcessType SubProcessType,
                                        VARIANT Info)
{
  if (ProcessType == ptSearching && SubProcessType == sptFinished && Info.vt == VT_I4 && FAILED(Info.lVal)) {
    // COM guarantees one IUnknown pointer per object whichever interface is asked, so a reader
    // reported here and one recorded by DoSearch compare equal and count once.
    CComPtr<IUnknown> reader = Identity(BaseObject);
    ObjectLock lock(this);
    for (std::set<IUnknown*>* run : m_searchRuns)
      run->insert(reader.p);
  }
  return CApplicationAsync::_OnSubProcessInfo(ProcessType, BaseObject, SubProcessType, Info);
}

// Starts a search on every reader, waits until none is busy and sums up the outcome. With ptNone,
// as ArchiveEvents calls it, it fires no start or finish event and leaves m_fSearchRunning alone.
// Every return after the start event must go through finish, or the flag stays set and clients
// never hear of the end.
HRESULT CApplication::DoSearch(EProcessType type, ESearchFlags flags, const VARIANT& user, const VARIANT& range,
                               const VARIANT& startDate, const VARIANT& endDate)
{
  if (type != ptNone)
    Fire_OnProcessStarted(type);
  // The search counts as ended before its end is reported, so that a start made on the end
  // waits for this run's worker instead of being refused.
  auto finish = [&](HRESULT hr) {
    if (type == ptSearching) {
      ObjectLock lock(this);
      m_fSearchRunning = false;
    }
    if (type != ptNone)
      Fire_OnProcessFinished(type, hr);
    return hr;
  };
  CComPtr<ICollection> readers;
  if (CollectReaders(readers) != S_OK || !readers)
    return finish(Report(E_FAIL, u"Error, there is no reader to search."));

  // The readers whose search fails, whether it fails to start or on the reader's worker.
  std::set<IUnknown*> failed;
  {
    ObjectLock lock(this);
    m_searchRuns.push_back(&failed);
  }
  // Takes the set off m_searchRuns on every way out. The set is a local variable, so a late report
  // from a reader would otherwise be written into memory that is gone. It is declared after the
  // set and is thus destroyed before it.
  struct RunScope {
    CApplication* owner;
    std::set<IUnknown*>* run;
    ~RunScope()
    {
      ObjectLock lock(owner);
      std::erase(owner->m_searchRuns, run);
    }
  } scope{this, &failed};

  // Every reader searches on its own worker; one with nothing to search leaves the list.
  LONG total = 0;
  // Counted before any reader is removed, since the outcome below compares against the full
  // number.
  readers->get_Count(&total);
  LONG nothing = 0;
  // The async flag is added for the readers even when this search is synchronous; that lets them
  // work at the same time while this thread waits.
  const auto readerFlags = static_cast<ESearchFlags>(flags | sfSearchAsync);
  CComVariant item;
  HRESULT walk = readers->get_FirstItem(&item);
  while (walk == S_OK) {
    CComPtr<IProximityReader> reader;
    if ((item.vt == VT_DISPATCH || item.vt == VT_UNKNOWN) && item.punkVal)
      item.punkVal->QueryInterface(IID_IProximityReader, reinterpret_cast<void**>(&reader));
    bool removed = false;
    if (reader) {
      VARIANT_BOOL started = VARIANT_FALSE;
      HRESULT hr = reader->Search(readerFlags, user, range, startDate, endDate, &started);
      if (hr == S_FALSE) {
        ++nothing;
        removed = SUCCEEDED(readers->Remove(CComVariant()));
      } else if (FAILED(hr)) {
        Report(hr, u"Error while searching in a particular reader.");
        CComPtr<IUnknown> identity = Identity(reader);
        ObjectLock lock(this);
        // The pointer serves only as a key and is never dereferenced, so the set holds no
        // reference.
        failed.insert(identity.p);
      }
    }
    item.Clear();
    // After a removal the next reader has become the current one; moving on with get_NextItem
    // would skip it.
    walk = removed ? readers->get_CurrentItem(&item) : readers->get_NextItem(&item);
  }

  // Wait for the readers. A reader whose search has ended counts as done even when it does
  // not report its results as searched (a refused or failed search), so the wait ends once
  // no reader searches any more.
  Sleep(kSearchFirstPollMs);
  for (;;) {
    bool done = true;
    HRESULT statusFailure = S_OK;
    quarn::api::ForEachItem<IProximityReader>(readers, [&](IProximityReader* reader) {
      // The visit is not broken off from inside the callback, so after the first failure the
      // remaining readers are merely passed over.
      if (FAILED(statusFailure))
        return;
      ESearchStatus status = ssUnknown;
      HRESULT hr = reader->get_SearchStatus(&status);
      if (FAILED(hr))
        statusFailure = Report(hr, u"Error while reading the search status of a reader.");
      else if (status == ssBusy || status == ssSearchingUsers || status == ssSearchingEvents || status == ssReadersBusy)
        done = false;
    });
    if (FAILED(statusFailure))
      return finish(statusFailure);
    if (done)
      break;
    Sleep(kSearchPollMs);
  }

  LONG failures;
  {
    ObjectLock lock(this);
    // Read under the lock because reports arriving on other threads may still add to the set.
    failures = static_cast<LONG>(failed.size());
  }
  // With five readers of which one had nothing to search, four count: four failures give E_FAIL,
  // one to three give S_FALSE, none gives S_OK.
  const LONG searched = total - nothing;
  if (searched > 0 && failures >= searched)
    return finish(Report(E_FAIL, u"Error, the search failed in every reader."));
  if (failures > 0)
    return finish(S_FALSE);
  // When no reader had anything to search, the finish event carries S_FALSE while the caller still
  // gets S_OK.
  finish(total > 0 && nothing == total ? S_FALSE : S_OK);
  return S_OK;  // no reader had anything to search: nothing failed
}

HRESULT CApplication::CancelSearch()
{
  // Passes the cancel on to the readers and does not wait. DoSearch has no cancel check of its
  // own; its wait ends when the readers no longer report a busy status. With no reader there is
  // nothing to cancel, which is a success. After the first failure the remaining readers are not
  // asked.
  CComPtr<ICollection> readers;
  if (CollectReaders(readers) != S_OK)
    return S_OK;
  HRESULT result = S_OK;
  quarn::api::ForEachItem<IProximityReader>(readers, [&](IProximityReader* reader) {
    if (FAILED(result))
      return;
    HRESULT hr = reader->CancelSearch();
    if (FAILED(hr))
      result = Report(hr, u"Error while canceling a reader search.");
  });
  return result;
}

HRESULT CApplication::get_SearchResults(ICollection** ppintfResults)
{
  if (!ppintfResults)
    return E_POINTER;
  *ppintfResults = nullptr;
  CComPtr<ICollection> results;
  HRESULT hr = NewCollection(results);
  if (FAILED(hr))
    return hr;
  CComPtr<ICollection> readers;
  HRESULT result = S_OK;
  // Without readers the client gets an empty collection and S_OK. A failure in one reader discards
  // what the others returned.
  if (CollectReaders(readers) == S_OK) {
    quarn::api::ForEachItem<IProximityReader>(readers, [&](IProximityReader* reader) {
      if (FAILED(result))
        return;
      CComPtr<ICollection> found;
      HRESULT hr = reader->get_SearchResults(&found);
      if (FAILED(hr))
        result = Report(hr, u"Error while searching in a particular reader.");
      else if (hr == S_OK && found)
        results->Merge(found);
    });
  }
  if (FAILED(result))
    return result;
  *ppintfResults = results.Detach();
  return S_OK;
}

HRESULT CApplication::get_SearchStatus(ESearchStatus* peStatus)
{
  if (!peStatus)
    return E_POINTER;
  *peStatus = ssNoSearchResults;
  CComPtr<ICollection> readers;
  HRESULT hr = CollectReaders(readers);
  if (hr != S_OK)
    return hr;
  ESearchStatus combined = ssNoSearchResults;
  HRESULT result = S_OK;
  quarn::api::ForEachItem<IProximityReader>(readers, [&](IProximityReader* reader) {
    if (FAILED(result))
      return;
    ESearchStatus status = ssNoSearchResults;
    HRESULT hrReader = reader->get_SearchStatus(&status);
    if (FAILED(hrReader)) {
      result = Report(hrReader, u"Error while reading the search status of a reader.");
      return;
    }
    // One busy reader outweighs all others, and a searched one outweighs those without results:
    // busy, searched and no results together give ssReadersBusy, whatever the order of the
    // readers.
    if (status == ssBusy)
      combined = ssReadersBusy;
    else if (status == ssSearched && combined != ssReadersBusy)
      combined = ssSearched;
  });
  *peStatus = combined;
  return result;
}

HRESULT CApplication::ClearSearchResults(VARIANT_BOOL* pfSucceeded)
{
  VARIANT_BOOL succeeded = VARIANT_TRUE;
  CComPtr<ICollection> readers;
  HRESULT hr = CollectReaders(readers);
  if (hr == S_OK) {
    quarn::api::ForEachItem<IProximityReader>(readers, [&](IProximityReader* reader) {
      VARIANT_BOOL one = VARIANT_TRUE;
      reader->ClearSearchResults(&one);
      if (one == VARIANT_FALSE)
        succeeded = VARIANT_FALSE;
    });
  }
  // If there is no reader, *pfSucceeded is VARIANT_TRUE while the call returns S_FALSE.
  if (pfSucceeded)
    *pfSucceeded = succeeded;
  return hr;
}

// ---- event archive ----------------------------------------------------------------------

namespace {

// Archive texts are formatted into buffers of this many characters.
constexpr std::size_t kArchiveTextLimit = 1024;

// A date argument as text in the user's locale; empty when it is no date.
std::u16string ArchiveDateText(const VARIANT& value)
{
  CComVariant date;
  CComVariant text;
  // Converts to a date first and to text second, so that a date passed as a string or a number
  // also comes out in the user's own format.
  if (FAILED(VariantChangeType(&date, &value, 0, VT_DATE)) ||
      FAILED(VariantChangeTypeEx(&text, &date, LOCALE_USER_DEFAULT, 0, VT_BSTR)))
    return {};
  return std::u16string(quarn::com::BstrView(text.bstrVal));
}

template <class... Args>
void WriteArchiveEntry(DWORD id, WORD type, const char16_t* format, const Args&... args)
{
  // Unlike WriteEntry this formats the text itself and opens the event source for each entry. A
  // text that cannot be formatted is not logged.
  std::u16string text;
  if (FAILED(FormatW(text, format, args...)))
    return;
  if (text.size() >= kArchiveTextLimit)
    text.resize(kArchiveTextLimit - 1);
  CEventLog log(kQuarnApiEventSource);
  log.ReportString(id, text.c_str(), type);
}

// Appends a child element with a text (and an attribute when given) to parent.
HRESULT AppendArchiveElement(IXMLDOMDocument* doc, IXMLDOMNode* parent, const char16_t* name, const char16_t* text,
                             const char16_t* attribute, const VARIANT* value, CComPtr<IXMLDOMElement>& element)
{
  // The caller passes an empty element pointer, and a value whenever it names an attribute, since
  // the value is dereferenced then. The element joins its parent last, so a failure in text or
  // attribute leaves the parent unchanged.
  HRESULT hr = doc->createElement(CComBSTR(name), &element);
  if (FAILED(hr) || !element)
    return FAILED(hr) ? hr : E_FAIL;
  if (text)
    hr = element->put_text(CComBSTR(text));
  if (SUCCEEDED(hr) && attribute)
    hr = element->setAttribute(CComBSTR(attribute), *value);
  if (SUCCEEDED(hr))
    hr = parent->appendChild(element, nullptr);
  return hr;
}

}  // namespace

// Searches all readers, sorts the events found and exports them as an XML document in the
// requested file type. Every return after the start event passes through ArchiveEnded; otherwise
// m_fArchiveRunning would stay set and later asynchronous starts would be refused.
HRESULT CApplication::ArchiveEvents(BSTR bstrFilename, EFileType eFileType, VARIANT_BOOL fAsync, VARIANT StartDate,
                                    VARIANT EndDate, EArchiveEventsOptions eOptions, VARIANT_BOOL* pfSucceeded)
{
  if (fAsync == VARIANT_TRUE) {
    VARIANT args[6];
    for (VARIANT& a : args)
      VariantInit(&a);
    args[0].vt = VT_BSTR;
    args[0].bstrVal = bstrFilename;  // copied by the start
    args[1].vt = VT_I4;
    args[1].lVal = eFileType;
    args[2].vt = VT_I2;
    // The worker's own call gets VARIANT_FALSE and so does the archiving itself.
    args[2].iVal = VARIANT_FALSE;
    // The dates as values: a reference to the caller's variable would not outlive this call.
    CComVariant start;
    CComVariant end;
    VariantCopyInd(&start, &StartDate);
    VariantCopyInd(&end, &EndDate);
    // A shallow copy: start and end still own the values and outlive the call that starts the
    // worker, so args is not cleared.
    args[3] = start;
    args[4] = end;
    args[5].vt = VT_I4;
    args[5].lVal = eOptions;
    bool wasRunning;
    {
      ObjectLock lock(this);
      wasRunning = std::exchange(m_fArchiveRunning, true);
    }
    HRESULT hr = StartAsyncMethodAfterEnd(!wasRunning, kArchiveSlot, u"ArchiveEvents", args, 6, ptArchivingEvents,
                                          nullptr);
    if (FAILED(hr) && (!wasRunning || !IsRunning(kArchiveSlot))) {
      ObjectLock lock(this);
      m_fArchiveRunning = false;
    }
    return hr;
  }
  if (pfSucceeded)
    *pfSucceeded = VARIANT_FALSE;
  Fire_OnProcessStarted(ptArchivingEvents);
  const std::u16string fileName(quarn::com::BstrView(bstrFilename));
  const std::u16string startText = ArchiveDateText(StartDate);
  const std::u16string endText = ArchiveDateText(EndDate);

  // The matching events of every reader, newest first.
  const CComVariant range(eOptions == aeoSecurityEventsOnly ? 0x2000 : 0xFF00);
  // Without any reader the archive is an empty file, not a failed search.
  CComPtr<ICollection> readers;
  // The search runs as ptNone, so clients see one archiving process and no separate search. If
  // some reader fails, S_FALSE comes back: the steps below are then skipped, no file is written
  // and the failure is logged.
  HRESULT hr = CollectReaders(readers) == S_OK
                   ? DoSearch(ptNone, static_cast<ESearchFlags>(sfEvents | sfSearchAllReaders | sfClearResults),
                              CComVariant(), range, StartDate, EndDate)
                   : S_OK;
  CComPtr<ICollection> sorted;
  if (hr == S_OK) {
    CComPtr<ICollection> results;
    hr = get_SearchResults(&results);
    LONG found = 0;
    if (SUCCEEDED(hr) && results)
      results->get_Count(&found);
    // No event found is an empty archive; a sort that fails is a failed archive.
    if (SUCCEEDED(hr) && results && found == 0)
      sorted = results;
    else if (SUCCEEDED(hr) && results)
      hr = results->Sort(VARIANT_FALSE, CComVariant(u"Date"), &sorted);
    // Other success codes are folded into S_OK, because the code below tests for exactly that
    // value.
    if (SUCCEEDED(hr))
      hr = S_OK;
  }
  // Declared outside the block because the log text at the end needs it; it stays 0 when the
  // search failed.
  LONG count = 0;
  if (hr == S_OK && sorted) {
    sorted->get_Count(&count);

    CComPtr<IXMLDOMDocument> doc;
    hr = quarn::api::CreateXMLDocument(IID_IApplication, CLSID_Application, &doc);
    if (FAILED(hr)) {
      ArchiveEnded(hr);
      return hr;
    }
    CComPtr<IXMLDOMProcessingInstruction> pi;
    // The XML declaration is optional: if it cannot be made, the archive is still written without
    // it.
    if (SUCCEEDED(doc->createProcessingInstruction(
            CComBSTR(u"xml"), CComBSTR(u"version='1.0' encoding='UTF-8' standalone='yes'"), &pi)) &&
        pi)
      doc->appendChild(pi, nullptr);
    CComPtr<IXMLDOMElement> root;
    const CComVariant version(u"1.0");
    const CComVariant countValue(static_cast<int>(count));
    CComPtr<IXMLDOMElement> header;
    CComPtr<IXMLDOMElement> database;
    // The document itself is the parent here, which makes this the root element; the header and
    // the event list go below it.
    hr = AppendArchiveElement(doc, doc, u"Quarn", nullptr, u"FileVersion", &version, root);
    if (SUCCEEDED(hr))
      hr = AppendArchiveElement(
          doc, root, u"XMLHeaderText",
          LoadLanguageString(quarn::api::text::kArchiveHeader, static_cast<int>(kArchiveTextLimit)).c_str(), nullptr,
          nullptr, header);
    if (SUCCEEDED(hr))
      hr = AppendArchiveElement(doc, root, u"EventDatabase", nullptr, u"Count", &countValue, database);
    if (FAILED(hr)) {
      ArchiveEnded(hr);
      return Report(hr, u"Error, cannot create the XML4 Document.");
    }
    quarn::api::ForEachItem<IEvent>(sorted, [&](IEvent* event) {
      CComPtr<IDispatch> element;
      CComPtr<IXMLDOMNode> node;
      // An event that cannot deliver its XML element is left out without failing the archive.
      if (SUCCEEDED(event->get_XMLDomElement(&element)) && element &&
          SUCCEEDED(element->QueryInterface(quarn::com::iid_v<IXMLDOMNode>, reinterpret_cast<void**>(&node))) && node)
        database->appendChild(node, nullptr);
    });

    hr = quarn::api::ExportXMLDocument(GetLanguageModule(), doc, fileName.c_str(), eFileType, ecReader);
    if (FAILED(hr)) {
      WriteArchiveEntry(MSG_QUARNAPI_ERROR, EVENTLOG_ERROR_TYPE, u"Error while saving the DOM document, error %ld.\n",
                        static_cast<LONG>(hr));
      ArchiveEnded(hr);
      return Report(hr, u"Error, cannot failed to create a XML4 document for the stylesheet, is XML4 installed?");
    }
  }

  if (pfSucceeded)
    *pfSucceeded = hr == S_OK ? VARIANT_TRUE : VARIANT_FALSE;
  if (hr == S_OK)
    WriteArchiveEntry(MSG_QUARNAPI_INFORMATION, EVENTLOG_INFORMATION_TYPE,
                      u"%ld events from %s upto %s are archived to file '%s'.\n", count, startText, endText, fileName);
  else
    WriteArchiveEntry(MSG_QUARNAPI_ERROR, EVENTLOG_ERROR_TYPE,
                      u"Failure while archiving %ld events from %s upto %s to file '%s' (error 0x%08lX).\n", count,
                      startText, endText, fileName, static_cast<ULONG>(hr));
  ArchiveEnded(hr);
  return hr;
}

// The archive counts as ended before its end is reported, so that a start made on the end
// waits for this run's worker instead of being refused.
void CApplication::ArchiveEnded(HRESULT hr)
{
  {
    // The lock is released before the event is fired, so a handler may start the next archive at
    // once.
    ObjectLock lock(this);
    m_fArchiveRunning = false;
  }
  Fire_OnProcessFinished(ptArchivingEvents, hr);
}

// ---- clocks -----------------------------------------------------------------------------

HRESULT CApplication::SynchronizeClocks(VARIANT_BOOL* pfSucceeded)
{
  if (!pfSucceeded)
    return E_POINTER;
  *pfSucceeded = VARIANT_FALSE;
  CEventLog log(kQuarnApiEventSource);

  CComPtr<ICollection> readers;
  bool allSynchronized = false;
  if (CollectReaders(readers) == S_OK && readers) {
    CComVariant first;
    // Starts from whether there is a reader at all, so that an installation without readers is not
    // reported as synchronized.
    allSynchronized = readers->get_FirstItem(&first) == S_OK;
    quarn::api::ForEachItem<IProximityReader>(readers, [&](IProximityReader* reader) {
      CComBSTR name;
      reader->get_Name(&name);
      const std::u16string readerName = name.m_str ? name.m_str : u"";
      // The clock is read anew for each reader, so the time spent on earlier readers does not make
      // the later ones run behind.
      HRESULT hr = reader->put_Time(quarn::api::LocalTimeNow());
      std::u16string text;
      if (SUCCEEDED(hr)) {
        FormatW(text, u"The clock of reader %s has been synchronized.", readerName);
        WriteEntry(log, MSG_QUARNAPI_INFORMATION, EVENTLOG_INFORMATION_TYPE, text);
      } else {
        FormatW(text, u"Failure while synchronizing the clock of reader %s (error 0x%08lX).", readerName,
                static_cast<ULONG>(hr));
        WriteEntry(log, MSG_QUARNAPI_ERROR, EVENTLOG_ERROR_TYPE, text);
        // One failure settles the overall result, but the remaining readers are still set.
        allSynchronized = false;
      }
    });
  }
  *pfSucceeded = allSynchronized ? VARIANT_TRUE : VARIANT_FALSE;
  // This summary comes on top of the entries for single readers, and is the only entry when no
  // reader was found.
  if (!allSynchronized)
    WriteEntry(log, MSG_QUARNAPI_ERROR, EVENTLOG_ERROR_TYPE,
               u"Failure while synchronizing the clocks of all readers. Not all readers can be synchronized.");
  return allSynchronized ? S_OK : S_FALSE;
}
