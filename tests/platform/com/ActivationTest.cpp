// Activation through the registry store: a module registered by its own script, loaded by
// dlopen, its class created, aggregated, and its counts back at zero.
#include "RegistryFixture.h"
#include "module/TestModule.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

using quarn::test::CLSID_TestCalc;
using quarn::test::ITestCalc;

namespace {

// The key of CLSID_TestCalc below HKEY_CLASSES_ROOT, spelled out so that the tests do not depend
// on the GUID formatting they check.
const std::u16string kClassKey = u"CLSID\\{6F1D2C3E-8A41-4B7E-9C55-2E0D4A7B9F11}";

// An outer object for aggregation: holds the inner unknown.
class COuterUnknown : public CComObjectRootEx<CComMultiThreadModel>, public IClassFactory {
public:
  // The outer object answers IClassFactory itself and passes requests for ITestCalc to m_inner, so
  // ITestCalc can be reached only once the test has put the inner object there.
  BEGIN_COM_MAP(COuterUnknown)
    COM_INTERFACE_ENTRY(IClassFactory)
    COM_INTERFACE_ENTRY_AGGREGATE(quarn::com::iid_v<ITestCalc>, m_inner.p)
  END_COM_MAP()
  void FinalRelease() { m_inner.Release(); }
  // Never called: the interface is there so that a query from the inner object has something of
  // the outer one to find.
  HRESULT CreateInstance(IUnknown*, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT LockServer(BOOL) override { return S_OK; }
  // Under COM's aggregation rules this is the inner object's own unknown, which does not delegate.
  // References through it count on the inner object, so holding it makes no cycle with the outer
  // one.
  CComPtr<IUnknown> m_inner;
};

// A class object registered in the process.
class CLocalCalc : public CComObjectRootEx<CComMultiThreadModel>, public ITestCalc, public IClassFactory {
public:
  BEGIN_COM_MAP(CLocalCalc)
    COM_INTERFACE_ENTRY(IClassFactory)
    COM_INTERFACE_ENTRY(ITestCalc)
  END_COM_MAP()
  HRESULT Add(LONG a, LONG b, LONG* sum) override
  {
    *sum = a * b;  // tells this object apart from the module's
    return S_OK;
  }
  HRESULT Fail() override { return E_FAIL; }
  // Makes no new object: each creation returns an interface of this same instance, and the outer
  // argument is ignored.
  HRESULT CreateInstance(IUnknown*, REFIID riid, void** ppv) override { return _InternalQueryInterface(riid, ppv); }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

// Loads the test module, lets it register itself, and gives the tests access to its object and
// lock counts. The base set-up has to come first, because registration writes to the store it
// prepares.
class Activation : public RegistryStoreTest {
protected:
  void SetUp() override
  {
    RegistryStoreTest::SetUp();
    // RTLD_NOW resolves symbols at once, so a missing one fails here with a message and not in the
    // middle of a test. RTLD_LOCAL keeps the module's symbols out of the global scope, hence the
    // dlsym lookups.
    m_module = dlopen(QUARN_COM_TEST_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_module, nullptr) << dlerror();
    auto reg = reinterpret_cast<HRESULT (*)()>(dlsym(m_module, "DllRegisterServer"));
    m_counts = reinterpret_cast<quarn::test::PFN_TestModuleCounts>(dlsym(m_module, "TestModuleCounts"));
    ASSERT_TRUE(reg && m_counts);
    ASSERT_EQ(reg(), S_OK);
  }
  void TearDown() override
  {
    // TearDown also runs when an assertion in SetUp has failed, so the module may not have been
    // loaded.
    if (m_module)
      dlclose(m_module);
    RegistryStoreTest::TearDown();
  }
  std::pair<LONG, LONG> Counts()
  {
    // Starting at -1 exposes an output that was not written; 0 would look like the expected idle
    // state.
    LONG objects = -1, locks = -1;
    m_counts(&objects, &locks);
    return {objects, locks};
  }

  void* m_module = nullptr;
  quarn::test::PFN_TestModuleCounts m_counts = nullptr;
};

}  // namespace

TEST_F(Activation, ModuleRegistersItselfWithItsAbsolutePath)
{
  std::u16string path = ReadString(HKEY_CLASSES_ROOT, kClassKey + u"\\InprocServer32");
  char resolved[4096];
  // realpath makes the expected path absolute and resolves links, so the comparison holds even if
  // the macro names the module another way.
  ASSERT_NE(realpath(QUARN_COM_TEST_MODULE, resolved), nullptr);
  EXPECT_EQ(path, quarn::platform::Utf8ToUtf16(resolved));
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, kClassKey + u"\\InprocServer32", u"ThreadingModel"), u"Free");
  // The module's file as the store names it, read without loading anything.
  std::u16string modulePath = u"left over";
  EXPECT_EQ(quarn::com::GetClassModulePath(CLSID_TestCalc, &modulePath), S_OK);
  EXPECT_EQ(modulePath, path);
  EXPECT_EQ(quarn::com::GetClassModulePath(quarn::com::MakeGuid("6f1d2c3e-8a41-4b7e-9c55-2e0d4a7b9f97"), &modulePath),
            REGDB_E_CLASSNOTREG);
  // The string still held the path from the successful call, so being empty shows that a failed
  // lookup clears it.
  EXPECT_TRUE(modulePath.empty());
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, kClassKey, u"AppID"), u"{6F1D2C3E-8A41-4B7E-9C55-2E0D4A7B9F12}");

  CLSID clsid;
  ASSERT_EQ(CLSIDFromProgID(u"Quarn.TestCalc", &clsid), S_OK);  // through CurVer
  EXPECT_EQ(clsid, CLSID_TestCalc);
  ASSERT_EQ(CLSIDFromProgID(u"Quarn.TestCalc.1", &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_TestCalc);
  LPOLESTR progId = nullptr;
  ASSERT_EQ(ProgIDFromCLSID(CLSID_TestCalc, &progId), S_OK);
  // The versioned name comes back, although the class can also be found by the name without a
  // version.
  EXPECT_EQ(std::u16string(progId), u"Quarn.TestCalc.1");
  // The callee allocated the string and the caller frees it, through the COM task allocator.
  CoTaskMemFree(progId);
  quarn::com::ThreadingModel model{};
  ASSERT_EQ(quarn::com::GetClassThreadingModel(CLSID_TestCalc, &model), S_OK);
  EXPECT_EQ(model, quarn::com::ThreadingModel::Free);

  EXPECT_EQ(CLSIDFromProgID(u"Quarn.Missing", &clsid), CO_E_CLASSSTRING);
  // This key does exist, so the call fails because the text is no ProgID and not because nothing
  // is there.
  EXPECT_EQ(CLSIDFromProgID(u"CLSID\\{6F1D2C3E-8A41-4B7E-9C55-2E0D4A7B9F11}", &clsid), CO_E_CLASSSTRING);
}

TEST_F(Activation, CreatesCallsAggregatesAndReleasesAnObjectOfTheModule)
{
  {
    // The inner scope releases every interface pointer before the counts are checked for zero
    // below.
    CComPtr<ITestCalc> calc;
    ASSERT_EQ(calc.CoCreateInstance(u"Quarn.TestCalc"), S_OK);
    LONG sum = 0;
    ASSERT_EQ(calc->Add(2, 3, &sum), S_OK);
    EXPECT_EQ(sum, 5);
    // One live object, holding one lock on the module.
    EXPECT_EQ(Counts(), std::make_pair(1, 1));

    // Error info set inside the module reaches this thread.
    EXPECT_EQ(calc->Fail(), E_FAIL);
    CComPtr<IErrorInfo> info;
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    CComBSTR text;
    info->GetDescription(&text);
    EXPECT_EQ(text.str(), u"calculator broken");

    // Aggregated into an outer object of this program.
    CComObject<COuterUnknown>* outer = nullptr;
    ASSERT_EQ(CComObject<COuterUnknown>::CreateInstance(&outer), S_OK);
    // In ATL style a new CComObject starts with a reference count of zero. This pointer takes the
    // first reference, without which a passing AddRef and Release during the calls below would
    // destroy the object.
    CComPtr<IUnknown> holdOuter(outer->GetUnknown());
    void* wrong = nullptr;
    // COM lets an aggregating caller ask for IUnknown only, since it needs the inner object's own
    // unknown; a request for ITestCalc must therefore fail.
    EXPECT_EQ(CoCreateInstance(CLSID_TestCalc, outer->GetUnknown(), CLSCTX_INPROC_SERVER,
                               quarn::com::uuid_of<ITestCalc>(), &wrong),
              CLASS_E_NOAGGREGATION);
    ASSERT_EQ(CoCreateInstance(CLSID_TestCalc, outer->GetUnknown(), CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&outer->m_inner)),
              S_OK);
    CComPtr<ITestCalc> viaOuter;
    // The query goes from the outer object's map through m_inner to the module's object, which
    // then computes 4 + 4.
    ASSERT_EQ(holdOuter.QueryInterface(&viaOuter), S_OK);
    ASSERT_EQ(viaOuter->Add(4, 4, &sum), S_OK);
    EXPECT_EQ(sum, 8);
    CComPtr<IClassFactory> back;
    EXPECT_EQ(viaOuter.QueryInterface(&back), S_OK);  // the outer object's interface
    // The module counts calc and the aggregated object. The outer object belongs to this program
    // and is not included.
    EXPECT_EQ(Counts(), std::make_pair(2, 2));
  }
  EXPECT_EQ(Counts(), std::make_pair(0, 0));
  auto canUnload = reinterpret_cast<HRESULT (*)()>(dlsym(m_module, "DllCanUnloadNow"));
  EXPECT_EQ(canUnload(), S_OK);
}

TEST_F(Activation, ClassesRegisteredInTheProcessComeFirstAndTheHookSeesTheModel)
{
  CComObject<CLocalCalc>* local = nullptr;
  ASSERT_EQ(CComObject<CLocalCalc>::CreateInstance(&local), S_OK);
  CComPtr<IUnknown> holdLocal(local->GetUnknown());
  DWORD cookie = 0;
  // Uses the class ID the module has registered too, so the result of Add tells which of the two
  // was chosen.
  ASSERT_EQ(
      CoRegisterClassObject(CLSID_TestCalc, local->GetUnknown(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
      S_OK);
  LONG result = 0;
  {
    CComPtr<ITestCalc> calc;
    ASSERT_EQ(calc.CoCreateInstance(CLSID_TestCalc), S_OK);
    calc->Add(3, 4, &result);
    // 3 * 4 = 12 comes from the local object; the module's would return 3 + 4 = 7.
    EXPECT_EQ(result, 12);
  }
  ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
  // A cookie is good for one revocation.
  EXPECT_EQ(CoRevokeClassObject(cookie), E_INVALIDARG);

  // The hook decides how the instance is made; it learns the class's threading model.
  std::vector<quarn::com::ThreadingModel> seen;
  // The hook refers to seen on this stack frame, so the previous hook has to be put back before
  // the test returns.
  auto previous = quarn::com::SetActivationHook([&](const quarn::com::ActivationRequest& r, void** ppv) {
    seen.push_back(r.model);
    EXPECT_EQ(*r.clsid, CLSID_TestCalc);
    // Hands the request on to the class's own factory, which makes the instance.
    return r.factory->CreateInstance(r.outer, *r.iid, ppv);
  });
  {
    CComPtr<ITestCalc> calc;
    ASSERT_EQ(calc.CoCreateInstance(CLSID_TestCalc), S_OK);
    calc->Add(3, 4, &result);
    EXPECT_EQ(result, 7);  // the module's object again
  }
  quarn::com::SetActivationHook(std::move(previous));
  // Exactly one entry: the hook ran once for the one creation.
  EXPECT_EQ(seen, std::vector<quarn::com::ThreadingModel>({quarn::com::ThreadingModel::Free}));
}

TEST_F(Activation, LoadsOnlyAbsoluteModulePathsAndReportsMissingClasses)
{
  struct Case {
    const char* name;
    std::u16string module;
    HRESULT expected;
  };
  // Relative names get the same answer as a missing file. The last row needs a real library at
  // that path, one that loads but has no COM entry point; on a system that keeps it elsewhere the
  // row would report CO_E_DLLNOTFOUND instead.
  const Case cases[] = {
      {"relative name", u"quarn_com_testmodule.so", CO_E_DLLNOTFOUND},
      {"relative path", u"./quarn_com_testmodule.so", CO_E_DLLNOTFOUND},
      {"missing file", u"/nonexistent/quarn_com_testmodule.so", CO_E_DLLNOTFOUND},
      {"library without the entry point", u"/lib/x86_64-linux-gnu/libm.so.6", CO_E_ERRORINDLL},
  };
  const CLSID other = quarn::com::MakeGuid("6f1d2c3e-8a41-4b7e-9c55-2e0d4a7b9f99");
  const std::u16string key = u"CLSID\\" + quarn::com::GuidToString(other) + u"\\InprocServer32";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteString(HKEY_CLASSES_ROOT, key, u"", c.module);
    // Starts as a non-null pointer, so the check for nullptr proves that a failed call clears its
    // output.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(other, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), c.expected);
    EXPECT_EQ(p, nullptr);
  }
  const CLSID unknown = quarn::com::MakeGuid("6f1d2c3e-8a41-4b7e-9c55-2e0d4a7b9f98");
  void* p = nullptr;
  EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
  // The class is registered as an in-process server only, so a request for a local server finds
  // nothing.
  EXPECT_EQ(CoGetClassObject(CLSID_TestCalc, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory, &p), REGDB_E_CLASSNOTREG);
  // A class the module does not serve.
  WriteString(HKEY_CLASSES_ROOT, key, u"", ReadString(HKEY_CLASSES_ROOT, kClassKey + u"\\InprocServer32"));
  // Here the module does load, but its entry point does not know this class ID, which gives a
  // different error from an unregistered class.
  EXPECT_EQ(CoCreateInstance(other, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), CLASS_E_CLASSNOTAVAILABLE);
}

// A module is code the class store makes every client run: a copy that another user owns or
// could have replaced is not loaded, and a class store that is refused is no "class not
// registered".
TEST_F(Activation, ModulesAndStoresOthersCouldHaveChangedAreRefused)
{
  // Changing a file's owner to another user takes root, so without it the test is skipped and not
  // failed.
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to give files to another user";
  const std::string folder = m_dir + "/modules";
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  // Set explicitly because the mode of a new directory depends on the umask.
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  struct Case {
    const char* name;
    mode_t fileMode;
    uid_t fileOwner;
    mode_t folderMode;
    HRESULT expected;
  };
  // Each refused row differs from the first in one respect: the file's owner, the file's mode or
  // the folder's mode. The folder row shows that a well-kept file is not enough, and that the
  // sticky bit does not make up for a folder open to all.
  const Case cases[] = {
      {"trusted copy", 0755, 0, 0755, S_OK},
      {"module of another user", 0755, 65534, 0755, E_ACCESSDENIED},
      {"module writable by its group", 0775, 0, 0755, E_ACCESSDENIED},
      {"sticky folder writable by all", 0755, 0, 01777, E_ACCESSDENIED},
  };
  const CLSID other = quarn::com::MakeGuid("6f1d2c3e-8a41-4b7e-9c55-2e0d4a7b9f97");
  const std::u16string key = u"CLSID\\" + quarn::com::GuidToString(other) + u"\\InprocServer32";
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new file name for each row, so that a copy loaded earlier cannot answer for a later one.
    const std::string copy = folder + "/copy" + std::to_string(n++) + ".so";
    ASSERT_TRUE(std::filesystem::copy_file(QUARN_COM_TEST_MODULE, copy));
    ASSERT_EQ(chmod(copy.c_str(), c.fileMode), 0);
    ASSERT_EQ(chown(copy.c_str(), c.fileOwner, c.fileOwner), 0);
    ASSERT_EQ(chmod(folder.c_str(), c.folderMode), 0);
    WriteString(HKEY_CLASSES_ROOT, key, u"", quarn::platform::Utf8ToUtf16(copy));
    void* p = reinterpret_cast<void*>(1);
    // The copy serves CLSID_TestCalc only: a loaded copy answers "class not available".
    EXPECT_EQ(CoCreateInstance(other, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p),
              c.expected == S_OK ? CLASS_E_CLASSNOTAVAILABLE : c.expected);
    EXPECT_EQ(p, nullptr);
    // Back to the starting mode, so that the next row's copy is made in an ordinary folder.
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  }

  const std::string store = quarn::platform::RegistryStorePath(HKEY_CLASSES_ROOT);
  // Mode 0666 lets everyone write to the store file. Both lookups below must then report a read
  // error, though the class is still registered.
  ASSERT_EQ(chmod(store.c_str(), 0666), 0);
  quarn::platform::SetRegistryDirectory(m_dir);  // drop the open connection
  CLSID clsid;
  EXPECT_EQ(CLSIDFromProgID(u"Quarn.TestCalc", &clsid), REGDB_E_READREGDB);
  void* p = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_TestCalc, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), REGDB_E_READREGDB);
  EXPECT_EQ(quarn::platform::RegistryStoreProblem(HKEY_CLASSES_ROOT), "refused: writable by others");
  ASSERT_EQ(chmod(store.c_str(), 0644), 0);
}

TEST_F(Activation, UnregistrationRemovesTheClass)
{
  // A neighbour below the same CLSID key: it must survive, which shows that unregistration removes
  // the module's own key and not the whole branch.
  WriteString(HKEY_CLASSES_ROOT, u"CLSID\\{00000000-0000-0000-0000-0000000000AA}", u"", u"Another Class");
  auto unreg = reinterpret_cast<HRESULT (*)()>(dlsym(m_module, "DllUnregisterServer"));
  ASSERT_EQ(unreg(), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClassKey));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"Quarn.TestCalc"));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"Quarn.TestCalc.1"));
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, u"CLSID\\{00000000-0000-0000-0000-0000000000AA}"));
  CLSID clsid;
  // After removal the lookups give the same errors as for a class that was never registered, even
  // though the fixture still has the module loaded.
  EXPECT_EQ(CLSIDFromProgID(u"Quarn.TestCalc", &clsid), CO_E_CLASSSTRING);
  void* p = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_TestCalc, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
}
