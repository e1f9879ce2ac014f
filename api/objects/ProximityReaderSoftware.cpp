// CProximityReader: resetting the reader and its boot loader; the software mode, the versions,
// the reader information and the named properties; the RF reading switch and turbo mode.
#include "ProximityReader.h"
#include "ProximityReaderImpl.h"

#include "ApiTiming.h"
#include "ObjectHelpers.h"
#include "QR9Message.h"
#include "QR9Reply.h"

#include "platform/base/Time.h"

#include <cstddef>
#include <iterator>

namespace {

using quarn::api::IsTrue;
using quarn::api::kDefaultTries;
using quarn::api::ToInteger;
using quarn::api::ToVariantBool;

// Pause between two mode queries when the reader answered, but in another mode than the one
// awaited.
constexpr DWORD kModePollPauseMs = 250;
// Longer pause, used when the mode query gave no usable answer.
constexpr DWORD kNoAnswerPauseMs = 1100;
constexpr DWORD kInterruptBootingMs = 4000;
constexpr DWORD kTurboModePauseMs = 1200;
constexpr DWORD kChangeSettingsTime = 5000;

// Folds only the letters A to Z, so the result does not depend on the locale; other characters
// must match exactly. Neither pointer may be null.
bool EqualsIgnoringAsciiCase(const OLECHAR* a, const char16_t* b)
{
  for (;; ++a, ++b) {
    char16_t x = *a, y = *b;
    if (x >= u'A' && x <= u'Z')
      x = static_cast<char16_t>(x - u'A' + u'a');
    if (y >= u'A' && y <= u'Z')
      y = static_cast<char16_t>(y - u'A' + u'a');
    // Tested before the end of the string, so a name that is merely the start of the other differs
    // at its terminating zero: "OS" does not equal "OSVersion".
    if (x != y)
      return false;
    if (x == 0)
      return true;
  }
}

}  // namespace

// ---- reset and boot loader ----------------------------------------------------------------------

HRESULT CProximityReader::Reset(VARIANT_BOOL ResetAsync, VARIANT_BOOL ActivateBootloader, VARIANT_BOOL DoNotPoll,
                                VARIANT_BOOL* pfSucceeded)
{
  // The result pointer is optional in Reset, so each later write to it is guarded as well.
  if (pfSucceeded)
    *pfSucceeded = VARIANT_FALSE;
  // The asynchronous form runs this same method again on a worker and returns at once.
  if (IsTrue(ResetAsync)) {
    VARIANT args[3];
    for (VARIANT& a : args) {
      VariantInit(&a);
      a.vt = VT_I2;
    }
    // The worker's run must be a synchronous one, otherwise it would only start another worker.
    args[0].iVal = VARIANT_FALSE;
    args[1].iVal = ActivateBootloader;
    // The caller's DoNotPoll is not passed on: the worker waits for the reader in any case, as its
    // finished event is meant to tell the outcome.
    args[2].iVal = VARIANT_FALSE;
    HRESULT hr = StartAsyncMethod(kSlotReset, u"Reset", args, 3, ptResetting, nullptr);
    // Here success means that the reset was started, not that the reader is back.
    if (SUCCEEDED(hr) && pfSucceeded)
      *pfSucceeded = VARIANT_TRUE;
    return hr;
  }
  if (IsTrue(ActivateBootloader)) {
    // Fifteen seconds are allowed for each of up to three attempts. Any outcome but S_OK, a
    // time-out included, becomes E_WRONGHWMODE below.
    HRESULT hr = ResetAndWait(smBootloader, -1, 15000, false, true, true, true);
    if (hr == S_OK) {
      if (pfSucceeded)
        *pfSucceeded = VARIANT_TRUE;
      return S_OK;
    }
    return Report(E_WRONGHWMODE, u"Error, failed to activate the bootloader mode.");
  }
  HRESULT hr;
  if (!IsTrue(DoNotPoll)) {
    SHORT pending;
    {
      ObjectLock lock(this);
      // A network address waiting to be applied with the next reset, or -1 for none. It is copied
      // so that the lock is not held during the long wait.
      pending = m_sPendingNetworkAddress;
    }
    hr = ResetAndWait(smApplication, pending, 20000, false, true, true, false);
    // The pending address is dropped only after the reader was found in application mode; after a
    // failed reset it stays for the next one.
    if (hr == S_OK && pending != -1) {
      ObjectLock lock(this);
      m_sPendingNetworkAddress = -1;
    }
  } else {
    // Without polling, success says only that the reader took the reset command. The 7000 has no
    // effect on this path, as ResetAndWait returns before it looks at the clock, and a pending
    // address stays pending.
    hr = ResetAndWait(smApplication, -1, 7000, true, false, true, false);
  }
  if (hr == S_OK && pfSucceeded)
    *pfSucceeded = VARIANT_TRUE;
  return hr;
}

// Common end of ResetAndWait: the network is unlocked before the event is fired, so a listener
// that reacts with a command of its own does not meet the lock. The result is handed back to allow
// a single return statement.
HRESULT CProximityReader::FinishReset(HRESULT result, bool locked)
{
  if (locked)
    GetNetworkPtr()->Unlock();
  Fire_OnProcessFinished(ptResetting, result);
  return result;
}

// Sends the reset and polls until the reader reports the wanted mode, in up to three attempts that
// each send the reset again if sendReset is set. Returns S_OK when the mode was reached, S_FALSE
// when all attempts ran out, and a failure when a command was refused.
HRESULT CProximityReader::ResetAndWait(ESoftwareMode mode, SHORT newAddress, DWORD attemptMs, bool noPoll,
                                       bool fastPoll, bool sendReset, bool bootloader)
{
  Fire_OnProcessStarted(ptResetting);
  CNetworkPtr* network = GetNetworkPtr();
  bool locked = false;
  // For the boot loader the network stays locked from the reset to the activation, across all
  // attempts. Each return after this point must therefore release the lock, through FinishReset or
  // directly.
  if (bootloader) {
    HRESULT hr = network->Lock();
    if (FAILED(hr))
      return FinishReset(hr, false);
    locked = true;
  }
  BYTE reply[QR9_FRAME_BUFFER_SIZE];
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Taken before the reset command, so the time that command needs counts towards attemptMs.
    const DWORD start = GetTickCount();
    if (sendReset) {
      CQR9MessageReset message;
      HRESULT hr = network->Transact(reply, message, TRUE, kDefaultTries, atTimeoutNormal);
      if (FAILED(hr)) {
        FinishReset(hr, locked);
        return Report(hr, u"Error resetting the reader");
      }
    }
    // The cast makes one test of two: -1 becomes 65535 and changes nothing, while 0 to 255 are
    // taken as a new address.
    if (static_cast<WORD>(newAddress) <= 255) {
      HRESULT hr = _SetNetworkAddress(newAddress);
      if (FAILED(hr))
        return FinishReset(hr, locked);
      // The network must follow the reader to its new address, or the polls below would go to the
      // old one.
      network->SetAddress(static_cast<WORD>(newAddress));
    }
    CComPtr<IEventDatabase> events;
    CComPtr<IUserDatabase> users;
    CComPtr<IParameterDatabase> parameters;
    {
      // The databases are copied under the lock and reset after it is released, so that no call
      // into another object is made while holding it.
      ObjectLock lock(this);
      events = m_pEventDatabase;
      users = m_pUserDatabase;
      parameters = m_pParameterDatabase;
    }
    if (events)
      events->_InternalReset();
    if (users)
      users->_InternalReset();
    if (parameters)
      parameters->_InternalReset();
    {
      // What this object remembered of the reader no longer holds after a reset. The value -1
      // makes GetReaderInformation ask again, and the RFID mode returns to receiving, which
      // get_EnableRFID then reports.
      ObjectLock lock(this);
      m_lReaderCardOptions = -1;
      m_lRFIDMode = rmReceive;
      m_fLoggedOn = false;
    }
    if (noPoll)
      return FinishReset(S_OK, locked);

    for (;;) {
      ESoftwareMode current = smUnknown;
      INT version = 0;
      // A silent reader gives S_FALSE here and a garbled answer a failure; neither ends the
      // attempt, since both are to be expected while the reader starts.
      const HRESULT hr = _GetSoftwareMode(&current, &version, ToVariantBool(fastPoll));
      if (hr == S_OK && current == mode) {
        if (mode == smApplication) {
          ReLogon();  // a reader that was logged on with auto-authorize is logged on again
          // Clears the error information that polls failing along the way may have left on this
          // thread, so that a successful reset does not carry an old error text.
          SetErrorInfo(0, nullptr);
          return FinishReset(S_OK, locked);
        }
        if (!bootloader)
          return FinishReset(S_OK, locked);
        // Seeing the boot loader is not enough: the activation is sent while the reader reports
        // that mode, and its result decides the reset.
        CQR9MessageActivateBootLoader activate;
        const HRESULT hrActivate = network->Transact(reply, activate, FALSE, kDefaultTries, atTimeoutNormal);
        if (SUCCEEDED(hrActivate))
          return FinishReset(S_OK, locked);
        FinishReset(hrActivate, locked);
        return Report(hrActivate, u"Error while activating the bootloader mode during reset.");
      }
      const DWORD pause = hr == S_OK ? kModePollPauseMs : kNoAnswerPauseMs;
      const DWORD beforeProgress = GetTickCount();
      // Unsigned subtraction gives the right time even when the tick count wraps: from 0xFFFFFF00
      // to 0x100 is 0x200, or 512 ms.
      FireProgressInfo(ptResetting, static_cast<LONG>(beforeProgress - start), static_cast<LONG>(attemptMs));
      // Time that listeners spend in the progress event is taken off the pause: a handler of 100
      // ms leaves 150 of the 250 ms.
      const DWORD spent = GetTickCount() - beforeProgress;
      if (spent < pause)
        Sleep(pause - spent);
      // Tested after the query and the pause, so each attempt polls at least once and may run
      // somewhat over its limit.
      if (GetTickCount() - start >= attemptMs)
        break;
    }
  }
  // Same order as in FinishReset: unlock first, then tell the listeners. They see E_TIMEOUT, while
  // the caller gets S_FALSE.
  if (locked)
    network->Unlock();
  Fire_OnProcessFinished(ptResetting, E_TIMEOUT);
  return S_FALSE;
}

// Looks only at the worker slot of an asynchronous reset; a synchronous Reset running on another
// thread does not occupy that slot.
HRESULT CProximityReader::get_IsResetting(ECollectingStatus* peStatus)
{
  if (!peStatus)
    return E_POINTER;
  *peStatus = IsRunning(kSlotReset) ? csBusy : csReady;
  return S_OK;
}

// Sends no reset itself. It waits for a reader that is just starting to show its boot loader and
// then activates that mode; S_FALSE tells that the boot loader was not seen in time.
HRESULT CProximityReader::InterruptBooting(VARIANT_BOOL* pfSucceeded)
{
  if (pfSucceeded)
    *pfSucceeded = VARIANT_FALSE;
  const DWORD start = GetTickCount();
  for (;;) {
    ESoftwareMode mode = smUnknown;
    INT version = 0;
    const HRESULT hr = _GetSoftwareMode(&mode, &version, VARIANT_TRUE);
    if (hr == S_OK && mode == smBootloader)
      break;
    Sleep(hr == S_OK ? kModePollPauseMs : kNoAnswerPauseMs);
    // The limit is checked after the pause. With a silent reader each round takes at least 1100
    // ms, so the fourth round passes 4000 ms at the latest.
    if (GetTickCount() - start >= kInterruptBootingMs)
      return S_FALSE;
  }
  CQR9MessageActivateBootLoader message;
  BYTE reply[QR9_FRAME_BUFFER_SIZE];
  HRESULT hr = Transact(reply, message, FALSE, kDefaultTries, atTimeoutNormal);
  if (FAILED(hr))
    return Report(hr, u"Error while activating the interrupting the boot process.");
  if (pfSucceeded)
    *pfSucceeded = VARIANT_TRUE;
  return S_OK;
}

// ---- software mode, versions and properties -------------------------------------------------------

HRESULT CProximityReader::_GetSoftwareMode(ESoftwareMode* Mode, INT* VersionNumber, VARIANT_BOOL Fast)
{
  // The outputs are written only with S_OK. Callers must compare with S_OK and not use SUCCEEDED,
  // because S_FALSE and S_INPROGRESS also count as success but bring no mode.
  if (!Mode || !VersionNumber)
    return E_POINTER;
  const bool fast = IsTrue(Fast);
  CQR9MessageReportPresence message;
  BYTE reply[QR9_FRAME_BUFFER_SIZE];
  LONG length = 0;
  // The fast query makes one try, but waits for the answer as long as any command does: a
  // reader on a slow line answers later than the short time-out, and its resets poll it this
  // way (a poll that misses it is followed by a pause far longer than the wait).
  HRESULT hr = Transact(reply, message, FALSE, fast ? 1 : kDefaultTries, atTimeoutNormal, &length);
  // Returned without a report, so a loop that polls a starting reader does not raise an error for
  // each missed answer.
  if (fast && hr == E_TIMEOUT)
    return S_FALSE;
  // Only an S_OK exchange is parsed. The check of form and type comes before the bytes of the
  // reply are used below.
  CQR9Reply answer;
  if (hr == S_OK &&
      (FAILED(answer.Assign(reply, static_cast<std::size_t>(length))) || answer.Type() != QR9_ANSWER_PRESENCE))
    hr = E_FAIL;  // anything but a presence answer tells no mode
  if (FAILED(hr))
    return Report(hr, u"Error while determine the Software mode.");
  if (hr == S_INPROGRESS)
    return hr;
  // A mode byte other than the two known ones becomes smUnknown and still returns S_OK. The
  // version has its high byte first: 1 and 162 give 1 * 256 + 162 = 418.
  const BYTE mode = reply[2];
  *Mode = mode == smBootloader || mode == smApplication ? static_cast<ESoftwareMode>(mode) : smUnknown;
  *VersionNumber = reply[3] * 256 + reply[4];
  return S_OK;
}

// Turns each outcome other than S_OK into smNoReaderFound, so a busy reader or a faulty answer
// looks like an absent one. The return value is S_OK for any valid pointer.
HRESULT CProximityReader::get_SoftwareMode(ESoftwareMode* peMode)
{
  if (!peMode)
    return E_POINTER;
  ESoftwareMode mode = smUnknown;
  INT version = 0;
  *peMode = _GetSoftwareMode(&mode, &version, VARIANT_FALSE) == S_OK ? mode : smNoReaderFound;
  return S_OK;
}

// The extension board version comes from the parameter database, the others from one version
// message. If that source is of no use, the value is looked up by name in the reader's memory.
HRESULT CProximityReader::GetVersion(EVersionType VersionType, SHORT* psVersion)
{
  if (!psVersion)
    return E_POINTER;
  *psVersion = 0;
  bool fromMemory = false;
  if (VersionType == vtExtensionBoard) {
    CComPtr<IParameterDatabase> database;
    HRESULT hr = get_ParameterDatabase(&database);
    if (FAILED(hr))
      return hr;
    CComPtr<IParameter> parameter;
    hr = database->FindParameter(nvpExtensionBoardVersion, &parameter);
    // A search that succeeds without finding anything must become a failure here, as the parameter
    // is used without another test below.
    if (SUCCEEDED(hr) && !parameter)
      hr = E_FAIL;  // the reader has no such parameter
    if (SUCCEEDED(hr)) {
      CComVariant value, number;
      hr = parameter->get_Value(&value);
      if (SUCCEEDED(hr))
        hr = ToInteger(value, VT_UI2, &number);
      if (FAILED(hr))
        return Report(hr, u"Error while retrieving the extensionboardversion information.");
      *psVersion = static_cast<SHORT>(number.uiVal);
      return S_OK;
    }
    // Only a reader that does not support the parameter is asked through its memory; other
    // failures are final.
    if (hr != E_NOTSUPPORTED)
      return Report(hr, u"Error while retrieving the extensionboardversion information.");
    fromMemory = true;
  } else {
    CQR9MessageGetVersionInformation message;
    BYTE reply[QR9_FRAME_BUFFER_SIZE];
    LONG length = 0;
    HRESULT hr = Transact(reply, message, FALSE, kDefaultTries, atTimeoutNormal, &length);
    CQR9Reply answer;
    // The switch below reads up to data[3], so an answer with fewer than four data bytes is
    // refused first.
    if (hr == S_OK && (FAILED(answer.Assign(reply, static_cast<std::size_t>(length))) || answer.DataLength() < 4))
      hr = E_FAIL;  // too short for the four version bytes
    // A success code with the version left at 0: callers that test only FAILED take the version to
    // be 0.
    if (hr == S_INPROGRESS)
      return hr;
    // A reader busy with another command tells nothing now; its memory is as busy, and a
    // version 0 from there would read as the reader's answer.
    if (hr == E_COMMANDINPROGRESS)
      return Report(hr, u"Error while retrieving a version of the reader: it is busy with another command.");
    if (SUCCEEDED(hr)) {
      const BYTE* data = answer.Data();
      // Application and firmware share the fourth byte. A type not listed here leaves the version
      // at 0 and still succeeds.
      switch (VersionType) {
      case vtHardware:
        *psVersion = data[0];
        break;
      case vtBootloader:
        *psVersion = data[1];
        break;
      case vtOS:
        *psVersion = data[2];
        break;
      case vtApplication:
      case vtFirmware:
        *psVersion = data[3];
        break;
      default:
        break;
      }
      return S_OK;
    }
    fromMemory = true;
  }
  if (!fromMemory)
    return S_OK;

  CComPtr<IMemoryAccess> memory;
  HRESULT hr = get_MemoryAccess(&memory);
  if (FAILED(hr))
    return hr;
  // Indexed by the numeric value of VersionType, so the order must follow that enumeration; the
  // value 0 selects HardwareVersion.
  static const char16_t* const names[] = {u"HardwareVersion",    u"BootloaderVersion",     u"OSVersion",
                                          u"ApplicationVersion", u"ExtensionBoardVersion", u"FirmwareVersion"};
  const LONG type = VersionType;
  if (type >= 0 && type < 6) {
    CComBSTR property(names[type]);
    CComVariant value, number;
    hr = memory->_GetMemoryProperty(property, &value);
    if (hr == S_OK && SUCCEEDED(ToInteger(value, VT_UI2, &number))) {
      *psVersion = static_cast<SHORT>(number.uiVal);
      return S_OK;
    }
    // A property that was read but is no number has to count as a failure too.
    if (hr == S_OK)
      hr = E_FAIL;
  } else {
    hr = E_INVALIDARG;
  }
  if (VersionType == vtBootloader || VersionType == vtApplication) {
    ESoftwareMode mode = smUnknown;
    INT version = 0;
    // The presence answer holds a single version number, that of the software now running, so it
    // is used only if that is the software asked for.
    if (_GetSoftwareMode(&mode, &version, VARIANT_TRUE) == S_OK &&
        mode == (VersionType == vtBootloader ? smBootloader : smApplication))
      *psVersion = static_cast<SHORT>(version);
  }
  return Report(hr, u"Error while retrieving a version of the reader from the reader memory.");
}

HRESULT CProximityReader::get_ExtensionBoardType(EExtensionBoardType* peBoardType)
{
  if (!peBoardType)
    return E_POINTER;
  *peBoardType = static_cast<EExtensionBoardType>(0);
  CComVariant number;
  HRESULT hr = GetParameterInteger(nvpExtensionBoardType, VT_I4, &number);
  if (FAILED(hr))
    return hr;
  *peBoardType = static_cast<EExtensionBoardType>(number.lVal);
  return S_OK;
}

HRESULT CProximityReader::get_SoftwareConfiguration(ESoftwareConfiguration* peConfiguration)
{
  if (!peConfiguration)
    return E_POINTER;
  *peConfiguration = scUnknown;
  {
    ObjectLock lock(this);
    // scUnknown doubles as the mark for not read yet. Once a known value is stored, the reader is
    // not asked again by this method.
    if (m_lSoftwareConfiguration != scUnknown) {
      *peConfiguration = static_cast<ESoftwareConfiguration>(m_lSoftwareConfiguration);
      return S_OK;
    }
  }
  CComVariant number;
  HRESULT hr = GetParameterInteger(nvpSoftwareConfiguration, VT_I4, &number);
  if (FAILED(hr))
    return hr;
  // The lock is taken again only for storing, so it was not held while the parameter was fetched.
  ObjectLock lock(this);
  m_lSoftwareConfiguration = number.lVal;
  *peConfiguration = static_cast<ESoftwareConfiguration>(number.lVal);
  return S_OK;
}

// Answers from the remembered mode without asking the reader. Besides the flag, the return value
// tells the state: S_OK for on, S_FALSE for off.
HRESULT CProximityReader::get_EnableRFID(VARIANT_BOOL* pfEnabled)
{
  if (!pfEnabled)
    return E_POINTER;
  ObjectLock lock(this);
  const bool on = m_lRFIDMode == rmReceive;
  *pfEnabled = ToVariantBool(on);
  return on ? S_OK : S_FALSE;
}

HRESULT CProximityReader::put_EnableRFID(VARIANT_BOOL fEnabled)
{
  const LONG mode = IsTrue(fEnabled) ? rmReceive : rmDisabled;
  {
    ObjectLock lock(this);
    // Nothing is sent if the mode is already the remembered one.
    if (mode == m_lRFIDMode)
      return S_OK;
  }
  CQR9MessageSetRFIDInterfaceMode message(0, static_cast<WORD>(mode));
  BYTE reply[QR9_FRAME_BUFFER_SIZE];
  HRESULT hr = Transact(reply, message, FALSE, kDefaultTries, atTimeoutNormal);
  if (FAILED(hr))
    return Report(hr, u"Error while setting the enabling/disabling the RFID interface.");
  // The remembered mode changes only after the command did not fail, so that a refused switch can
  // be tried again instead of being taken as done.
  ObjectLock lock(this);
  m_lRFIDMode = mode;
  return hr;
}

// Number 0 stands for the card options and 1 for the bypass options, each with its own cached
// value; higher numbers are refused.
HRESULT CProximityReader::GetReaderInformation(BYTE number, LONG* plValue)
{
  if (!plValue || number > 1)
    return E_INVALIDARG;
  {
    ObjectLock lock(this);
    const LONG cached = number == 0 ? m_lReaderCardOptions : m_lBypassOptions;
    // The marker -1 cannot be mistaken for an answer, since the reader's value is a single byte
    // from 0 to 255.
    if (cached != -1) {
      *plValue = cached;
      return S_OK;
    }
  }
  CQR9MessageGetReaderInformation message(number);
  BYTE reply[QR9_FRAME_BUFFER_SIZE];
  LONG length = 0;
  HRESULT hr = Transact(reply, message, FALSE, kDefaultTries, atTimeoutNormal, &length);
  BYTE value = 0;
  CQR9Reply answer;
  if (hr == S_OK && (FAILED(answer.Assign(reply, static_cast<std::size_t>(length))) ||
                     !answer.GetByte(CQR9Reply::kDataIndex, &value)))
    hr = E_FAIL;  // no information byte in the answer
  if (FAILED(hr))
    return Report(hr, u"Error while retrieving the reader information from the reader.");
  // A busy answer carries no value, so neither the cache nor the output is written.
  if (hr != S_OK)
    return hr;
  ObjectLock lock(this);
  (number == 0 ? m_lReaderCardOptions : m_lBypassOptions) = value;
  *plValue = value;
  return S_OK;
}

// Each row holds the maximum of users, the maximum of events and the bits of the user fields. File
// system 7 gives 800 users, 1000 events and bits 7 = 4 + 2 + 1, which GetProperty reads as names
// and pincodes but no valid period.
CProximityReader::FileSystemRow CProximityReader::FileSystemCapacity(SHORT fileSystem)
{
  static const FileSystemRow rows[] = {
      {5000, 0, 1},   {3700, 0, 3},   {3200, 1000, 1}, {2400, 1000, 3}, {1300, 0, 5},   {1200, 0, 7},
      {850, 1000, 5}, {800, 1000, 7}, {1000, 2300, 1}, {1000, 2100, 3}, {1000, 700, 5}, {1000, 500, 7},
      {250, 2800, 1}, {250, 2750, 3}, {250, 2350, 5},  {250, 2300, 7},  {600, 500, 31}, {250, 1750, 31}};
  // There are 18 rows, for 0 to 17. Any other number gives a row of zeros, and so no capacity and
  // no supported fields.
  if (fileSystem < 0 || static_cast<std::size_t>(fileSystem) >= std::size(rows))
    return {0, 0, 0};
  return rows[fileSystem];
}

HRESULT CProximityReader::GetFileSystem(SHORT* fileSystem)
{
  {
    ObjectLock lock(this);
    // The value -1 means not read yet; after one successful read the file system is answered from
    // memory.
    if (m_sFileSystem != -1) {
      *fileSystem = m_sFileSystem;
      return S_OK;
    }
  }
  CComVariant number;
  HRESULT hr = GetParameterInteger(nvpCurrentFileSystem, VT_I2, &number);
  if (FAILED(hr))
    return hr;
  ObjectLock lock(this);
  m_sFileSystem = number.iVal;
  *fileSystem = m_sFileSystem;
  return S_OK;
}

// Tries the names in groups, each with its own source. A name that matches none leaves the variant
// empty and returns S_OK, provided the file system could be read.
HRESULT CProximityReader::GetProperty(BSTR bstrPropertyName, VARIANT* pvtPropertyValue)
{
  if (!pvtPropertyValue)
    return E_POINTER;
  // Frees what the variant held before, so the caller must pass an initialised one.
  VariantClear(pvtPropertyValue);
  if (!bstrPropertyName)
    return Report(E_INVALIDARG, u"Error, empty property name.");
  const OLECHAR* name = bstrPropertyName;

  static const struct {
    const char16_t* name;
    EVersionType type;
  } versions[] = {{u"BootloaderVersion", vtBootloader},
                  {u"OSVersion", vtOS},
                  {u"ApplicationVersion", vtApplication},
                  {u"HardwareVersion", vtHardware},
                  {u"ExtensionBoardVersion", vtExtensionBoard}};
  for (const auto& v : versions) {
    if (EqualsIgnoringAsciiCase(name, v.name)) {
      SHORT version = 0;
      // A version that cannot be read is given as 0 with S_OK, unlike the other groups that pass
      // failures on or leave the value empty.
      if (FAILED(GetVersion(v.type, &version)))
        version = 0;
      pvtPropertyValue->vt = VT_I2;
      pvtPropertyValue->iVal = version;
      return S_OK;
    }
  }
  if (EqualsIgnoringAsciiCase(name, u"CurrentUsers") || EqualsIgnoringAsciiCase(name, u"CurrentEvents")) {
    LONG count = 0;
    if (EqualsIgnoringAsciiCase(name, u"CurrentUsers")) {
      CComPtr<IUserDatabase> users;
      // A reader without this database, or one that cannot be asked now, gives a count of 0.
      if (get_UserDatabase(&users) == S_OK && users && FAILED(users->get_Count(&count)))
        count = 0;
    } else {
      CComPtr<IEventDatabase> events;
      if (get_EventDatabase(&events) == S_OK && events && FAILED(events->get_Count(&count)))
        count = 0;
    }
    pvtPropertyValue->vt = VT_I4;
    pvtPropertyValue->lVal = count;
    return S_OK;
  }
  if (EqualsIgnoringAsciiCase(name, u"ReaderLevel")) {
    CComVariant value;
    HRESULT hr = GetParameterValue(nvpLevel, &value);
    if (FAILED(hr))
      return hr;
    // Moves the value into the caller's variant without copying it; the caller then owns it.
    return value.Detach(pvtPropertyValue);
  }
  const bool cardOptions = EqualsIgnoringAsciiCase(name, u"ReaderCardOptions");
  if (cardOptions || EqualsIgnoringAsciiCase(name, u"BypassOptions")) {
    LONG value = 0;
    // If the reader gives no value, the variant stays empty although the method returns S_OK.
    if (GetReaderInformation(cardOptions ? 0 : 1, &value) == S_OK) {
      pvtPropertyValue->vt = VT_I4;
      pvtPropertyValue->lVal = value;
    }
    return S_OK;
  }

  // The remaining properties follow from the file system number. Unknown names get this far too,
  // so they can fail with the error of this read.
  SHORT fileSystem = 0;
  HRESULT hr = GetFileSystem(&fileSystem);
  if (FAILED(hr))
    return hr;
  const FileSystemRow row = FileSystemCapacity(fileSystem);
  // Bits of the user fields in a capacity row: 5 = 4 + 1 supports names but no pincodes, while 31
  // includes all four of these.
  static const struct {
    const char16_t* name;
    LONG bit;
  } supports[] = {
      {u"SupportNames", 4}, {u"SupportPincodes", 2}, {u"SupportValidPeriod", 8}, {u"SupportUsergroups", 16}};
  if (EqualsIgnoringAsciiCase(name, u"FileSystem")) {
    pvtPropertyValue->vt = VT_I2;
    pvtPropertyValue->iVal = fileSystem;
  } else if (EqualsIgnoringAsciiCase(name, u"MaxUsers")) {
    pvtPropertyValue->vt = VT_I4;
    pvtPropertyValue->lVal = row.maxUsers;
  } else if (EqualsIgnoringAsciiCase(name, u"MaxEvents")) {
    pvtPropertyValue->vt = VT_I4;
    pvtPropertyValue->lVal = row.maxEvents;
  } else {
    for (const auto& s : supports) {
      if (EqualsIgnoringAsciiCase(name, s.name)) {
        pvtPropertyValue->vt = VT_BOOL;
        pvtPropertyValue->boolVal = ToVariantBool((row.userFields & s.bit) != 0);
        break;
      }
    }
  }
  return S_OK;
}

// Passes the request to the network the reader belongs to; the command for this one reader is in
// _SetTurboMode.
HRESULT CProximityReader::SetTurboMode(EBaudrate NewBaudrate)
{
  CComPtr<IReaderNetwork> network;
  HRESULT hr;
  {
    // The lock covers only fetching the network. The switch itself can take long and runs without
    // it.
    ObjectLock lock(this);
    hr = get_Network(&network);
  }
  if (FAILED(hr))
    return hr;
  return network->SetTurboMode(NewBaudrate);
}

// Tells the reader to change its line settings and waits for it to do so. Matching the settings of
// the local line is left to the caller.
HRESULT CProximityReader::_SetTurboMode(LONG lBaudrate, BYTE bDatabits, BYTE bParity, BYTE bStopbits)
{
  CQR9MessageChangeSettings message(lBaudrate, bDatabits, bParity, bStopbits, kChangeSettingsTime);
  BYTE reply[QR9_FRAME_BUFFER_SIZE];
  // A line setting the readers have no code for is refused before anything is sent.
  HRESULT hr = message.IsValid();
  // The reader answers on the old line and then switches; a reader that stays silent has not
  // switched, and the time-out is its failure.
  if (SUCCEEDED(hr))
    hr = Transact(reply, message, TRUE, kDefaultTries, atTimeoutNormal);
  if (FAILED(hr))
    return Report(hr, u"Error while switching to turbo mode.");
  // A busy reader has not confirmed the switch, so the caller gets that code at once, without the
  // pause.
  if (hr == S_INPROGRESS)
    return hr;
  // Gives the reader time to change over after its answer, so the next command does not arrive in
  // the middle of the switch.
  Sleep(kTurboModePauseMs);
  return S_OK;
}
