// Internal: one registry store, a SQLite file holding the keys and values of one root.
#pragma once

#include "Registry.h"

#include "platform/base/FileTrust.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace quarn::platform::registry {

// A text argument of the API as a view; a null pointer is the empty text.
inline std::u16string_view View(LPCWSTR text)
{
  return text ? std::u16string_view(text) : std::u16string_view();
}

enum class Root { Classes, Machine, User };

// Id of a store's root key; subkeys have positive ids that are never reused.
constexpr std::int64_t kRootKey = 0;

struct KeyInfo {
  DWORD subKeys = 0;
  DWORD maxSubKeyLen = 0;
  DWORD values = 0;
  DWORD maxValueNameLen = 0;
  DWORD maxValueLen = 0;
  std::uint64_t lastWrite = 0;  // FILETIME units
};

class RegistryStore {
public:
  // systemLocation: the path is the default one below /var/lib/quarn.
  RegistryStore(Root root, std::string path, bool systemLocation = false);
  ~RegistryStore();
  RegistryStore(const RegistryStore&) = delete;
  RegistryStore& operator=(const RegistryStore&) = delete;

  Root root() const { return m_root; }
  const std::string& path() const { return m_path; }

  // Every operation is one transaction and returns a Win32 error code. A key id that no
  // longer exists gives ERROR_KEY_DELETED.
  LONG OpenKey(std::int64_t parent, const std::vector<std::u16string>& path, std::int64_t& id);
  LONG CreateKey(std::int64_t parent, const std::vector<std::u16string>& path, std::int64_t& id, bool& created);
  LONG QueryValue(std::int64_t key, std::u16string_view name, DWORD& type, std::vector<BYTE>& data);
  LONG SetValue(std::int64_t key, std::u16string_view name, DWORD type, const BYTE* data, DWORD size);
  LONG DeleteValue(std::int64_t key, std::u16string_view name);
  // Deletes the key at `path` below `parent` (the parent itself when the path is empty);
  // without `recursive` a key with subkeys is refused (ERROR_ACCESS_DENIED).
  LONG DeleteKey(std::int64_t parent, const std::vector<std::u16string>& path, bool recursive);
  // Deletes every value and subkey of the key, keeping the key.
  LONG DeleteContents(std::int64_t key);
  LONG EnumKey(std::int64_t key, DWORD index, std::u16string& name, std::uint64_t& lastWrite);
  LONG EnumValue(std::int64_t key, DWORD index, std::u16string& name, DWORD& type, std::vector<BYTE>& data);
  LONG QueryInfo(std::int64_t key, KeyInfo& info);
  LONG SetSecurity(SECURITY_INFORMATION info, const SECURITY_DESCRIPTOR& descriptor);
  LONG GetSecurity(SECURITY_DESCRIPTOR& descriptor);
  // Makes every committed write durable.
  LONG Flush();
  // Copies the log into the store and empties it, when no other connection is using it (a
  // store not opened by this process is left alone). Every opener replays the whole log
  // first, so a writer that leaves a long one behind slows each later start.
  void EmptyLog();
  // Why the store cannot be used: empty when it can or does not exist yet, else
  // "refused: writable by others" (or another refusal of the classes store), "corrupt" or
  // "unreadable". *why (when given) says it naming the file or folder at fault ("/x may be
  // written by other users", "/x/classes.db is corrupt"); empty when there is no problem.
  std::string Problem(std::string* why = nullptr);

private:
  class Statement;
  LONG Open(bool forWrite);
  LONG CreateFile();
  static LONG InitializeFile(int fd, const std::string& path, mode_t fileMode, bool shared, gid_t gid);
  int Validate();
  LONG Unprepared(LONG missing) const;
  LONG Begin(bool write);
  LONG Finish(LONG result, bool write);
  LONG MapError(int rc, bool write) const;
  sqlite3_stmt* Prepare(const char* sql);
  LONG CheckKey(std::int64_t key);
  LONG FindChild(std::int64_t parent, std::u16string_view name, std::int64_t& id);
  LONG Resolve(std::int64_t parent, const std::vector<std::u16string>& path, std::int64_t& id);
  LONG Touch(std::int64_t key);
  LONG DeleteBelow(std::int64_t key, bool includeKey);
  // The store file and its log files that exist.
  std::vector<std::string> StoreFiles() const;

  Root m_root;
  std::string m_path;
  std::mutex m_lock;
  sqlite3* m_db = nullptr;
  bool m_systemLocation;
  bool m_readOnly = false;
  quarn::platform::FileTrust m_refusal = quarn::platform::FileTrust::Trusted;  // of the classes store
  std::string m_refusalWhere;                                                  // the file or folder refused
  std::unordered_map<const char*, sqlite3_stmt*> m_statements;
};

// The store of a predefined root (null for an unknown root).
std::shared_ptr<RegistryStore> StoreFor(Root root);
bool StoresReadOnly();

// Splits a key path at backslashes, dropping empty parts; false for a part longer than
// 255 characters.
bool SplitPath(std::u16string_view path, std::vector<std::u16string>& parts);

}  // namespace quarn::platform::registry
