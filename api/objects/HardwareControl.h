// CHardwareControl: direct access to a reader's hardware (coclass HardwareControl): the
// inputs (tamper switch, carrier in the RF field, I/O contacts, the last card read), the
// outputs (LEDs, I/O contacts, relay, buzzer), the RFID interface mode, and the emulation of
// a presented card, of transmitted card IDs and of pressed keys. Each method is one reader
// command. The reader's HardwareControl property creates it and binds it to the reader.
//
// It also runs the reader's locate blinking (_ILocate): a timer that switches all LEDs on
// with a medium beep for one second and everything off for the next, and that puts the LEDs
// back as they were when locating stops or the object goes.
//
// Free-threaded; no state of its own besides the locate timer.
#pragma once

#include "ErrorReport.h"
#include "InitializeImpl.h"
#include "QuarnAPIModule.h"

#include "QuarnAPI.h"

#include "platform/com/Com.h"
#include "platform/com/DispatchImpl.h"
#include "platform/com/ObjectSafety.h"
#include "platform/com/TypeInfo.h"

#include <mutex>

// Internal, in-process only: the locate blinking of the reader that owns this object.
struct _ILocate : IUnknown {
  // Starts blinking: saves the LED state, then ticks at once and every second. S_FALSE when
  // it runs already; E_FAIL when the timer cannot be made; a failure to read the LEDs.
  virtual HRESULT _StartLocate() = 0;
  // Stops blinking and puts the saved LED state back. S_FALSE when it did not run.
  virtual HRESULT _StopLocate() = 0;
  // S_OK while blinking, else S_FALSE.
  virtual HRESULT _IsLocating() = 0;
};
QUARN_COM_INTERFACE_ID(_ILocate, "5b8e2f4a-93c1-4d27-a6e0-1f7c3d9b8a52")

class CHardwareControl
  : public CComObjectRootEx<CComMultiThreadModel>,
    public CComCoClass<CHardwareControl, &CLSID_HardwareControl>,
    public ISupportErrorInfoImpl<&IID_IHardwareControl>,
    public CErrorReport<&IID_IHardwareControl, &CLSID_HardwareControl>,
    public IDispatchImpl<IHardwareControl, &IID_IHardwareControl, &LIBID_QuarnAPILib>,
    public IProvideClassInfo2Impl<&CLSID_HardwareControl, &IID_IHardwareControl>,
    public IObjectSafetyImpl<CHardwareControl, INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA>,
    public IInitializeImpl,
    public _ILocate {
public:
  CHardwareControl() = default;

  DECLARE_QUARNAPI_REGISTRY(HardwareControl)

  BEGIN_COM_MAP(CHardwareControl)
    COM_INTERFACE_ENTRY(IHardwareControl)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    COM_INTERFACE_ENTRY(_IInitialize)
    COM_INTERFACE_ENTRY(IObjectSafety)
    COM_INTERFACE_ENTRY2(IProvideClassInfo, IProvideClassInfo2)
    COM_INTERFACE_ENTRY(IProvideClassInfo2)
    COM_INTERFACE_ENTRY(_ILocate)
  END_COM_MAP()

  // Stops a running locate and puts the saved LEDs back.
  void FinalRelease();

  // ---- IHardwareControl ----------------------------------------------------------------------
  HRESULT get_Reader(IProximityReader** ppintfReader) override;
  HRESULT EmulatePresentingID(IUser* pintfUser) override;
  HRESULT EmulateRPGKeys(BSTR bstrKeyCodes) override;
  HRESULT TransmitIDs(IUser* pintfUser, SHORT sNumberOfTimes, VARIANT_BOOL fAsync) override;
  HRESULT SetRFIDInterfaceMode(ERFIDMode eMode, SHORT sType) override;
  HRESULT get_LastUser(IUser** ppintfUser) override;
  HRESULT get_IsCarrierInField(VARIANT_BOOL* pfCarrierInField) override;
  HRESULT get_IsTampered(VARIANT_BOOL* pfTampered) override;
  HRESULT get_IOContacts(EIOContacts* peContacts) override;
  HRESULT put_IOContacts(EIOContacts eContacts) override;
  HRESULT get_LEDs(ELEDState* peLEDs) override;
  HRESULT put_LEDs(ELEDState eLEDs) override;
  HRESULT put_Relay(VARIANT_BOOL fOn) override;
  HRESULT put_Buzzer(EBuzzerState eBuzzer) override;
  HRESULT get_TransmitCompleted(VARIANT_BOOL* pfCompleted) override;

  // ---- _ILocate ------------------------------------------------------------------------------
  HRESULT _StartLocate() override;
  HRESULT _StopLocate() override;
  HRESULT _IsLocating() override;

  // Key codes of a key text: '0'-'9' 0-9, '*' 10, '#' 11, other characters skipped; at most
  // the first 18 characters are looked at. Returns the number of codes written to keys.
  static BYTE KeyCodes(const OLECHAR* text, BYTE* keys);

private:
  // What the input-status command tells.
  struct InputStatus {
    LONGLONG cardID = 0;  // the last card read, 40 bits
    BYTE typeByte = 0;    // bit 7 carrier in field, bits 0-6 card type
    BYTE ioContacts = 0;
    BYTE tamper = 0;  // bit 0 set: the switch is covered
  };

  // One command with the default tries and the normal time-out, while the reader and its
  // network are held. E_UNEXPECTED without a reader, E_NOTCONNECTED without a network.
  HRESULT Transact(BYTE* reply, CQR9Message& message, BOOL noReply = FALSE, LONG* replyLength = nullptr);
  // The card ID and card type of a user (E_INVALIDARG when its card fields do not compose).
  HRESULT UserCard(IUser* user, LONGLONG* cardID, BYTE* cardType);
  // GetInputStatus; S_INPROGRESS leaves *status untouched. Failures are reported.
  HRESULT ReadInputStatus(InputStatus* status);
  // SetOutputStatus with one mask bit and its value. Failures are reported.
  HRESULT SetOutput(BYTE mask, BYTE value);

  // Locate.
  static void LocateTimerCallback(void* parameter, BOOLEAN timerFired);
  void LocateTick();
  // Deletes the timer (waiting for a running tick unless called from it) and puts the saved
  // LEDs back; S_FALSE when no timer ran.
  HRESULT StopLocate(bool teardown);
  // Puts the saved LEDs back; in teardown without the reader object (it may be going) and
  // without reporting.
  HRESULT RestoreLEDs(BYTE leds, bool teardown);

  std::mutex m_locateMutex;  // start and stop, never held by a tick
  HANDLE m_hLocateTimer = nullptr;
  BYTE m_bSavedLEDs = 0;
};
