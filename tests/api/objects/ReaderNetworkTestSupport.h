// Test support of the reader network: the reader, parameter and collection classes that the
// network creates through the class store, a recording event sink, and a fixture with a
// simulated bus behind COM5 in virtual time.
#pragma once

#include "Application.h"
#include "Collection.h"
#include "Parameter.h"
#include "ParameterDatabase.h"
#include "ProximityReader.h"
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

// Serves class T from this process's class store for as long as the cookie is registered.
template <class T>
DWORD RegisterClassObject()
{
  CComPtr<IClassFactory> factory;
  EXPECT_EQ(S_OK, T::_ClassFactoryCreatorClass::CreateInstance(reinterpret_cast<void*>(&T::_CreatorClass::CreateInstance),
                                                               IID_IClassFactory, reinterpret_cast<void**>(&factory)));
  DWORD cookie = 0;
  EXPECT_EQ(S_OK, CoRegisterClassObject(T::GetObjectCLSID(), factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie));
  return cookie;
}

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
    // The network makes real reader objects, and they their parameter databases.
    m_cookies = {RegisterClassObject<CProximityReader>(), RegisterClassObject<CParameterDatabase>(),
                 RegisterClassObject<CParameter>(), RegisterClassObject<CCollection>()};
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
    for (DWORD cookie : m_cookies)
      CoRevokeClassObject(cookie);
    SetErrorInfo(0, nullptr);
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
  CComPtr<IProximityReader> ReaderAt(ICollection* readers, SHORT address)
  {
    CComPtr<IProximityReader> found;
    quarn::api::ForEachItem<IProximityReader>(readers, [&](IProximityReader* reader) {
      SHORT a = -1;
      reader->get_NetworkAddress(&a);
      if (a == address)
        found = reader;
    });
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
  std::vector<DWORD> m_cookies;
  CComPtr<IReaderNetwork> m_network;
  CReaderNetwork* m_object = nullptr;
  CComObject<CEventSink>* m_sink = nullptr;
  CComPtr<IDispatch> m_sinkRef;
  CComPtr<IConnectionPoint> m_point;
  DWORD m_adviseCookie = 0;
};

}  // namespace quarn::test
