/*
 * Runs a network of proximity readers on one serial port: it opens and configures the port, probes
 * addresses, keeps the readers found in a collection keyed by address, and moves port and readers
 * to new line settings together. A scan goes from Scan through Probe and TakePresence, which
 * creates, binds and vets a reader object, to AddReader. The object lock covers the port and its
 * exchanges, the readers lock covers the collection and the scanned flag. The methods here release
 * one of these locks before they take the other, and they fire events with neither held. An
 * asynchronous call hands its own method name and arguments to a slot, with the async flag turned
 * off.
 */
#include "ReaderNetwork.h"

#include "ApiTiming.h"
#include "BoundObject.h"
#include "Collection.h"
#include "ObjectHelpers.h"
#include "QR9Message.h"

#include "platform/base/Text.h"
#include "platform/base/Time.h"
#include "platform/registry/Registry.h"
#include "platform/registry/SettingsRoot.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using quarn::api::Identity;

// Holds the readers lock (see CReaderNetwork::m_readersLock).
using ReadersLock = quarn::platform::CritSecLock;

constexpr DWORD kChangeBudgetMs = 7000;
constexpr DWORD kChangePassPauseMs = 250;
constexpr LONG kDefaultProbeTimeout = 50;  // ms, when the setting cannot be read
constexpr LONG kNewestVersionAskedForOS = 162;
constexpr BYTE kOldVersionLimit = 135;  // a presence answer's low version byte below this

constexpr char16_t kNotConnected[] = u"Error, not connected! First call the connect method!";
constexpr char16_t kNotConnectedFirst[] = u"Error, not connected! Connect first before using this method!";
constexpr char16_t kNotScanned[] =
    u"Error, not scanned for readers yet! First use ScanReaders before calling this method!";
constexpr char16_t kAddressRange[] = u"Error, the portnumber should be a value between 1 and 255";
constexpr char16_t kNoBaudCode[] = u"Error, the readers have no code for this baudrate or character frame!";

// A DWORD of the API key, read afresh; false when it cannot be read.
bool ReadApiValue(LPCWSTR name, DWORD& value)
{
  CRegistry key;
  if (key.Open(HKEY_LOCAL_MACHINE, quarn::settings::kApiKey) != ERROR_SUCCESS)
    return false;
  return key.QueryDWORD(name, value) == ERROR_SUCCESS;
}

// Zero and values that would turn negative as a LONG count as unreadable: 0 and 0x80000000 both
// give 50, while 120 gives 120. The registry is read on each call, so a changed setting takes
// effect at the next probe.
LONG ReadProbeTimeout(LPCWSTR name)
{
  DWORD value = 0;
  if (!ReadApiValue(name, value) || value == 0 || value > 0x7FFFFFFFu)
    return kDefaultProbeTimeout;
  return static_cast<LONG>(value);
}

// The one place where a collection key is built, so inserts and lookups use the same variant type,
// VT_I2, whether the caller holds a BYTE or a SHORT.
CComVariant AddressKey(SHORT address)
{
  CComVariant key(static_cast<short>(address));
  return key;
}

// Creates a reader object; it is served by the class store like every API class.
HRESULT CreateReaderObject(IProximityReader** reader)
{
  return CoCreateInstance(CLSID_ProximityReader, nullptr, CLSCTX_ALL, IID_IProximityReader,
                          reinterpret_cast<void**>(reader));
}

// This and the two helpers below return plain VARIANTs that own nothing, so argument arrays built
// from them need no VariantClear.
VARIANT MakeBool(bool value)
{
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BOOL;
  v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}
VARIANT MakeI2(SHORT value)
{
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I2;
  v.iVal = value;
  return v;
}
VARIANT MakeI4(LONG value)
{
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

// Sets one parameter of a reader and saves it; *saved becomes true when the save went through.
bool SaveParameter(IParameterDatabase* database, ENVP nvp, BYTE code, bool zeroFirst, bool* saved)
{
  CComPtr<IParameter> parameter;
  if (!database || FAILED(database->FindParameter(nvp, &parameter)) || !parameter)
    return false;
  if (zeroFirst)
    parameter->put_Value(MakeI4(0));
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_UI1;
  value.bVal = code;
  parameter->put_Value(value);
  VARIANT_BOOL ok = VARIANT_FALSE;
  if (SUCCEEDED(parameter->Save(VARIANT_FALSE, &ok)) && ok == VARIANT_TRUE)
    *saved = true;
  return true;
}

}  // namespace

CReaderNetwork::CReaderNetwork() = default;
CReaderNetwork::~CReaderNetwork() = default;

HRESULT CReaderNetwork::FinalConstruct()
{
  ReadersLock lock(m_readersLock.m_sec);
  return NewCollection(m_pReaders);
}

// Copies the reader list under the lock and calls the readers after releasing it. Each reader gets
// its null initialization while the port is still open; only then are the links revoked and the
// port closed.
void CReaderNetwork::FinalRelease()
{
  std::vector<CComPtr<IProximityReader>> readers;
  {
    ReadersLock lock(m_readersLock.m_sec);
    if (m_pReaders) {
      CComVariant item;
      for (HRESULT hr = m_pReaders->get_FirstItem(&item); hr == S_OK; hr = m_pReaders->get_NextItem(&item)) {
        CComPtr<IProximityReader> reader;
        if (item.vt == VT_DISPATCH && item.pdispVal)
          item.pdispVal->QueryInterface(IID_IProximityReader, reinterpret_cast<void**>(&reader));
        if (reader)
          readers.push_back(reader);
        item.Clear();
      }
    }
  }
  for (auto& reader : readers) {
    CComPtr<_IInitialize> init;
    if (SUCCEEDED(reader->QueryInterface(IID__IInitialize, reinterpret_cast<void**>(&init))) && init)
      init->_Initialize(nullptr, nullptr, 0);
  }
  RevokeLinks();
  Close();
}

// ---- Port and identity --------------------------------------------------------------------------

HRESULT CReaderNetwork::_Initialize(IApplication* pintfApplication, SHORT sPortNumber)
{
  // The number is only stored here; the port itself is opened by Connect. Connect and
  // ReopenLostPort treat a negative number as a network that was never initialized.
  if (sPortNumber < 1 || sPortNumber > 32)
    return Report(E_INVALIDARG, u"Error, the portnumber should be a value between 1 and 32!");
  ObjectLock lock(this);
  m_sPortNumber.store(sPortNumber);
  m_application.Set(pintfApplication);
  return S_OK;
}

HRESULT CReaderNetwork::get_Application(IApplication** ppintfApplication)
{
  if (!ppintfApplication)
    return E_POINTER;
  *ppintfApplication = nullptr;
  // The local pointer holds its own reference, which Detach passes on to the caller, who must
  // release it.
  CComPtr<IApplication> application = m_application.Get();
  if (!application)
    return E_FAIL;
  *ppintfApplication = application.Detach();
  return S_OK;
}

HRESULT CReaderNetwork::get_PortNumber(SHORT* psPortNumber)
{
  if (!psPortNumber)
    return E_POINTER;
  *psPortNumber = m_sPortNumber.load();  // no lock: never waits for an exchange
  return S_OK;
}

// Turns a frame such as "8E1" into 8 data bits, parity 2 and one stop bit. Only a null or a length
// other than 3 is refused; a character that is not recognised leaves its default of 8 bits, no
// parity or two stop bits. The outputs are set before the check, so they hold values even on
// failure.
HRESULT CReaderNetwork::ParseFraming(BSTR framing, BYTE* dataBits, BYTE* parity, BYTE* stopBits)
{
  *dataBits = 8;
  *parity = NOPARITY;
  *stopBits = TWOSTOPBITS;
  if (!framing || SysStringLen(framing) != 3)
    return E_INVALIDARG;
  if (framing[0] >= u'5' && framing[0] <= u'8')
    *dataBits = static_cast<BYTE>(framing[0] - u'0');
  // The position of a letter is the Windows parity constant: N is NOPARITY (0), O is ODDPARITY
  // (1), E is EVENPARITY (2), M is 3 and S is 4. get_CharacterFrame uses the same order in
  // reverse, so both strings must stay alike.
  static constexpr char16_t kParity[] = u"NOEMS";
  for (BYTE i = 0; i < 5; ++i) {
    if (framing[1] == kParity[i])
      *parity = i;
  }
  if (framing[2] == u'1')
    *stopBits = ONESTOPBIT;
  return S_OK;
}

// Returns S_FALSE, with pfSucceeded false, when the port is in use by this network or reported
// busy, and an error when it cannot be opened. The open and the line settings happen under a
// single hold of the object lock, so no exchange can slip in between them on a port that is not
// configured yet.
HRESULT CReaderNetwork::Connect(EBaudrate Baudrate, BSTR Framing, VARIANT_BOOL* pfSucceeded)
{
  const SHORT port = m_sPortNumber.load();
  if (port == -1)
    return Report(
        E_UNEXPECTED,
        u"Error, this object has not been initialized correctly! Use the application object to scan for networks!");
  if (pfSucceeded)
    *pfSucceeded = VARIANT_FALSE;
  const std::u16string device = u"\\\\.\\COM" + quarn::platform::Utf8ToUtf16(std::to_string(port));
  {
    ObjectLock lock(this);
    if (IsOpen())
      return S_FALSE;  // in use, by this network
  }
  // Asked only after this network's own open port has been ruled out, as that port would otherwise
  // be examined as if someone else held it.
  const LONG state = CSerial::GetPortState(device.c_str());
  if (state == 1 || state == 2)
    return S_FALSE;
  if (state != 0)
    return Report(E_FAIL, u"Unknown error: Cannot connect to this port.");
  BYTE dataBits, parity, stopBits;
  {
    ObjectLock lock(this);
    if (OpenPort(device) != 0)
      return Report(E_FAIL, u"Unknown error: Cannot connect to this port.");
    m_fPortLost.store(false, std::memory_order_release);
    HRESULT hr = Framing ? ParseFraming(Framing, &dataBits, &parity, &stopBits) : E_INVALIDARG;
    if (FAILED(hr)) {
      // The port stays open as it was opened.
      NoteLineFacts();
      return Framing ? Report(hr, u"Error, invalid character frame!")
                     : Report(E_INVALIDARG, u"Error, invalid framing argument.");
    }
    ConfigurePort(static_cast<LONG>(Baudrate), dataBits, parity, stopBits);
  }
  if (pfSucceeded)
    *pfSucceeded = VARIANT_TRUE;
  return S_OK;
}

HRESULT CReaderNetwork::Disconnect(VARIANT_BOOL* pfSucceeded)
{
  if (pfSucceeded)
    *pfSucceeded = VARIANT_FALSE;
  {
    ObjectLock lock(this);
    Close();
    // Clearing the flag makes the disconnect final: ReopenLostPort opens a port again only while
    // it is marked as lost.
    m_fPortLost.store(false, std::memory_order_release);
  }
  if (pfSucceeded)
    *pfSucceeded = VARIANT_TRUE;
  return S_OK;
}

HRESULT CReaderNetwork::get_IsConnected(VARIANT_BOOL* pfConnected)
{
  if (!pfConnected)
    return E_POINTER;
  // The open state is atomic; only a lost port to open again takes the lock.
  *pfConnected = PortReady() ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT CReaderNetwork::get_Baudrate(EBaudrate* peBaudrate)
{
  if (!peBaudrate)
    return E_POINTER;
  // The speed noted when the port was opened or set: read without the lock.
  *peBaudrate = static_cast<EBaudrate>(IsOpen() ? m_lLineSpeed.load() : -1);
  return S_OK;
}

HRESULT CReaderNetwork::get_CharacterFrame(BSTR* pbstrCharacterFrame)
{
  if (!pbstrCharacterFrame)
    return E_POINTER;
  // The frame noted when the port was opened or set: read without the lock.
  std::u16string text;
  // One load fetches all three parts, so a change on another thread cannot mix the data bits of
  // one frame with the parity of another. A value of 0x080200 unpacks to 8, 2 and 0 and reads
  // "8E1"; -1 means unknown and gives an empty string.
  const LONG frame = m_lCharacterFrame.load();
  if (IsOpen() && frame >= 0) {
    const LONG dataBits = (frame >> 16) & 0xFF;
    const LONG parity = (frame >> 8) & 0xFF;
    const LONG stopBits = frame & 0xFF;
    if (dataBits >= 5 && dataBits <= 8)
      text += static_cast<char16_t>(u'0' + dataBits);
    if (parity >= 0 && parity <= 4)
      text += u"NOEMS"[parity];
    if (stopBits == ONESTOPBIT)
      text += u'1';
    else if (stopBits == TWOSTOPBITS)
      text += u'2';
  }
  *pbstrCharacterFrame = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *pbstrCharacterFrame ? S_OK : E_OUTOFMEMORY;
}

// Closes the port but keeps the settings in m_line and marks the port as lost, which is what lets
// ReopenLostPort restore the connection later.
void CReaderNetwork::OnPortLost()
{
  ObjectLock lock(this);
  Close();
  m_fPortLost.store(true, std::memory_order_release);
}

// Opens a lost port again with the settings ConfigurePort last stored. Returns true when the port
// is open on return, including when another thread opened it first, and false for a port that was
// never lost or was disconnected on purpose.
bool CReaderNetwork::ReopenLostPort()
{
  ObjectLock lock(this);
  if (IsOpen())
    return true;
  const SHORT port = m_sPortNumber.load();
  if (!m_fPortLost.load() || port < 0)
    return false;
  const std::u16string device = u"\\\\.\\COM" + quarn::platform::Utf8ToUtf16(std::to_string(port));
  if (OpenPort(device) != 0)
    return false;  // still gone: the next call tries again
  // The mark is cleared only after a successful open, so a failed attempt leaves the port eligible
  // for the next one.
  m_fPortLost.store(false, std::memory_order_release);
  ConfigurePort(m_line.baudRate, m_line.dataBits, m_line.parity, m_line.stopBits);
  return true;
}

// Every change of the line goes through here, so m_line, the port and the noted values stay in
// step. Callers such as Connect already hold the object lock, which is entered a second time.
void CReaderNetwork::ConfigurePort(LONG baudRate, BYTE dataBits, BYTE parity, BYTE stopBits)
{
  ObjectLock lock(this);
  // Remembered for ReopenLostPort, which has no other source for the settings of a port that
  // vanished.
  m_line = LineSettings{baudRate, dataBits, parity, stopBits};
  Configure(static_cast<DWORD>(baudRate), dataBits, parity, stopBits);
  SetReadMode(EReadBlocking);
  SetHandshake(EHandshakeOff);
  NoteLineFacts();
}

// Stores what the port reports rather than what was asked for, so the getters can answer without
// waiting for a running exchange.
void CReaderNetwork::NoteLineFacts()
{
  ObjectLock lock(this);
  m_lLineSpeed.store(GetBaudrate());
  // Packed as data bits, parity and stop bits, one byte each: 8 data bits, no parity and two stop
  // bits give 0x080002. Every known frame is therefore positive and cannot be confused with the -1
  // for unknown.
  m_lCharacterFrame.store(((GetDataBits() & 0xFF) << 16) | ((GetParity() & 0xFF) << 8) | (GetStopBits() & 0xFF));
}

LONG CReaderNetwork::OpenPort(const std::u16string& device)
{
  ObjectLock lock(this);
  // Until the port is set, its speed and frame are not known, as for a closed port.
  m_lLineSpeed.store(-1);
  m_lCharacterFrame.store(-1);
  return Open(device.c_str(), 0, 0);
}

HRESULT CReaderNetwork::SetFastTimeout(VARIANT_BOOL fFast)
{
  SetFastTimeoutFlag(fFast == VARIANT_TRUE);
  return S_OK;
}

// ---- The readers collection -----------------------------------------------------------------------

CComPtr<IDispatch> CReaderNetwork::AsDispatch(IProximityReader* reader)
{
  CComPtr<IDispatch> dispatch;
  if (reader)
    reader->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
  return dispatch;
}

// The event is fired after the readers lock is released, so a sink that takes its time or asks for
// the readers does not hold up other threads.
void CReaderNetwork::AddReader(BYTE address, IProximityReader* reader)
{
  CComPtr<IDispatch> dispatch = AsDispatch(reader);
  {
    ReadersLock lock(m_readersLock.m_sec);
    if (m_pReaders)
      m_pReaders->Insert(AddressKey(address), CComVariant(dispatch));
  }
  FireItemInfo(ptNetworkChange, sptItemAdded, dispatch);
}

// Calls fn for each reader and removes those for which it returns true. The walk runs over a
// snapshot, because fn may talk to a reader for a long time and the collection's own cursor must
// not be left half way while others use it. Readers added during the walk are not visited, and one
// removed meanwhile is still passed to fn.
void CReaderNetwork::WalkReaders(const std::function<bool(IProximityReader*)>& fn)
{
  struct Entry {
    CComVariant key;
    CComPtr<IProximityReader> reader;
  };
  std::vector<Entry> entries;
  {
    ReadersLock lock(m_readersLock.m_sec);
    if (!m_pReaders)
      return;
    CComVariant item;
    for (HRESULT hr = m_pReaders->get_FirstItem(&item); hr == S_OK; hr = m_pReaders->get_NextItem(&item)) {
      Entry entry;
      // The key is taken while the cursor stands on the item; it is needed later to find the entry
      // again for removal.
      m_pReaders->get_CurrentIndex(&entry.key);
      if (item.vt == VT_DISPATCH && item.pdispVal)
        item.pdispVal->QueryInterface(IID_IProximityReader, reinterpret_cast<void**>(&entry.reader));
      if (entry.reader)
        entries.push_back(std::move(entry));
      item.Clear();
    }
  }
  for (Entry& entry : entries) {
    if (!fn(entry.reader))
      continue;
    bool removed = false;
    {
      // Only the same reader is removed: the entry may have changed since the snapshot.
      ReadersLock lock(m_readersLock.m_sec);
      CComVariant item;
      // Pointers to different interfaces of one COM object may differ, so the objects are compared
      // by identity. If the address was given to another reader in the meantime, the entry stays
      // and no removal event is fired.
      if (m_pReaders && m_pReaders->Item(entry.key, &item) == S_OK && item.vt == VT_DISPATCH &&
          Identity(item.pdispVal) == Identity(entry.reader))
        removed = m_pReaders->Remove(entry.key) == S_OK;
    }
    if (removed)
      FireItemInfo(ptNetworkChange, sptItemRemoved, AsDispatch(entry.reader));
  }
}

// Moves an entry to another key without any exchange with the reader. S_FALSE means there was
// nothing to move: no scan yet, or no reader at the old address. When old and new are equal, the
// reader must still exist for S_OK.
HRESULT CReaderNetwork::_ChangeReaderAddress(SHORT sOldAddress, SHORT sNewAddress)
{
  if (!PortReady())
    return Report(E_NOTCONNECTED, kNotConnected);
  if (sOldAddress < 0 || sOldAddress > 255 || sNewAddress < 0 || sNewAddress > 255)
    return Report(E_INVALIDARG, kAddressRange);
  // Holds a reference to the reader, which keeps it alive between the removal under the old key
  // and the insert under the new one. Declared before the lock, it is released only after the lock
  // is.
  CComVariant item;
  CComVariant other;
  ReadersLock lock(m_readersLock.m_sec);
  if (!m_pReaders)
    return E_FAIL;
  if (!m_fScanned)
    return S_FALSE;
  if (m_pReaders->Item(AddressKey(sOldAddress), &item) != S_OK)
    return S_FALSE;
  if (sOldAddress == sNewAddress)
    return S_OK;
  // Another reader holds the new address: nothing is moved, no reader is lost.
  if (m_pReaders->Item(AddressKey(sNewAddress), &other) == S_OK)
    return Report(E_INVALIDARG, u"Error, another reader already uses the new address!");
  m_pReaders->Remove(AddressKey(sOldAddress));
  return m_pReaders->Insert(AddressKey(sNewAddress), item) == S_OK ? S_OK : E_FAIL;
}

// Takes the entry out without firing a removal event, unlike WalkReaders, and returns the result
// of the collection's Remove.
HRESULT CReaderNetwork::_RemoveReader(SHORT sAddress)
{
  CComVariant removed;  // the reader is let go after the lock
  ReadersLock lock(m_readersLock.m_sec);
  if (!m_pReaders)
    return E_FAIL;
  m_pReaders->Item(AddressKey(sAddress), &removed);
  return m_pReaders->Remove(AddressKey(sAddress));
}

// ---- Line settings --------------------------------------------------------------------------------

HRESULT CReaderNetwork::SetTurboMode(EBaudrate NewBaudrate)
{
  // Changes only the speed and keeps the character frame. The speed is checked for a reader code
  // before anything is sent, and the network must have been scanned, since only listed readers can
  // be told.
  if (!PortReady())
    return Report(E_UNEXPECTED, kNotConnectedFirst);
  BYTE code = 0;
  if (FAILED(QR9BaudCode(static_cast<LONG>(NewBaudrate), &code)))
    return Report(E_INVALIDARG, kNoBaudCode);
  {
    ReadersLock lock(m_readersLock.m_sec);
    if (!m_pReaders)
      return E_FAIL;
    if (!m_fScanned)
      return Report(E_UNEXPECTED, kNotScanned);
  }
  BYTE dataBits, parity, stopBits;
  {
    // The frame is copied and the object lock released before the walk, so the lock is not held
    // across the calls into the readers.
    ObjectLock lock(this);
    dataBits = static_cast<BYTE>(GetDataBits());
    parity = static_cast<BYTE>(GetParity());
    stopBits = static_cast<BYTE>(GetStopBits());
  }
  // Readers that fail to switch are dropped from the list, as they stay behind on the old speed.
  // The port itself follows only after the walk, because the readers have to be told over the line
  // they still listen on.
  WalkReaders([&](IProximityReader* reader) {
    return FAILED(reader->_SetTurboMode(static_cast<LONG>(NewBaudrate), dataBits, parity, stopBits));
  });
  ConfigurePort(static_cast<LONG>(NewBaudrate), dataBits, parity, stopBits);
  return S_OK;
}

// Checks everything that can be refused before the first reader is touched, then runs the change
// here or in its slot. Returns S_FALSE when port and request already agree, in which case no
// reader is told anything.
HRESULT CReaderNetwork::ChangeSettings(EBaudrate NewBaudrate, BSTR NewFraming, VARIANT_BOOL UpdateReaders,
                                       VARIANT_BOOL fChangeAsync)
{
  if (!PortReady())
    return Report(E_UNEXPECTED, kNotConnectedFirst);
  BYTE dataBits, parity, stopBits;
  if (!NewFraming)
    return Report(E_INVALIDARG, u"Error, invalid framing argument.");
  HRESULT hr = ParseFraming(NewFraming, &dataBits, &parity, &stopBits);
  if (FAILED(hr))
    return Report(hr, u"Error, invalid character frame!");
  const LONG baudRate = static_cast<LONG>(NewBaudrate);
  {
    ObjectLock lock(this);
    if (baudRate == GetBaudrate() && dataBits == GetDataBits() && parity == GetParity() && stopBits == GetStopBits())
      return S_FALSE;
  }
  // Readers are told the new settings only in codes they know: a setting without a code is
  // refused before anything is sent, so no reader is left on a line it cannot hear.
  BYTE code = 0;
  if (UpdateReaders == VARIANT_TRUE &&
      (FAILED(QR9BaudCode(baudRate, &code)) || FAILED(QR9CharacterFrameCode(dataBits, parity, stopBits, &code))))
    return Report(E_INVALIDARG, kNoBaudCode);
  {
    ReadersLock lock(m_readersLock.m_sec);
    if (!m_pReaders)
      return Report(E_FAIL, u"Error, no readers collection object!");
    if (!m_fScanned)
      return Report(E_UNEXPECTED, kNotScanned);
  }
  if (fChangeAsync == VARIANT_TRUE) {
    // The arguments follow the order of the method's parameters, with the async flag false so that
    // a call made with them takes the synchronous path. The second one is a placeholder that is
    // turned into the framing string below.
    VARIANT args[4] = {MakeI4(baudRate), MakeBool(false), MakeBool(UpdateReaders == VARIANT_TRUE), MakeBool(false)};
    args[1].vt = VT_BSTR;
    args[1].bstrVal = NewFraming;  // borrowed: the start copies its arguments
    return StartAsyncMethod(kSlotChangeSettings, u"ChangeSettings", args, 4, ptChangingNetworkSettings, nullptr);
  }
  hr = RunChange(baudRate, NewFraming, UpdateReaders == VARIANT_TRUE);
  SetFastTimeoutFlag(false);
  return hr;
}

// Works in four steps whose order matters: save the new settings in the readers over the old line,
// switch the port, wait for the readers to answer on the new line, and drop those that do not.
// Without updateReaders only the port is switched and the list stays as it is.
HRESULT CReaderNetwork::RunChange(LONG baudRate, BSTR framing, bool updateReaders)
{
  Fire_OnProcessStarted(ptChangingNetworkSettings);
  BYTE dataBits, parity, stopBits;
  ParseFraming(framing, &dataBits, &parity, &stopBits);
  bool baudChanges, formatChanges;
  {
    // Noted before the port is switched; afterwards the port would equal the request and no
    // parameter would be written to the readers.
    ObjectLock lock(this);
    baudChanges = baudRate != GetBaudrate();
    formatChanges = dataBits != GetDataBits() || parity != GetParity() || stopBits != GetStopBits();
  }
  // With updateReaders set, ChangeSettings has already made sure that both codes exist, so the
  // results of the two lookups are not checked.
  BYTE baudCode = 0x3A;
  QR9BaudCode(baudRate, &baudCode);
  BYTE formatCode = 0x0C;
  QR9CharacterFrameCode(dataBits, parity, stopBits, &formatCode);

  HRESULT result = S_OK;
  if (updateReaders) {
    WalkReaders([&](IProximityReader* reader) {
      ESoftwareMode mode = smNoReaderFound;
      if (FAILED(reader->get_SoftwareMode(&mode)))
        mode = smNoReaderFound;
      // A reader that cannot be asked or is not in application mode cannot take the parameters;
      // returning true has WalkReaders remove it.
      if (mode != smApplication) {
        FireItemInfo(ptChangingNetworkSettings, sptItemFailed, AsDispatch(reader));
        return true;
      }
      CComPtr<IParameterDatabase> parameters;
      reader->get_ParameterDatabase(&parameters);
      bool saved = false;
      if (baudChanges && !SaveParameter(parameters, nvpBaudrate, baudCode, true, &saved))
        result = E_FAIL;
      if (formatChanges && !SaveParameter(parameters, nvpCharacterFrame, formatCode, false, &saved))
        result = E_FAIL;
      // One reset after both saves, and only if at least one went through. Resetting after the
      // first save could move the reader to the new speed before its frame was written.
      if (saved)
        reader->Reset(VARIANT_FALSE, VARIANT_FALSE, VARIANT_TRUE, nullptr);
      return false;
    });
  }

  ConfigurePort(baudRate, dataBits, parity, stopBits);

  if (updateReaders) {
    // Wait for the readers to answer on the new settings; those that do are logged on again.
    std::vector<CComPtr<IUnknown>> back;
    auto isBack = [&](IProximityReader* reader) {
      CComPtr<IUnknown> identity = Identity(reader);
      for (auto& b : back)
        if (b == identity)
          return true;
      return false;
    };
    const DWORD start = GetTickCount();
    DWORD budget = kChangeBudgetMs;
    // At least one pass is made, and an empty list is complete after it. Readers already back are
    // skipped, so later passes ask only those still missing.
    for (;;) {
      FireProgressInfo(ptChangingNetworkSettings, static_cast<LONG>(GetTickCount() - start), static_cast<LONG>(budget));
      bool complete = true;
      WalkReaders([&](IProximityReader* reader) {
        if (isBack(reader))
          return false;
        ESoftwareMode mode = smUnknown;
        INT version = 0;
        if (reader->_GetSoftwareMode(&mode, &version, VARIANT_TRUE) == S_OK && mode == smApplication) {
          const DWORD before = GetTickCount();
          reader->ReLogon();
          // The time spent on logging on is added to the budget, so one slow reader does not use
          // up the waiting time of the others. If ReLogon takes 400 ms, the limit moves from 7000
          // to 7400 ms.
          budget += GetTickCount() - before;
          back.push_back(Identity(reader));
          FireItemInfo(ptChangingNetworkSettings, sptItemModified, AsDispatch(reader));
        } else {
          complete = false;  // not back yet (silent, or in another mode)
        }
        return false;
      });
      if (complete)
        break;
      // The unsigned difference stays right when the tick counter wraps around, which a comparison
      // of two absolute times would not.
      if (GetTickCount() - start >= budget) {
        result = E_FAIL;
        break;
      }
      Sleep(kChangePassPauseMs);
    }
    // A reader that did not follow cannot be reached on this line any more.
    WalkReaders([&](IProximityReader* reader) {
      if (isBack(reader))
        return false;
      FireItemInfo(ptChangingNetworkSettings, sptItemFailed, AsDispatch(reader));
      return true;
    });
  }

  Fire_OnProcessFinished(ptChangingNetworkSettings, SUCCEEDED(result) ? S_OK : E_FAIL);
  return S_OK;
}

// ---- Discovery ------------------------------------------------------------------------------------

void CReaderNetwork::ReadVettingSettings()
{
  // A value that cannot be read leaves the previous one in force. Scan calls this under the object
  // lock, the lock under which VetReader copies the three values.
  DWORD value = 0;
  if (ReadApiValue(u"MinOSVersion", value))
    m_dwMinOSVersion = value;
  if (ReadApiValue(u"MinQAPVersion", value))
    m_dwMinQAPVersion = value;
  if (ReadApiValue(u"AllowBadSerial", value))
    m_dwAllowBadSerial = value;
}

// Decides whether a reader may be used. E_UNEXPECTED means it is below a minimum version, which
// Scan may let the sinks overrule; E_ACCESSDENIED means it has no usable serial number, which they
// are not asked about. A minimum of 0 turns its version check off.
HRESULT CReaderNetwork::VetReader(IProximityReader* reader, BYTE mode, LONG version)
{
  DWORD minOS, minQAP, allowBadSerial;
  {
    ObjectLock lock(this);
    minOS = m_dwMinOSVersion;
    minQAP = m_dwMinQAPVersion;
    allowBadSerial = m_dwAllowBadSerial;
  }
  if (mode == smApplication) {
    // Zero stands for a version not yet known. If the reader does not give one either it stays 0,
    // and so fails any minimum that is set: with a minimum of 130, both 0 and 120 are refused and
    // 131 passes.
    if (version == 0) {
      SHORT asked = 0;
      if (reader->GetVersion(vtApplication, &asked) == S_OK)
        version = asked;
    }
    if (minQAP != 0 && version < static_cast<LONG>(minQAP))
      return E_UNEXPECTED;
    // The OS version is asked for only up to application version 162, and a failed request counts
    // as 0, below the minimum.
    if (version <= kNewestVersionAskedForOS && minOS != 0) {
      SHORT os = 0;
      if (reader->GetVersion(vtOS, &os) != S_OK)
        os = 0;
      if (os < static_cast<LONG>(minOS))
        return E_UNEXPECTED;
    }
  }
  // Only the exact value 1 lifts the serial number check; a failed read is treated like a serial
  // number of 0.
  if (allowBadSerial != 1) {
    LONG serial = 0;
    if (FAILED(reader->get_SerialNumber(&serial)))
      serial = 0;
    if (serial == 0)
      return E_ACCESSDENIED;
  }
  return S_OK;
}

// Sends one presence request and hands a matching answer to TakePresence. Silence gives S_FALSE at
// once; the second attempt is made only when six bytes did arrive but belonged to something else.
// When late is given, such a foreign answer may be kept there for the caller.
HRESULT CReaderNetwork::Probe(BYTE address, LONG readTimeout, ESoftwareMode wanted, bool activate,
                              IProximityReader** ppReader, LateAnswers* late)
{
  *ppReader = nullptr;
  if (!PortReady())
    return E_NOTCONNECTED;
  CQR9MessageReportPresence presence;
  presence.SetAddress(address);
  BYTE frame[QR9_FRAME_BUFFER_SIZE];
  int length = presence.Encode(frame, sizeof frame);
  if (length <= 0)
    return S_FALSE;

  BYTE answer[6] = {};
  bool accepted = false;
  for (int attempt = 1; attempt <= 2 && !accepted; ++attempt) {
    {
      // Held for the whole exchange, so no other request can come between a write and its answer.
      // It is released before the pause, which leaves the line free for others.
      ObjectLock lock(this);
      // Drops bytes left over from earlier traffic, which would otherwise be read as the start of
      // this answer.
      Purge(false);
      if (Write(frame, static_cast<DWORD>(length), nullptr, nullptr, QR9_WRITE_TIMEOUT) ==
          static_cast<LONG>(ERROR_TIMEOUT))
        return E_TIMEOUT;
      DWORD read = 0;
      if (Read(answer, sizeof answer, &read, nullptr, static_cast<DWORD>(readTimeout)) != 0 || read != sizeof answer) {
        Purge(false);
        return S_FALSE;
      }
      // A presence answer of another reader is no answer to this probe.
      if (answer[1] == QR9_ANSWER_PRESENCE && answer[0] == address) {
        // The sixth byte is the checksum over the first five. A damaged answer from the right
        // address ends the probe with its own error, so Scan does not count the address as silent.
        if (QR9Checksum(answer, 5) != answer[5])
          return E_INCORRECTCHECKSUM;
        accepted = true;
        break;
      }
      // It may be the late answer of an address probed before.
      if (late && late->address < 0 && answer[1] == QR9_ANSWER_PRESENCE && late->silent.test(answer[0]) &&
          QR9Checksum(answer, 5) == answer[5]) {
        std::memcpy(late->answer, answer, sizeof answer);
        late->address = answer[0];
        late->silent.reset(answer[0]);
      }
    }
    if (attempt < 2)
      Sleep(IsFastTimeout() ? QR9_RETRY_PAUSE_FAST : QR9_RETRY_PAUSE);
  }
  if (!accepted)
    return S_FALSE;
  return TakePresence(address, answer, wanted, activate, ppReader);
}

// Turns a checked presence answer into a bound and vetted reader object. With smNone wanted, three
// modes are accepted; otherwise the mode must match exactly. S_FALSE means that no reader object
// was made.
HRESULT CReaderNetwork::TakePresence(BYTE address, const BYTE* answer, ESoftwareMode wanted, bool activate,
                                     IProximityReader** ppReader)
{
  *ppReader = nullptr;
  BYTE frame[QR9_FRAME_BUFFER_SIZE];
  int length = 0;
  const BYTE mode = answer[2];
  if (wanted == smNone) {
    if (mode != smBootloader && mode != smApplication && mode != smNone)
      return S_FALSE;
  } else if (mode != static_cast<BYTE>(wanted)) {
    return S_FALSE;
  }

  if (mode == smBootloader && activate) {
    CQR9MessageActivateBootLoader activation;
    activation.SetAddress(address);
    length = activation.Encode(frame, sizeof frame);
    if (length <= 0)
      return S_FALSE;
    const LONG timeout = ReadProbeTimeout(u"TimeoutNormal");
    bool activated = false;
    {
      ObjectLock lock(this);
      Purge(false);
    }
    for (int attempt = 0; attempt < 5 && !activated; ++attempt) {
      // Taken afresh for each of the up to five attempts, so other calls can reach the line
      // between them. A complete six-byte reply counts as success whatever it holds.
      ObjectLock lock(this);
      if (Write(frame, static_cast<DWORD>(length), nullptr, nullptr, QR9_WRITE_TIMEOUT) ==
          static_cast<LONG>(ERROR_TIMEOUT))
        return E_TIMEOUT;
      BYTE reply[6];
      DWORD read = 0;
      if (Read(reply, sizeof reply, &read, nullptr, static_cast<DWORD>(timeout)) == 0 && read == sizeof reply)
        activated = true;
      else
        Purge(false);
    }
    if (!activated)
      return S_FALSE;
  }

  CComPtr<IProximityReader> reader;
  if (FAILED(CreateReaderObject(&reader)) || !reader)
    return S_FALSE;
  // The address is set and the reader bound to this network before VetReader runs, because vetting
  // asks the reader object for its versions and serial number.
  reader->_SetNetworkAddress(address);
  LONG version = 0;
  LONG parameter = 0;
  // A low byte of 120 is used as the version directly and binds with parameter 1. One of 140
  // leaves the version at 0, so that VetReader asks the reader for it.
  if (mode == smApplication && answer[4] < kOldVersionLimit) {
    parameter = 1;
    version = answer[4];
  }
  if (const HRESULT bound = BindObject(reader, static_cast<_ICommunication*>(this), reader, parameter); FAILED(bound))
    return Report(bound, u"Error, failed to bind a reader object to its network.");
  // The reader is handed out even when vetting fails, since Scan needs it to show an out-of-date
  // reader to the sinks. Callers must therefore go by the result and not by whether the pointer is
  // set.
  const HRESULT hr = VetReader(reader, mode, version);
  *ppReader = reader.Detach();
  return hr;
}

// Empties the list, probes address 255 and then start to end. S_OK means at least one reader was
// added, S_FALSE none; a write time-out ends the scan with E_TIMEOUT, though readers added before
// it stay listed. With ptNone no progress or found events are fired and out-of-date readers are
// left out without asking.
HRESULT CReaderNetwork::Scan(EProcessType type, SHORT start, SHORT end)
{
  {
    ObjectLock lock(this);
    ReadVettingSettings();
  }
  {
    // The list is emptied and the network counts as scanned in one step; the readers of the
    // last scan are let go after the lock.
    std::vector<CComVariant> previous;
    ReadersLock lock(m_readersLock.m_sec);
    if (m_pReaders) {
      CComVariant item;
      for (HRESULT hr = m_pReaders->get_FirstItem(&item); hr == S_OK; hr = m_pReaders->get_NextItem(&item))
        previous.push_back(item);
      m_pReaders->Clear();
    }
    // Set before the first probe, so a get_Readers call on another thread does not start a second
    // scan, and a cancelled scan still counts as one.
    m_fScanned = true;
  }
  FireItemInfo(ptNetworkChange, sptCleared, nullptr);

  const LONG timeout = ReadProbeTimeout(u"TimeoutShort");
  int address = 255;
  int lastFound = -1;
  // Address 255 gets a second probe only after silence; another outcome sets the counter to 0 and
  // the range begins.
  int probesAt255 = 2;
  bool first = true;  // probing address 255, before the range
  bool writeFailed = false;
  int added = 0;
  // Takes a probed reader; the outcome, as the sinks decided for an out-of-date one.
  auto consider = [&](int at, HRESULT outcome, IProximityReader* reader) {
    const bool found = outcome == S_OK;
    bool take = found;
    if (outcome == E_UNEXPECTED && type != ptNone) {
      // Below a minimum version: the sinks decide; S_OK from them takes the reader.
      outcome = FireItemInfo(type, sptItemFailed, AsDispatch(reader));
      take = outcome == S_OK;
    }
    if (take) {
      AddReader(static_cast<BYTE>(at), reader);
      ++added;
      if (found && type != ptNone)
        FireItemInfo(type, sptItemFound, AsDispatch(reader));
      lastFound = at;
    }
    return outcome;
  };
  // A reader that answers after its probe's short time-out is not lost: a later probe reads
  // its answer.
  LateAnswers late;
  for (;;) {
    CComPtr<IProximityReader> reader;
    HRESULT outcome = Probe(static_cast<BYTE>(address), timeout, smNone, false, &reader, &late);
    // Tested right after the probe, so the result of the address being probed is dropped, while
    // readers added earlier are kept.
    if (IsCancelRequested(kSlotScan))
      break;
    // Handled before the current address, because the late reader becomes the last one found. The
    // address after it then gets the repeat probe below if it was silent.
    if (late.address >= 0) {
      CComPtr<IProximityReader> slow;
      const HRESULT taken = TakePresence(static_cast<BYTE>(late.address), late.answer, smNone, false, &slow);
      consider(late.address, taken, slow);
      late.address = -1;
    }
    // Remembers the silent addresses, whose answers a later probe may still pick up; any other
    // outcome clears the bit.
    late.silent.set(static_cast<std::size_t>(address), outcome == S_FALSE);
    outcome = consider(address, outcome, reader);

    if (outcome == E_TIMEOUT) {
      Report(E_TIMEOUT, u"Error, timeout while writing to the com-port!");
      writeFailed = true;
    } else if (outcome == S_FALSE) {
      // The address right after a reader is probed twice before it is given up. With a reader at 4
      // and silence at 5, the address steps back to 4 and the increment below brings it to 5
      // again; lastFound is -1 by then, so a second silence moves on to 6.
      if (lastFound >= 0 && address == lastFound + 1) {
        --address;
        lastFound = -1;
      }
      if (first)
        --probesAt255;
    } else {
      probesAt255 = 0;
    }

    if (type != ptNone && !first)
      FireProgressInfo(type, address - start, end - start);

    if (first) {
      if (probesAt255 <= 0) {
        first = false;
        address = start;
      }
    } else {
      ++address;
    }
    // 255 is never probed again in the range.
    if (writeFailed || (!first && (address > end || address > 254)))
      break;
  }
  if (writeFailed)
    return E_TIMEOUT;
  return added > 0 ? S_OK : S_FALSE;
}

// The count returned is the size of the whole list after the scan. Finding nothing returns S_FALSE
// but finishes the process event with S_OK; in the event, S_FALSE stands for a cancelled scan.
HRESULT CReaderNetwork::ScanReaders(VARIANT_BOOL ScanAsync, SHORT StartAddress, SHORT EndAddress, SHORT* sReaders)
{
  if (sReaders)
    *sReaders = 0;
  if (StartAddress < 0)
    return Report(E_INVALIDARG, u"Error, the start address must be greater then 0!");
  if (StartAddress > EndAddress)
    return Report(E_INVALIDARG, u"Error, the start address cannot be greater then the end address!");
  if (EndAddress > 255)
    return Report(E_INVALIDARG, u"Error, the end address may not be larger then 255!");
  if (!PortReady())
    return Report(E_NOTCONNECTED, kNotConnected);
  if (ScanAsync == VARIANT_TRUE) {
    VARIANT args[3] = {MakeBool(false), MakeI2(StartAddress), MakeI2(EndAddress)};
    return StartAsyncMethod(kSlotScan, u"ScanReaders", args, 3, ptScanningReaders, nullptr);
  }
  Fire_OnProcessStarted(ptScanningReaders);
  const HRESULT hr = Scan(ptScanningReaders, StartAddress, EndAddress);
  LONG count = 0;
  {
    ReadersLock lock(m_readersLock.m_sec);
    if (m_pReaders)
      m_pReaders->get_Count(&count);
  }
  if (sReaders)
    *sReaders = static_cast<SHORT>(count);
  Fire_OnProcessFinished(ptScanningReaders, IsCancelRequested(kSlotScan) ? S_FALSE : (SUCCEEDED(hr) ? S_OK : hr));
  return hr;
}

HRESULT CReaderNetwork::get_IsScanning(ECollectingStatus* peStatus)
{
  if (!peStatus)
    return E_POINTER;
  // The slot is asked first because Scan sets the scanned flag at its start; the flag alone would
  // report a running scan as collected.
  if (IsRunning(kSlotScan))
    *peStatus = csBusy;
  else
    *peStatus = IsScanned() ? csCollected : csNotCollected;
  return S_OK;
}

HRESULT CReaderNetwork::CancelScanning()
{
  return Cancel(kSlotScan, 2000);
}

// Looks in the list first and probes the line only when the address is not there. Once the network
// counts as scanned, a listed reader is returned without a new probe.
HRESULT CReaderNetwork::FindReader(SHORT Address, IProximityReader** ppintfReader)
{
  if (!ppintfReader)
    return E_POINTER;
  *ppintfReader = nullptr;
  if (!PortReady())
    return Report(E_NOTCONNECTED, kNotConnected);
  if (Address < 0 || Address > 255)
    return Report(E_INVALIDARG, kAddressRange);
  bool scanned;
  {
    ReadersLock lock(m_readersLock.m_sec);
    if (!m_pReaders)
      return E_FAIL;
    scanned = m_fScanned;
  }
  Fire_OnProcessStarted(ptFindingReader);
  if (!scanned)
    Scan(ptFindingReader, Address, Address);
  HRESULT hr;
  CComVariant item;
  {
    ReadersLock lock(m_readersLock.m_sec);
    hr = m_pReaders->Item(AddressKey(Address), &item);
  }
  if (hr == S_OK && item.vt == VT_DISPATCH && item.pdispVal) {
    hr = item.pdispVal->QueryInterface(IID_IProximityReader, reinterpret_cast<void**>(ppintfReader));
  } else {
    CComPtr<IProximityReader> reader;
    hr = Probe(static_cast<BYTE>(Address), ReadProbeTimeout(u"TimeoutShort"), smNone, false, &reader);
    // Only a fully vetted reader is listed and returned here; for other results the pointer stays
    // null and the result goes to both the event and the caller.
    if (hr == S_OK) {
      AddReader(static_cast<BYTE>(Address), reader);
      FireItemInfo(ptFindingReader, sptItemFound, AsDispatch(reader));
      *ppintfReader = reader.Detach();
    }
  }
  Fire_OnProcessFinished(ptFindingReader, hr);
  return hr;
}

// Probes one address until a reader in the wanted mode passes vetting, the time is up or the call
// is cancelled. The time is checked after a probe, so even a Timeout of 0 makes one attempt. Apart
// from S_OK, every probe result, including a write time-out, leads to another try.
HRESULT CReaderNetwork::CheckPresence(VARIANT_BOOL Async, ESoftwareMode Mode, SHORT Address, LONG Timeout,
                                      VARIANT_BOOL ActivateBootloader, IProximityReader** ppintfReader)
{
  if (Async == VARIANT_TRUE) {
    if (IsRunning(kSlotCheckPresence))
      Cancel(kSlotCheckPresence, 2000);
    VARIANT args[5] = {MakeBool(false), MakeI4(static_cast<LONG>(Mode)), MakeI2(Address), MakeI4(Timeout),
                       MakeBool(ActivateBootloader == VARIANT_TRUE)};
    return StartAsyncMethod(kSlotCheckPresence, u"CheckPresence", args, 5, ptCheckingReaderPresence, nullptr);
  }
  if (ppintfReader)
    *ppintfReader = nullptr;
  Fire_OnProcessStarted(ptCheckingReaderPresence);
  const DWORD deadline = GetTickCount() + static_cast<DWORD>(Timeout);
  const BYTE address = static_cast<BYTE>(Address & 0xFF);
  CComPtr<IProximityReader> reader;
  for (;;) {
    reader.Release();
    HRESULT hr = Probe(address, ReadProbeTimeout(u"TimeoutShort"), Mode, ActivateBootloader == VARIANT_TRUE, &reader);
    if (hr == S_OK)
      break;
    reader.Release();
    // The signed difference works across a wrap of the tick counter. With a start at 0xFFFFFF00
    // and a timeout of 0x200 the deadline is 0x100: at 0xFFFFFFF0 the difference is negative and
    // probing goes on, at 0x120 it is 0x20 and probing ends.
    if (IsCancelRequested(kSlotCheckPresence) || static_cast<LONG>(GetTickCount() - deadline) >= 0) {
      Fire_OnProcessFinished(ptCheckingReaderPresence, S_FALSE);
      return S_FALSE;
    }
    // A probe that could not use the line at all returns at once: wait as a silent probe
    // would, rather than spin until the deadline.
    if (hr == E_NOTCONNECTED)
      Sleep(static_cast<DWORD>(ReadProbeTimeout(u"TimeoutShort")));
  }
  // The reader joins the list without the network counting as scanned.
  AddReader(address, reader);
  HRESULT hr = S_OK;
  if (ppintfReader)
    hr = reader->QueryInterface(IID_IProximityReader, reinterpret_cast<void**>(ppintfReader));
  Fire_OnProcessFinished(ptCheckingReaderPresence, S_OK);
  return hr;
}

HRESULT CReaderNetwork::get_Readers(ICollection** ppintfReaders)
{
  if (!ppintfReaders)
    return E_POINTER;
  *ppintfReaders = nullptr;
  // A closed port cannot be scanned: it is an error, and the network stays unscanned.
  if (!PortReady())
    return Report(E_NOTCONNECTED, kNotConnected);
  {
    ReadersLock lock(m_readersLock.m_sec);
    if (!m_pReaders)
      return E_FAIL;
  }
  if (!IsScanned())
    Scan(ptNone, 0, 32);
  // The caller gets a collection of its own, filled under the lock, so walking it does not move
  // the cursor of the network's list.
  CComPtr<ICollection> result;
  HRESULT hr = NewCollection(result);
  if (FAILED(hr))
    return hr;
  {
    ReadersLock lock(m_readersLock.m_sec);
    hr = result->Merge(m_pReaders);
  }
  if (FAILED(hr))
    return hr;
  *ppintfReaders = result.Detach();
  return S_OK;
}

// Scans first if needed, like get_Readers, but a closed port is no error here: it gives S_FALSE
// and a count of 0.
HRESULT CReaderNetwork::get_ReaderCount(LONG* plCount)
{
  if (!plCount)
    return E_POINTER;
  *plCount = 0;
  if (!PortReady())
    return S_FALSE;
  {
    ReadersLock lock(m_readersLock.m_sec);
    if (!m_pReaders)
      return E_FAIL;
  }
  if (!IsScanned())
    Scan(ptNone, 0, 32);
  ReadersLock lock(m_readersLock.m_sec);
  return m_pReaders->get_Count(plCount);
}
