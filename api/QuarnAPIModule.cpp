#include "QuarnAPIModule.h"

#include "QuarnAPI.h"
#include "link/EventLog.h"

#include "platform/com/Registrar.h"
#include "platform/com/TypeInfoTables.h"
#include "platform/registry/Registry.h"

#include <map>
#include <string>

namespace {

// The universal marshalers of automation interfaces and of dispinterfaces.
constexpr char16_t kAutomationProxyStub[] = u"{00020424-0000-0000-C000-000000000046}";
constexpr char16_t kDispatchProxyStub[] = u"{00020420-0000-0000-C000-000000000046}";

std::u16string ModuleFolder(const std::u16string& path)
{
  const size_t slash = path.rfind(u'/');
  return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash + 1);
}

// The settings of the program and the API below HKLM Software\Tarvelo\Quarn, when the key
// exists (it is not created here), get the descriptor of keys shared by every user of the
// machine: the owner keeps full control, the installation's group reads and writes,
// everybody else reads. Only the owner may change that.
void SecureSettingsKey()
{
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Tarvelo\\Quarn", 0, KEY_READ | WRITE_DAC | WRITE_OWNER, &key) !=
      ERROR_SUCCESS)
    return;
  SECURITY_DESCRIPTOR descriptor = quarn::platform::SharedKeySecurityDescriptor();
  SECURITY_INFORMATION info = DACL_SECURITY_INFORMATION;
  if (descriptor.group != SECURITY_DESCRIPTOR::kUnchanged)
    info |= GROUP_SECURITY_INFORMATION;
  RegSetKeySecurity(key, info, &descriptor);  // the registration does not depend on it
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
  const quarn::com::TypeLibInfo& lib = QuarnIdl_QuarnAPILib_TypeLib;
  const std::u16string libid = quarn::com::GuidToString(*lib.libid);
  const std::string versionText = std::to_string(lib.majorVersion) + "." + std::to_string(lib.minorVersion);
  const std::u16string version(versionText.begin(), versionText.end());
  std::u16string script = u"HKCR\n{\n NoRemove TypeLib\n {\n  " + libid + u"\n  {\n   ForceRemove '" + version +
                          u"' = s '" + lib.help + u"'\n   {\n    '0'\n    {\n     win32 = s '%MODULE%'\n    }\n"
                          u"    FLAGS = s '0'\n    HELPDIR = s '%MODULEDIR%'\n   }\n  }\n }\n NoRemove Interface\n {\n";
  for (UINT i = 0; i < lib.interfaceCount; ++i) {
    const quarn::com::InterfaceInfo& itf = *lib.interfaces[i];
    const char16_t* proxyStub = nullptr;
    if (itf.flags & quarn::com::kItfDispinterface)
      proxyStub = kDispatchProxyStub;
    else if (itf.flags & (quarn::com::kItfDual | quarn::com::kItfOleAutomation))
      proxyStub = kAutomationProxyStub;
    else
      continue;  // custom interfaces are in-process only
    script += u"  ForceRemove " + quarn::com::GuidToString(*itf.iid) + u" = s '" + itf.name + u"'\n  {\n" +
              u"   ProxyStubClsid = s '" + proxyStub + u"'\n   ProxyStubClsid32 = s '" + proxyStub + u"'\n" +
              u"   TypeLib = s '" + libid + u"'\n   {\n    val Version = s '" + version + u"'\n   }\n  }\n";
  }
  script += u" }\n}\n";
  return script;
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
  return module->UpdateRegistryFromScript(script, doRegister,
                                          {{u"APPID", quarn::com::GuidToString(APPID_QuarnAPI)}});
}
