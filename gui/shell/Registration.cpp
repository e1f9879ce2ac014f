/*
 * Registers or unregisters the program by running its three registrar scripts and then the one
 * made from the type library, each with the module's path, its folder and the application id
 * filled in.
 */
#include "Registration.h"

#include "QuarnLib.h"

#include "platform/com/Registrar.h"
#include "platform/com/TypeInfoTables.h"

namespace quarn::shell {

namespace {

HRESULT ApplyScript(std::u16string_view script, bool doRegister, const std::u16string& modulePath)
{
  const size_t slash = modulePath.rfind(u'/');
  CRegObject registrar;
  registrar.AddReplacement(u"MODULE", modulePath);
  // The folder keeps its final slash: /a/b/quarn gives /a/b/, and a path without a slash gives an
  // empty text.
  registrar.AddReplacement(u"MODULEDIR", slash == std::u16string::npos ? u"" : modulePath.substr(0, slash + 1));
  registrar.AddReplacement(u"APPID", quarn::com::GuidToString(APPID_Quarn));
  return doRegister ? registrar.StringRegister(script) : registrar.StringUnregister(script);
}

}  // namespace

HRESULT UpdateProgramRegistration(bool doRegister, const std::u16string& modulePath)
{
  // Kept in a local because the array below holds only views of the texts.
  const std::u16string typeLib = quarn::com::TypeLibRegistrarScript(quarnlib::QuarnIdl_QuarnLib_TypeLib);
  const std::u16string_view scripts[] = {ProgramRegistrarScript(u"AppID"), ProgramRegistrarScript(u"Application"),
                                         ProgramRegistrarScript(u"AccountInfo"), typeLib};
  HRESULT first = S_OK;
  for (std::u16string_view script : scripts) {
    const HRESULT hr = ApplyScript(script, doRegister, modulePath);
    if (FAILED(hr) && SUCCEEDED(first))
      first = hr;
    // Registering stops at the first failure; unregistering runs the remaining scripts and still
    // returns the first error.
    if (FAILED(first) && doRegister)
      return first;
  }
  return first;
}

}  // namespace quarn::shell
