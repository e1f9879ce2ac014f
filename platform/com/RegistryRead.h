// Internal: reading string values of the registry store.
#pragma once

#include "platform/base/Types.h"
#include "platform/registry/Registry.h"

#include <string>

namespace quarn::com::detail {

// Reads a REG_SZ / REG_EXPAND_SZ value (the default value for an empty name) of
// root\path. Returns the Win32 error (ERROR_FILE_NOT_FOUND, ERROR_INVALID_DATATYPE).
LSTATUS ReadRegistryString(HKEY root, const std::u16string& path, const char16_t* valueName, std::u16string* value);

}  // namespace quarn::com::detail
