/*
 * Keeps a wizard's shared values in a map and mirrors those given with a key to the registry.
 * Reads look in the map first and open the registry only when the name has no entry and a key is
 * passed. Writes change the map first, then the registry. An entry holds either a plain value or a
 * reader list, since storing one clears the other.
 */
#include "WizardValueStore.h"

#include "platform/registry/Registry.h"

#include <vector>

namespace {

// Opens (creating when missing) the key under HKEY_LOCAL_MACHINE.
bool OpenKey(CRegistry& registry, const char16_t* key)
{
  return registry.Open(HKEY_LOCAL_MACHINE, key, CRegistry::OpenCreate | CRegistry::OpenSharedKey) == ERROR_SUCCESS;
}

// The registry's value of that name: a string as VT_BSTR (of any length), a DWORD as VT_I4,
// else VT_EMPTY.
CComVariant ReadRegistryValue(const std::u16string& name, const char16_t* key)
{
  CRegistry registry;
  if (!OpenKey(registry, key))
    return {};
  DWORD bytes = 0;
  if (registry.QueryValueSize(name.c_str(), bytes) != ERROR_SUCCESS)
    return {};
  // Sized in characters with one to spare: 10 bytes give 5 + 1 = 6, so the text ends in a zero
  // even when the stored string has no terminator.
  std::vector<char16_t> text(bytes / sizeof(char16_t) + 1, u'\0');
  if (registry.QueryString(name.c_str(), text.data(), static_cast<DWORD>(text.size())) == ERROR_SUCCESS)
    return CComVariant(std::u16string_view(text.data()));
  // Reached when the value could not be read as a string, which is how a DWORD gets here.
  DWORD number = 0;
  if (registry.QueryDWORD(name.c_str(), number) == ERROR_SUCCESS)
    return CComVariant(static_cast<int>(number));
  return {};
}

void WriteRegistryValue(const std::u16string& name, const VARIANT& value, const char16_t* key)
{
  CRegistry registry;
  if (!OpenKey(registry, key))
    return;
  if (value.vt == VT_BSTR) {
    registry.SetString(name.c_str(), value.bstrVal ? value.bstrVal : u"");
    return;
  }
  // Handled apart because the general conversion turns VARIANT_TRUE into -1, which would be stored
  // as 0xFFFFFFFF instead of 1.
  if (value.vt == VT_BOOL) {
    registry.SetDWORD(name.c_str(), value.boolVal == VARIANT_TRUE ? 1 : 0);
    return;
  }
  // A value that cannot become a 32-bit integer leaves the registry as it was.
  CComVariant number;
  if (SUCCEEDED(VariantChangeType(&number, &value, 0, VT_I4)))
    registry.SetDWORD(name.c_str(), static_cast<DWORD>(number.lVal));
}

}  // namespace

bool CWizardValueStore::HasValue(std::u16string_view name, const char16_t* key) const
{
  // An entry hides the registry even when its plain value is empty, as after SetReaderList.
  if (m_values.find(name) != m_values.end())
    return true;
  if (!key)
    return false;
  return ReadRegistryValue(std::u16string(name), key).vt != VT_EMPTY;
}

CComVariant CWizardValueStore::GetValue(std::u16string_view name, const char16_t* key) const
{
  if (auto it = m_values.find(name); it != m_values.end())
    return it->second.value;
  if (!key)
    return {};
  return ReadRegistryValue(std::u16string(name), key);
}

void CWizardValueStore::SetValue(std::u16string_view name, const VARIANT& value, const char16_t* key)
{
  auto it = m_values.find(name);
  if (it == m_values.end())
    it = m_values.emplace(std::u16string(name), Entry{}).first;
  it->second.value = value;
  it->second.readers.reset();
  if (key)
    WriteRegistryValue(it->first, value, key);
}

CWizardValueStore::ReaderList CWizardValueStore::GetReaderList(std::u16string_view name) const
{
  auto it = m_values.find(name);
  return it == m_values.end() ? nullptr : it->second.readers;
}

bool CWizardValueStore::SetReaderList(std::u16string_view name, ReaderList list, bool keep)
{
  auto it = m_values.find(name);
  if (keep && it != m_values.end()) {
    // A value that does not convert to a number, such as a text of letters, counts as zero here
    // and is replaced.
    const Entry& entry = it->second;
    CComVariant number;
    bool nonZero = entry.value.vt != VT_EMPTY && SUCCEEDED(VariantChangeType(&number, &entry.value, 0, VT_I4)) &&
                   number.lVal != 0;
    if (entry.readers || nonZero)
      return false;
  }
  if (it == m_values.end())
    it = m_values.emplace(std::u16string(name), Entry{}).first;
  it->second.value.Clear();
  it->second.readers = std::move(list);
  return true;
}
