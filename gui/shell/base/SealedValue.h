// Registry values that hold a secret: the secret's bytes sealed under the machine key
// (platform/secrets), stored as REG_BINARY. Nothing secret is ever written in the clear.
#pragma once

#include "platform/base/Types.h"

#include <optional>
#include <string>
#include <string_view>

class CRegistry;

// The secret of that value; nullopt when it is missing, too large, or does not unseal.
// The caller wipes the text (quarn::platform::WipeSecret) when done with it.
std::optional<std::string> ReadSealedValue(CRegistry& key, LPCWSTR value);
// Seals the secret and stores it; false when it cannot be sealed or written.
bool WriteSealedValue(CRegistry& key, LPCWSTR value, std::string_view secret);
