// Construction and teardown of every class that the module serves: each entry of the object
// map is made through the module's class factory on its own and as the inner object of an
// aggregate, answers the interfaces of its class, starts with its initial values, and leaves
// the module without a live object once released.
#include "QuarnAPIModule.h"

#include "QuarnAPI.h"

#include "ObjectTestSupport.h"

#include "platform/base/Text.h"
#include "platform/com/Apartment.h"
#include "platform/com/Com.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// The tests call these two module entry points directly: DllGetClassObject hands out the class
// objects that the fixture registers and the test creates from, and DllCanUnloadNow has to answer
// S_FALSE while an object lives and S_OK once the last one is gone.
extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv);
extern "C" HRESULT DllCanUnloadNow();

namespace {

using quarn::com::uuid_of;

// The interfaces of a class, in its interface map's order, and the values a new object
// starts with.
struct ClassRow {
  const CLSID* clsid;
  const char* name;
  IID primary;
  std::vector<IID> interfaces;  // besides the primary interface and IDispatch
  // Null for a class without value checks; the test then skips the call.
  std::function<void(IUnknown*)> initialValues;
};

// The entries that the event source of an evented class brings, then IEventBase.
std::vector<IID> Evented(std::vector<IID> own)
{
  // The list is taken by value and extended in place, so the caller's own entries stay in front:
  // Evented({IID_ISupportErrorInfo}) gives seven entries.
  for (const IID& iid : {IID__INotifyParent, IID_IProvideClassInfo, IID_IProvideClassInfo2, IID_IObjectSafety,
                         IID_IConnectionPointContainer, IID_IEventBase})
    own.push_back(iid);
  return own;
}
// A class on the XML base: its own entries, then IXMLBase and the evented entries.
std::vector<IID> OnXmlBase(std::vector<IID> own)
{
  // The first insertion makes the list at least one long, which the second one at begin() + 1
  // relies on. OnXmlBase({IID__IDecode}) becomes ISupportErrorInfo, _IInitialize, _IDecode,
  // IXMLBase and then the six evented entries.
  own.insert(own.begin(), IID_ISupportErrorInfo);
  own.insert(own.begin() + 1, IID__IInitialize);
  own.push_back(IID_IXMLBase);
  return Evented(own);
}

template <class I>
CComPtr<I> As(IUnknown* object)
{
  CComPtr<I> typed;
  EXPECT_EQ(object->QueryInterface(uuid_of<I>(), reinterpret_cast<void**>(&typed)), S_OK);
  return typed;
}

using quarn::test::Text;

// The table is a function-local static, built on the first call and kept until the program ends,
// so the row pointers that RowOf hands out stay valid.
const std::vector<ClassRow>& Rows()
{
  static const std::vector<ClassRow> rows = {
      {&CLSID_Application, "Application", IID_IApplication, Evented({IID_ISupportErrorInfo}),
       [](IUnknown* object) {
         // Preset to another value than the expected one, so that a getter that writes nothing is
         // caught by the second check.
         ECollectingStatus status = csBusy;
         EXPECT_EQ(As<IApplication>(object)->get_IsScanning(&status), S_OK);
         EXPECT_EQ(status, csNotCollected);
       }},
      {&CLSID_ReaderNetwork, "ReaderNetwork", IID_IReaderNetwork, Evented({IID__ICommunication, IID_ISupportErrorInfo}),
       [](IUnknown* object) {
         CComPtr<IReaderNetwork> network = As<IReaderNetwork>(object);
         SHORT port = 0;
         EXPECT_EQ(network->get_PortNumber(&port), S_OK);
         EXPECT_EQ(port, -1);
         VARIANT_BOOL connected = VARIANT_TRUE;
         network->get_IsConnected(&connected);
         EXPECT_EQ(connected, VARIANT_FALSE);
         CComPtr<IApplication> application;
         // Made straight from its factory, the network belongs to no application, and asking for
         // one is a failure rather than S_OK with a null pointer.
         EXPECT_EQ(network->get_Application(&application), E_FAIL);
       }},
      {&CLSID_ProximityReader, "ProximityReader", IID_IProximityReader, OnXmlBase({}),
       [](IUnknown* object) {
         CComPtr<IProximityReader> reader = As<IProximityReader>(object);
         SHORT address = 0;
         reader->get_NetworkAddress(&address);
         EXPECT_EQ(address, -1);
         VARIANT_BOOL flag = VARIANT_TRUE;
         // S_FALSE is a success code, so SUCCEEDED could not tell it from S_OK. The exact
         // comparison is needed, and the flag must be written all the same.
         EXPECT_EQ(reader->get_IsLoggedOn(&flag), S_FALSE);
         EXPECT_EQ(flag, VARIANT_FALSE);
         EXPECT_EQ(reader->get_AutoAuthorize(&flag), S_FALSE);
         EXPECT_EQ(flag, VARIANT_FALSE);
         ELogonLevel level = llInstaller;
         reader->get_LogonLevel(&level);
         EXPECT_EQ(level, 0);
         // The flag still holds VARIANT_FALSE from the check before, so VARIANT_TRUE can only come
         // from this getter.
         EXPECT_EQ(reader->get_EnableRFID(&flag), S_OK);
         EXPECT_EQ(flag, VARIANT_TRUE);
         ESearchStatus search = ssBusy;
         EXPECT_EQ(reader->get_SearchStatus(&search), S_OK);
         EXPECT_EQ(search, ssUnknown);
         ECollectingStatus resetting = csBusy;
         reader->get_IsResetting(&resetting);
         EXPECT_EQ(resetting, csReady);
       }},
      {&CLSID_UserDatabase, "UserDatabase", IID_IUserDatabase, OnXmlBase({}),
       [](IUnknown* object) {
         ESearchStatus status = ssUnknown;
         // A new user database answers S_FALSE with ssNoSearchResults, unlike a new reader, which
         // answers S_OK with ssUnknown.
         EXPECT_EQ(As<IUserDatabase>(object)->get_SearchStatus(&status), S_FALSE);
         EXPECT_EQ(status, ssNoSearchResults);
       }},
      {&CLSID_User, "User", IID_IUser, OnXmlBase({}),
       [](IUnknown* object) {
         CComPtr<IUser> user = As<IUser>(object);
         ECardType type = ctUnknown;
         user->get_CardType(&type);
         EXPECT_EQ(type, 15);
         EUserLevel level = ulUnlockMaster;
         user->get_Level(&level);
         EXPECT_EQ(level, ulNormalUser);
         LONG group = 0;
         user->get_UserGroupID(&group);
         EXPECT_EQ(group, -1);
         SHORT attempts = 0;
         user->get_NumberOfPinAttemptsLeft(&attempts);
         EXPECT_EQ(attempts, -1);
         VARIANT_BOOL flag = VARIANT_TRUE;
         user->get_HasValidPeriod(&flag);
         EXPECT_EQ(flag, VARIANT_FALSE);
       }},
      {&CLSID_UserGroup, "UserGroup", IID_IUserGroup, OnXmlBase({}),
       [](IUnknown* object) {
         CComPtr<IUserGroup> group = As<IUserGroup>(object);
         LONG id = 0;
         group->get_ID(&id);
         EXPECT_EQ(id, -1);
         CComBSTR description;
         EXPECT_EQ(group->get_Description(&description), S_OK);
         EXPECT_NE(description.m_str, nullptr);  // the empty string, not a null one
         EXPECT_EQ(Text(description), u"");
       }},
      {&CLSID_TimeScheme, "TimeScheme", IID_ITimeScheme, OnXmlBase({}),
       [](IUnknown* object) {
         CComPtr<ITimeScheme> scheme = As<ITimeScheme>(object);
         LONG id = 0;
         scheme->get_ID(&id);
         EXPECT_EQ(id, -1);
         CComBSTR description;
         EXPECT_EQ(scheme->get_Description(&description), S_OK);
         // By COM convention a null BSTR also stands for an empty string, so the pointer is
         // checked apart from the text.
         EXPECT_NE(description.m_str, nullptr);
         EXPECT_EQ(Text(description), u"");
       }},
      {&CLSID_TimeBlock, "TimeBlock", IID_ITimeBlock, OnXmlBase({}),
       [](IUnknown* object) {
         CComPtr<ITimeBlock> block = As<ITimeBlock>(object);
         ETimeSchemeDay day = tsdMonday;
         block->get_Day(&day);
         EXPECT_EQ(day, 15);
         LONG value = 1;
         block->get_Index(&value);
         EXPECT_EQ(value, -1);
         block->get_StartTime(&value);
         EXPECT_EQ(value, 0);
         // The start time has just left 0 here, so the variable is moved away from 0 again;
         // otherwise an end time that is not written would pass.
         value = 1;
         block->get_EndTime(&value);
         EXPECT_EQ(value, 0);
       }},
      {&CLSID_Holiday, "Holiday", IID_IHoliday, OnXmlBase({}),
       [](IUnknown* object) {
         CComPtr<IHoliday> holiday = As<IHoliday>(object);
         DATE date = 1;
         holiday->get_StartDate(&date);
         EXPECT_EQ(date, 0.0);
         date = 1;
         holiday->get_EndDate(&date);
         EXPECT_EQ(date, 0.0);
       }},
      {&CLSID_EventDatabase, "EventDatabase", IID_IEventDatabase, OnXmlBase({}),
       [](IUnknown* object) {
         ESearchStatus status = ssUnknown;
         EXPECT_EQ(As<IEventDatabase>(object)->get_SearchStatus(&status), S_FALSE);
         EXPECT_EQ(status, ssNoSearchResults);
       }},
      {&CLSID_Event, "Event", IID_IEvent, OnXmlBase({IID__IDecode}), nullptr},
      {&CLSID_ParameterDatabase, "ParameterDatabase", IID_IParameterDatabase, OnXmlBase({IID__IParameterInfo}),
       nullptr},
      {&CLSID_Parameter, "Parameter", IID_IParameter, OnXmlBase({}),
       [](IUnknown* object) {
         ENVP number = nvpSoftwareConfiguration;
         // A new parameter has no number and fails the call, where other classes answer -1 for an
         // unset value. The variable is not looked at after the failure.
         EXPECT_EQ(As<IParameter>(object)->get_Number(&number), E_UNEXPECTED);
       }},
      {&CLSID_MemoryAccess, "MemoryAccess", IID_IMemoryAccess, Evented({IID_ISupportErrorInfo, IID__IInitialize}),
       nullptr},
      {&CLSID_AccessControl,
       "AccessControl",
       IID_IAccessControl,
       {IID_ISupportErrorInfo, IID__IInitialize, IID_IObjectSafety, IID_IProvideClassInfo, IID_IProvideClassInfo2},
       nullptr},
      {&CLSID_HardwareControl,
       "HardwareControl",
       IID_IHardwareControl,
       {IID_ISupportErrorInfo, IID__IInitialize, IID_IObjectSafety, IID_IProvideClassInfo, IID_IProvideClassInfo2},
       nullptr},
      {&CLSID_Collection,
       "Collection",
       IID_ICollection,
       {IID_ISupportErrorInfo, IID_IObjectSafety},
       [](IUnknown* object) {
         LONG count = -1;
         EXPECT_EQ(As<ICollection>(object)->get_Count(&count), S_OK);
         EXPECT_EQ(count, 0);
       }},
  };
  return rows;
}

// Finds the row by comparing the ids themselves, not their addresses. Null means that the class
// has no row; the test stops on it, so a class added to the object map needs a row here too.
const ClassRow* RowOf(REFCLSID clsid)
{
  for (const ClassRow& row : Rows())
    if (IsEqualCLSID(*row.clsid, clsid))
      return &row;
  return nullptr;
}

// The outer object of an aggregate: holds the inner object's unknown and hands every other
// interface to it.
class COuter final : public IUnknown {
public:
  // Only IUnknown is answered by the outer object itself, which gives the aggregate a single
  // identity. Without an inner object every other interface ends in E_NOINTERFACE with a null
  // result.
  HRESULT QueryInterface(REFIID riid, void** ppv) override
  {
    if (!ppv)
      return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown)) {
      *ppv = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    // An interface handed out here counts its references on the outer object, as COM's aggregation
    // rules demand, so Count() rises although AddRef is not called in this method.
    return inner ? inner->QueryInterface(riid, ppv) : E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++m_refs; }
  // Never deletes, because the test keeps the outer object on the stack. The count starts at 1 for
  // that owner and must be back at 1 when all interfaces are returned.
  ULONG Release() override { return --m_refs; }
  ULONG Count() const { return m_refs; }

  // A raw pointer that carries one reference to the inner object's own unknown. The test releases
  // it and sets it to null by hand.
  IUnknown* inner = nullptr;

private:
  std::atomic<ULONG> m_refs{1};
};

class ConstructionTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    char dir[] = "/tmp/quarn-construction-XXXXXX";
    // mkdtemp writes the final name over the X characters, so the buffer has to be a writable
    // array. A fatal failure here skips the test body, but TearDown still runs.
    ASSERT_NE(mkdtemp(dir), nullptr);
    m_dir = dir;
    quarn::platform::SetRegistryDirectory(m_dir);
    // SUCCEEDED also accepts S_FALSE, the answer when COM is already initialised on this thread;
    // that call needs its CoUninitialize as well.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    // Every class of the map is served by the module's own class objects, so that classes
    // that make others (the application its collection) find them.
    for (const quarn::com::ObjectMapEntry* entry = g_quarnApiObjectMap; entry->clsid; ++entry) {
      CComPtr<IClassFactory> factory;
      ASSERT_EQ(DllGetClassObject(*entry->clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
      DWORD cookie = 0;
      ASSERT_EQ(CoRegisterClassObject(*entry->clsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
      // The cookie is the only handle for taking the registration back, which TearDown does for
      // each one.
      m_cookies.push_back(cookie);
    }
  }
  void TearDown() override
  {
    // Workers have to finish first, since they may still use the class objects and the registry
    // folder that the next steps take away.
    EXPECT_TRUE(quarn::test::WaitForApiWorkers());
    for (DWORD cookie : m_cookies)
      CoRevokeClassObject(cookie);
    // The thread's error object is let go while COM is still initialised.
    SetErrorInfo(0, nullptr);
    CoUninitialize();
    // The registry is turned away from the folder before the folder is deleted.
    quarn::platform::SetRegistryDirectory(m_dir + "/gone");
    std::filesystem::remove_all(m_dir);
  }

  // Without a module the answer is -1, which cannot pass for the 0 live objects expected at the
  // end.
  static LONG LiveObjects() { return GetQuarnAPIModule() ? GetQuarnAPIModule()->GetObjectCount() : -1; }

  std::string m_dir;
  std::vector<DWORD> m_cookies;
};

TEST_F(ConstructionTest, EveryClassOfTheMapIsMadeAloneAndAggregatedAndGoesWithoutTrace)
{
  // With an empty map the loop would not run once and the test would pass without checking
  // anything.
  ASSERT_NE(g_quarnApiObjectMap[0].clsid, nullptr);
  for (const quarn::com::ObjectMapEntry* entry = g_quarnApiObjectMap; entry->clsid; ++entry) {
    const ClassRow* row = RowOf(*entry->clsid);
    ASSERT_NE(row, nullptr) << quarn::platform::Utf16ToUtf8(quarn::com::GuidToString(*entry->clsid));
    SCOPED_TRACE(row->name);
    CComPtr<IClassFactory> factory;
    ASSERT_EQ(DllGetClassObject(*entry->clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    // Read after the class object was fetched, so that only what CreateInstance adds shows up in
    // the comparisons below.
    const LONG before = LiveObjects();

    {
      CComPtr<IUnknown> object;
      ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object)), S_OK);
      // The object, and the collections that some classes make for themselves.
      EXPECT_GT(LiveObjects(), before);
      EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
      // IDispatch is the primary interface; every interface of the row answers.
      CComPtr<IUnknown> primary, dispatch;
      // The results are held as IUnknown pointers whichever interface was asked for. This works
      // because every COM interface begins with IUnknown's methods, and it lets the two addresses
      // be compared directly.
      ASSERT_EQ(object->QueryInterface(row->primary, reinterpret_cast<void**>(&primary)), S_OK);
      ASSERT_EQ(object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
      EXPECT_EQ(primary.p, dispatch.p);
      for (const IID& iid : row->interfaces) {
        CComPtr<IUnknown> answered;
        EXPECT_EQ(object->QueryInterface(iid, reinterpret_cast<void**>(&answered)), S_OK)
            << quarn::platform::Utf16ToUtf8(quarn::com::GuidToString(iid));
      }
      CComPtr<ISupportErrorInfo> errors = As<ISupportErrorInfo>(object);
      EXPECT_EQ(errors->InterfaceSupportsErrorInfo(row->primary), S_OK);
      // IDispatch is answered by QueryInterface, yet only the primary interface is declared as a
      // source of error information.
      EXPECT_EQ(errors->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
      // One identity whichever interface is asked for it.
      CComPtr<IUnknown> identity;
      dispatch->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
      EXPECT_EQ(identity.p, object.p);
      if (row->initialValues)
        row->initialValues(object);
    }
    // The closing brace has released every pointer, so the object and whatever it made for itself
    // must be gone as well.
    EXPECT_EQ(LiveObjects(), before);

    // Aggregated: the outer object answers for it, and the inner object gives back the
    // outer identity from every interface.
    {
      COuter outer;
      // With an outer object only IUnknown may be requested. The pointer received is the inner
      // object's own unknown, the one interface that does not pass its calls on to the outer
      // object.
      ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)), S_OK);
      EXPECT_GT(LiveObjects(), before);
      CComPtr<IUnknown> primary;
      ASSERT_EQ(outer.QueryInterface(row->primary, reinterpret_cast<void**>(&primary)), S_OK);
      CComPtr<IUnknown> identity;
      // The references can be followed on the outer object: 1 at the start, 2 with primary, 3 with
      // identity, and 1 again after the two releases below.
      primary->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
      EXPECT_EQ(identity.p, static_cast<IUnknown*>(&outer));
      // Both pointers are emptied by hand because their destructors would run only at the end of
      // the block, after the inner object has been released.
      identity.Release();
      primary.Release();
      // Asking for another interface than IUnknown with an outer object is refused.
      CComPtr<IUnknown> refused;
      EXPECT_EQ(factory->CreateInstance(&outer, row->primary, reinterpret_cast<void**>(&refused)),
                CLASS_E_NOAGGREGATION);
      EXPECT_EQ(refused, nullptr);
      // This gives up the last reference to the inner object. The pointer is then cleared so that
      // the outer object no longer forwards queries to it.
      outer.inner->Release();
      outer.inner = nullptr;
      EXPECT_EQ(outer.Count(), 1u);
    }
    EXPECT_EQ(LiveObjects(), before);
  }
  EXPECT_EQ(LiveObjects(), 0);
  // The fixture's class objects are still registered at this point, so a registration alone must
  // not keep the module in use.
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

}  // namespace
