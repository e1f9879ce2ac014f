// CReaderNetwork: one RS-485 line behind one COM port. The object is the serial port and the
// bus master: it runs the exchanges of every API object bound to it (_ICommunication), finds
// the readers on its line and keeps them in a collection keyed by bus address, and changes
// the line's speed and character format together with the readers'.
//
// The object's one lock (its root's recursive critical section) guards every field and is
// also the network lock that an exchange holds on the bus. The facts a caller asks for while
// another thread's exchange may hold the line (port number, line speed, character frame,
// open state, the fast time-out) are also kept in atomics, written under the lock and read
// without it. The readers collection and the scanned flag have a lock of their own
// (m_readersLock), so that a scanned network hands out its readers without waiting for an
// exchange.
#pragma once

#include "AsyncMethodHelper.h"
#include "CommunicationImpl.h"
#include "ErrorReport.h"
#include "EventBaseImpl.h"
#include "LinkAnchor.h"
#include "QuarnAPIModule.h"
#include "Serial485.h"

#include "QuarnAPI.h"

#include "platform/base/Sync.h"
#include "platform/com/Com.h"

#include <atomic>
#include <bitset>
#include <functional>
#include <string>

class CReaderNetwork;
using CReaderNetworkEventBase =
    IEventBaseImpl<IReaderNetwork, &IID_IReaderNetwork, &LIBID_QuarnAPILib, CComMultiThreadModel>;
using CReaderNetworkAsync = CAsyncMethodHelper<CReaderNetwork, &CLSID_ReaderNetwork>;

class CReaderNetwork : public CReaderNetworkEventBase,
                       public CComCoClass<CReaderNetwork, &CLSID_ReaderNetwork>,
                       public ISupportErrorInfoImpl<&IID_IReaderNetwork>,
                       public CErrorReport<&IID_IReaderNetwork, &CLSID_ReaderNetwork>,
                       public CReaderNetworkAsync,
                       public CCommunicationImpl<CReaderNetwork>,
                       public CSerial485,
                       public CLinkAnchorImpl<CReaderNetwork> {
public:
  DECLARE_QUARNAPI_REGISTRY(ReaderNetwork)

  BEGIN_COM_MAP(CReaderNetwork)
    COM_INTERFACE_ENTRY(IReaderNetwork)
    COM_INTERFACE_ENTRY(_ICommunication)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    COM_INTERFACE_ENTRY(_ILinkAnchor)
    COM_INTERFACE_ENTRY_CHAIN(CReaderNetworkEventBase)
    COM_INTERFACE_ENTRY_CHAIN(CReaderNetworkAsync)
  END_COM_MAP()

  // Both the root and _ICommunication have Lock/Unlock: the object's lock is the root's.
  using CReaderNetworkEventBase::ObjectLock;

  // Async slots.
  static constexpr int kSlotChangeSettings = 1;
  static constexpr int kSlotScan = 2;
  static constexpr int kSlotCheckPresence = 3;

  // Defaults of the vetting settings.
  static constexpr DWORD kDefaultMinOSVersion = 126;
  static constexpr DWORD kDefaultMinQAPVersion = 142;

  CReaderNetwork();
  ~CReaderNetwork() override;

  HRESULT FinalConstruct();
  void FinalRelease();

  // IReaderNetwork
  HRESULT _Initialize(IApplication* pintfApplication, SHORT sPortNumber) override;
  HRESULT get_Application(IApplication** ppintfApplication) override;
  HRESULT get_PortNumber(SHORT* psPortNumber) override;
  HRESULT Connect(EBaudrate Baudrate, BSTR Framing, VARIANT_BOOL* pfSucceeded) override;
  HRESULT Disconnect(VARIANT_BOOL* pfSucceeded) override;
  HRESULT get_IsConnected(VARIANT_BOOL* pfConnected) override;
  HRESULT ChangeSettings(EBaudrate NewBaudrate, BSTR NewFraming, VARIANT_BOOL UpdateReaders,
                         VARIANT_BOOL fChangeAsync) override;
  HRESULT SetTurboMode(EBaudrate NewBaudrate) override;
  HRESULT get_Baudrate(EBaudrate* peBaudrate) override;
  HRESULT get_CharacterFrame(BSTR* pbstrCharacterFrame) override;
  HRESULT ScanReaders(VARIANT_BOOL ScanAsync, SHORT StartAddress, SHORT EndAddress, SHORT* sReaders) override;
  HRESULT get_IsScanning(ECollectingStatus* peStatus) override;
  HRESULT CancelScanning() override;
  HRESULT get_Readers(ICollection** ppintfReaders) override;
  HRESULT FindReader(SHORT Address, IProximityReader** ppintfReader) override;
  HRESULT CheckPresence(VARIANT_BOOL Async, ESoftwareMode Mode, SHORT Address, LONG Timeout,
                        VARIANT_BOOL ActivateBootloader, IProximityReader** ppintfReader) override;
  HRESULT get_ReaderCount(LONG* plCount) override;
  HRESULT _ChangeReaderAddress(SHORT sOldAddress, SHORT sNewAddress) override;
  HRESULT _RemoveReader(SHORT sAddress) override;
  HRESULT SetFastTimeout(VARIANT_BOOL fFast) override;

  // The framing text "8N2": data bits 5-8, parity N O E M S, stop bits 1 or 2 (code 0 or 2).
  // Null: E_INVALIDARG (the caller reports it); a length other than 3: E_INVALIDARG.
  static HRESULT ParseFraming(BSTR framing, BYTE* dataBits, BYTE* parity, BYTE* stopBits);

  // The addresses a scan probed that gave no answer in time, and the presence answer of one of
  // them that a later probe read instead of its own: the reader answers slowly, and the scan
  // takes it (its vetting then talks to it with the line's own time-outs).
  struct LateAnswers {
    std::bitset<256> silent;
    int address = -1;  // the answer read, if any
    BYTE answer[6] = {};
  };

  // Presence probe of one address: hands out a new, bound reader object on S_OK and also on
  // E_UNEXPECTED (firmware below a minimum) and E_ACCESSDENIED (bad serial number). A scan
  // passes `late`: an answer of one of its silent addresses is kept there.
  HRESULT Probe(BYTE address, LONG readTimeout, ESoftwareMode wanted, bool activate, IProximityReader** ppReader,
                LateAnswers* late = nullptr);
  // What follows an accepted presence answer: the mode check, the boot-loader activation, the
  // reader object and its vetting (results as Probe).
  HRESULT TakePresence(BYTE address, const BYTE* answer, ESoftwareMode wanted, bool activate,
                       IProximityReader** ppReader);

  // The scan over 255 and [start, end]; type ptNone scans without process reports.
  HRESULT Scan(EProcessType type, SHORT start, SHORT end);

  bool IsScanned()
  {
    quarn::platform::CritSecLock lock(m_readersLock.m_sec);
    return m_fScanned;
  }

  // The exchange found the port's device gone (unplugged, the far end closed): the port is
  // closed, and opened again as it was set by the next call that needs it.
  void OnPortLost();
  bool ReopenLostPort();
  // Open, or opened again after it was lost. Only a lost port waits for the lock.
  bool PortReady() { return IsOpen() || (m_fPortLost.load(std::memory_order_acquire) && ReopenLostPort()); }

private:
  HRESULT RunChange(LONG baudRate, BSTR framing, bool updateReaders);
  // Calls fn for each reader of a snapshot of the collection, taken under the lock; fn runs
  // without the lock and returns true to remove that reader (announced as removed).
  void WalkReaders(const std::function<bool(IProximityReader*)>& fn);
  // Inserts a reader under an address and announces it (ptNetworkChange, sptItemAdded).
  void AddReader(BYTE address, IProximityReader* reader);
  void RemoveAddress(SHORT address);
  void ConfigurePort(LONG baudRate, BYTE dataBits, BYTE parity, BYTE stopBits);
  // Opens the port under the lock; its speed and frame read as unknown until the port is set.
  LONG OpenPort(const std::u16string& device);
  // Notes the open port's speed and character frame for the lock-free readers (under the lock).
  void NoteLineFacts();
  void ReadVettingSettings();
  HRESULT VetReader(IProximityReader* reader, BYTE mode, LONG version);
  CComPtr<IDispatch> AsDispatch(IProximityReader* reader);

  // The readers collection (a single-threaded object) and the scanned flag: taken for nothing
  // but reading or changing them, and never held while another lock is taken or the line is
  // used. A scan clears the collection and sets the flag in one step under it.
  CComCriticalSection m_readersLock;
  bool m_fScanned = false;
  CComPtr<ICollection> m_pReaders;
  std::atomic<SHORT> m_sPortNumber{-1};
  // The speed and character frame of the open port as last opened or set (written under the
  // object lock). The frame packs data bits, parity and stop bits a byte each; -1: not known.
  std::atomic<LONG> m_lLineSpeed{-1};
  std::atomic<LONG> m_lCharacterFrame{-1};
  // The line as last set, for opening a lost port again; m_fPortLost while it waits for that.
  struct LineSettings {
    LONG baudRate = 9600;
    BYTE dataBits = 8;
    BYTE parity = NOPARITY;
    BYTE stopBits = TWOSTOPBITS;
  } m_line;
  std::atomic<bool> m_fPortLost{false};
  CUpwardLink<IApplication> m_application;  // the owner; cut when it goes
  DWORD m_dwMinOSVersion = kDefaultMinOSVersion;
  DWORD m_dwMinQAPVersion = kDefaultMinQAPVersion;
  DWORD m_dwAllowBadSerial = 0;
};
