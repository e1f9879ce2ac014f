// The registry: Win32-style functions over stores of our own (SQLite files), and the
// key wrapper CRegistry that both deliverables use.
//
// Stores: HKEY_CLASSES_ROOT -> classes.db (decides what code is loaded: only root may
// write it), HKEY_LOCAL_MACHINE -> machine.db (writable by the installation's group,
// readable by all), HKEY_CURRENT_USER -> user.db of the calling user. Locations:
//   QUARN_REGISTRY_DIR set          -> all three stores in that folder;
//   else QUARN_CLASSES_DB / QUARN_MACHINE_DB / QUARN_USER_DB name single stores;
//   defaults /var/lib/quarn/classes.db, /var/lib/quarn/machine.db and
//   $XDG_CONFIG_HOME/quarn/user.db (XDG_CONFIG_HOME defaults to ~/.config).
// A store is created on its first write; reading from a store that does not exist finds
// nothing (ERROR_FILE_NOT_FOUND). Key and value names are case-insensitive and keep their
// case; enumeration runs in the order of creation. Writes are transactions: several
// processes may use one store at once, and a reader never sees half a write. A committed
// write survives the end of the process at once and a power loss after RegFlushKey.
//
// Key security maps onto the store file: its owner, group and permission bits. All keys
// of one store share them. Remote registries are not supported (ERROR_BAD_NETPATH).
#pragma once

#include "platform/base/Types.h"

#include <string>

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;

inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000000u)));
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000001u)));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000002u)));

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

// Access rights.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
constexpr REGSAM DELETE = 0x00010000;
constexpr REGSAM READ_CONTROL = 0x00020000;
constexpr REGSAM WRITE_DAC = 0x00040000;
constexpr REGSAM WRITE_OWNER = 0x00080000;
constexpr REGSAM KEY_READ = 0x00020019;
constexpr REGSAM KEY_WRITE = 0x00020006;
constexpr REGSAM KEY_EXECUTE = KEY_READ;
constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_OPTION_VOLATILE = 1;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Change-notification filters (accepted, see RegNotifyChangeKeyValue).
constexpr DWORD REG_NOTIFY_CHANGE_NAME = 0x1;
constexpr DWORD REG_NOTIFY_CHANGE_ATTRIBUTES = 0x2;
constexpr DWORD REG_NOTIFY_CHANGE_LAST_SET = 0x4;
constexpr DWORD REG_NOTIFY_CHANGE_SECURITY = 0x8;

// Security. A descriptor of this layer describes the store file that holds a key.
using SECURITY_INFORMATION = DWORD;
constexpr SECURITY_INFORMATION OWNER_SECURITY_INFORMATION = 0x1;
constexpr SECURITY_INFORMATION GROUP_SECURITY_INFORMATION = 0x2;
constexpr SECURITY_INFORMATION DACL_SECURITY_INFORMATION = 0x4;

struct SECURITY_DESCRIPTOR {
  static constexpr DWORD kUnchanged = 0xFFFFFFFFu;
  DWORD owner = kUnchanged;  // user id (OWNER_SECURITY_INFORMATION)
  DWORD group = kUnchanged;  // group id (GROUP_SECURITY_INFORMATION)
  BOOL daclPresent = FALSE;  // a descriptor without an access list is refused
  DWORD mode = 0;            // permission bits 0777 (DACL_SECURITY_INFORMATION)
};
using PSECURITY_DESCRIPTOR = SECURITY_DESCRIPTOR*;

struct SECURITY_ATTRIBUTES {
  DWORD nLength = sizeof(SECURITY_ATTRIBUTES);
  PSECURITY_DESCRIPTOR lpSecurityDescriptor = nullptr;
  BOOL bInheritHandle = FALSE;
};

LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options, REGSAM access,
                        SECURITY_ATTRIBUTES* securityAttributes, PHKEY result, LPDWORD disposition);
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result);
LSTATUS RegCloseKey(HKEY key);
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD cbData);
LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD cbData);
LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName);
// Deletes a key without subkeys (ERROR_ACCESS_DENIED when it has some).
LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey);
// Deletes a key with everything below it; a null subKey deletes the key's values and subkeys.
LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR subKey);
LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD cchName, LPDWORD reserved, LPWSTR keyClass,
                      LPDWORD cchClass, FILETIME* lastWriteTime);
LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, LPDWORD cchValueName, LPDWORD reserved, LPDWORD type,
                      LPBYTE data, LPDWORD cbData);
LSTATUS RegQueryInfoKeyW(HKEY key, LPWSTR keyClass, LPDWORD cchClass, LPDWORD reserved, LPDWORD subKeys,
                         LPDWORD maxSubKeyLen, LPDWORD maxClassLen, LPDWORD values, LPDWORD maxValueNameLen,
                         LPDWORD maxValueLen, LPDWORD cbSecurityDescriptor, FILETIME* lastWriteTime);
// A null or empty machine name returns the local root; any other fails with ERROR_BAD_NETPATH.
LSTATUS RegConnectRegistryW(LPCWSTR machineName, HKEY key, PHKEY result);
// Applies owner, group and/or permission bits to the store file of the key (needs WRITE_DAC
// for the permission bits, WRITE_OWNER for owner and group).
LSTATUS RegSetKeySecurity(HKEY key, SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR descriptor);
// Reads the store file's owner, group and permission bits into *descriptor.
LSTATUS RegGetKeySecurity(HKEY key, SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR descriptor, LPDWORD cbDescriptor);
// Change notification is not available: ERROR_NOT_SUPPORTED.
LSTATUS RegNotifyChangeKeyValue(HKEY key, BOOL watchSubtree, DWORD filter, HANDLE event, BOOL asynchronous);
// Makes every committed write of the key's store durable on disk.
LSTATUS RegFlushKey(HKEY key);

namespace quarn::platform {

// Re-points all three stores of the process into one folder (closing cached connections);
// an empty path returns to the locations of the environment.
void SetRegistryDirectory(const std::string& directory);
// The store file that holds a root's keys.
std::string RegistryStorePath(HKEY root);
// Why a root's store cannot be used: empty when it can (or does not exist yet), else
// "refused: writable by others" or "refused: owned by another user" (the classes store,
// which decides what code is loaded), "corrupt" or "unreadable". *why (when given) says it
// naming the file or folder at fault (the store, a folder above it, a journal beside it):
// "/x may be written by other users", "/x/classes.db is corrupt"; empty without a problem.
std::string RegistryStoreProblem(HKEY root, std::string* why = nullptr);
// Copies the logs of the stores this process has opened into the stores and empties them,
// where no other process is using them (never waits). For bulk writers such as
// registration: every process that opens a store first replays its whole log.
void EmptyRegistryLogs();
// Makes every store of the process refuse writes with ERROR_ACCESS_DENIED (maintenance,
// and tests that run as root where file modes do not bind).
void SetRegistryReadOnly(bool readOnly);

// The descriptor keys shared by the installation's operators get: the owner keeps full
// control, the installation's group (QUARN_GROUP, default "quarn" when it exists, else
// the owner's group) reads, writes and deletes, everybody else has no rights (the machine
// store holds the accounts' password hashes).
SECURITY_DESCRIPTOR SharedKeySecurityDescriptor();
// What a descriptor sets when it is given whole: its access list, and its owner and group
// where it names them (a key opened for that needs WRITE_OWNER as well as WRITE_DAC).
SECURITY_INFORMATION SecurityInformationOf(const SECURITY_DESCRIPTOR& descriptor);
// The installation's group id (QUARN_GROUP, default "quarn"); false when no such group exists.
bool InstallationGroup(DWORD& gid);

}  // namespace quarn::platform

// One open registry key with typed reads and writes; every operation stores its Win32
// result as the last error and returns it (NotifyChangeKeyValue and Flush return 0).
class CRegistry {
public:
  // Open flags.
  static constexpr DWORD OpenCreate = 0x01;     // create the key when missing
  static constexpr DWORD OpenSharedKey = 0x10;  // a created key gets the shared-key descriptor

  CRegistry();
  virtual ~CRegistry();
  CRegistry(const CRegistry&) = delete;
  CRegistry& operator=(const CRegistry&) = delete;

  virtual LONG Connect(LPCWSTR machineName, HKEY root);
  virtual LONG Disconnect();
  virtual LONG Create(HKEY root, LPCWSTR subKey, LPCWSTR machineName = nullptr, REGSAM access = KEY_ALL_ACCESS,
                      SECURITY_ATTRIBUTES* securityAttributes = nullptr);
  virtual LONG Open(HKEY root, LPCWSTR subKey, DWORD flags = 0, LPCWSTR machineName = nullptr);
  virtual LONG Close();
  virtual LONG QueryValueSize(LPCWSTR valueName, DWORD& size);
  virtual LONG SetBinary(LPCWSTR valueName, const BYTE* data, DWORD size);
  virtual LONG SetString(LPCWSTR valueName, LPCWSTR text);
  virtual LONG SetDWORD(LPCWSTR valueName, DWORD value);
  virtual LONG DeleteKey(LPCWSTR subKey);
  virtual LONG DeleteValue(LPCWSTR valueName);
  virtual LONG SetKeySecurity(LPCWSTR subKey, SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR descriptor);
  virtual LONG QueryBinary(LPCWSTR valueName, BYTE* buffer, DWORD size);
  virtual LONG QueryString(LPCWSTR valueName, LPWSTR buffer, DWORD chars);
  virtual LONG QueryDWORD(LPCWSTR valueName, DWORD& value);
  virtual LONG EnumKey(DWORD index, LPWSTR name, DWORD* nameSize, LPWSTR keyClass = nullptr, DWORD* classSize = nullptr,
                       FILETIME* lastWriteTime = nullptr);
  virtual LONG EnumValue(DWORD index, LPWSTR name, DWORD* nameSize, DWORD* type = nullptr, BYTE* data = nullptr,
                         DWORD* dataSize = nullptr);
  virtual LONG NotifyChangeKeyValue(DWORD filter, BOOL watchSubtree, HANDLE event, BOOL asynchronous);
  virtual LONG Flush();

  HKEY Key() const { return m_key; }
  operator HKEY() const { return m_key; }
  LONG LastError() const { return m_lastError; }
  const std::u16string& Path() const { return m_path; }
  bool IsOpen() const { return m_key != nullptr; }

protected:
  HKEY m_key = nullptr;
  std::u16string m_path;
  LONG m_lastError = 0;
  bool m_remote = false;
  HKEY m_remoteRoot = nullptr;
  std::u16string m_machineName;
};
