// Test support for the bus exchange and the transaction helper: a minimal network object
// (the exchange over the product's own RS-485 port), a reader object that answers what the
// helper asks of a reader, and a fixture with a simulated bus behind COM5 in virtual time.
#pragma once

#include "CommunicationImpl.h"
#include "NetworkPtr.h"

#include "SimBus.h"

#include "platform/base/Time.h"
#include "platform/com/Object.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// The network object as far as the exchange needs it: the port, the lock, the exchange.
class CTestNetwork : public CComObjectRootEx<CComMultiThreadModel>,
                     public CCommunicationImpl<CTestNetwork>,
                     public CSerial485 {
public:
  BEGIN_COM_MAP(CTestNetwork)
    COM_INTERFACE_ENTRY(_ICommunication)
  END_COM_MAP()
};

// A reader as the helper sees it: its address, its AutoAuthorize choice and ReLogon.
class CTestReader : public IProximityReader {
public:
  std::atomic<SHORT> address{5};
  VARIANT_BOOL autoAuthorize = VARIANT_FALSE;
  int reLogons = 0;
  std::function<HRESULT()> onReLogon = [] { return S_OK; };

  HRESULT QueryInterface(REFIID, void** ppv) override
  {
    if (ppv)
      *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }

  HRESULT get_NetworkAddress(SHORT* value) override
  {
    if (!value)
      return E_POINTER;
    *value = address;
    return S_OK;
  }
  HRESULT _SetNetworkAddress(SHORT value) override
  {
    if (value < 0 || value > 255)
      return E_INVALIDARG;
    address = value;
    return S_OK;
  }
  HRESULT get_AutoAuthorize(VARIANT_BOOL* value) override
  {
    if (!value)
      return E_POINTER;
    *value = autoAuthorize;
    return autoAuthorize ? S_OK : S_FALSE;
  }
  HRESULT ReLogon() override
  {
    ++reLogons;
    return onReLogon();
  }

  // Everything else of the interface is not used by the helper.
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
  // IEventBase
  HRESULT AttachEvent(VARIANT, VARIANT, VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT DetachEvent(VARIANT, VARIANT, VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT _FireEvent(VARIANT, LONG, VARIANT, VARIANT, VARIANT, VARIANT) override { return E_NOTIMPL; }
  // IXMLBase
  HRESULT get_XMLDomElement(IDispatch**) override { return E_NOTIMPL; }
  HRESULT get_XMLDomElementTyped(IDispatch**) override { return E_NOTIMPL; }
  HRESULT put_XMLDomElement(IDispatch*) override { return E_NOTIMPL; }
  HRESULT Download(BSTR, EFileType) override { return E_NOTIMPL; }
  HRESULT Upload(BSTR, EFileType, EUploadOptions, VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT UploadXMLDomElement(IDispatch*, EUploadOptions, VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT GetXMLDomElement(VARIANT_BOOL, VARIANT_BOOL, IDispatch**) override { return E_NOTIMPL; }
  // IProximityReader
  HRESULT get_Network(IReaderNetwork**) override { return E_NOTIMPL; }
  HRESULT get_Name(BSTR*) override { return E_NOTIMPL; }
  HRESULT put_Name(BSTR) override { return E_NOTIMPL; }
  HRESULT _SetName(BSTR) override { return E_NOTIMPL; }
  HRESULT get_SerialNumber(LONG*) override { return E_NOTIMPL; }
  HRESULT get_Time(DATE*) override { return E_NOTIMPL; }
  HRESULT put_Time(DATE) override { return E_NOTIMPL; }
  HRESULT ChangeNetworkAddress(SHORT, VARIANT_BOOL, VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT Logon(ELogonLevel, LONG, VARIANT_BOOL, VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT Logoff() override { return E_NOTIMPL; }
  HRESULT get_IsLoggedOn(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT get_LogonLevel(ELogonLevel*) override { return E_NOTIMPL; }
  HRESULT Reset(VARIANT_BOOL, VARIANT_BOOL, VARIANT_BOOL, VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT get_IsResetting(ECollectingStatus*) override { return E_NOTIMPL; }
  HRESULT InterruptBooting(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT get_SoftwareMode(ESoftwareMode*) override { return E_NOTIMPL; }
  HRESULT _GetSoftwareMode(ESoftwareMode*, INT*, VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT get_ParameterDatabase(IParameterDatabase**) override { return E_NOTIMPL; }
  HRESULT get_UserDatabase(IUserDatabase**) override { return E_NOTIMPL; }
  HRESULT get_EventDatabase(IEventDatabase**) override { return E_NOTIMPL; }
  HRESULT get_MemoryAccess(IMemoryAccess**) override { return E_NOTIMPL; }
  HRESULT get_AccessControl(IAccessControl**) override { return E_NOTIMPL; }
  HRESULT get_HardwareControl(IHardwareControl**) override { return E_NOTIMPL; }
  HRESULT GetVersion(EVersionType, SHORT*) override { return E_NOTIMPL; }
  HRESULT get_ExtensionBoardType(EExtensionBoardType*) override { return E_NOTIMPL; }
  HRESULT get_EnableRFID(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT put_EnableRFID(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT get_SoftwareConfiguration(ESoftwareConfiguration*) override { return E_NOTIMPL; }
  HRESULT SetFileSystem(SHORT, VARIANT_BOOL, VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT GetProperty(BSTR, VARIANT*) override { return E_NOTIMPL; }
  HRESULT SetTurboMode(EBaudrate) override { return E_NOTIMPL; }
  HRESULT _SetTurboMode(LONG, BYTE, BYTE, BYTE) override { return E_NOTIMPL; }
  HRESULT CopyFrom(IProximityReader*, ECopyFlags, VARIANT_BOOL, VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT Search(ESearchFlags, VARIANT, VARIANT, VARIANT, VARIANT, VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT CancelSearch() override { return E_NOTIMPL; }
  HRESULT get_SearchResults(ICollection**) override { return E_NOTIMPL; }
  HRESULT get_SearchStatus(ESearchStatus*) override { return E_NOTIMPL; }
  HRESULT ClearSearchResults(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT GetSerialNumber(VARIANT_BOOL, LONG*) override { return E_NOTIMPL; }
  HRESULT get_Locate(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT put_Locate(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT get_Holidays(ICollection**) override { return E_NOTIMPL; }
  HRESULT RemoveHolidays() override { return E_NOTIMPL; }
  HRESULT AddHolidays(ICollection*) override { return E_NOTIMPL; }
  HRESULT get_TimeSchemes(ICollection**) override { return E_NOTIMPL; }
  HRESULT CreateTimeScheme(ITimeScheme**) override { return E_NOTIMPL; }
  HRESULT RemoveTimeScheme(ITimeScheme*) override { return E_NOTIMPL; }
  HRESULT FindTimeScheme(LONG, ITimeScheme**) override { return E_NOTIMPL; }
  HRESULT _OnTimeSchemeSaved(ITimeScheme*) override { return E_NOTIMPL; }};

// A simulated bus behind COM5, opened by a test network at 9600 8N2; stores in a temporary
// folder; virtual time.
class BusTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    char dir[] = "/tmp/quarn-bus-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    m_dir = dir;
    quarn::platform::SetRegistryDirectory(m_dir);
    ASSERT_EQ(m_bus.Start(), S_OK);
    ASSERT_EQ(m_bus.MapComPort(5, m_dir + "/com5"), S_OK);
    ASSERT_EQ(CComObject<CTestNetwork>::CreateInstance(&m_network), S_OK);
    m_network->AddRef();
    ASSERT_EQ(m_network->Open(u"\\\\.\\COM5"), 0);
    ASSERT_EQ(m_network->Configure(9600, 8, NOPARITY, TWOSTOPBITS), 0);
    ASSERT_EQ(m_network->SetReadMode(CSerial::EReadBlocking), 0);
    ASSERT_EQ(m_network->SetHandshake(CSerial::EHandshakeOff), 0);
    m_bus.AddReader(5);
  }

  void TearDown() override
  {
    if (m_network)
      m_network->Release();
    m_bus.Stop();
    quarn::platform::SetRegistryDirectory(m_dir + "/gone");
    std::filesystem::remove_all(m_dir);
  }

  std::vector<BYTE> Encode(CQR9Message& message, BYTE address, bool reply = true)
  {
    message.SetAddress(address);
    message.SetReplyWanted(reply);
    BYTE frame[QR9_FRAME_BUFFER_SIZE];
    const int n = message.Encode(frame, sizeof frame);
    EXPECT_GT(n, 0);
    return std::vector<BYTE>(frame, frame + (n > 0 ? n : 0));
  }

  // One exchange of a raw frame through _ICommunication.
  HRESULT Exchange(std::vector<BYTE> frame, SHORT tries = 2, LONG readTimeout = -1)
  {
    m_reply.assign(QR9_FRAME_BUFFER_SIZE, 0);
    m_replyLength = QR9_FRAME_BUFFER_SIZE;
    return m_network->Transact(frame.data(), static_cast<LONG>(frame.size()), m_reply.data(), &m_replyLength, tries,
                               readTimeout, 1000);
  }

  // Frames that reached the bus. The bus logs a frame after it answered it, so this waits
  // (real time) until the expected number is there.
  std::size_t FramesOnBus(std::size_t expected)
  {
    if (expected)
      m_bus.WaitForFrames(expected, 1000);
    return m_bus.Frames().size();
  }

  // Virtual time the code under test spent in pauses, in milliseconds.
  std::uint64_t PausedMs() { return m_clock.clock().SkippedNs() / 1000000u; }

  quarn::platform::ScopedVirtualClock m_clock;
  std::string m_dir;
  quarn::sim::CSimBus m_bus;
  CComObject<CTestNetwork>* m_network = nullptr;
  std::vector<BYTE> m_reply;
  LONG m_replyLength = 0;
};
