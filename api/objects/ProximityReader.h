// CProximityReader: the automation object of one reader at one bus address of one reader
// network (coclass ProximityReader). The network object creates one per reader it finds,
//   CComObject<CProximityReader>::CreateInstance(&reader);
//   reader->_SetNetworkAddress(address);
//   reader->_Initialize(network, reader, lParam);   // lParam 1: skip reading name and serial
// and everything done with a single reader starts here: logon, identity, clock, reset and
// boot loader, versions and properties.
//
// Free-threaded: every field is guarded by the object's (re-entrant) lock, which is never
// held across a reader command except around the two reads of OnInitialize.
#pragma once

#include "InitializeImpl.h"
#include "LinkAnchor.h"
#include "QuarnAPIModule.h"
#include "ReportError.h"
#include "ScheduleCode.h"
#include "XMLBaseImpl.h"

#include "QuarnAPI.h"

#include "platform/com/Com.h"

class CProximityReader;
using CProximityReaderXml =
    IXMLBaseImpl<CProximityReader, &CLSID_ProximityReader, IProximityReader, &IID_IProximityReader>;

class CProximityReader : public CProximityReaderXml,
                         public CComCoClass<CProximityReader, &CLSID_ProximityReader>,
                         public ISupportErrorInfoImpl<&IID_IProximityReader>,
                         public IInitializeImpl,
                         public CLinkAnchorImpl<CProximityReader> {
public:
  CProximityReader();
  ~CProximityReader() override;

  DECLARE_QUARNAPI_REGISTRY(ProximityReader)

  BEGIN_COM_MAP(CProximityReader)
    COM_INTERFACE_ENTRY(IProximityReader)
    COM_INTERFACE_ENTRY2(IDispatch, IProximityReader)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    COM_INTERFACE_ENTRY(_IInitialize)
    COM_INTERFACE_ENTRY(_ILinkAnchor)
    COM_INTERFACE_ENTRY_CHAIN(CProximityReaderXml)
  END_COM_MAP()

  // The object root's lock; _IInitialize has no lock of its own, but the name is spelled out.
  using CProximityReaderXml::ObjectLock;

  virtual HRESULT FinalConstruct() { return S_OK; }
  virtual void FinalRelease();

  // Asynchronous slots of this class.
  static constexpr int kSlotReset = 1;
  static constexpr int kSlotSetFileSystem = 2;
  static constexpr int kSlotChangeNetworkAddress = 4;
  static constexpr int kSlotCopyFrom = 5;
  static constexpr int kSlotSearch = 6;

  // ---- XML hooks -------------------------------------------------------------------------------
  // The reader's element: identity and versions, then the elements of its user database,
  // parameter database and holidays.
  HRESULT GenerateXML(bool fSimpleFormat) override;
  // Writes the users, parameters and holidays of an element back into the reader.
  HRESULT ParseXML() override;
  // A CSV user list goes to the user database.
  HRESULT ImportFile(BSTR bstrFilename, EUploadOptions eOptions) override;
  HRESULT OnUploadFailed(HRESULT hr) override;

  // ---- _INotifyParent -----------------------------------------------------------------------------
  // The progress of the databases' searches also reaches the application's search.
  HRESULT _OnSubProcessInfo(EProcessType ProcessType, IDispatch* BaseObject, ESubProcessType SubProcessType,
                            VARIANT Info) override;

  // ---- IProximityReader -------------------------------------------------------------------------
  HRESULT get_Network(IReaderNetwork** ppintfNetwork) override;
  HRESULT get_Name(BSTR* pbstrName) override;
  HRESULT put_Name(BSTR bstrName) override;
  HRESULT _SetName(BSTR bstrName) override;
  HRESULT get_SerialNumber(LONG* plSerialNumber) override;
  HRESULT get_Time(DATE* pDate) override;
  HRESULT put_Time(DATE Date) override;
  HRESULT get_NetworkAddress(SHORT* psNetworkAddress) override;
  HRESULT _SetNetworkAddress(SHORT NetworkAddress) override;
  HRESULT ChangeNetworkAddress(SHORT NewNetworkAddress, VARIANT_BOOL ResetNow, VARIANT_BOOL ChangeAsync) override;
  HRESULT Logon(ELogonLevel LogonLevel, LONG PinCode, VARIANT_BOOL AutoAuthorize, VARIANT_BOOL* pfSucceeded) override;
  HRESULT ReLogon() override;
  HRESULT Logoff() override;
  HRESULT get_IsLoggedOn(VARIANT_BOOL* pfLoggedOn) override;
  HRESULT get_AutoAuthorize(VARIANT_BOOL* pfStatus) override;
  HRESULT get_LogonLevel(ELogonLevel* peLogonLevel) override;
  HRESULT Reset(VARIANT_BOOL ResetAsync, VARIANT_BOOL ActivateBootloader, VARIANT_BOOL DoNotPoll,
                VARIANT_BOOL* pfSucceeded) override;
  HRESULT get_IsResetting(ECollectingStatus* peStatus) override;
  HRESULT InterruptBooting(VARIANT_BOOL* pfSucceeded) override;
  HRESULT get_SoftwareMode(ESoftwareMode* peMode) override;
  HRESULT _GetSoftwareMode(ESoftwareMode* Mode, INT* VersionNumber, VARIANT_BOOL Fast) override;
  HRESULT get_ParameterDatabase(IParameterDatabase** ppintfParameterDatabase) override;
  HRESULT get_UserDatabase(IUserDatabase** ppintfUserDatabase) override;
  HRESULT get_EventDatabase(IEventDatabase** ppintfEventDatabase) override;
  HRESULT get_MemoryAccess(IMemoryAccess** ppintfMemoryAccess) override;
  HRESULT get_AccessControl(IAccessControl** ppintfAccessControl) override;
  HRESULT get_HardwareControl(IHardwareControl** ppintfHardwareControl) override;
  HRESULT GetVersion(EVersionType VersionType, SHORT* psVersion) override;
  HRESULT get_ExtensionBoardType(EExtensionBoardType* peBoardType) override;
  HRESULT get_EnableRFID(VARIANT_BOOL* pfEnabled) override;
  HRESULT put_EnableRFID(VARIANT_BOOL fEnabled) override;
  HRESULT get_SoftwareConfiguration(ESoftwareConfiguration* peConfiguration) override;
  HRESULT SetFileSystem(SHORT sFileSystem, VARIANT_BOOL fSetAsync, VARIANT_BOOL fRestoreUsersAndParameters) override;
  HRESULT GetProperty(BSTR bstrPropertyName, VARIANT* pvtPropertyValue) override;
  HRESULT SetTurboMode(EBaudrate NewBaudrate) override;
  HRESULT _SetTurboMode(LONG lBaudrate, BYTE bDatabits, BYTE bParity, BYTE bStopbits) override;
  HRESULT CopyFrom(IProximityReader* pintfSourceReader, ECopyFlags eFlags, VARIANT_BOOL fCopyAsync,
                   VARIANT_BOOL* pfSucceeded) override;
  HRESULT Search(ESearchFlags Flags, VARIANT User, VARIANT Range, VARIANT StartDate, VARIANT EndDate,
                 VARIANT_BOOL* pfSucceeded) override;
  HRESULT CancelSearch() override;
  HRESULT get_SearchResults(ICollection** ppintfResults) override;
  HRESULT get_SearchStatus(ESearchStatus* peStatus) override;
  HRESULT ClearSearchResults(VARIANT_BOOL* pfSucceeded) override;
  HRESULT GetSerialNumber(VARIANT_BOOL fRefresh, LONG* plSerialNumber) override;
  HRESULT get_Locate(VARIANT_BOOL* pfEnabled) override;
  HRESULT put_Locate(VARIANT_BOOL fEnabled) override;
  HRESULT get_Holidays(ICollection** ppintfHolidays) override;
  HRESULT RemoveHolidays() override;
  HRESULT AddHolidays(ICollection* pintfHolidays) override;
  HRESULT get_TimeSchemes(ICollection** ppintfTimeSchemes) override;
  HRESULT CreateTimeScheme(ITimeScheme** ppintfTimeScheme) override;
  HRESULT RemoveTimeScheme(ITimeScheme* pintfTimeScheme) override;
  HRESULT FindTimeScheme(LONG ID, ITimeScheme** ppintfTimeScheme) override;
  HRESULT _OnTimeSchemeSaved(ITimeScheme* pintfTimeScheme) override;

  // ---- internal ------------------------------------------------------------------------------
  // Restarts the reader and waits until it answers in `mode` (13 boot loader, 14 application).
  // newAddress 0-255 moves the object to that address after the reset command; attemptMs is
  // the time of each of up to three attempts. S_OK, S_FALSE after a time-out, or a failure.
  HRESULT ResetAndWait(ESoftwareMode mode, SHORT newAddress, DWORD attemptMs, bool noPoll, bool fastPoll,
                       bool sendReset, bool bootloader);
  // Reader information 0 (reader card options) or 1 (bypass options), cached once read.
  HRESULT GetReaderInformation(BYTE number, LONG* plValue);

  // The reader clock: seconds since 2000-01-01 00:00:00 <-> automation DATE, no time zone.
  static DATE ClockSecondsToDate(DWORD seconds);
  // Nearest whole second (halves away from zero); false when the date is outside the clock's range.
  static bool DateToClockSeconds(DATE date, DWORD* seconds);

  // Capacities of a file-system layout: users, events and EUserConfiguration bits.
  struct FileSystemRow {
    LONG maxUsers;
    LONG maxEvents;
    LONG userFields;
  };
  static FileSystemRow FileSystemCapacity(SHORT fileSystem);

  // The "Code" stamps that the registration gives the default time schemes 0, 1 and 2.
  static constexpr const DWORD (&kDefaultTimeSchemeCodes)[3] = QUARN_DEFAULT_TIME_SCHEME_CODES;
  // "Code" of HKLM Software\Tarvelo\Quarn\TimeSchemes\<n>; -1 when the key or value is missing.
  static LONG GetTimeSchemeCode(LONG scheme);

protected:
  HRESULT OnInitialize(LONG lParam) override;

private:
  // One transaction through the object's transaction helper; E_FAIL when unbound.
  HRESULT Transact(BYTE* reply, CQR9Message& message, BOOL noReply, SHORT tries, WORD timeoutIndex,
                   LONG* replyLength = nullptr);
  HRESULT ReportNotConnected();
  // S_OK when the reader's software configuration keeps user and event databases, S_FALSE
  // when it does not, else the failure of reaching the reader.
  HRESULT KeepsDatabases();
  // Reads reader parameter `number` through the parameter database.
  HRESULT GetParameterValue(LONG number, VARIANT* value);
  // The same value converted to the integer type vt.
  HRESULT GetParameterInteger(LONG number, VARTYPE vt, VARIANT* value);
  HRESULT GetFileSystem(SHORT* fileSystem);
  template <class I>
  HRESULT GetSubObject(CComPtr<I>& field, REFCLSID clsid, I** out);
  // Ends a ResetAndWait: releases the bus when held, reports the finished process.
  HRESULT FinishReset(HRESULT result, bool locked);
  // E_UNEXPECTED, reported, when the reader's firmware keeps no holidays.
  HRESULT CheckHolidaySupport();
  // A new time scheme bound to this reader and its network.
  HRESULT NewTimeScheme(CComPtr<ITimeScheme>& scheme);
  // The _INotifyParent of the application of the reader's network; null when there is none.
  CComPtr<_INotifyParent> ApplicationNotify();
  // Appends a contained object's element to the element being built; S_FALSE when the
  // object gives none.
  HRESULT AddChildElement(IUnknown* object, bool fSimpleFormat);
  // Sets "Count" of the element being built and appends the element of every item.
  HRESULT AddChildElements(ICollection* collection, bool fSimpleFormat);
  // The last flags under the lock.
  LONG LastSearchFlags();
  // Copies a collection's items under their keys into a new collection of this reader's own.
  static HRESULT CopyCollection(ICollection* from, CComPtr<ICollection>& to);

  // The steps of SetFileSystem. What the change keeps (ProximityReaderFileSystem.cpp).
  struct FileSystemContent;
  // Reads the parameters the change keeps and, with restore, copies the reader's parameters,
  // users and holidays; with restore, the first copy that failed is the answer.
  HRESULT SaveForFileSystem(IParameterDatabase* parameters, bool restore, FileSystemContent& content);
  // Sends the change and polls while the reader formats; a failure comes with its text.
  HRESULT SendFileSystem(SHORT fileSystem, ErrorText& failureText);
  // Writes the kept passwords and name back and restarts the reader in its application.
  HRESULT StartFileSystem(IParameterDatabase* parameters, const FileSystemContent& content);
  // Writes the copies back (users of layout 11 moved to the default schemes' groups for 16 and
  // 17), then the operational mode, and restarts the reader; the first failure (logon's
  // first) comes with its text, the others still run.
  HRESULT RestoreAfterFileSystem(IParameterDatabase* parameters, const FileSystemContent& content, SHORT previous,
                                 SHORT fileSystem, HRESULT logon, ErrorText& failureText);

  CComBSTR m_bstrName;
  LONG m_lSerialNumber = -1;
  SHORT m_sNetworkAddress = -1;
  SHORT m_sPendingNetworkAddress = -1;
  LONG m_lPassword = -1;
  ELogonLevel m_eLogonLevel = llUnknown;
  bool m_fLoggedOn = false;
  bool m_fAutoAuthorize = false;
  SHORT m_sFileSystem = -1;
  CComPtr<IParameterDatabase> m_pParameterDatabase;
  CComPtr<IUserDatabase> m_pUserDatabase;
  CComPtr<IEventDatabase> m_pEventDatabase;
  CComPtr<IMemoryAccess> m_pMemoryAccess;
  CComPtr<IAccessControl> m_pAccessControl;
  CComPtr<IHardwareControl> m_pHardwareControl;
  CComCriticalSection m_subObjectCreation;  // one sub-object made at a time (GetSubObject)
  LONG m_lSoftwareConfiguration = scUnknown;
  LONG m_lRFIDMode = rmReceive;
  LONG m_lSearchFlags = sfNone;  // the flags of the last search that finished
  bool m_fSearchBusy = false;
  bool m_fAddressChangeBusy = false;  // from an asynchronous start until the change has ended
  LONG m_lReaderCardOptions = -1;
  LONG m_lBypassOptions = -1;
  bool m_fTimeSchemesCollected = false;
  CComPtr<ICollection> m_pTimeSchemes;
};
