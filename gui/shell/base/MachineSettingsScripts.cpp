/*
 * Applies or removes two registrar scripts, Parameters and then TimeSchemes, after filling in the
 * stamps they may refer to.
 */
#include "MachineSettingsScripts.h"

#include "api/objects/ScheduleCode.h"

#include "platform/base/Format.h"
#include "platform/com/Registrar.h"

namespace quarn::shell {

HRESULT UpdateMachineSettingsRegistration(bool doRegister)
{
  CRegObject registrar;
  // The default schemes' stamps come from the one place the API reads them too.
  for (int n = 0; n < 3; ++n) {
    std::u16string name, value;
    // Yields TIMESCHEMECODE0 to TIMESCHEMECODE2; a code of 0x1A would become the text 0x0000001A.
    FormatW(name, u"TIMESCHEMECODE%d", n);
    FormatW(value, u"0x%08X", QUARN_DEFAULT_TIME_SCHEME_CODES[n]);
    registrar.AddReplacement(name, value);
  }
  HRESULT first = S_OK;
  for (std::u16string_view script : {MachineSettingsScript(u"Parameters"), MachineSettingsScript(u"TimeSchemes")}) {
    const HRESULT hr = script.empty() ? E_UNEXPECTED
                       : doRegister   ? registrar.StringRegister(script)
                                      : registrar.StringUnregister(script);
    if (FAILED(hr) && SUCCEEDED(first))
      first = hr;
    // Registration stops at the first failure, while a removal still tries the second script.
    if (FAILED(first) && doRegister)
      return first;
  }
  return first;
}

}  // namespace quarn::shell
