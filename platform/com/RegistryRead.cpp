/*
 * Reads a string value by asking for its type and size first, then its data, and writes *value
 * only on success.
 */
#include "RegistryRead.h"

#include <cstring>
#include <vector>

namespace quarn::com::detail {

LSTATUS ReadRegistryString(HKEY root, const std::u16string& path, const char16_t* valueName, std::u16string* value)
{
  HKEY key = nullptr;
  LSTATUS rc = RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key);
  if (rc != ERROR_SUCCESS)
    return rc;
  DWORD type = 0, bytes = 0;
  rc = RegQueryValueExW(key, valueName, nullptr, &type, nullptr, &bytes);
  if (rc == ERROR_SUCCESS && type != REG_SZ && type != REG_EXPAND_SZ)
    rc = ERROR_INVALID_DATATYPE;
  std::vector<BYTE> data;
  if (rc == ERROR_SUCCESS) {
    // The extra character keeps the buffer non-empty for a value of 0 bytes.
    data.resize(bytes + sizeof(char16_t));
    rc = RegQueryValueExW(key, valueName, nullptr, &type, data.data(), &bytes);
  }
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS)
    return rc;
  std::u16string text(bytes / sizeof(char16_t), u'\0');
  std::memcpy(text.data(), data.data(), text.size() * sizeof(char16_t));
  // Stored text may or may not include terminators: "Both" in 10 bytes gives 5 characters, trimmed
  // to 4.
  while (!text.empty() && text.back() == u'\0')
    text.pop_back();
  *value = std::move(text);
  return ERROR_SUCCESS;
}

}  // namespace quarn::com::detail
