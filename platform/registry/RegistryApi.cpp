// The Win32-style registry functions over the stores.
#include "Registry.h"
#include "RegistryStore.h"

#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

using namespace quarn::platform::registry;

struct HKEY__ {
  std::shared_ptr<RegistryStore> store;
  std::int64_t id = kRootKey;
  REGSAM access = 0;
};

namespace {

struct OpenKeys {
  std::mutex lock;
  std::unordered_set<HKEY> keys;
};

OpenKeys& TheOpenKeys()
{
  static auto* keys = new OpenKeys;
  return *keys;
}

bool IsPredefined(HKEY key)
{
  return key == HKEY_CLASSES_ROOT || key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER;
}

// A copy of what a handle refers to, so a concurrent RegCloseKey cannot pull it away.
bool Lookup(HKEY key, HKEY__& out)
{
  if (key == HKEY_CLASSES_ROOT || key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER) {
    Root root = key == HKEY_CLASSES_ROOT ? Root::Classes : key == HKEY_LOCAL_MACHINE ? Root::Machine : Root::User;
    out.store = StoreFor(root);
    out.id = kRootKey;
    out.access = KEY_ALL_ACCESS;
    return true;
  }
  OpenKeys& open = TheOpenKeys();
  std::lock_guard<std::mutex> lock(open.lock);
  if (!key || !open.keys.count(key))
    return false;
  out = *key;
  return true;
}

HKEY NewHandle(const std::shared_ptr<RegistryStore>& store, std::int64_t id, REGSAM access)
{
  auto* handle = new HKEY__{store, id, access};
  OpenKeys& open = TheOpenKeys();
  std::lock_guard<std::mutex> lock(open.lock);
  open.keys.insert(handle);
  return handle;
}

void ToFileTime(std::uint64_t value, FILETIME* out)
{
  if (!out)
    return;
  out->dwLowDateTime = static_cast<DWORD>(value);
  out->dwHighDateTime = static_cast<DWORD>(value >> 32);
}

// Copies a name with its terminator into a caller's buffer of *cch characters.
LSTATUS CopyName(const std::u16string& name, LPWSTR buffer, LPDWORD cch)
{
  if (name.size() + 1 > *cch)
    return ERROR_MORE_DATA;
  std::memcpy(buffer, name.data(), name.size() * sizeof(char16_t));
  buffer[name.size()] = 0;
  *cch = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// Hands value data to a caller the way RegQueryValueEx does.
LSTATUS CopyData(const std::vector<BYTE>& data, LPBYTE buffer, LPDWORD cbData)
{
  if (!cbData)
    return ERROR_SUCCESS;
  if (buffer && data.size() > *cbData) {
    *cbData = static_cast<DWORD>(data.size());
    return ERROR_MORE_DATA;
  }
  if (buffer && !data.empty())
    std::memcpy(buffer, data.data(), data.size());
  *cbData = static_cast<DWORD>(data.size());
  return ERROR_SUCCESS;
}

bool MayChangeStoreSecurity(const RegistryStore& store)
{
  struct stat st {};
  return stat(store.path().c_str(), &st) == 0 && (geteuid() == 0 || st.st_uid == geteuid());
}

}  // namespace

LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM access,
                        SECURITY_ATTRIBUTES* securityAttributes, PHKEY result, LPDWORD disposition)
{
  if (!result || !subKey)
    return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  HKEY__ parent;
  if (!Lookup(key, parent))
    return ERROR_INVALID_HANDLE;
  std::vector<std::u16string> parts;
  if (!SplitPath(subKey, parts))
    return ERROR_INVALID_PARAMETER;
  if (!parts.empty() && !(parent.access & KEY_CREATE_SUB_KEY))
    return ERROR_ACCESS_DENIED;
  std::int64_t id = 0;
  bool created = false;
  LSTATUS rc = parent.store->CreateKey(parent.id, parts, id, created);
  if (rc != ERROR_SUCCESS)
    return rc;
  // All keys of a store share the store file's security; a key created with a descriptor
  // gives it to the store when the caller owns the store.
  if (created && securityAttributes && securityAttributes->lpSecurityDescriptor &&
      MayChangeStoreSecurity(*parent.store)) {
    const SECURITY_DESCRIPTOR& sd = *securityAttributes->lpSecurityDescriptor;
    parent.store->SetSecurity(quarn::platform::SecurityInformationOf(sd), sd);
  }
  if (disposition)
    *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = NewHandle(parent.store, id, access);
  return ERROR_SUCCESS;
}

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM access, PHKEY result)
{
  if (!result)
    return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  HKEY__ parent;
  if (!Lookup(key, parent))
    return ERROR_INVALID_HANDLE;
  std::vector<std::u16string> parts;
  if (!SplitPath(View(subKey), parts))
    return ERROR_INVALID_PARAMETER;
  std::int64_t id = 0;
  LSTATUS rc = parent.store->OpenKey(parent.id, parts, id);
  if (rc != ERROR_SUCCESS)
    return rc;
  *result = NewHandle(parent.store, id, access);
  return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY key)
{
  if (IsPredefined(key))
    return ERROR_SUCCESS;
  OpenKeys& open = TheOpenKeys();
  {
    std::lock_guard<std::mutex> lock(open.lock);
    if (!key || !open.keys.erase(key))
      return ERROR_INVALID_HANDLE;
  }
  delete key;
  return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD cbData)
{
  if (data && !cbData)
    return ERROR_INVALID_PARAMETER;
  HKEY__ k;
  if (!Lookup(key, k))
    return ERROR_INVALID_HANDLE;
  if (!(k.access & KEY_QUERY_VALUE))
    return ERROR_ACCESS_DENIED;
  DWORD valueType = REG_NONE;
  std::vector<BYTE> bytes;
  LSTATUS rc = k.store->QueryValue(k.id, View(valueName), valueType, bytes);
  if (rc != ERROR_SUCCESS)
    return rc;
  if (type)
    *type = valueType;
  return CopyData(bytes, data, cbData);
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD cbData)
{
  if (!data && cbData)
    return ERROR_INVALID_PARAMETER;
  if ((type == REG_DWORD && cbData != 4) || (type == REG_QWORD && cbData != 8))
    return ERROR_INVALID_PARAMETER;
  HKEY__ k;
  if (!Lookup(key, k))
    return ERROR_INVALID_HANDLE;
  if (!(k.access & KEY_SET_VALUE))
    return ERROR_ACCESS_DENIED;
  return k.store->SetValue(k.id, View(valueName), type, data, cbData);
}

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName)
{
  HKEY__ k;
  if (!Lookup(key, k))
    return ERROR_INVALID_HANDLE;
  if (!(k.access & KEY_SET_VALUE))
    return ERROR_ACCESS_DENIED;
  return k.store->DeleteValue(k.id, View(valueName));
}

LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey)
{
  if (!subKey)
    return ERROR_INVALID_PARAMETER;
  HKEY__ k;
  if (!Lookup(key, k))
    return ERROR_INVALID_HANDLE;
  std::vector<std::u16string> parts;
  if (!SplitPath(subKey, parts))
    return ERROR_INVALID_PARAMETER;
  return k.store->DeleteKey(k.id, parts, false);
}

LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR subKey)
{
  HKEY__ k;
  if (!Lookup(key, k))
    return ERROR_INVALID_HANDLE;
  if (!subKey)
    return k.store->DeleteContents(k.id);
  std::vector<std::u16string> parts;
  if (!SplitPath(subKey, parts))
    return ERROR_INVALID_PARAMETER;
  return k.store->DeleteKey(k.id, parts, true);
}

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD cchName, LPDWORD, LPWSTR keyClass, LPDWORD cchClass,
                      FILETIME* lastWriteTime)
{
  if (!name || !cchName)
    return ERROR_INVALID_PARAMETER;
  HKEY__ k;
  if (!Lookup(key, k))
    return ERROR_INVALID_HANDLE;
  if (!(k.access & KEY_ENUMERATE_SUB_KEYS))
    return ERROR_ACCESS_DENIED;
  std::u16string subKeyName;
  std::uint64_t lastWrite = 0;
  LSTATUS rc = k.store->EnumKey(k.id, index, subKeyName, lastWrite);
  if (rc != ERROR_SUCCESS)
    return rc;
  rc = CopyName(subKeyName, name, cchName);
  if (rc != ERROR_SUCCESS)
    return rc;
  if (keyClass && cchClass && *cchClass)
    keyClass[0] = 0;
  if (cchClass)
    *cchClass = 0;
  ToFileTime(lastWrite, lastWriteTime);
  return ERROR_SUCCESS;
}

LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, LPDWORD cchValueName, LPDWORD, LPDWORD type, LPBYTE data,
                      LPDWORD cbData)
{
  if (!valueName || !cchValueName || (data && !cbData))
    return ERROR_INVALID_PARAMETER;
  HKEY__ k;
  if (!Lookup(key, k))
    return ERROR_INVALID_HANDLE;
  if (!(k.access & KEY_QUERY_VALUE))
    return ERROR_ACCESS_DENIED;
  std::u16string name;
  DWORD valueType = REG_NONE;
  std::vector<BYTE> bytes;
  LSTATUS rc = k.store->EnumValue(k.id, index, name, valueType, bytes);
  if (rc != ERROR_SUCCESS)
    return rc;
  rc = CopyName(name, valueName, cchValueName);
  if (rc != ERROR_SUCCESS)
    return rc;
  if (type)
    *type = valueType;
  return CopyData(bytes, data, cbData);
}

LSTATUS RegQueryInfoKeyW(HKEY key, LPWSTR keyClass, LPDWORD cchClass, LPDWORD, LPDWORD subKeys, LPDWORD maxSubKeyLen,
                         LPDWORD maxClassLen, LPDWORD values, LPDWORD maxValueNameLen, LPDWORD maxValueLen,
                         LPDWORD cbSecurityDescriptor, FILETIME* lastWriteTime)
{
  HKEY__ k;
  if (!Lookup(key, k))
    return ERROR_INVALID_HANDLE;
  if (!(k.access & KEY_QUERY_VALUE))
    return ERROR_ACCESS_DENIED;
  KeyInfo info;
  LSTATUS rc = k.store->QueryInfo(k.id, info);
  if (rc != ERROR_SUCCESS)
    return rc;
  if (keyClass && cchClass && *cchClass)
    keyClass[0] = 0;
  if (cchClass)
    *cchClass = 0;
  if (subKeys)
    *subKeys = info.subKeys;
  if (maxSubKeyLen)
    *maxSubKeyLen = info.maxSubKeyLen;
  if (maxClassLen)
    *maxClassLen = 0;
  if (values)
    *values = info.values;
  if (maxValueNameLen)
    *maxValueNameLen = info.maxValueNameLen;
  if (maxValueLen)
    *maxValueLen = info.maxValueLen;
  if (cbSecurityDescriptor)
    *cbSecurityDescriptor = sizeof(SECURITY_DESCRIPTOR);
  ToFileTime(info.lastWrite, lastWriteTime);
  return ERROR_SUCCESS;
}

LSTATUS RegConnectRegistryW(LPCWSTR machineName, HKEY key, PHKEY result)
{
  if (!result)
    return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  if (machineName && *machineName)
    return ERROR_BAD_NETPATH;
  if (!IsPredefined(key))
    return ERROR_INVALID_HANDLE;
  *result = key;
  return ERROR_SUCCESS;
}

LSTATUS RegSetKeySecurity(HKEY key, SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR descriptor)
{
  if (!descriptor)
    return ERROR_INVALID_PARAMETER;
  HKEY__ k;
  if (!Lookup(key, k))
    return ERROR_INVALID_HANDLE;
  if ((info & DACL_SECURITY_INFORMATION) && !(k.access & WRITE_DAC))
    return ERROR_ACCESS_DENIED;
  if ((info & (OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION)) && !(k.access & WRITE_OWNER))
    return ERROR_ACCESS_DENIED;
  return k.store->SetSecurity(info, *descriptor);
}

LSTATUS RegGetKeySecurity(HKEY key, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR descriptor, LPDWORD cbDescriptor)
{
  HKEY__ k;
  if (!Lookup(key, k))
    return ERROR_INVALID_HANDLE;
  if (!(k.access & READ_CONTROL))
    return ERROR_ACCESS_DENIED;
  if (!descriptor || (cbDescriptor && *cbDescriptor < sizeof(SECURITY_DESCRIPTOR))) {
    if (cbDescriptor)
      *cbDescriptor = sizeof(SECURITY_DESCRIPTOR);
    return ERROR_INSUFFICIENT_BUFFER;
  }
  return k.store->GetSecurity(*descriptor);
}

LSTATUS RegNotifyChangeKeyValue(HKEY key, BOOL, DWORD, HANDLE, BOOL)
{
  HKEY__ k;
  if (!Lookup(key, k))
    return ERROR_INVALID_HANDLE;
  return ERROR_NOT_SUPPORTED;
}

LSTATUS RegFlushKey(HKEY key)
{
  HKEY__ k;
  if (!Lookup(key, k))
    return ERROR_INVALID_HANDLE;
  return k.store->Flush();
}
