/*
 * Wraps one open key and forwards each operation to the Reg functions, keeping the result in
 * m_lastError. Create and Open first close the key held before, go through Connect when a machine
 * name is given, and set m_key and m_path only on success. The typed queries share QueryTyped,
 * which checks the stored type before the caller's buffer is written. DeleteKey and SetKeySecurity
 * walk the tree below a key by recursion, with a temporary CRegistry for each level.
 */
#include "Registry.h"
#include "RegistryStore.h"

#include <cstring>
#include <vector>

namespace {

using quarn::platform::registry::View;

// What Open asks for: read and write the key's values and subkeys, change notification
// and deletion; never the right to change its security or owner.
constexpr REGSAM kOpenAccess = KEY_READ | KEY_WRITE | DELETE;
// What the walk of SetKeySecurity opens each key with.
constexpr REGSAM kSecurityAccess = KEY_READ | WRITE_DAC | WRITE_OWNER;

}  // namespace

CRegistry::CRegistry() = default;

CRegistry::~CRegistry()
{
  if (m_key)
    Close();
  // Close disconnects only when Create or Open made the connection. A root obtained by calling
  // Connect directly is still held here and has to be released separately.
  if (m_remoteRoot)
    Disconnect();
}

LONG CRegistry::Connect(LPCWSTR machineName, HKEY root)
{
  HKEY remote = nullptr;
  m_lastError = RegConnectRegistryW(machineName, root, &remote);
  if (m_lastError == ERROR_SUCCESS) {
    m_remoteRoot = remote;
    m_machineName = View(machineName);
  }
  return m_lastError;
}

// Overwrites m_lastError, even when there is nothing to close. Callers that disconnect after a
// failure must save their own error first.
LONG CRegistry::Disconnect()
{
  m_machineName.clear();
  LONG rc = ERROR_SUCCESS;
  if (m_remoteRoot)
    rc = RegCloseKey(m_remoteRoot);
  m_remoteRoot = nullptr;
  m_lastError = rc;
  return rc;
}

LONG CRegistry::Create(HKEY root, LPCWSTR subKey, LPCWSTR machineName, REGSAM access,
                       SECURITY_ATTRIBUTES* securityAttributes)
{
  if (m_key)
    Close();
  // Any non-null name counts as remote, even an empty one, and so takes the way through Connect.
  m_remote = machineName != nullptr;
  if (m_remote) {
    if (Connect(machineName, root) != ERROR_SUCCESS) {
      m_remote = false;
      return m_lastError;
    }
    root = m_remoteRoot;
  }
  HKEY key = nullptr;
  m_lastError = RegCreateKeyExW(root, subKey ? subKey : u"", 0, nullptr, REG_OPTION_NON_VOLATILE, access,
                                securityAttributes, &key, nullptr);
  if (m_lastError != ERROR_SUCCESS) {
    // Saved because Disconnect would replace the reason for the failure with its own result, often
    // success.
    LONG error = m_lastError;
    if (m_remote)
      Disconnect();
    m_remote = false;
    return m_lastError = error;
  }
  m_key = key;
  m_path = View(subKey);
  return m_lastError;
}

// OpenSharedKey has an effect only together with OpenCreate; without OpenCreate a missing key is
// an error.
LONG CRegistry::Open(HKEY root, LPCWSTR subKey, DWORD flags, LPCWSTR machineName)
{
  if (m_key)
    Close();
  m_remote = machineName != nullptr;
  if (m_remote) {
    if (Connect(machineName, root) != ERROR_SUCCESS) {
      m_remote = false;
      return m_lastError;
    }
    root = m_remoteRoot;
  }
  std::u16string path(View(subKey));
  HKEY key = nullptr;
  if (flags & OpenCreate) {
    // The shared descriptor looks the installation's group up, and a key that exists keeps
    // its own: an existing shared key is only opened.
    m_lastError = ERROR_FILE_NOT_FOUND;
    // Without OpenSharedKey the preset error stands, so control goes straight to the create call,
    // which also opens an existing key. With it, any failure to open leads to the create call, not
    // just a missing key.
    if (flags & OpenSharedKey) {
      std::u16string existing = path;
      while (!existing.empty() && existing.back() == u'\\')
        existing.pop_back();
      m_lastError = RegOpenKeyExW(root, existing.c_str(), 0, kOpenAccess, &key);
    }
    if (m_lastError != ERROR_SUCCESS) {
      SECURITY_DESCRIPTOR shared;
      if (flags & OpenSharedKey)
        shared = quarn::platform::SharedKeySecurityDescriptor();
      SECURITY_ATTRIBUTES attributes;
      attributes.lpSecurityDescriptor = &shared;
      m_lastError = RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, kOpenAccess,
                                    (flags & OpenSharedKey) ? &attributes : nullptr, &key, nullptr);
    }
  } else {
    // Trailing backslashes are cut for opening, so "A\B\" opens "A\B", and m_path then holds the
    // shortened form.
    while (!path.empty() && path.back() == u'\\')
      path.pop_back();
    m_lastError = RegOpenKeyExW(root, path.c_str(), 0, kOpenAccess, &key);
  }
  if (m_lastError != ERROR_SUCCESS) {
    LONG error = m_lastError;
    if (m_remote)
      Disconnect();
    m_remote = false;
    return m_lastError = error;
  }
  m_key = key;
  m_path = std::move(path);
  return m_lastError;
}

// May be called with no key open and then returns ERROR_SUCCESS. The result of closing the key is
// kept in rc, because Disconnect sets m_lastError as well.
LONG CRegistry::Close()
{
  m_path.clear();
  LONG rc = ERROR_SUCCESS;
  if (m_key)
    rc = RegCloseKey(m_key);
  m_key = nullptr;
  if (m_remote) {
    Disconnect();
    m_remote = false;
  }
  return m_lastError = rc;
}

// The size is in bytes, whatever the value's type, and is left untouched on failure.
LONG CRegistry::QueryValueSize(LPCWSTR valueName, DWORD& size)
{
  DWORD bytes = 0;
  m_lastError = RegQueryValueExW(m_key, valueName, nullptr, nullptr, nullptr, &bytes);
  if (m_lastError == ERROR_SUCCESS)
    size = bytes;
  return m_lastError;
}

LONG CRegistry::SetBinary(LPCWSTR valueName, const BYTE* data, DWORD size)
{
  return m_lastError = RegSetValueExW(m_key, valueName, 0, REG_BINARY, data, size);
}

LONG CRegistry::SetString(LPCWSTR valueName, LPCWSTR text)
{
  std::u16string_view value = View(text);
  std::u16string stored(value);
  // The byte count includes the terminator: "ab" is stored as (2 + 1) * 2 = 6 bytes.
  return m_lastError = RegSetValueExW(m_key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(stored.c_str()),
                                      static_cast<DWORD>((stored.size() + 1) * sizeof(char16_t)));
}

LONG CRegistry::SetDWORD(LPCWSTR valueName, DWORD value)
{
  return m_lastError = RegSetValueExW(m_key, valueName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                                      sizeof(value));
}

// RegDeleteKeyW refuses a key that has subkeys, so the children go first, each through this same
// method. A null or empty name means this key itself. The work is not one transaction: after an
// error, children already deleted stay deleted.
LONG CRegistry::DeleteKey(LPCWSTR subKey)
{
  LPCWSTR path = subKey ? subKey : u"";
  CRegistry key;
  if (key.Open(m_key, path, 0) != ERROR_SUCCESS)
    return m_lastError = key.LastError();
  for (;;) {
    char16_t name[256];
    // Set anew on each pass, since the enumeration replaces the capacity with the length of the
    // name it found.
    DWORD size = 256;
    // The index stays 0 because each deletion moves the next subkey to the front; counting up
    // would skip every second one.
    LONG rc = key.EnumKey(0, name, &size);
    if (rc == ERROR_NO_MORE_ITEMS)
      break;
    if (rc == ERROR_SUCCESS)
      rc = key.DeleteKey(name);
    if (rc != ERROR_SUCCESS)
      return m_lastError = rc;
  }
  // The temporary handle is closed before the key it refers to is deleted.
  key.Close();
  return m_lastError = RegDeleteKeyW(m_key, path);
}

LONG CRegistry::DeleteValue(LPCWSTR valueName)
{
  return m_lastError = RegDeleteValueW(m_key, valueName);
}

LONG CRegistry::SetKeySecurity(LPCWSTR subKey, SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR descriptor)
{
  // The named subkey (or this key) gets the descriptor, then every key below it.
  HKEY target = nullptr;
  m_lastError = RegOpenKeyExW(m_key, subKey ? subKey : u"", 0, kSecurityAccess, &target);
  if (m_lastError != ERROR_SUCCESS)
    return m_lastError;
  // With a null subKey the descriptor goes through m_key, so this key must have been opened with
  // WRITE_DAC or WRITE_OWNER, as the descriptor requires. Create asks for both by default, Open
  // for neither. The target handle then serves for the enumeration.
  LONG rc = RegSetKeySecurity(subKey ? target : m_key, info, descriptor);
  // Here the index does count up, as no key is removed. The first error ends the walk, and keys
  // already changed keep the new descriptor.
  for (DWORD index = 0; rc == ERROR_SUCCESS; ++index) {
    char16_t name[256];
    DWORD size = 256;
    rc = RegEnumKeyExW(target, index, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) {
      rc = ERROR_SUCCESS;
      break;
    }
    if (rc != ERROR_SUCCESS)
      break;
    CRegistry child;
    // Opened directly into the child's m_key, because Open would not ask for the security rights.
    // The child's destructor closes the handle.
    child.m_lastError = RegOpenKeyExW(target, name, 0, kSecurityAccess, &child.m_key);
    rc = child.m_lastError == ERROR_SUCCESS ? child.SetKeySecurity(nullptr, info, descriptor) : child.m_lastError;
  }
  RegCloseKey(target);
  return m_lastError = rc;
}

namespace {

// Reads a value of one type into a scratch buffer first, so a value of another type
// never touches the caller's buffer. A missing value is ERROR_FILE_NOT_FOUND, one of
// another type ERROR_INVALID_DATATYPE.
LONG QueryTyped(HKEY key, LPCWSTR valueName, DWORD wanted, std::vector<BYTE>& data)
{
  DWORD type = REG_NONE;
  DWORD size = 0;
  LONG rc = RegQueryValueExW(key, valueName, nullptr, &type, nullptr, &size);
  if (rc == ERROR_SUCCESS && type != wanted)
    return ERROR_INVALID_DATATYPE;
  if (rc != ERROR_SUCCESS)
    return rc;
  data.resize(size);
  // Another process may change the value between the two reads, so the type is checked again and
  // the buffer is cut to the size the second read reports.
  rc = RegQueryValueExW(key, valueName, nullptr, &type, data.data(), &size);
  if (rc == ERROR_SUCCESS && type != wanted)
    return ERROR_INVALID_DATATYPE;
  data.resize(size);
  return rc;
}

}  // namespace

LONG CRegistry::QueryBinary(LPCWSTR valueName, BYTE* buffer, DWORD size)
{
  std::vector<BYTE> data;
  m_lastError = QueryTyped(m_key, valueName, REG_BINARY, data);
  if (m_lastError != ERROR_SUCCESS)
    return m_lastError;
  // The caller's buffer is written only when the whole value fits; there is no partial copy. The
  // actual length is not returned, so a caller that needs it asks QueryValueSize.
  if (data.size() > size)
    return m_lastError = ERROR_MORE_DATA;
  if (!data.empty())
    std::memcpy(buffer, data.data(), data.size());
  return m_lastError;
}

LONG CRegistry::QueryString(LPCWSTR valueName, LPWSTR buffer, DWORD chars)
{
  std::vector<BYTE> data;
  m_lastError = QueryTyped(m_key, valueName, REG_SZ, data);
  if (m_lastError != ERROR_SUCCESS)
    return m_lastError;
  // An odd last byte is dropped, and stored terminators are then removed so that they are not
  // counted twice. Six bytes holding "ab" and its zero give three units, trimmed to two, and need
  // a buffer of at least three characters.
  size_t length = data.size() / sizeof(char16_t);
  std::u16string text(length, u'\0');
  if (length)
    std::memcpy(text.data(), data.data(), length * sizeof(char16_t));
  while (!text.empty() && text.back() == u'\0')
    text.pop_back();
  // The caller always gets a terminated text.
  if (text.size() + 1 > chars)
    return m_lastError = ERROR_MORE_DATA;
  std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(char16_t));
  return m_lastError;
}

LONG CRegistry::QueryDWORD(LPCWSTR valueName, DWORD& value)
{
  std::vector<BYTE> data;
  m_lastError = QueryTyped(m_key, valueName, REG_DWORD, data);
  if (m_lastError == ERROR_SUCCESS) {
    // The type alone does not prove the length, and the copy below reads exactly four bytes.
    if (data.size() != sizeof(DWORD))
      return m_lastError = ERROR_INVALID_DATA;
    std::memcpy(&value, data.data(), sizeof(DWORD));
  }
  return m_lastError;
}

LONG CRegistry::EnumKey(DWORD index, LPWSTR name, DWORD* nameSize, LPWSTR keyClass, DWORD* classSize,
                        FILETIME* lastWriteTime)
{
  return m_lastError = RegEnumKeyExW(m_key, index, name, nameSize, nullptr, keyClass, classSize, lastWriteTime);
}

LONG CRegistry::EnumValue(DWORD index, LPWSTR name, DWORD* nameSize, DWORD* type, BYTE* data, DWORD* dataSize)
{
  return m_lastError = RegEnumValueW(m_key, index, name, nameSize, nullptr, type, data, dataSize);
}

// The return value says nothing about success: RegNotifyChangeKeyValue reports
// ERROR_NOT_SUPPORTED, which a caller sees only through LastError.
LONG CRegistry::NotifyChangeKeyValue(DWORD filter, BOOL watchSubtree, HANDLE event, BOOL asynchronous)
{
  m_lastError = RegNotifyChangeKeyValue(m_key, watchSubtree, filter, event, asynchronous);
  return 0;
}

// A failed flush also shows only in LastError, so a caller that depends on the data being on disk
// must check it there.
LONG CRegistry::Flush()
{
  m_lastError = RegFlushKey(m_key);
  return 0;
}
