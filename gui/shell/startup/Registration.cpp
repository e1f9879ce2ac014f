#include "Registration.h"

#include "MachineSettingsScripts.h"
#include "QuarnLib.h"

#include "gui/controls/SettingsKeys.h"

#include "platform/com/Registrar.h"
#include "platform/com/TypeInfoTables.h"
#include "platform/registry/Registry.h"

namespace quarn::shell {

namespace {

HRESULT ApplyScript(std::u16string_view script, bool doRegister, const std::u16string& modulePath)
{
  const size_t slash = modulePath.rfind(u'/');
  CRegObject registrar;
  registrar.AddReplacement(u"MODULE", modulePath);
  registrar.AddReplacement(u"MODULEDIR", slash == std::u16string::npos ? u"" : modulePath.substr(0, slash + 1));
  registrar.AddReplacement(u"APPID", quarn::com::GuidToString(APPID_Quarn));
  return doRegister ? registrar.StringRegister(script) : registrar.StringUnregister(script);
}

// The machine settings that every operator's program writes get the descriptor of keys
// shared by the installation's users, its group included; a key that cannot be opened is
// skipped. Each key is opened with the rights to change its access list and group, which an
// ordinary Open never asks for.
HRESULT ShareMachineSettingKeys()
{
  SECURITY_DESCRIPTOR descriptor = quarn::platform::SharedKeySecurityDescriptor();
  const char16_t* const shared[] = {quarn::settings::kParametersKey, quarn::settings::kTimeSchemesKey};
  for (const char16_t* path : shared) {
    CRegistry key;
    if (key.Create(HKEY_LOCAL_MACHINE, path, nullptr, KEY_READ | WRITE_DAC | WRITE_OWNER) != ERROR_SUCCESS)
      continue;
    const LONG rc = key.SetKeySecurity(nullptr, quarn::platform::SecurityInformationOf(descriptor), &descriptor);
    if (rc != ERROR_SUCCESS)
      return HRESULT_FROM_WIN32(static_cast<DWORD>(rc));
  }
  return S_OK;
}

}  // namespace

HRESULT UpdateProgramRegistration(bool doRegister, const std::u16string& modulePath)
{
  const std::u16string typeLib = quarn::com::TypeLibRegistrarScript(quarnlib::QuarnIdl_QuarnLib_TypeLib);
  const std::u16string_view scripts[] = {ProgramRegistrarScript(u"AppID"), ProgramRegistrarScript(u"Application"),
                                         ProgramRegistrarScript(u"AccountInfo"), typeLib};
  HRESULT first = S_OK;
  for (std::u16string_view script : scripts) {
    const HRESULT hr = ApplyScript(script, doRegister, modulePath);
    if (FAILED(hr) && SUCCEEDED(first))
      first = hr;
    if (FAILED(first) && doRegister)
      return first;
  }
  const HRESULT hr = UpdateMachineSettingsRegistration(doRegister);
  if (FAILED(hr) && SUCCEEDED(first))
    first = hr;
  if (SUCCEEDED(first) && doRegister)
    first = ShareMachineSettingKeys();
  // The next start need not replay what the registration wrote.
  quarn::platform::EmptyRegistryLogs();
  return first;
}

}  // namespace quarn::shell
