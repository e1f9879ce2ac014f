#include "QuarnAPIModule.h"

#include "QuarnAPI.h"
#include "link/EventLog.h"

#include "platform/com/Registrar.h"
#include "platform/com/TypeInfoTables.h"
#include "platform/registry/Registry.h"
#include "platform/registry/SettingsRoot.h"

#include <map>
#include <string>

namespace {

std::u16string ModuleFolder(const std::u16string& path)
{
  const size_t slash = path.rfind(u'/');
  return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash + 1);
}

// The settings of the program and the API below HKLM Software\Tarvelo\Quarn, when the key
// exists (it is not created here), get the descriptor of keys shared by the installation's
// operators: the owner keeps full control, the installation's group reads and writes,
// everybody else has no rights. Only the owner may change that.
void SecureSettingsKey()
{
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, quarn::settings::kSettingsKey, 0, KEY_READ | WRITE_DAC | WRITE_OWNER, &key) !=
      ERROR_SUCCESS)
    return;
  SECURITY_DESCRIPTOR descriptor = quarn::platform::SharedKeySecurityDescriptor();
  // the registration does not depend on it
  RegSetKeySecurity(key, quarn::platform::SecurityInformationOf(descriptor), &descriptor);
  RegCloseKey(key);
}

}  // namespace

void CQuarnAPIModule::AddObjectMap(quarn::com::ObjectMapEntry* map)
{
  for (auto* entry = map; entry && entry->clsid; ++entry)
    quarn::com::AddObjectMapEntry(entry);
}

HRESULT CQuarnAPIModule::RegisterServer()
{
  const std::u16string path = ModulePath();
  if (path.empty())
    return E_FAIL;
  SecureSettingsKey();
  CEventLog(u"QuarnAPI").Register(path.c_str());  // a failure leaves the registration intact
  // The classes in map order, stopping at the first failure. Their component category is
  // part of the Application class's script.
  HRESULT hr = DllRegisterServer();
  if (FAILED(hr))
    return hr;
  return RegisterTypeLib();
}

HRESULT CQuarnAPIModule::UnregisterServer()
{
  // Every class and the type library are removed even when one step fails; the event
  // source and the settings stay.
  HRESULT hr = DllUnregisterServer();
  HRESULT hrLib = UnregisterTypeLib();
  return FAILED(hr) ? hr : hrLib;
}

std::u16string CQuarnAPIModule::TypeLibScript() const
{
  return quarn::com::TypeLibRegistrarScript(QuarnIdl_QuarnAPILib_TypeLib);
}

HRESULT CQuarnAPIModule::RegisterTypeLib()
{
  const std::u16string path = ModulePath();
  return UpdateRegistryFromScript(TypeLibScript(), TRUE, {{u"MODULEDIR", ModuleFolder(path)}});
}

HRESULT CQuarnAPIModule::UnregisterTypeLib()
{
  const std::u16string path = ModulePath();
  return UpdateRegistryFromScript(TypeLibScript(), FALSE, {{u"MODULEDIR", ModuleFolder(path)}});
}

HRESULT UpdateQuarnAPIClassRegistry(std::u16string_view className, BOOL doRegister)
{
  CQuarnAPIModule* module = GetQuarnAPIModule();
  if (!module)
    return E_UNEXPECTED;
  const std::u16string_view script = QuarnAPIRegistrarScript(className);
  if (script.empty())
    return E_INVALIDARG;
  return module->UpdateRegistryFromScript(script, doRegister, {{u"APPID", quarn::com::GuidToString(APPID_QuarnAPI)}});
}
