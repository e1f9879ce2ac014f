// Test support of the schedules (time schemes, time blocks, holidays, user groups): a real
// reader object on a real reader network, a simulated reader behind COM5 in virtual time, and
// stand-in parameter and user databases (registered for the reader's CoCreateInstance) that
// tell the reader's software configuration and user-database configuration, hold users and
// record what the objects tell them.
#pragma once

#include "ObjectTestSupport.h"

#include "ProximityReader.h"
#include "ReaderNetwork.h"

#include "Collection.h"
#include "QR9Message.h"
#include "QuarnAPINotImpl.h"
#include "SimBus.h"

#include "platform/base/Text.h"
#include "platform/base/Time.h"
#include "platform/com/Com.h"
#include "platform/com/StaticClassFactory.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quarn::test::schedule {

// What the stand-in databases tell and record; one per test.
struct ScheduleDatabases {
  // FindParameter copies this into the parameter object it creates, so set it before the object
  // under test asks. A parameter handed out earlier keeps the old number.
  LONG softwareConfiguration = scAdvanced;
  LONG userConfiguration = ucID | ucUserGroups;
  // get_Configuration writes userConfiguration first and then returns this, so with a failure code
  // here the caller still finds the output filled and has to go by the result.
  HRESULT configurationResult = S_OK;
  // CollectUsers turns this on and get_IsCollectingUsers reports it. A test that sets it
  // beforehand presents the users as already collected, and collects then shows whether the object
  // collected them again.
  bool usersCollected = false;
  int collects = 0;
  std::vector<LONG> userGroupOfUser;  // one stand-in user per entry, in its group
  // Entries are in the order of the saves and each holds a reference, so a group saved twice
  // appears twice and stays alive while it is in this list.
  std::vector<CComPtr<IUserGroup>> savedGroups;
};
inline ScheduleDatabases* g_scheduleDatabases = nullptr;

class CStubParameter : public CComObjectRootEx<CComMultiThreadModel>, public IParameterNotImpl<> {
public:
  BEGIN_COM_MAP(CStubParameter)
    COM_INTERFACE_ENTRY(IParameter)
    COM_INTERFACE_ENTRY2(IDispatch, IParameter)
  END_COM_MAP()
  HRESULT get_Value(VARIANT* value) override
  {
    VariantInit(value);
    value->vt = VT_I4;
    value->lVal = number;
    return S_OK;
  }
  // Filled in by FindParameter after creation, because CreateInstance takes no constructor
  // arguments.
  LONG number = 0;
};

class CStubParameterDatabase : public CComObjectRootEx<CComMultiThreadModel>,
                               public IParameterDatabaseNotImpl<>,
                               public _IInitialize {
public:
  BEGIN_COM_MAP(CStubParameterDatabase)
    COM_INTERFACE_ENTRY(IParameterDatabase)
    COM_INTERFACE_ENTRY2(IDispatch, IParameterDatabase)
    COM_INTERFACE_ENTRY(_IInitialize)
  END_COM_MAP()
  HRESULT _Initialize(IReaderNetwork*, IProximityReader*, LONG) override { return S_OK; }
  HRESULT FindParameter(ENVP nvp, IParameter** parameter) override
  {
    *parameter = nullptr;
    // Any parameter but the software configuration fails here, with the output already null.
    if (nvp != nvpSoftwareConfiguration)
      return E_NOTSUPPORTED;
    CComObject<CStubParameter>* object = nullptr;
    CComObject<CStubParameter>::CreateInstance(&object);
    object->number = g_scheduleDatabases->softwareConfiguration;
    // CreateInstance leaves the reference count at zero. This QueryInterface takes the first
    // reference, which belongs to the caller.
    return object->QueryInterface(IID_IParameter, reinterpret_cast<void**>(parameter));
  }
};

class CStubUser : public CComObjectRootEx<CComMultiThreadModel>, public IUserNotImpl<> {
public:
  BEGIN_COM_MAP(CStubUser)
    COM_INTERFACE_ENTRY(IUser)
    COM_INTERFACE_ENTRY2(IDispatch, IUser)
  END_COM_MAP()
  HRESULT get_UserGroupID(LONG* group) override
  {
    *group = userGroup;
    return S_OK;
  }
  LONG userGroup = -1;
};

class CStubUserDatabase : public CComObjectRootEx<CComMultiThreadModel>,
                          public IUserDatabaseNotImpl<>,
                          public _IInitialize {
public:
  BEGIN_COM_MAP(CStubUserDatabase)
    COM_INTERFACE_ENTRY(IUserDatabase)
    COM_INTERFACE_ENTRY2(IDispatch, IUserDatabase)
    COM_INTERFACE_ENTRY(_IInitialize)
  END_COM_MAP()
  HRESULT _Initialize(IReaderNetwork*, IProximityReader*, LONG) override { return S_OK; }
  HRESULT get_Configuration(EUserConfiguration* configuration) override
  {
    *configuration = static_cast<EUserConfiguration>(g_scheduleDatabases->userConfiguration);
    return g_scheduleDatabases->configurationResult;
  }
  HRESULT get_IsCollectingUsers(ECollectingStatus* status) override
  {
    *status = g_scheduleDatabases->usersCollected ? csCollected : csNotCollected;
    return S_OK;
  }
  HRESULT CollectUsers(VARIANT_BOOL, EUserLevel, EUserLevel, VARIANT_BOOL, LONG*) override
  {
    ++g_scheduleDatabases->collects;
    g_scheduleDatabases->usersCollected = true;
    return S_OK;
  }
  // Builds a new collection with new user objects on every call, so later changes to
  // userGroupOfUser show up in the next call but not in a collection already handed out. Groups
  // {2, 2, 7} give three users, in that order.
  HRESULT get_Users(ICollection** users) override
  {
    CComObject<CCollection>* collection = nullptr;
    CComObject<CCollection>::CreateInstance(&collection);
    collection->QueryInterface(IID_ICollection, reinterpret_cast<void**>(users));
    for (LONG group : g_scheduleDatabases->userGroupOfUser) {
      CComObject<CStubUser>* user = nullptr;
      CComObject<CStubUser>::CreateInstance(&user);
      user->userGroup = group;
      // Takes the first reference to the new user, so that it lives through the conversion to a
      // variant and the Add. It is dropped at the end of the pass.
      CComPtr<IUser> held(user);
      (*users)->Add(CComVariant(static_cast<IDispatch*>(held.p)));
    }
    return S_OK;
  }
  HRESULT _OnUserGroupSaved(IUserGroup* group) override
  {
    g_scheduleDatabases->savedGroups.emplace_back(group);
    return S_OK;
  }
};

template <class T>
class CStubFactory final : public CStaticClassFactory {
public:
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
  {
    if (outer)
      return CLASS_E_NOAGGREGATION;
    CComObject<T>* object = nullptr;
    HRESULT hr = CComObject<T>::CreateInstance(&object);
    if (FAILED(hr))
      return hr;
    // Holds the object during QueryInterface. If the interface is missing, the Release below
    // destroys the object; if it is found, the caller's reference remains.
    object->AddRef();
    hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
  }
};

// A reader object at address 5 of a network on COM5, the simulated reader behind it with
// application version 1.65 (it keeps holidays); virtual time.
class ScheduleTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    // A writable array rather than a pointer to a literal, since mkdtemp replaces the X characters
    // in place.
    char dir[] = "/tmp/quarn-sched-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    m_dir = dir;
    // Has to come before the RegisterProgID calls, so that their keys land in this test's own
    // directory.
    quarn::platform::SetRegistryDirectory(m_dir);
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    // The element names of the XML exchange come from the ProgIDs.
    RegisterProgID(CLSID_TimeScheme, u"QuarnAPI.TimeScheme.1");
    RegisterProgID(CLSID_TimeBlock, u"QuarnAPI.TimeBlock.1");
    RegisterProgID(CLSID_Holiday, u"QuarnAPI.Holiday.1");
    RegisterProgID(CLSID_UserGroup, u"QuarnAPI.UserGroup.1");
    g_scheduleDatabases = &m_databases;
    ASSERT_EQ(CoRegisterClassObject(CLSID_ParameterDatabase, &m_parameterFactory, CLSCTX_INPROC_SERVER,
                                    REGCLS_MULTIPLEUSE, &m_parameterCookie),
              S_OK);
    ASSERT_EQ(CoRegisterClassObject(CLSID_UserDatabase, &m_userFactory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                    &m_userCookie),
              S_OK);
    // The bus, its port and the reader at address 5 have to be there before the network connects
    // on port 5 further down.
    ASSERT_EQ(m_bus.Start(), S_OK);
    ASSERT_EQ(m_bus.MapComPort(5, m_dir + "/com5"), S_OK);
    m_bus.AddReader(5);
    SetReader([](quarn::sim::CSimReader& r) { r.versions.application = 165; });

    CComObject<CReaderNetwork>* network = nullptr;
    ASSERT_EQ(CComObject<CReaderNetwork>::CreateInstance(&network), S_OK);
    m_network = network;
    ASSERT_EQ(m_network->_Initialize(nullptr, 5), S_OK);
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(m_network->Connect(static_cast<EBaudrate>(9600), CComBSTR(u"8N2"), &ok), S_OK);

    m_reader = MakeBoundReader(m_network, 5);
  }

  void TearDown() override
  {
    // An EXPECT, so that the cleanup below still runs when the wait fails.
    EXPECT_TRUE(quarn::test::WaitForApiWorkers());
    m_reader.Release();
    m_network.Release();
    m_bus.Stop();
    CoRevokeClassObject(m_userCookie);
    CoRevokeClassObject(m_parameterCookie);
    g_scheduleDatabases = nullptr;
    CoUninitialize();
    // Points the registry away from the directory before that is deleted.
    quarn::platform::SetRegistryDirectory(m_dir + "/gone");
    std::filesystem::remove_all(m_dir);
  }

  static void RegisterProgID(REFCLSID clsid, const std::u16string& progId)
  {
    // A GUID in braces takes 38 characters and a terminator, so 64 is enough.
    OLECHAR text[64];
    StringFromGUID2(clsid, text, 64);
    const std::u16string key = u"CLSID\\" + std::u16string(text) + u"\\ProgID";
    HKEY h = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr));
    // A null name writes the key's default value. The size is in bytes and counts the terminator:
    // the 18 characters of "QuarnAPI.Holiday.1" give (18 + 1) * 2 = 38.
    RegSetValueExW(h, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(progId.c_str()),
                   static_cast<DWORD>((progId.size() + 1) * sizeof(char16_t)));
    RegCloseKey(h);
  }

  void SetReader(const std::function<void(quarn::sim::CSimReader&)>& change) { ASSERT_TRUE(m_bus.Update(5, change)); }

  // The command frames logged since the last ClearFrames (waits until the log settles). A
  // frame equal to the one before it is a retry after a late answer on a busy machine and is
  // left out; no test sends one command twice in a row.
  std::vector<quarn::sim::SimRequest> Commands(int code = -1)
  {
    EXPECT_TRUE(m_bus.WaitIdle());
    std::vector<quarn::sim::SimRequest> commands;
    // A frame is compared with the last one kept, after the filter by code. For the frames A, B, A
    // with equal payloads in both A, Commands() returns three, but Commands(A) returns one, since
    // B no longer stands between them.
    for (const auto& frame : m_bus.Frames())
      if (!frame.broken && frame.request.frameType == QR9_FRAME_COMMAND && (code < 0 || frame.request.code == code) &&
          (commands.empty() || commands.back().code != frame.request.code ||
           commands.back().payload != frame.request.payload))
        commands.push_back(frame.request);
    return commands;
  }
  void ClearFrames()
  {
    // Called for its wait: frames still on their way are logged first and then cleared, so they do
    // not turn up among the next commands.
    Commands();
    m_bus.ClearFrames();
  }


  // Virtual time spent in pauses, in milliseconds.
  std::uint64_t PausedMs() { return m_clock.clock().SkippedNs() / 1000000u; }

  // Declared first, so virtual time starts before the bus and the objects are constructed and ends
  // after they are destroyed.
  quarn::platform::ScopedVirtualClock m_clock;
  std::string m_dir;
  ScheduleDatabases m_databases;
  // Registered by address in SetUp, so both factories have to be revoked before the fixture is
  // destroyed.
  CStubFactory<CStubParameterDatabase> m_parameterFactory;
  CStubFactory<CStubUserDatabase> m_userFactory;
  DWORD m_parameterCookie = 0;
  DWORD m_userCookie = 0;
  quarn::sim::CSimBus m_bus;
  CComPtr<IReaderNetwork> m_network;
  CComPtr<IProximityReader> m_reader;
};

}  // namespace quarn::test::schedule
