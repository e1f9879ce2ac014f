// A class described in IDL, registered by its registrar script and loaded from its module
// through the registry: called early- and late-bound, aggregated, created per threading model.
#include "DispatchTestUtil.h"
#include "TestObjects.h"

#include "platform/com/Apartment.h"
#include "platform/com/Proxy.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <utility>

using namespace quarn::test;

namespace {

using PFN_Counts = void (*)(LONG* objects, LONG* locks);

class IdlModuleTest : public ::testing::Test {
protected:
  static void SetUpTestSuite()
  {
    // Every store of the registry in a folder of this test program: the tree's shared folder
    // would see the suite's registration and removal in other test programs running at once.
    char dir[] = "/tmp/quarn-idlmodule-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    s_registryDir = dir;
    setenv("QUARN_REGISTRY_DIR", dir, 1);
    s_module = dlopen(QUARN_COM_IDL_MODULE, RTLD_NOW);
    ASSERT_NE(nullptr, s_module) << dlerror();
    auto reg = reinterpret_cast<HRESULT (*)()>(dlsym(s_module, "DllRegisterServer"));
    ASSERT_NE(nullptr, reg);
    ASSERT_EQ(S_OK, reg());
  }
  static void TearDownTestSuite()
  {
    quarn::com::ShutdownHostApartment();
    if (s_module) {
      if (auto unreg = reinterpret_cast<HRESULT (*)()>(dlsym(s_module, "DllUnregisterServer")))
        unreg();
      dlclose(s_module);
    }
    if (!s_registryDir.empty())
      std::filesystem::remove_all(s_registryDir);
  }
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
  void TearDown() override { CoUninitialize(); }

  // The module's own counts of live objects and locks.
  static std::pair<LONG, LONG> ModuleCounts()
  {
    auto counts = reinterpret_cast<PFN_Counts>(dlsym(s_module, "CalculatorModuleCounts"));
    LONG objects = -1, locks = -1;
    if (counts)
      counts(&objects, &locks);
    return {objects, locks};
  }
  static void ExpectNoObjectsLeft() { EXPECT_EQ(std::make_pair(0, 0), ModuleCounts()); }

  static inline void* s_module = nullptr;
  static inline std::string s_registryDir;
};

TEST_F(IdlModuleTest, CreatedThroughTheRegistryAndCalledBothWays)
{
  CLSID clsid{};
  ASSERT_EQ(S_OK, CLSIDFromProgID(u"Quarn.Calculator", &clsid));
  EXPECT_TRUE(clsid == CLSID_Calculator);
  {
    CComPtr<ICalculator> calc;
    ASSERT_EQ(S_OK,
              CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_ICalculator, reinterpret_cast<void**>(&calc)));
    // The module counts the object it made (the program holds same-named code of the class).
    EXPECT_EQ(std::make_pair(1, 1), ModuleCounts());
    LONG sum = 0;
    EXPECT_EQ(S_OK, calc->Add(2, 3, &sum));
    EXPECT_EQ(5, sum);

    CComQIPtr<IDispatch> disp(calc);
    ASSERT_TRUE(disp);
    CallResult late = CallByName(disp, u"add", DISPATCH_METHOD, {Var(u"4")});
    EXPECT_EQ(S_OK, late.hr);
    EXPECT_EQ(u"14", late.result.Text());  // "4" coerced, b left to its default 10
    EXPECT_EQ(u"5/8N2/8", CallByName(disp, u"Describe", DISPATCH_METHOD, {Var(5.0)}).result.Text());
    // The late-bound put reaches the same state as the early-bound get.
    CallByName(disp, u"Colour", DISPATCH_PROPERTYPUT, {Var(2)}, {DISPID_PROPERTYPUT});
    EColour colour = clrRed;
    calc->get_Colour(&colour);
    EXPECT_EQ(clrGreen, colour);
  }
  ExpectNoObjectsLeft();
}

std::atomic<int> g_outerAlive{0};

// An outer object that aggregates a calculator and exposes it as its own.
class COuter final : public IUnknown {
public:
  COuter() { ++g_outerAlive; }
  ~COuter() { --g_outerAlive; }
  HRESULT Init()
  {
    return CoCreateInstance(CLSID_Calculator, this, CLSCTX_INPROC_SERVER, IID_IUnknown,
                            reinterpret_cast<void**>(&m_inner));
  }
  HRESULT QueryInterface(REFIID riid, void** ppv) override
  {
    if (riid == IID_IUnknown) {
      *ppv = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    if (!m_inner) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    return m_inner->QueryInterface(riid, ppv);
  }
  ULONG AddRef() override { return static_cast<ULONG>(++m_ref); }
  ULONG Release() override
  {
    LONG left = --m_ref;
    if (left == 0) {
      m_ref = 1;  // guard against re-entry while the inner object goes
      if (m_inner)
        m_inner->Release();
      delete this;
    }
    return static_cast<ULONG>(left);
  }

private:
  std::atomic<LONG> m_ref{1};
  IUnknown* m_inner = nullptr;
};

TEST_F(IdlModuleTest, AggregatedByAnOuterObject)
{
  {
    COuter* outer = new COuter;
    ASSERT_EQ(S_OK, outer->Init());
    CComPtr<ICalculator> calc;
    ASSERT_EQ(S_OK, outer->QueryInterface(IID_ICalculator, reinterpret_cast<void**>(&calc)));
    CComPtr<IUnknown> identity;
    calc->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
    EXPECT_EQ(static_cast<IUnknown*>(outer), identity.p);  // the outer is the identity
    LONG sum = 0;
    EXPECT_EQ(S_OK, calc->Add(40, 2, &sum));
    EXPECT_EQ(42, sum);
    CComQIPtr<IDispatch> disp(outer);
    ASSERT_TRUE(disp);
    EXPECT_EQ(u"11", CallByName(disp, u"Add", DISPATCH_METHOD, {Var(1)}).result.Text());
    outer->Release();
  }
  EXPECT_EQ(0, g_outerAlive.load());
  ExpectNoObjectsLeft();
}

TEST_F(IdlModuleTest, ApartmentClassLivesInAnApartment)
{
  {
    // From the free-threaded apartment: made in the runtime's host apartment, reached by proxy.
    CComPtr<ICalculator> calc;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_ApartmentCalculator, nullptr, CLSCTX_INPROC_SERVER, IID_ICalculator,
                                     reinterpret_cast<void**>(&calc)));
    EXPECT_TRUE(quarn::com::IsAgile(calc));  // the class itself is not: this is its proxy
    LONG sum = 0;
    EXPECT_EQ(S_OK, calc->Add(1, 2, &sum));
    EXPECT_EQ(3, sum);
    COuter outer;
    CComPtr<IUnknown> inner;
    EXPECT_EQ(CLASS_E_NOAGGREGATION, CoCreateInstance(CLSID_ApartmentCalculator, &outer, CLSCTX_INPROC_SERVER,
                                                      IID_IUnknown, reinterpret_cast<void**>(&inner)));
  }
  // From a single-threaded apartment: the object itself, on the creating thread.
  std::thread([] {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    {
      CComPtr<ICalculator> calc;
      EXPECT_EQ(S_OK, CoCreateInstance(CLSID_ApartmentCalculator, nullptr, CLSCTX_INPROC_SERVER, IID_ICalculator,
                                       reinterpret_cast<void**>(&calc)));
      EXPECT_FALSE(quarn::com::IsAgile(calc));
    }
    CoUninitialize();
  }).join();
  ExpectNoObjectsLeft();
}

}  // namespace
