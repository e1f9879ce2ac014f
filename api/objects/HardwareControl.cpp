/*
 * Reads a reader's inputs, sets its outputs and makes it act as if a card or keys had been
 * presented, one message exchange per command. The public methods build a message and send it
 * through Transact, sharing UserCard, ReadInputStatus and SetOutput. Failures are mostly reported
 * with a text, while S_INPROGRESS passes through as a success code that callers must tell from
 * S_OK. Locating runs beside this: a periodic timer toggles LEDs and buzzer through the same
 * methods, and m_locateMutex guards the timer handle and the saved LED state.
 */
#include "HardwareControl.h"

#include "ApiTiming.h"
#include "BoundObject.h"
#include "CardIDCodec.h"
#include "ObjectHelpers.h"
#include "QR9Message.h"
#include "QR9Reply.h"
#include "User.h"

#include "platform/base/Time.h"
#include "platform/base/TimerQueue.h"
#include "platform/com/Apartment.h"

#include <string>

namespace {

using quarn::api::kDefaultTries;
using quarn::api::ToVariantBool;

// Limits the characters looked at, not the keys found: skipped characters count towards the 18 as
// well.
constexpr std::size_t kMaxKeyCharacters = 18;
// One tick switches the LEDs on and the next one off, so a full blink takes two periods, 2
// seconds.
constexpr DWORD kLocatePeriodMs = 1000;

// Masks of SetOutputStatus.
constexpr BYTE kOutputLEDs = 1;
constexpr BYTE kOutputIOContacts = 2;
constexpr BYTE kOutputRelay = 4;
constexpr BYTE kOutputBuzzer = 8;

// Reader data of GetInputStatus, counted from the first data byte.
constexpr std::size_t kInputCardID = 0;  // 5 bytes, least significant first
constexpr std::size_t kInputType = 5;    // bit 7 carrier in field, bits 0-6 card type
constexpr std::size_t kInputIOContacts = 6;
constexpr std::size_t kInputTamper = 7;  // bit 0 set: covered
// The least an answer must hold, since the highest index read is 7; longer answers are accepted.
constexpr std::size_t kInputDataLength = 8;

constexpr BYTE kCarrierBit = 0x80;

const char16_t kInvalidUser[] = u"Error, the supplied user object is invalid!";
const char16_t kInputFailed[] = u"Error while getting the status of the input interfaces.";
const char16_t kOutputFailed[] = u"Error while setting the status of the output interface.";

}  // namespace

// ---- helpers ------------------------------------------------------------------------------------

HRESULT CHardwareControl::Transact(BYTE* reply, CQR9Message& message, BOOL noReply, LONG* replyLength)
{
  // Both owners are held for the exchange: the transaction helper may ask the reader for its
  // address, and neither may go while it runs.
  CComPtr<IProximityReader> reader = GetReaderLink();
  // The two missing owners give different codes: E_UNEXPECTED without a reader, E_NOTCONNECTED
  // without a network.
  if (!reader)
    return E_UNEXPECTED;
  CComPtr<_ICommunication> network = GetNetworkLink();
  if (!network)
    return E_NOTCONNECTED;
  return GetNetworkPtr()->Transact(reply, message, noReply, kDefaultTries, atTimeoutNormal, replyLength);
}

// Gives the card of a user as the messages carry it: the ID cut to its low 40 bits, the same five
// bytes the input status has, and the type cut to its low byte. Both outputs are written on
// success only, and a refusal is already reported here, so callers just return it.
HRESULT CHardwareControl::UserCard(IUser* user, LONGLONG* cardID, BYTE* cardType)
{
  if (!user)
    return Report(E_INVALIDARG, kInvalidUser);
  CComBSTR number;
  CComBSTR facility;
  ECardType type = ctUnknown;
  EUserLevel level = ulNormalUser;
  HRESULT hr = user->get_CardNumber(&number);
  if (SUCCEEDED(hr))
    hr = user->get_FacilityCode(&facility);
  if (SUCCEEDED(hr))
    hr = user->get_CardType(&type);
  if (SUCCEEDED(hr))
    hr = user->get_Level(&level);  // read as the user knows it; the reader is not told
  if (FAILED(hr))
    return Report(hr, kInvalidUser);
  // A card that does not compose (a type without a rule, a number too large for its type)
  // would go out as some other card: it is refused instead.
  LONGLONG id = 0;
  // A null BSTR stands for an empty string, so the composer is given u"" instead of a null
  // pointer.
  hr = ComposeCardID64(type, facility ? facility.m_str : u"", number ? number.m_str : u"", &id);
  if (FAILED(hr))
    return Report(E_INVALIDARG, kInvalidUser);
  *cardID = id & 0xFFFFFFFFFFLL;
  *cardType = static_cast<BYTE>(type & 0xFF);
  return S_OK;
}

// Fills the status with S_OK only. A busy reader's S_INPROGRESS comes back unreported and leaves
// it untouched, so callers must compare with S_OK and not use SUCCEEDED.
HRESULT CHardwareControl::ReadInputStatus(InputStatus* status)
{
  CQR9MessageGetInputStatus message;
  BYTE reply[QR9_FRAME_BUFFER_SIZE];
  LONG length = 0;
  HRESULT hr = Transact(reply, message, FALSE, &length);
  if (hr == S_OK) {
    CQR9Reply answer;
    if (FAILED(answer.Assign(reply, static_cast<std::size_t>(length))) || answer.DataLength() < kInputDataLength) {
      hr = E_FAIL;  // an answer without the input bytes
    } else {
      const BYTE* data = answer.Data();
      LONGLONG id = 0;
      // Puts the ID together from its lowest byte up: 34 12 00 00 00 gives 0x1234. The cast comes
      // before the shift because the fifth byte moves by 32 bits, too far for an int.
      for (std::size_t i = 0; i < 5; ++i)
        id |= static_cast<LONGLONG>(data[kInputCardID + i]) << (8 * i);
      status->cardID = id;
      status->typeByte = data[kInputType];
      status->ioContacts = data[kInputIOContacts];
      status->tamper = data[kInputTamper];
    }
  }
  if (FAILED(hr))
    return Report(hr, kInputFailed);
  return hr;
}

// Sets a single output: mask must be exactly one of the kOutput constants. The comparisons test
// for equality, so a combined mask such as 3 would match none of them and send 0 for each value.
HRESULT CHardwareControl::SetOutput(BYTE mask, BYTE value)
{
  CQR9MessageSetOutputStatus message(mask, mask == kOutputLEDs ? value : 0, mask == kOutputIOContacts ? value : 0,
                                     mask == kOutputRelay ? value : 0, mask == kOutputBuzzer ? value : 0);
  BYTE reply[QR9_FRAME_BUFFER_SIZE];
  HRESULT hr = Transact(reply, message);
  if (FAILED(hr))
    return Report(hr, kOutputFailed);
  return hr;
}

// Translates digits to 0-9, '*' to 10 and '#' to 11 and skips other characters: "1*a#" gives 1,
// 10, 11 and a count of 3. Null text gives 0. The caller's buffer must have room for
// kMaxKeyCharacters codes.
BYTE CHardwareControl::KeyCodes(const OLECHAR* text, BYTE* keys)
{
  BYTE count = 0;
  for (std::size_t i = 0; text && text[i] && i < kMaxKeyCharacters; ++i) {
    const OLECHAR c = text[i];
    if (c >= u'0' && c <= u'9')
      keys[count++] = static_cast<BYTE>(c - u'0');
    else if (c == u'*')
      keys[count++] = 10;
    else if (c == u'#')
      keys[count++] = 11;
  }
  return count;
}

// ---- IHardwareControl ---------------------------------------------------------------------------

HRESULT CHardwareControl::get_Reader(IProximityReader** ppintfReader)
{
  return GetBoundReader(*this, ppintfReader);
}

HRESULT CHardwareControl::EmulatePresentingID(IUser* pintfUser)
{
  LONGLONG cardID = 0;
  BYTE cardType = 0;
  HRESULT hr = UserCard(pintfUser, &cardID, &cardType);
  if (FAILED(hr))
    return hr;
  CQR9MessageEmulatePresentingID message(cardID, cardType);
  BYTE reply[QR9_FRAME_BUFFER_SIZE];
  hr = Transact(reply, message);
  if (FAILED(hr))
    return Report(hr, u"Error while setting emulate presenting ID.");
  return hr;
}

HRESULT CHardwareControl::EmulateRPGKeys(BSTR bstrKeyCodes)
{
  // Null alone is refused; a string without any usable key still goes out, with a count of 0.
  if (!bstrKeyCodes)
    return Report(E_INVALIDARG, u"Error, empty keycode argument.");
  BYTE keys[CQR9MessageEmulateRPGKeys::kMaxKeys] = {};
  const BYTE count = KeyCodes(bstrKeyCodes, keys);
  CQR9MessageEmulateRPGKeys message(count, keys);
  BYTE reply[QR9_FRAME_BUFFER_SIZE];
  HRESULT hr = Transact(reply, message);
  if (FAILED(hr))
    return Report(hr, u"Error while setting emulate RPG keys.");
  return hr;
}

// Starts the transmission and, unless fAsync is VARIANT_TRUE, waits until the reader is no longer
// busy. Any other value of fAsync, also a plain 1, waits.
HRESULT CHardwareControl::TransmitIDs(IUser* pintfUser, SHORT sNumberOfTimes, VARIANT_BOOL fAsync)
{
  LONGLONG cardID = 0;
  BYTE cardType = 0;
  HRESULT hr = UserCard(pintfUser, &cardID, &cardType);
  if (FAILED(hr))
    return hr;
  // Sent without the reply bit: the reader acknowledges as busy and transmits.
  CQR9MessageTransmitIDs message(cardID, cardType, static_cast<WORD>(sNumberOfTimes));
  BYTE reply[QR9_FRAME_BUFFER_SIZE];
  hr = Transact(reply, message, TRUE);
  if (FAILED(hr))
    return Report(hr, u"Error while transmitting the ID's.");
  if (hr != S_INPROGRESS || fAsync == VARIANT_TRUE)
    return hr;  // asynchronous: the client asks TransmitCompleted
  // Gives the reader a short time to get going before it is polled. The links are fetched after
  // the pause, not before, because either owner may have gone in the meantime.
  Sleep(static_cast<DWORD>(GetApiTimeout(atTimeoutShort)));
  CComPtr<IProximityReader> reader = GetReaderLink();
  CComPtr<_ICommunication> network = GetNetworkLink();
  if (!reader || !network)
    return reader ? E_NOTCONNECTED : E_UNEXPECTED;
  return GetNetworkPtr()->WaitWhileBusy(reply, atTimeoutLong);
}

HRESULT CHardwareControl::SetRFIDInterfaceMode(ERFIDMode eMode, SHORT sType)
{
  CQR9MessageSetRFIDInterfaceMode message(sType & 0xFF, static_cast<WORD>(eMode));
  BYTE reply[QR9_FRAME_BUFFER_SIZE];
  HRESULT hr = Transact(reply, message);
  if (FAILED(hr))
    return Report(hr, u"Error while setting the RFID interface mode.");
  return hr;
}

// Builds the user from the card in the input status: the ID is split into facility and number,
// looked up in the reader's user database and, when not found there, put into a new user object.
HRESULT CHardwareControl::get_LastUser(IUser** ppintfUser)
{
  if (!ppintfUser)
    return E_POINTER;
  *ppintfUser = nullptr;
  InputStatus status;
  HRESULT hr = ReadInputStatus(&status);
  // With S_INPROGRESS the caller gets a success code and a null user.
  if (hr != S_OK)
    return hr;

  // The carrier bit shares the byte with the type: 0x83 is type 3 with a carrier in the field.
  const LONG cardType = status.typeByte & ~kCarrierBit;
  std::u16string facility;
  std::u16string number;
  if (FAILED(quarn::link::SplitCardID(cardType, status.cardID, facility, number))) {
    // A card type without facility rule: the whole ID is the card number.
    const std::string digits = std::to_string(status.cardID);
    // A failed split may have left something in the facility, which must not reach the lookup or
    // the new user.
    facility.clear();
    number.assign(digits.begin(), digits.end());
  }
  CComBSTR bstrNumber(number.c_str());
  CComBSTR bstrFacility(facility.c_str());

  CComPtr<IProximityReader> reader = GetReaderLink();
  CComPtr<_ICommunication> link = GetNetworkLink();
  if (!reader)
    return Report(E_UNEXPECTED, u"Failed to create a user object.");

  // Taken after the status was read, so the object is not locked during that exchange.
  ObjectLock lock(this);
  CComPtr<IUserDatabase> database;
  // A missing database, a failed lookup and an unknown card are no errors here: each falls through
  // to the new user below.
  if (reader->get_UserDatabase(&database) == S_OK && database) {
    CComPtr<IUser> user;
    if (database->FindUser(static_cast<ECardType>(cardType), bstrNumber, bstrFacility, &user) == S_OK && user) {
      *ppintfUser = user.Detach();
      return S_OK;
    }
  }

  // The new user has normal level and an empty name. If its setup fails, the smart pointer frees
  // it and the caller's pointer stays null.
  CComPtr<IUser> user;
  hr = CreateBoundObject<CUser>(link, reader, user);
  if (SUCCEEDED(hr)) {
    CComBSTR name(u"");
    hr = user->_Init(static_cast<ECardType>(cardType), bstrNumber, bstrFacility, ulNormalUser, name, -1);
  }
  if (FAILED(hr))
    return Report(hr, u"Failed to create a user object.");
  *ppintfUser = user.Detach();
  return S_OK;
}

HRESULT CHardwareControl::get_IsCarrierInField(VARIANT_BOOL* pfCarrierInField)
{
  if (!pfCarrierInField)
    return E_POINTER;
  *pfCarrierInField = VARIANT_FALSE;
  InputStatus status;
  HRESULT hr = ReadInputStatus(&status);
  // On any other result the value stays VARIANT_FALSE, so the return code must be looked at to
  // tell "no carrier" from "not known".
  if (hr == S_OK)
    *pfCarrierInField = ToVariantBool((status.typeByte & kCarrierBit) != 0);
  return hr;
}

HRESULT CHardwareControl::get_IsTampered(VARIANT_BOOL* pfTampered)
{
  if (!pfTampered)
    return E_POINTER;
  *pfTampered = VARIANT_FALSE;
  InputStatus status;
  // The bit is inverted: a tamper byte of 0x00 gives VARIANT_TRUE, 0x01 gives VARIANT_FALSE.
  HRESULT hr = ReadInputStatus(&status);
  if (hr == S_OK)
    *pfTampered = ToVariantBool((status.tamper & 0x01) == 0);
  return hr;
}

HRESULT CHardwareControl::get_IOContacts(EIOContacts* peContacts)
{
  if (!peContacts)
    return E_POINTER;
  *peContacts = ioNone;
  InputStatus status;
  HRESULT hr = ReadInputStatus(&status);
  if (hr == S_OK)
    *peContacts = static_cast<EIOContacts>(status.ioContacts);
  return hr;
}

HRESULT CHardwareControl::put_IOContacts(EIOContacts eContacts)
{
  return SetOutput(kOutputIOContacts, static_cast<BYTE>(eContacts & 0xFF));
}

HRESULT CHardwareControl::get_LEDs(ELEDState* peLEDs)
{
  if (!peLEDs)
    return E_POINTER;
  *peLEDs = lsNone;
  CQR9MessageGetOutputStatus message;
  BYTE reply[QR9_FRAME_BUFFER_SIZE];
  LONG length = 0;
  HRESULT hr = Transact(reply, message, FALSE, &length);
  BYTE leds = 0;
  CQR9Reply answer;
  // Assign must succeed before GetByte looks into the answer. With a success code other than S_OK
  // nothing is parsed, and 0 is handed out along with that code.
  if (hr == S_OK &&
      (FAILED(answer.Assign(reply, static_cast<std::size_t>(length))) || !answer.GetByte(CQR9Reply::kDataIndex, &leds)))
    hr = E_FAIL;  // an answer without the LED byte
  if (FAILED(hr))
    return Report(hr, u"Error while getting the status of the output interfaces.");
  *peLEDs = static_cast<ELEDState>(leds);
  return hr;
}

HRESULT CHardwareControl::put_LEDs(ELEDState eLEDs)
{
  return SetOutput(kOutputLEDs, static_cast<BYTE>(eLEDs & 0xFF));
}

// Just VARIANT_TRUE (-1) switches the relay on; any other value, also a plain 1, switches it off.
HRESULT CHardwareControl::put_Relay(VARIANT_BOOL fOn)
{
  // The relay output is active low: on is 0.
  return SetOutput(kOutputRelay, fOn == VARIANT_TRUE ? 0 : 1);
}

HRESULT CHardwareControl::put_Buzzer(EBuzzerState eBuzzer)
{
  return SetOutput(kOutputBuzzer, static_cast<BYTE>(eBuzzer & 0xFF));
}

HRESULT CHardwareControl::get_TransmitCompleted(VARIANT_BOOL* pfCompleted)
{
  if (!pfCompleted)
    return E_POINTER;
  *pfCompleted = VARIANT_FALSE;
  CComPtr<IProximityReader> reader = GetReaderLink();
  if (!reader)
    return E_UNEXPECTED;
  CComPtr<_ICommunication> network = GetNetworkLink();
  if (!network)
    return E_NOTCONNECTED;
  BYTE reply[QR9_FRAME_BUFFER_SIZE];
  // Anything but S_INPROGRESS counts as completed. A failed poll thus gives VARIANT_TRUE too, with
  // the failure as the return code.
  HRESULT hr = GetNetworkPtr()->Poll(reply);
  *pfCompleted = ToVariantBool(hr != S_INPROGRESS);
  return hr;
}

// ---- locate -------------------------------------------------------------------------------------

HRESULT CHardwareControl::_StartLocate()
{
  // Held until the timer is stored, so that two callers cannot both find no timer and start one
  // each; the second gets S_FALSE.
  std::lock_guard<std::mutex> guard(m_locateMutex);
  if (m_hLocateTimer)
    return S_FALSE;
  ELEDState leds = lsNone;
  // Must come before the timer starts, since the first tick already changes the LEDs. Without a
  // state to put back, locating does not start.
  HRESULT hr = get_LEDs(&leds);
  if (FAILED(hr))
    return hr;
  m_bSavedLEDs = static_cast<BYTE>(leds);
  HANDLE timer = nullptr;
  // The due time of 0 makes the first tick run at once. The timer gets a bare this pointer without
  // a reference, so it has to be deleted before the object goes; FinalRelease sees to that.
  if (!CreateTimerQueueTimer(&timer, nullptr, &CHardwareControl::LocateTimerCallback, this, 0, kLocatePeriodMs,
                             WT_EXECUTEINTIMERTHREAD))
    return E_FAIL;
  // The handle is also the flag for locating: _IsLocating and StopLocate test nothing else.
  m_hLocateTimer = timer;
  return S_OK;
}

HRESULT CHardwareControl::_StopLocate()
{
  return StopLocate(false);
}

HRESULT CHardwareControl::_IsLocating()
{
  std::lock_guard<std::mutex> guard(m_locateMutex);
  return m_hLocateTimer ? S_OK : S_FALSE;
}

// Ends locating and puts the LEDs back; S_FALSE when no timer runs. With teardown set, RestoreLEDs
// takes the way that does not need the reader.
HRESULT CHardwareControl::StopLocate(bool teardown)
{
  BYTE saved = 0;
  {
    // Stays held while a running tick is waited for, so the LED and buzzer methods a tick calls
    // must never take this mutex: the wait would not end.
    std::lock_guard<std::mutex> guard(m_locateMutex);
    if (!m_hLocateTimer)
      return S_FALSE;
    // A running tick is waited for (unless this is the tick itself), so that it can neither
    // use a freed object nor switch the LEDs after they were put back.
    DeleteTimerQueueTimer(nullptr, m_hLocateTimer, INVALID_HANDLE_VALUE);
    m_hLocateTimer = nullptr;
    // Copied out so that the exchange with the reader happens after the mutex is released; a new
    // start may overwrite the member by then.
    saved = m_bSavedLEDs;
  }
  // Locating has stopped whatever the reader says to its LEDs (a failure is reported, except
  // in teardown).
  RestoreLEDs(saved, teardown);
  return S_OK;
}

HRESULT CHardwareControl::RestoreLEDs(BYTE leds, bool teardown)
{
  if (!teardown && GetReaderLink())
    return put_LEDs(static_cast<ELEDState>(leds));
  // In teardown the reader is going (this object goes with it) or gone: the command goes
  // straight to the network at the address learned while locating, without asking the reader
  // anything and without reporting.
  CComPtr<_ICommunication> network = GetNetworkLink();
  const WORD address = GetNetworkPtr()->GetAddress();
  // Without a network or an address there is nobody to send to, and the LEDs stay as the last tick
  // left them.
  if (!network || address == QR9_NO_ADDRESS)
    return E_UNEXPECTED;
  // The mask selects the LEDs alone; the three zeros are the unused contacts, relay and buzzer
  // values, as in SetOutput.
  CQR9MessageSetOutputStatus message(kOutputLEDs, leds, 0, 0, 0);
  message.SetAddress(static_cast<BYTE>(address & 0xFF));
  message.SetReplyWanted(true);
  BYTE frame[QR9_FRAME_BUFFER_SIZE] = {};
  const int frameLength = message.Encode(frame, sizeof frame);
  if (frameLength <= 0)
    return E_ENCODEFAILED;
  BYTE reply[QR9_FRAME_BUFFER_SIZE] = {};
  // Goes in as the size of the reply buffer.
  LONG length = QR9_FRAME_BUFFER_SIZE;
  return network->Transact(frame, frameLength, reply, &length, kDefaultTries, GetApiTimeout(atTimeoutNormal),
                           QR9_TURNAROUND_US);
}

void CHardwareControl::LocateTimerCallback(void* parameter, BOOLEAN)
{
  static_cast<CHardwareControl*>(parameter)->LocateTick();
}

void CHardwareControl::LocateTick()
{
  // The tick holds the object for its own duration: when it drops the last reference, the
  // object's teardown runs here, after the commands.
  CComPtr<IHardwareControl> self(static_cast<IHardwareControl*>(this));
  // CoUninitialize must match a successful CoInitializeEx, S_FALSE included. When the thread
  // already has another apartment type the call fails, and nothing may be undone at the end.
  const bool joined = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  ELEDState leds = lsNone;
  // If the LEDs cannot be read, this tick does nothing and the next one tries again.
  if (SUCCEEDED(self->get_LEDs(&leds))) {
    // The state is read from the reader instead of being remembered, so LEDs that were lit before
    // locating are switched off by the first tick.
    if (leds == lsNone) {
      self->put_Buzzer(bzMediumBeep);
      self->put_LEDs(lsAll);
    } else {
      self->put_Buzzer(bzNoSound);
      self->put_LEDs(lsNone);
    }
  }
  // Released by hand before CoUninitialize, so that a teardown started here still runs with COM
  // initialized. The object may be gone afterwards: no member may be used below, just the local
  // joined.
  self.Release();
  if (joined)
    CoUninitialize();
}

// Covers an object released while still locating: the timer must not outlive it. Without a timer
// nothing is sent.
void CHardwareControl::FinalRelease()
{
  StopLocate(true);
}
