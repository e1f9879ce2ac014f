// Test support of the reader network: a reader class that the network creates through the
// class store and that asks the simulated readers for what the network vets (versions,
// serial number, name, software mode), a recording event sink, and a fixture with a
// simulated bus behind COM5 in virtual time.
#pragma once

#include "../link/TestReader.h"

#include "ReaderNetwork.h"

#include "ApiTiming.h"
#include "QR9Message.h"
#include "QR9Reply.h"
#include "SimBus.h"

#include "platform/base/Text.h"
#include "platform/base/Time.h"
#include "platform/com/Com.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace quarn::test {

// The parameters of a reader as far as a line change needs them: each parameter's Save sends
// SetNVP with the value's low byte. One object serves as the database and its parameters.
class CBusParameters final : public IParameterDatabase, public IParameter {
public:
  CBusParameters(_ICommunication* network, BYTE address) : m_network(network), m_address(address) {}

  HRESULT QueryInterface(REFIID riid, void** ppv) override
  {
    *ppv = nullptr;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IParameterDatabase))
      *ppv = static_cast<IParameterDatabase*>(this);
    else if (IsEqualIID(riid, IID_IParameter))
      *ppv = static_cast<IParameter*>(this);
    else
      return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override
  {
    const ULONG left = --m_refs;
    if (left == 0)
      delete this;
    return left;
  }

  HRESULT FindParameter(ENVP nvp, IParameter** parameter) override
  {
    if (nvp != nvpBaudrate && nvp != nvpCharacterFrame)
      return S_FALSE;
    m_nvp = nvp;
    *parameter = static_cast<IParameter*>(this);
    AddRef();
    return S_OK;
  }
  HRESULT put_Value(VARIANT value) override
  {
    CComVariant v;
    if (FAILED(VariantChangeType(&v, &value, 0, VT_I4)))
      return E_INVALIDARG;
    m_value = v.lVal;
    return S_OK;
  }
  HRESULT Save(VARIANT_BOOL, VARIANT_BOOL* succeeded) override
  {
    CQR9MessageSetNVP message(static_cast<BYTE>(m_nvp), 0, 1, static_cast<DWORD>(m_value), nullptr);
    message.SetAddress(m_address);
    BYTE frame[QR9_FRAME_BUFFER_SIZE];
    BYTE reply[QR9_FRAME_BUFFER_SIZE];
    LONG length = sizeof reply;
    const int n = message.Encode(frame, sizeof frame);
    HRESULT hr = m_network->Transact(frame, n, reply, &length, 2, 100, 1000);
    if (succeeded)
      *succeeded = hr == S_OK ? VARIANT_TRUE : VARIANT_FALSE;
    return hr;
  }

  // Not used by the line change.
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
  HRESULT AttachEvent(VARIANT, VARIANT, VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT DetachEvent(VARIANT, VARIANT, VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT _FireEvent(VARIANT, LONG, VARIANT, VARIANT, VARIANT, VARIANT) override { return E_NOTIMPL; }
  HRESULT get_XMLDomElement(IDispatch**) override { return E_NOTIMPL; }
  HRESULT get_XMLDomElementTyped(IDispatch**) override { return E_NOTIMPL; }
  HRESULT put_XMLDomElement(IDispatch*) override { return E_NOTIMPL; }
  HRESULT Download(BSTR, EFileType) override { return E_NOTIMPL; }
  HRESULT Upload(BSTR, EFileType, EUploadOptions, VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT UploadXMLDomElement(IDispatch*, EUploadOptions, VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT GetXMLDomElement(VARIANT_BOOL, VARIANT_BOOL, IDispatch**) override { return E_NOTIMPL; }
  HRESULT get_Reader(IProximityReader**) override { return E_NOTIMPL; }
  HRESULT get_Count(LONG*) override { return E_NOTIMPL; }
  HRESULT CollectParameters(VARIANT_BOOL, ENVP, ENVP, LONG*) override { return E_NOTIMPL; }
  HRESULT get_IsCollectingParameters(ECollectingStatus*) override { return E_NOTIMPL; }
  HRESULT CancelCollectingParameters() override { return E_NOTIMPL; }
  HRESULT get_Parameters(ICollection**) override { return E_NOTIMPL; }
  HRESULT put_Parameters(ICollection*) override { return E_NOTIMPL; }
  HRESULT Clear() override { return E_NOTIMPL; }
  HRESULT _InternalReset() override { return E_NOTIMPL; }
  HRESULT _OnParameterSaved(IParameter*) override { return E_NOTIMPL; }
  HRESULT get_ParameterDatabase(IParameterDatabase**) override { return E_NOTIMPL; }
  HRESULT get_Number(ENVP*) override { return E_NOTIMPL; }
  HRESULT get_Description(BSTR*) override { return E_NOTIMPL; }
  HRESULT GetDescription(VARIANT_BOOL, BSTR*) override { return E_NOTIMPL; }
  HRESULT get_Value(VARIANT*) override { return E_NOTIMPL; }
  HRESULT get_ValueDescription(BSTR*) override { return E_NOTIMPL; }
  HRESULT get_Type(ENVPType*) override { return E_NOTIMPL; }
  HRESULT get_Size(SHORT*) override { return E_NOTIMPL; }
  HRESULT get_Min(VARIANT*) override { return E_NOTIMPL; }
  HRESULT get_Max(VARIANT*) override { return E_NOTIMPL; }
  HRESULT get_Default(VARIANT*) override { return E_NOTIMPL; }
  HRESULT get_IsReadOnly(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT get_IsPassword(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT get_IsModified(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT get_CanBeChangedByUser(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT get_CanBeChangedByInstaller(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT get_IsResetRequired(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT get_AdditionalInfoPresent(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT _Decode(BYTE*, INT, LONG) override { return E_NOTIMPL; }
  HRESULT _Init(ENVP, ENVPType, VARIANT, VARIANT_BOOL, LONG) override { return E_NOTIMPL; }
  HRESULT Refresh() override { return E_NOTIMPL; }

private:
  std::atomic<ULONG> m_refs{0};
  _ICommunication* m_network;
  BYTE m_address;
  ENVP m_nvp = nvpBaudrate;
  LONG m_value = 0;
};

// A reader object that speaks to its reader through the network's _ICommunication.
class CBusReader final : public CTestReader, public _IInitialize {
public:
  LONG initParameter = -1;
  std::atomic<int> reLogonCount{0};

  HRESULT QueryInterface(REFIID riid, void** ppv) override
  {
    if (!ppv)
      return E_POINTER;
    *ppv = nullptr;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, IID_IProximityReader) ||
        IsEqualIID(riid, IID_IEventBase) || IsEqualIID(riid, IID_IXMLBase))
      *ppv = static_cast<IProximityReader*>(this);
    else if (IsEqualIID(riid, IID__IInitialize))
      *ppv = static_cast<_IInitialize*>(this);
    else
      return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override
  {
    const ULONG left = --m_refs;
    if (left == 0)
      delete this;
    return left;
  }

  HRESULT _Initialize(IReaderNetwork* network, IProximityReader*, LONG lParam) override
  {
    // The network holds the reader; the reader keeps the network without a reference, and
    // the network detaches its readers when it goes.
    m_network = nullptr;
    if (network && SUCCEEDED(network->QueryInterface(IID__ICommunication, reinterpret_cast<void**>(&m_network))))
      m_network->Release();
    initParameter = lParam;
    if (m_network && lParam == 0) {
      BSTR name = nullptr;
      if (get_Name(&name) == S_OK)
        m_name = name;
      SysFreeString(name);
      get_SerialNumber(&m_serial);
    }
    return S_OK;
  }

  HRESULT get_Name(BSTR* name) override
  {
    CQR9MessageGetQR9Name message;
    std::vector<BYTE> data;
    HRESULT hr = Command(message, data);
    if (hr != S_OK)
      return hr;
    std::u16string text(data.begin(), data.end() - (data.size() >= 2 ? 2 : 0));
    while (!text.empty() && (text.back() == u' ' || text.back() == 0))
      text.pop_back();
    *name = SysAllocString(text.c_str());
    return S_OK;
  }
  HRESULT get_SerialNumber(LONG* serial) override
  {
    CQR9MessageGetQR9SerialNumber message;
    std::vector<BYTE> data;
    HRESULT hr = Command(message, data);
    if (hr != S_OK || data.size() < 4)
      return FAILED(hr) ? hr : E_FAIL;
    *serial = static_cast<LONG>(data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<DWORD>(data[3]) << 24));
    return S_OK;
  }
  HRESULT GetVersion(EVersionType type, SHORT* version) override
  {
    *version = 0;
    CQR9MessageGetVersionInformation message;
    std::vector<BYTE> data;
    HRESULT hr = Command(message, data);
    if (hr != S_OK || data.size() < 4 || type < 0 || type > 3)
      return FAILED(hr) ? hr : E_FAIL;
    *version = data[static_cast<std::size_t>(type)];
    return S_OK;
  }
  HRESULT _GetSoftwareMode(ESoftwareMode* mode, INT* version, VARIANT_BOOL fast) override
  {
    CQR9MessageReportPresence message;
    std::vector<BYTE> reply;
    HRESULT hr = Exchange(message, reply, fast == VARIANT_TRUE ? 1 : 2, fast == VARIANT_TRUE ? 50 : 100);
    if (hr == E_TIMEOUT && fast == VARIANT_TRUE)
      return S_FALSE;
    if (FAILED(hr))
      return hr;
    *mode = (reply[2] == 13 || reply[2] == 14) ? static_cast<ESoftwareMode>(reply[2]) : smUnknown;
    if (version)
      *version = reply[3] * 256 + reply[4];
    return S_OK;
  }
  HRESULT get_SoftwareMode(ESoftwareMode* mode) override
  {
    if (_GetSoftwareMode(mode, nullptr, VARIANT_FALSE) != S_OK)
      *mode = smNoReaderFound;
    return S_OK;
  }
  HRESULT get_ParameterDatabase(IParameterDatabase** database) override
  {
    if (!m_network)
      return E_FAIL;
    *database = new CBusParameters(m_network, static_cast<BYTE>(address.load()));
    (*database)->AddRef();
    return S_OK;
  }
  HRESULT Reset(VARIANT_BOOL, VARIANT_BOOL, VARIANT_BOOL, VARIANT_BOOL* succeeded) override
  {
    CQR9MessageReset message;
    std::vector<BYTE> reply;
    HRESULT hr = Exchange(message, reply, 1, 100);
    if (succeeded)
      *succeeded = hr == S_OK ? VARIANT_TRUE : VARIANT_FALSE;
    return hr;
  }
  HRESULT ReLogon() override
  {
    ++reLogonCount;
    return E_UNEXPECTED;  // no logon kept
  }

  std::u16string m_name;
  LONG m_serial = -1;

private:
  HRESULT Exchange(CQR9Message& message, std::vector<BYTE>& reply, SHORT tries = 2, LONG timeout = 100)
  {
    if (!m_network)
      return E_FAIL;
    message.SetAddress(static_cast<BYTE>(address.load()));
    BYTE frame[QR9_FRAME_BUFFER_SIZE];
    const int n = message.Encode(frame, sizeof frame);
    reply.assign(QR9_FRAME_BUFFER_SIZE, 0);
    LONG length = QR9_FRAME_BUFFER_SIZE;
    HRESULT hr = m_network->Transact(frame, n, reply.data(), &length, tries, timeout, 1000);
    reply.resize(SUCCEEDED(hr) ? static_cast<std::size_t>(length) : 0);
    return hr;
  }
  HRESULT Command(CQR9Message& message, std::vector<BYTE>& data)
  {
    std::vector<BYTE> reply;
    HRESULT hr = Exchange(message, reply);
    if (hr != S_OK)
      return hr;
    data.assign(reply.begin() + 4, reply.end() - 1);
    return S_OK;
  }

  std::atomic<ULONG> m_refs{0};
  _ICommunication* m_network = nullptr;
};

class CBusReaderFactory final : public IClassFactory {
public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override
  {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
      *ppv = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
  {
    if (outer)
      return CLASS_E_NOAGGREGATION;
    auto* reader = new CBusReader();
    reader->AddRef();
    HRESULT hr = reader->QueryInterface(riid, ppv);
    reader->Release();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

// One received event: its DISPID and arguments in declaration order.
struct Event {
  DISPID id = 0;
  std::vector<CComVariant> args;
  LONG Type() const { return args.empty() ? 0 : args[0].lVal; }
  LONG Sub() const { return id == DISPID_OnProcessInfo ? args[2].lVal : 0; }
};

// An _IProcessEvents sink that records the events and answers sptItemFailed as told.
class CEventSink : public CComObjectRootEx<CComMultiThreadModel>, public IDispatch {
public:
  BEGIN_COM_MAP(CEventSink)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY_IID(DIID__IProcessEvents, IDispatch)
  END_COM_MAP()

  HRESULT GetTypeInfoCount(UINT* count) override
  {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID dispid, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*, UINT*) override
  {
    Event event{dispid, {}};
    for (UINT i = params ? params->cArgs : 0; i > 0; --i)
      event.args.emplace_back(params->rgvarg[i - 1]);
    const bool failed = dispid == DISPID_OnProcessInfo && (event.Sub() & sptItemMask) == sptItemFailed;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_events.push_back(std::move(event));
    }
    if (failed && answerFailed && result) {
      result->vt = VT_I4;
      result->lVal = failedAnswer;
    }
    return S_OK;
  }

  std::vector<Event> Events()
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
  }
  void Clear()
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.clear();
  }
  // How many OnProcessInfo events of a type carry a sub-process value.
  int Count(LONG type, LONG sub)
  {
    int n = 0;
    for (const Event& e : Events())
      if (e.id == DISPID_OnProcessInfo && e.Type() == type && e.Sub() == sub)
        ++n;
    return n;
  }

  bool answerFailed = false;
  LONG failedAnswer = 0;

private:
  std::mutex m_mutex;
  std::vector<Event> m_events;
};

// A network on COM5 with a simulated bus behind it; stores in a temporary folder; virtual time.
class NetworkTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    char dir[] = "/tmp/quarn-net-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    m_dir = dir;
    quarn::platform::SetRegistryDirectory(m_dir);
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    ASSERT_EQ(CoRegisterClassObject(CLSID_ProximityReader, &m_factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                    &m_cookie),
              S_OK);
    ASSERT_EQ(m_bus.Start(), S_OK);
    ASSERT_EQ(m_bus.MapComPort(5, m_dir + "/com5"), S_OK);
    CComObject<CReaderNetwork>* object = nullptr;
    ASSERT_EQ(CComObject<CReaderNetwork>::CreateInstance(&object), S_OK);
    m_network = object;
    m_object = object;
    ASSERT_EQ(m_network->_Initialize(nullptr, 5), S_OK);
    CComObject<CEventSink>::CreateInstance(&m_sink);
    m_sinkRef = static_cast<IDispatch*>(m_sink);
    CComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(m_network->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)), S_OK);
    ASSERT_EQ(container->FindConnectionPoint(DIID__IProcessEvents, &m_point), S_OK);
    ASSERT_EQ(m_point->Advise(m_sinkRef, &m_adviseCookie), S_OK);
  }

  void TearDown() override
  {
    if (m_point)
      m_point->Unadvise(m_adviseCookie);
    m_point.Release();
    m_network.Release();
    m_sinkRef.Release();
    m_bus.Stop();
    CoRevokeClassObject(m_cookie);
    CoUninitialize();
    quarn::platform::SetRegistryDirectory(m_dir + "/gone");
    std::filesystem::remove_all(m_dir);
  }

  void Connect(LONG baud = 9600, const char16_t* framing = u"8N2")
  {
    VARIANT_BOOL ok = VARIANT_FALSE;
    CComBSTR text(framing);
    ASSERT_EQ(m_network->Connect(static_cast<EBaudrate>(baud), text, &ok), S_OK);
    ASSERT_EQ(ok, VARIANT_TRUE);
  }

  void SetApiValue(LPCWSTR name, DWORD value)
  {
    CRegistry key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, g_szApiKey), ERROR_SUCCESS);
    ASSERT_EQ(key.SetDWORD(name, value), ERROR_SUCCESS);
  }

  // Waits until the bus has logged at least count frames and the log stays still.
  std::vector<quarn::sim::SimFrameRecord> SettledFrames()
  {
    std::size_t seen = 0;
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
      auto frames = m_bus.Frames();
      if (frames.size() == seen)
        return frames;
      seen = frames.size();
    }
  }

  // The addresses of the presence probes on the bus.
  std::vector<int> ProbedAddresses()
  {
    std::vector<int> addresses;
    for (const auto& frame : SettledFrames())
      if (!frame.broken && frame.request.frameType == QR9_FRAME_PRESENCE)
        addresses.push_back(frame.request.address);
    return addresses;
  }

  // The reader of a collection whose bus address is `address` (copies are keyed 0, 1, ...).
  CBusReader* ReaderAt(ICollection* readers, SHORT address)
  {
    CBusReader* found = nullptr;
    CComVariant item;
    for (HRESULT hr = readers->get_FirstItem(&item); hr == S_OK; hr = readers->get_NextItem(&item)) {
      if (item.vt != VT_DISPATCH || !item.pdispVal)
        continue;
      auto* reader = static_cast<CBusReader*>(static_cast<IProximityReader*>(static_cast<IDispatch*>(item.pdispVal)));
      SHORT a = -1;
      reader->get_NetworkAddress(&a);
      if (a == address)
        found = reader;
    }
    return found;
  }

  CComPtr<ICollection> Readers()
  {
    CComPtr<ICollection> readers;
    EXPECT_EQ(m_network->get_Readers(&readers), S_OK);
    return readers;
  }

  quarn::platform::ScopedVirtualClock m_clock;
  std::string m_dir;
  quarn::sim::CSimBus m_bus;
  CBusReaderFactory m_factory;
  DWORD m_cookie = 0;
  CComPtr<IReaderNetwork> m_network;
  CReaderNetwork* m_object = nullptr;
  CComObject<CEventSink>* m_sink = nullptr;
  CComPtr<IDispatch> m_sinkRef;
  CComPtr<IConnectionPoint> m_point;
  DWORD m_adviseCookie = 0;
};

}  // namespace quarn::test
