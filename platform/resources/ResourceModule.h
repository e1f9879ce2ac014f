// A language module: a folder of data, never code.
//
//   Quarn_0409/strings.txt        the string table (see StringTable.h)
//   Quarn_0409/<TYPE>/<id>[.ext]  a resource of that type and integer id, e.g. XSL/998.xsl
//   Quarn_0409/<TYPE>/<NAME>      a resource of that type and name
//
// Type folders are named by letters, digits and '_'; integer resource types map to
// folder names (RT_BITMAP: BITMAP, RT_ICON: ICON, RT_RCDATA: RCDATA, RT_GROUP_ICON:
// GROUP_ICON, RT_HTML: HTML). Names and types compare case-insensitively. Entries whose
// name starts with '.' are ignored. The string table and the list of resources (checked
// against the limits below) are read when the module is opened; a resource's bytes are
// read when it is first asked for, under a lock, and stay unchanged afterwards, so a module
// may be read from any thread.
#pragma once

#include "Locale.h"
#include "StringTable.h"
#include "platform/base/Types.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

using HMODULE = void*;

namespace quarn::platform {

constexpr size_t kMaxResourceBytes = 16u << 20;  // one resource file
constexpr size_t kMaxModuleBytes = 64u << 20;    // all resources of a module together
constexpr size_t kMaxResources = 4096;

class ResourceModule {
public:
  // Opens the module in the given folder. Null, with the reason in *error, when the
  // folder is missing, has no readable string table, or holds a malformed string table
  // or resource entry, or more data than the limits above.
  static std::unique_ptr<ResourceModule> Open(const std::filesystem::path& folder, std::string* error = nullptr);

  const std::filesystem::path& Folder() const { return m_folder; }
  // The text with that id, or null.
  const std::u16string* FindString(UINT id) const;
  // The bytes of a resource of the given type folder by integer id or by name, or null.
  const std::vector<BYTE>* FindResource(std::string_view type, UINT id) const;
  const std::vector<BYTE>* FindResource(std::string_view type, std::string_view name) const;
  // Whether the address is that of one of this module's resources.
  bool Holds(const void* resource) const;

private:
  explicit ResourceModule(std::filesystem::path folder) : m_folder(std::move(folder)) {}

  // Key: upper-case type, then "#<id>" for integer ids or the upper-case name.
  using Key = std::pair<std::string, std::string>;
  struct Entry {
    std::filesystem::path path;
    bool read = false;
    std::vector<BYTE> bytes;
  };
  const std::vector<BYTE>* Read(const Key& key) const;

  std::filesystem::path m_folder;
  StringTable m_strings;
  mutable std::mutex m_readLock;  // guards reading an entry's bytes
  mutable std::map<Key, Entry> m_resources;
};

// The language module folders tried for a language, in order: <folder>Languages/Quarn_<id>,
// <folder>Quarn_<id>, <folder>Languages/Quarn_<primary language, default sublanguage>,
// <folder>Languages/Quarn_0409, <folder>Quarn_0409 (ids as at least four upper-case hex
// digits). The folder ends with its separator.
std::vector<std::u16string> LanguageModuleCandidates(std::u16string_view folder, LANGID languageId);
// Opens the first of the candidates that loads and returns its handle; null when none
// does. *lastTried receives the last path tried; *refused, for each candidate that
// exists but was refused, its path and the reason.
HMODULE LoadLanguageModuleFrom(std::u16string_view folder, LANGID languageId, std::u16string* lastTried,
                               std::vector<std::string>* refused = nullptr);

}  // namespace quarn::platform

// Win32-shaped access. A module handle is a ResourceModule opened by
// LoadResourceModuleW; unknown handles are refused, never dereferenced. The null handle
// stands for the program's own resources, of which there are none here.
using HINSTANCE = void*;
using HRSRC = void*;
using HGLOBAL = void*;

inline LPCWSTR MAKEINTRESOURCEW(UINT id)
{
  return reinterpret_cast<LPCWSTR>(static_cast<std::uintptr_t>(static_cast<WORD>(id)));
}
inline bool IS_INTRESOURCE(LPCWSTR p)
{
  return (reinterpret_cast<std::uintptr_t>(p) >> 16) == 0;
}

inline LPCWSTR const RT_BITMAP = MAKEINTRESOURCEW(2);
inline LPCWSTR const RT_ICON = MAKEINTRESOURCEW(3);
inline LPCWSTR const RT_RCDATA = MAKEINTRESOURCEW(10);
inline LPCWSTR const RT_GROUP_ICON = MAKEINTRESOURCEW(14);
inline LPCWSTR const RT_HTML = MAKEINTRESOURCEW(23);

// Opens the module folder (UTF-16 path); null when it cannot be opened.
HMODULE LoadResourceModuleW(LPCWSTR folder);
namespace quarn::platform {
// The same, with the reason of a failure in *error.
HMODULE LoadResourceModule(const std::filesystem::path& folder, std::string* error);
}  // namespace quarn::platform
BOOL FreeResourceModule(HMODULE module);
// Copies text id into buffer (at most bufferMax - 1 units, always terminated) and
// returns the number of units copied; 0 when the text is missing or empty. With
// bufferMax 0, buffer receives a read-only pointer to the text (not terminated) and the
// result is its length.
int LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, int bufferMax);
// name and type: an integer resource (MAKEINTRESOURCEW), "#<number>" or a name.
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL data);
DWORD SizeofResource(HMODULE module, HRSRC resource);
