// A module with one class, loaded by dlopen from the registry in the activation tests.
#include "TestModule.h"

using quarn::test::CLSID_TestCalc;
using quarn::test::ITestCalc;

namespace {

// Reference counting uses the multithreaded model, which goes with the ThreadingModel 'Free' in
// the script below. The class has no fields, so concurrent calls share no data.
class CTestCalc : public CComObjectRootEx<CComMultiThreadModel>,
                  public CComCoClass<CTestCalc, &CLSID_TestCalc>,
                  public ITestCalc,
                  public ISupportErrorInfoImpl<&quarn::com::iid_v<ITestCalc>> {
public:
  // The CLSID written here must equal CLSID_TestCalc in TestModule.h. NoRemove keeps
  // unregistration from deleting the CLSID key, which other classes share.
  DECLARE_REGISTRY_SCRIPT(
      uR"(
HKCR
{
  Quarn.TestCalc.1 = s 'TestCalc Class'
  {
    CLSID = s '{6F1D2C3E-8A41-4B7E-9C55-2E0D4A7B9F11}'
  }
  Quarn.TestCalc = s 'TestCalc Class'
  {
    CLSID = s '{6F1D2C3E-8A41-4B7E-9C55-2E0D4A7B9F11}'
    CurVer = s 'Quarn.TestCalc.1'
  }
  NoRemove CLSID
  {
    ForceRemove {6F1D2C3E-8A41-4B7E-9C55-2E0D4A7B9F11} = s 'TestCalc Class'
    {
      ProgID = s 'Quarn.TestCalc.1'
      VersionIndependentProgID = s 'Quarn.TestCalc'
      InprocServer32 = s '%MODULE%'
      {
        val ThreadingModel = s 'Free'
      }
      val AppID = s '%APPID%'
    }
  }
}
)")

  BEGIN_COM_MAP(CTestCalc)
    COM_INTERFACE_ENTRY(ITestCalc)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()

  HRESULT Add(LONG a, LONG b, LONG* sum) override
  {
    // The pointer is checked before the write, so a null sum gives E_POINTER; Add(2, 3, &sum)
    // stores 5.
    if (!sum)
      return E_POINTER;
    *sum = a + b;
    return S_OK;
  }
  HRESULT Fail() override
  {
    // The error info names ITestCalc as its source interface, and the ISupportErrorInfo entry in
    // the COM map lets a caller ask whether that interface provides it.
    return quarn::com::ReportError(E_FAIL, quarn::com::uuid_of<ITestCalc>(), u"TestCalc", u"calculator broken");
  }
};

}  // namespace

CComModule _Module;
OBJECT_ENTRY_AUTO(CLSID_TestCalc, CTestCalc)

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv)
{
  return _Module.DllGetClassObject(clsid, riid, ppv);
}
extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow()
{
  return _Module.DllCanUnloadNow();
}
extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer()
{
  // Fills %APPID% in the script of CTestCalc, so it has to run before the registration that
  // expands the script.
  _Module.AddReplacement(u"APPID", u"{6F1D2C3E-8A41-4B7E-9C55-2E0D4A7B9F12}");
  return _Module.DllRegisterServer();
}
extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer()
{
  return _Module.DllUnregisterServer();
}
// Both pointers are written unconditionally and must not be null.
extern "C" __attribute__((visibility("default"))) void TestModuleCounts(LONG* objects, LONG* locks)
{
  *objects = _Module.GetObjectCount();
  *locks = _Module.GetLockCount();
}
