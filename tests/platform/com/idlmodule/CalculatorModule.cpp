// A module whose classes are described in TestObjects.idl: loaded by dlopen through the
// registry in the tests of the generated dispatch tables and of apartments.
#include "Calculator.h"

using quarn::test::CApartmentCalculator;
using quarn::test::CCalculator;

CComModule _Module;
OBJECT_ENTRY_AUTO(CLSID_Calculator, CCalculator)
OBJECT_ENTRY_AUTO(CLSID_ApartmentCalculator, CApartmentCalculator)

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
  return _Module.DllRegisterServer();
}
extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer()
{
  return _Module.DllUnregisterServer();
}
extern "C" __attribute__((visibility("default"))) void CalculatorModuleCounts(LONG* objects, LONG* locks)
{
  *objects = _Module.GetObjectCount();
  *locks = _Module.GetLockCount();
}
