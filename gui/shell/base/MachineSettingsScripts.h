// The machine settings that the program's registration writes: the parameter categories
// that the API reads to describe and mask the readers' parameters (HKLM
// Software\Tarvelo\Quarn\Parameters) and the default time schemes 0 to 2 with their stamps
// (HKLM Software\Tarvelo\Quarn\TimeSchemes). Both are registrar scripts compiled in.
#pragma once

#include "platform/base/Types.h"

#include <string_view>

namespace quarn::shell {

// The script of that name ("Parameters", "TimeSchemes"); empty when there is none.
std::u16string_view MachineSettingsScript(std::u16string_view name);

// Applies (true) or removes (false) both scripts. The first failure is returned; a
// removal goes on past failures.
HRESULT UpdateMachineSettingsRegistration(bool doRegister);

}  // namespace quarn::shell
