// The program's registration: its AppID, its classes (Application, AccountInfo) with the
// type library QuarnLib, and the machine settings the program needs (parameter categories,
// default time schemes), applied at "-RegServer" and removed at "-UnregServer".
#pragma once

#include "platform/com/Com.h"

#include <string>
#include <string_view>

namespace quarn::shell {

// The AppID of the program (%APPID% in its scripts).
inline constexpr GUID APPID_Quarn = ::quarn::com::MakeGuid("E6FDBA15-6CAE-46A9-ADBD-1EAAD70B396D");

// The registrar script of that name (gui/shell/<name>.rgs); empty when there is none.
std::u16string_view ProgramRegistrarScript(std::u16string_view name);

// Applies (true) or removes (false) the whole registration; modulePath is the program's
// file (%MODULE%). The first failure is returned; a removal goes on past failures.
HRESULT UpdateProgramRegistration(bool doRegister, const std::u16string& modulePath);

}  // namespace quarn::shell
