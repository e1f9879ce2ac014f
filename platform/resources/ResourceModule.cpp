/*
 * Serves strings and binary resources from a module folder through Win32-style calls. Opening a
 * module parses its string table and indexes the files of its type folders by type and name; a
 * file's bytes are read at the first lookup and then kept. Loaded modules sit in a global set that
 * owns them, and a module handle is checked against that set before it is followed. A resource
 * handle is the address of the byte vector inside its module, so it lasts until the module is
 * freed. Where both locks are needed, g_modulesLock is taken before the module's m_readLock.
 */
#include "ResourceModule.h"

#include "platform/base/Format.h"
#include "platform/base/Text.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

namespace fs = std::filesystem;

namespace quarn::platform {
namespace {

constexpr const char* kStringTableFile = "strings.txt";

// Changes only ASCII letters, whatever the C locale is, so that keys made at opening and keys made
// at lookup agree.
std::string Upper(std::string_view text)
{
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); });
  return out;
}

bool IsTypeName(std::string_view name)
{
  if (name.empty() || name.size() > 64)
    return false;
  return std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

bool IsEntryName(std::string_view name)
{
  if (name.empty() || name.size() > 128)
    return false;
  return std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '-';
  });
}

// The key of a resource file: "#<id>" when the name is a decimal id up to 65535, alone
// or followed by an extension; otherwise the whole upper-case name.
std::string EntryKey(std::string_view fileName)
{
  // "101.png" and "00101.bmp" both become "#101", while "70000.png" is above the id range and
  // becomes "70000.PNG". A named file keeps its extension in the key, so "logo.png" is found as
  // "LOGO.PNG" and not as "LOGO". The limit of five digits also keeps std::stoul from overflowing.
  const size_t digits = std::min(fileName.find_first_not_of("0123456789"), fileName.size());
  if (digits > 0 && digits <= 5 && (digits == fileName.size() || fileName[digits] == '.')) {
    const unsigned long id = std::stoul(std::string(fileName.substr(0, digits)));
    if (id <= 65535)
      return "#" + std::to_string(id);
  }
  return Upper(fileName);
}

// Reads a regular file of at most limit bytes. FIFOs, devices and folders are refused
// without blocking on them.
bool ReadRegularFile(const fs::path& path, size_t limit, std::string& bytes, std::string& error)
{
  // O_NONBLOCK keeps the open from waiting for a FIFO's writer, and O_NOCTTY keeps a terminal from
  // becoming the controlling one; the kind of file is only known after fstat.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    error = path.string() + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (!ok)
    error = path.string() + ": not a regular file";
  else if (static_cast<unsigned long long>(st.st_size) > limit) {
    ok = false;
    error = path.string() + ": larger than " + std::to_string(limit) + " bytes";
  }
  bytes.clear();
  // Read straight into a buffer of the file's size and one byte more, so that the end shows
  // without growing it; a file that grows while it is read gets more room, up to the limit.
  if (ok)
    bytes.resize(static_cast<size_t>(st.st_size) + 1);
  size_t got = 0;
  while (ok) {
    // A full buffer must grow before the next read, because a read of zero bytes returns 0 and
    // would pass for the end of the file. The buffer is capped at limit + 1: that one extra byte
    // is what tells a file of exactly limit bytes from a longer one.
    if (got == bytes.size()) {
      if (got > limit) {
        ok = false;  // grew while being read
        error = path.string() + ": larger than " + std::to_string(limit) + " bytes";
        break;
      }
      bytes.resize(std::min(limit + 1, got + 65536));
    }
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      ok = false;
      error = path.string() + ": " + std::strerror(errno);
    } else if (n == 0) {
      break;
    } else {
      got += static_cast<size_t>(n);
    }
  }
  // Cuts off the spare room after the last byte read; on failure the caller gets no partial
  // content.
  bytes.resize(ok ? got : 0);
  ::close(fd);
  return ok;
}

}  // namespace

// Gives a complete module or none: the first problem drops the half-filled one and puts its reason
// in *error, when given. The string table is required, while a folder without type folders is
// accepted.
std::unique_ptr<ResourceModule> ResourceModule::Open(const fs::path& folder, std::string* error)
{
  std::string why;
  auto fail = [&](std::string reason) {
    if (error)
      *error = std::move(reason);
    return std::unique_ptr<ResourceModule>();
  };

  std::error_code ec;
  if (!fs::is_directory(folder, ec))
    return fail(folder.string() + ": no such module folder");

  std::unique_ptr<ResourceModule> module(new ResourceModule(folder));
  std::string bytes;
  if (!ReadRegularFile(folder / kStringTableFile, kMaxStringTableBytes, bytes, why))
    return fail(why);
  std::vector<StringTableError> errors;
  if (!ParseStringTable(bytes, module->m_strings, errors)) {
    // Only the first error is spelled out; with three errors the text ends in "(and 2 more)".
    const auto& first = errors.front();
    return fail((folder / kStringTableFile).string() + ":" + std::to_string(first.line) + ": " + first.reason +
                (errors.size() > 1 ? " (and " + std::to_string(errors.size() - 1) + " more)" : ""));
  }

  size_t total = 0;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string typeName = it->path().filename().string();
    if (typeName.front() == '.' || !it->is_directory(ec))
      continue;  // hidden entries, the string table and other files
    if (!IsTypeName(typeName))
      return fail(it->path().string() + ": bad resource type name");
    const std::string type = Upper(typeName);
    const fs::path typeFolder = it->path();
    // Listed with readdir and each entry looked at relative to its folder: a module has
    // hundreds of entries, and the program opens its module before its first window.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(typeFolder.c_str()), ::closedir);
    if (!dir)
      return fail(typeFolder.string() + ": " + std::strerror(errno));
    for (;;) {
      // readdir returns null both at the end and on an error, and leaves errno alone at the end,
      // so errno has to be cleared before each call to tell the two apart.
      errno = 0;
      const dirent* r = ::readdir(dir.get());
      if (!r) {
        if (errno != 0)
          return fail(typeFolder.string() + ": " + std::strerror(errno));
        break;
      }
      const std::string_view name = r->d_name;
      if (name.front() == '.')
        continue;
      if (!IsEntryName(name))
        return fail((typeFolder / name).string() + ": bad resource name");
      // Tested before the insertion, so a module with exactly kMaxResources entries is still
      // accepted.
      if (module->m_resources.size() >= kMaxResources)
        return fail(folder.string() + ": more than " + std::to_string(kMaxResources) + " resources");
      // Checked now, read when first asked for: a program shows few of its images at start.
      // One stat for the kind and the size.
      struct stat st {};
      if (::fstatat(::dirfd(dir.get()), r->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode))
        return fail((typeFolder / name).string() + ": not a regular file");
      const auto size = static_cast<std::uintmax_t>(st.st_size);
      if (size > kMaxResourceBytes)
        return fail((typeFolder / name).string() + ": larger than " + std::to_string(kMaxResourceBytes) + " bytes");
      total += size;
      if (total > kMaxModuleBytes)
        return fail(folder.string() + ": resources larger than " + std::to_string(kMaxModuleBytes) + " bytes");
      // The key leaves out the extension of numbered files and the case of names, so "101.png"
      // beside "101.bmp" in one type folder is refused instead of one hiding the other.
      if (!module->m_resources.try_emplace(Key{type, EntryKey(name)}, Entry{typeFolder / name, false, {}}).second)
        return fail((typeFolder / name).string() + ": resource given twice");
    }
  }
  if (ec)
    return fail(folder.string() + ": " + ec.message());
  return module;
}

const std::u16string* ResourceModule::FindString(UINT id) const
{
  auto it = m_strings.find(id);
  return it == m_strings.end() ? nullptr : &it->second;
}

// Compares addresses without following the pointer, so a foreign pointer can be asked about.
// Entries not read yet don't match, since a handle is only given out after Read has filled the
// entry.
bool ResourceModule::Holds(const void* resource) const
{
  std::lock_guard<std::mutex> guard(m_readLock);
  return std::any_of(m_resources.begin(), m_resources.end(),
                     [resource](const auto& entry) { return entry.second.read && &entry.second.bytes == resource; });
}

// The returned pointer stays good while the module lives, because bytes are assigned once and
// later calls return the same vector. A failed read leaves the entry unread, so the next lookup
// tries the file again.
const std::vector<BYTE>* ResourceModule::Read(const Key& key) const
{
  std::lock_guard<std::mutex> guard(m_readLock);
  auto it = m_resources.find(key);
  if (it == m_resources.end())
    return nullptr;
  Entry& entry = it->second;
  if (!entry.read) {
    // A file that went away or grew past the limit since the module was opened is missing.
    std::string bytes, why;
    if (!ReadRegularFile(entry.path, kMaxResourceBytes, bytes, why))
      return nullptr;
    entry.bytes.assign(bytes.begin(), bytes.end());
    entry.read = true;
  }
  return &entry.bytes;
}

const std::vector<BYTE>* ResourceModule::FindResource(std::string_view type, UINT id) const
{
  return Read(Key{Upper(type), "#" + std::to_string(id)});
}

const std::vector<BYTE>* ResourceModule::FindResource(std::string_view type, std::string_view name) const
{
  return Read(Key{Upper(type), Upper(name)});
}

// Lists the folders from the closest match to English. For 0x0813 these are Languages/Quarn_0813,
// Quarn_0813, Languages/Quarn_0413, Languages/Quarn_0409 and Quarn_0409. No separator is added
// after folder, so it must end with its own. Entries can repeat, as they do for 0x0409.
std::vector<std::u16string> LanguageModuleCandidates(std::u16string_view folder, LANGID languageId)
{
  const LANGID primaryDefault = MAKELANGID(PRIMARYLANGID(languageId), SUBLANG_DEFAULT);
  std::vector<std::u16string> candidates;
  std::u16string path;
  FormatW(path, u"%sLanguages/Quarn_%04X", folder, languageId);
  candidates.push_back(path);
  FormatW(path, u"%sQuarn_%04X", folder, languageId);
  candidates.push_back(path);
  FormatW(path, u"%sLanguages/Quarn_%04X", folder, primaryDefault);
  candidates.push_back(path);
  FormatW(path, u"%sLanguages/Quarn_0409", folder);
  candidates.push_back(path);
  FormatW(path, u"%sQuarn_0409", folder);
  candidates.push_back(path);
  return candidates;
}

// Returns the first candidate that opens; one that fails doesn't stop the search. *lastTried ends
// as the folder loaded, or as the last candidate when none opens.
HMODULE LoadLanguageModuleFrom(std::u16string_view folder, LANGID languageId, std::u16string* lastTried,
                               std::vector<std::string>* refused)
{
  for (const auto& candidate : LanguageModuleCandidates(folder, languageId)) {
    if (lastTried)
      *lastTried = candidate;
    std::string reason;
    const fs::path path = Utf16ToUtf8(candidate);
    if (HMODULE module = LoadResourceModule(path, &reason))
      return module;
    std::error_code ec;
    // A candidate that doesn't exist is the normal case and goes unreported; one that exists but
    // can't be opened is listed with its reason.
    if (refused && fs::exists(path, ec))
      refused->push_back(path.string() + ": " + reason);
  }
  return nullptr;
}

}  // namespace quarn::platform

using quarn::platform::ResourceModule;

namespace {

std::mutex g_modulesLock;
// Owns the loaded modules: LoadResourceModule adds them and FreeResourceModule removes and deletes
// them.
std::set<const ResourceModule*> g_modules;

// Null unless the handle is a live module. Callers hold g_modulesLock.
const ResourceModule* LiveModule(HMODULE module)
{
  auto* m = static_cast<const ResourceModule*>(module);
  return m && g_modules.count(m) ? m : nullptr;
}

bool OwnsResource(const ResourceModule* module, const void* resource)
{
  return resource && module->Holds(resource);
}

// A character outside ASCII becomes '?', which IsTypeName and IsEntryName both reject, so such a
// name finds nothing.
std::string NarrowAscii(LPCWSTR text)
{
  std::string out;
  for (; *text; ++text)
    out += (*text < 0x80) ? static_cast<char>(*text) : '?';
  return out;
}

// An integer resource, or "#<number>": the number; otherwise -1.
long IntegerResource(LPCWSTR p)
{
  if (IS_INTRESOURCE(p))
    return static_cast<long>(reinterpret_cast<std::uintptr_t>(p));
  if (p[0] != u'#' || !p[1])
    return -1;
  long value = 0;
  for (LPCWSTR c = p + 1; *c; ++c) {
    // Testing the value before it is multiplied stops a long row of digits from overflowing:
    // "#655360" is refused at its last digit, "#65536" by the check after the loop.
    if (*c < u'0' || *c > u'9' || value > 65535)
      return -1;
    value = value * 10 + (*c - u'0');
  }
  return value <= 65535 ? value : -1;
}

// Turns a type into the name of its folder in the module. A number without a case gives an empty
// name, which FindResourceW takes as not found; a text type is passed on and matched without
// regard to case.
std::string TypeFolder(LPCWSTR type)
{
  const long id = IntegerResource(type);
  if (id < 0)
    return NarrowAscii(type);
  switch (id) {
  case 2:
    return "BITMAP";
  case 3:
    return "ICON";
  case 10:
    return "RCDATA";
  case 14:
    return "GROUP_ICON";
  case 23:
    return "HTML";
  default:
    return {};
  }
}

}  // namespace

HMODULE quarn::platform::LoadResourceModule(const std::filesystem::path& folder, std::string* error)
{
  // The folder is read before the lock is taken, so a slow load doesn't hold up lookups in other
  // modules.
  auto module = ResourceModule::Open(folder, error);
  if (!module)
    return nullptr;
  std::lock_guard<std::mutex> guard(g_modulesLock);
  const ResourceModule* m = module.release();
  g_modules.insert(m);
  return const_cast<ResourceModule*>(m);
}

HMODULE LoadResourceModuleW(LPCWSTR folder)
{
  if (!folder || !*folder)
    return nullptr;
  const std::string path = quarn::platform::Utf16ToUtf8(folder);
  return quarn::platform::LoadResourceModule(path, nullptr);
}

// Ends the life of the module and of everything handed out from it: resource handles, locked bytes
// and string pointers. Returns FALSE for a handle that isn't in the set.
BOOL FreeResourceModule(HMODULE module)
{
  const ResourceModule* m;
  {
    std::lock_guard<std::mutex> guard(g_modulesLock);
    m = LiveModule(module);
    if (!m)
      return FALSE;
    // Taken out of the set under the lock, so of two callers freeing the same handle only one gets
    // to the delete.
    g_modules.erase(m);
  }
  delete m;
  return TRUE;
}

int LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, int bufferMax)
{
  if (!buffer || bufferMax < 0)
    return 0;
  const std::u16string* text = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_modulesLock);
    if (const ResourceModule* m = LiveModule(module))
      text = m->FindString(id);
  }
  // With a size of 0 nothing is copied: buffer is taken as the place for a pointer to the module's
  // own text, and the length is returned. An unknown id stores null there.
  if (bufferMax == 0) {
    *reinterpret_cast<LPCWSTR*>(buffer) = text ? text->c_str() : nullptr;
    return text ? static_cast<int>(text->size()) : 0;
  }
  // bufferMax counts the terminator, so a text of 5 units in a buffer of 4 is cut to 3. An unknown
  // id gives an empty text and 0.
  size_t n = text ? std::min(text->size(), static_cast<size_t>(bufferMax - 1)) : 0;
  // Never end a cut text on the first half of a surrogate pair.
  if (text && n < text->size() && n > 0 && (*text)[n - 1] >= 0xD800 && (*text)[n - 1] <= 0xDBFF)
    --n;
  if (n)
    std::memcpy(buffer, text->data(), n * sizeof(WCHAR));
  buffer[n] = 0;
  return static_cast<int>(n);
}

// An integer name of 101 and the text "#101" reach the same entry. The lookup may read the file,
// and g_modulesLock is held meanwhile so that the module can't be freed under it.
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type)
{
  if (!name || !type)
    return nullptr;
  const std::string folder = TypeFolder(type);
  if (folder.empty())
    return nullptr;
  std::lock_guard<std::mutex> guard(g_modulesLock);
  const ResourceModule* m = LiveModule(module);
  if (!m)
    return nullptr;
  const long id = IntegerResource(name);
  const std::vector<BYTE>* bytes = id >= 0 ? m->FindResource(folder, static_cast<UINT>(id))
                                           : m->FindResource(folder, NarrowAscii(name));
  return const_cast<std::vector<BYTE>*>(bytes);
}

// The bytes are already in memory since FindResourceW, so this only confirms that the handle
// belongs to the module and returns it unchanged.
HGLOBAL LoadResource(HMODULE module, HRSRC resource)
{
  std::lock_guard<std::mutex> guard(g_modulesLock);
  const ResourceModule* m = LiveModule(module);
  return m && OwnsResource(m, resource) ? resource : nullptr;
}

// Has no module to check against, so data must be a handle from LoadResource whose module is still
// loaded. There is nothing to unlock afterwards.
LPVOID LockResource(HGLOBAL data)
{
  if (!data)
    return nullptr;
  auto* bytes = static_cast<std::vector<BYTE>*>(data);
  return bytes->data();
}

// Returns 0 both for an empty resource and for a handle the module doesn't hold.
DWORD SizeofResource(HMODULE module, HRSRC resource)
{
  std::lock_guard<std::mutex> guard(g_modulesLock);
  const ResourceModule* m = LiveModule(module);
  if (!m || !OwnsResource(m, resource))
    return 0;
  return static_cast<DWORD>(static_cast<const std::vector<BYTE>*>(resource)->size());
}
