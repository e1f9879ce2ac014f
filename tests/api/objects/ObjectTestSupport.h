// Test support shared by the object tests: serving a class from this process's class store and
// naming it in HKCR, as the objects find their companions through CoCreateInstance and ProgIDs;
// a reader bound to a network; the recorder of process events; and the small helpers every
// object test uses (files, texts, the automation date's epoch).
#pragma once

#include "AsyncMethodHelper.h"
#include "ProximityReader.h"

#include "tests/api/framework/ProcessEventsAdvice.h"
#include "tests/support/WaitUntil.h"

#include "platform/base/Text.h"
#include "platform/com/Com.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace quarn::test {

inline constexpr DATE kEpoch = 36526.0;  // 2000-01-01 00:00
inline constexpr DWORD kDay = 86400;     // seconds

// The whole content of a file ("" when it cannot be read).
inline std::string ReadFile(const std::filesystem::path& path)
{
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A BSTR as UTF-8 (a null BSTR is "").
inline std::string Utf8(BSTR text)
{
  return text ? platform::Utf16ToUtf8(std::u16string_view(text, SysStringLen(text))) : std::string();
}

// A BSTR up to its first null character (a null BSTR is "").
inline std::u16string Text(BSTR text)
{
  return text ? std::u16string(text) : std::u16string();
}

// The description of this thread's error information ("" when there is none).
inline std::u16string LastErrorDescription()
{
  CComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, &info) != S_OK || !info)
    return {};
  CComBSTR text;
  info->GetDescription(&text);
  return Text(text);
}

// The same as UTF-8.
inline std::string LastErrorText()
{
  return platform::Utf16ToUtf8(LastErrorDescription());
}

// Serves class T from this process's class store for as long as the cookie is registered.
template <class T>
DWORD RegisterClassObject()
{
  CComPtr<IClassFactory> factory;
  EXPECT_EQ(S_OK,
            T::_ClassFactoryCreatorClass::CreateInstance(reinterpret_cast<void*>(&T::_CreatorClass::CreateInstance),
                                                         IID_IClassFactory, reinterpret_cast<void**>(&factory)));
  DWORD cookie = 0;
  EXPECT_EQ(S_OK,
            CoRegisterClassObject(T::GetObjectCLSID(), factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie));
  return cookie;
}

// IDispatch of an event sink, which is only ever invoked: no type information, no names.
class CSinkDispatch : public IDispatch {
public:
  HRESULT GetTypeInfoCount(UINT* count) override
  {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
};

// Waits until no worker of the API's objects runs: a worker may still run after its last
// event, and must not outlive the network, the bus and the stores a test takes down.
inline bool WaitForApiWorkers()
{
  return WaitUntil([] { return api::RunningAsyncWorkers() == 0; });
}

// One process event a recorder received: its DISPID and its arguments in declaration order
// (the process type, the object, then the sub-process type and the information, or the result).
struct Event {
  DISPID id = 0;
  std::vector<CComVariant> args;

  // Argument i as a number (0 when there is none or it is no number).
  LONG Number(std::size_t i) const
  {
    CComVariant number;
    if (i >= args.size() || FAILED(VariantChangeType(&number, &args[i], 0, VT_I4)))
      return 0;
    return number.lVal;
  }
  LONG Type() const { return Number(0); }
  // OnProcessInfo: the sub-process type; OnProcessFinished: the result.
  LONG Detail() const { return Number(2); }
  LONG Sub() const { return id == DISPID_OnProcessInfo ? Detail() : 0; }
  // OnProcessInfo: the information.
  CComVariant Info() const { return args.size() > 3 ? args[3] : CComVariant(); }
};

// The one _IProcessEvents recorder of the object tests: it records every event, answers
// sptItemFailed as told, calls a hook on the firing thread after each event, and can hold the
// firing thread at a gate until the test opens it.
class CEventSink : public CComObjectRootEx<CComMultiThreadModel>, public CSinkDispatch {
public:
  BEGIN_COM_MAP(CEventSink)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY_IID(DIID__IProcessEvents, IDispatch)
  END_COM_MAP()

  HRESULT Invoke(DISPID dispid, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*, UINT*) override
  {
    Event event{dispid, {}};
    for (UINT i = params ? params->cArgs : 0; i > 0; --i)
      event.args.emplace_back(params->rgvarg[i - 1]);
    const bool failed = dispid == DISPID_OnProcessInfo && (event.Sub() & sptItemMask) == sptItemFailed;
    std::function<void(const Event&)> hook;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_events.push_back(event);
      m_changed.notify_all();
      hook = onEvent;
      if (failed && answerFailed && result) {
        result->vt = VT_I4;
        result->lVal = failedAnswer;
      }
      // A gated event holds its firing thread until the gate opens, or until the condition
      // the gate was given to open on holds on that thread.
      if (m_gated && dispid == m_gate.id && event.Type() == m_gate.type && event.Detail() == m_gate.detail) {
        m_gateReached = true;
        m_changed.notify_all();
        while (m_gated && !(m_openWhen && m_openWhen()))
          m_changed.wait_for(lock, std::chrono::milliseconds(1));
        m_gated = false;
      }
    }
    if (hook)
      hook(event);
    return S_OK;
  }

  std::vector<Event> Events()
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
  }
  // The events recorded hold their objects, which hold the sinks: a test's end clears them.
  void Clear()
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.clear();
  }
  // How many events of a DISPID, process type and detail came.
  int Count(DISPID id, LONG type, LONG detail)
  {
    int n = 0;
    for (const Event& e : Events())
      if (e.id == id && e.Type() == type && e.Detail() == detail)
        ++n;
    return n;
  }
  // How many OnProcessInfo events of a type carry a sub-process value.
  int Count(LONG type, LONG sub) { return Count(DISPID_OnProcessInfo, type, sub); }
  // The result of the last OnProcessFinished of a type; kNotFinished when none came.
  static constexpr LONG kNotFinished = -1;
  LONG Finished(LONG type)
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    return LastFinished(type);
  }
  // Waits until an OnProcessFinished of a type came (a worker's end) and gives its result;
  // real time bounds only a hang (kNotFinished then).
  LONG WaitFinished(LONG type)
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return LastFinished(type) != kNotFinished; });
    return LastFinished(type);
  }
  // The information of the progress events (sptProgress) of a type, in order.
  std::vector<LONG> Progress(LONG type)
  {
    std::vector<LONG> values;
    for (const Event& e : Events())
      if (e.id == DISPID_OnProcessInfo && e.Type() == type && e.Detail() == sptProgress)
        values.push_back(e.Number(3));
    return values;
  }

  // Makes the next firings of an event wait until OpenGate.
  void CloseGate(DISPID id, LONG type, LONG detail)
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_gate = {id, type, detail};
    m_gated = true;
    m_gateReached = false;
    m_openWhen = nullptr;
  }
  // Waits until an event is held at the gate; real time bounds only a hang.
  bool WaitAtGate()
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_gateReached; });
  }
  void OpenGate()
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_gated = false;
    m_changed.notify_all();
  }
  // Opens the gate once `ready` answers true on the held firing thread (a worker's own state:
  // that a cancel was asked of it).
  void OpenGateWhen(std::function<bool()> ready)
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_openWhen = std::move(ready);
    m_changed.notify_all();
  }

  // Whether an sptItemFailed is answered, and with what.
  bool answerFailed = false;
  LONG failedAnswer = 0;
  // Called on the firing thread after each event is recorded (set before the events come).
  std::function<void(const Event&)> onEvent;

private:
  LONG LastFinished(LONG type) const
  {
    LONG result = kNotFinished;
    for (const Event& e : m_events)
      if (e.id == DISPID_OnProcessFinished && e.Type() == type)
        result = e.Detail();
    return result;
  }

  struct Gate {
    DISPID id;
    LONG type;
    LONG detail;
  };
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Event> m_events;
  bool m_gated = false;
  bool m_gateReached = false;
  Gate m_gate{};
  std::function<bool()> m_openWhen;
};

// A new recorder advised to an object's _IProcessEvents; it stays advised while the object lives
// or until the advice, when asked for, is ended.
inline CComPtr<CEventSink> AdviseEventSink(IUnknown* object, ProcessEventsAdvice* advice = nullptr)
{
  CComObject<CEventSink>* sink = nullptr;
  EXPECT_EQ(CComObject<CEventSink>::CreateInstance(&sink), S_OK);
  CComPtr<CEventSink> keep(sink);
  ProcessEventsAdvice made = AdviseProcessEvents(object, static_cast<IDispatch*>(sink));
  if (advice)
    *advice = made;
  return keep;
}

// A reader object at a bus address, bound to a network as the network binds a reader it found.
inline CComPtr<IProximityReader> MakeBoundReader(IReaderNetwork* network, SHORT address)
{
  CComObject<CProximityReader>* object = nullptr;
  EXPECT_EQ(CComObject<CProximityReader>::CreateInstance(&object), S_OK);
  CComPtr<IProximityReader> reader(object);
  EXPECT_EQ(reader->_SetNetworkAddress(address), S_OK);
  CComPtr<_IInitialize> init;
  EXPECT_EQ(reader->QueryInterface(IID__IInitialize, reinterpret_cast<void**>(&init)), S_OK);
  EXPECT_EQ(init->_Initialize(network, reader, 1), S_OK);
  return reader;
}

// HKCR\CLSID\{clsid}\ProgID = progId.
inline void RegisterProgId(REFCLSID clsid, const char16_t* progId)
{
  OLECHAR text[64] = {};
  ASSERT_GT(StringFromGUID2(clsid, text, 64), 0);
  const std::u16string path = u"CLSID\\" + std::u16string(text) + u"\\ProgID";
  CRegistry key;
  ASSERT_EQ(key.Open(HKEY_CLASSES_ROOT, path.c_str(), CRegistry::OpenCreate), ERROR_SUCCESS);
  ASSERT_EQ(key.SetString(u"", progId), ERROR_SUCCESS);
}

}  // namespace quarn::test
