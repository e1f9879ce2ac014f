/*
 * Moves a secret between memory and a registry value, sealing it on the way in and unsealing it on
 * the way out.
 */
#include "SealedValue.h"

#include "platform/registry/Registry.h"
#include "platform/secrets/Secrets.h"

#include <span>
#include <vector>

namespace {

constexpr DWORD kMaxSealedBytes = 4096;

}  // namespace

std::optional<std::string> ReadSealedValue(CRegistry& key, LPCWSTR value)
{
  DWORD size = 0;
  // The size is checked before memory is taken for it: 1 to 4096 bytes go on, 0 or 4097 give
  // nullopt.
  if (key.QueryValueSize(value, size) != ERROR_SUCCESS || size == 0 || size > kMaxSealedBytes)
    return std::nullopt;
  std::vector<BYTE> sealed(size);
  if (key.QueryBinary(value, sealed.data(), size) != ERROR_SUCCESS)
    return std::nullopt;
  auto secret = quarn::platform::UnsealSecret(sealed);
  if (!secret)
    return std::nullopt;
  std::string text(reinterpret_cast<const char*>(secret->data()), secret->size());
  // The unsealed bytes are wiped once text has its copy, which is then the caller's to wipe.
  quarn::platform::WipeSecret(secret->data(), secret->size());
  return text;
}

bool WriteSealedValue(CRegistry& key, LPCWSTR value, std::string_view secret)
{
  auto sealed = quarn::platform::SealSecret(
      std::span<const BYTE>(reinterpret_cast<const BYTE*>(secret.data()), secret.size()));
  return sealed && key.SetBinary(value, sealed->data(), static_cast<DWORD>(sealed->size())) == ERROR_SUCCESS;
}
