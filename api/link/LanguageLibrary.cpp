/*
 * Finds the language module, holds it in one process-wide handle and reads texts from it.
 * LoadLanguageLibrary settles a language id and a start folder from the registry, with the locale
 * and the API module's folder as fallbacks, and swaps what the platform loader returns into the
 * handle. LoadLanguageString reads through that handle without holding the module, so no text may
 * be in the middle of loading when the module is freed or replaced.
 */
#include "LanguageLibrary.h"

#include "EventLog.h"

#include "platform/base/Format.h"
#include "platform/base/Text.h"
#include "platform/registry/Registry.h"
#include "platform/registry/SettingsRoot.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>

namespace {

constexpr DWORD kMaxLanguagePath = 259;  // characters, terminator not counted

std::atomic<HMODULE> g_languageModule{nullptr};

std::mutex g_folderLock;
std::u16string g_apiModuleFolder;

// Writes value only on success, so a caller's earlier choice survives a missing value or one that
// is not a REG_DWORD.
bool QueryDword(HKEY key, LPCWSTR name, DWORD& value)
{
  DWORD type = 0;
  DWORD data = 0;
  DWORD size = sizeof data;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&data), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof data)
    return false;
  value = data;
  return true;
}

std::u16string QueryLanguagePath(HKEY key)
{
  WCHAR buffer[kMaxLanguagePath + 1] = {};
  DWORD type = 0;
  // Offers 518 of the buffer's 520 bytes: the last element stays zero and ends the string even
  // when the stored data has no terminator.
  DWORD size = sizeof buffer - sizeof(WCHAR);
  if (RegQueryValueExW(key, u"LanguagePath", nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size) !=
          ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    return {};
  return std::u16string(buffer, std::char_traits<char16_t>::length(buffer));
}

// The folder of the file that holds this code (the API module).
std::u16string OwnModuleFolder()
{
  // Yields the path of the file itself, not its folder; LoadLanguageLibrary cuts the file name
  // off.
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&LoadLanguageLibrary), &info) || !info.dli_fname)
    return {};
  std::error_code ec;
  const auto path = std::filesystem::absolute(info.dli_fname, ec);
  return quarn::platform::Utf8ToUtf16(path.string());
}

void ReportLoadFailure(const std::u16string& message)
{
  std::fprintf(stderr, "QuarnAPI: Fatal Error! %s\n", quarn::platform::Utf16ToUtf8(message).c_str());
  CEventLog(kQuarnApiEventSource).ReportString(MSG_QUARNAPI_ERROR, message.c_str(), EVENTLOG_ERROR_TYPE);
}

}  // namespace

namespace quarn::api {

void SetApiModuleFolder(std::u16string folder)
{
  std::lock_guard<std::mutex> guard(g_folderLock);
  g_apiModuleFolder = std::move(folder);
}

std::u16string GetApiModuleFolder()
{
  std::lock_guard<std::mutex> guard(g_folderLock);
  return g_apiModuleFolder;
}

}  // namespace quarn::api

HMODULE GetLanguageModule()
{
  return g_languageModule.load();
}

bool LoadLanguageLibrary()
{
  LANGID languageId = static_cast<LANGID>(GetUserDefaultLCID());
  std::u16string languagePath;

  HKEY machine = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, quarn::settings::kSettingsKey, 0, KEY_READ, &machine) == ERROR_SUCCESS) {
    DWORD value = 0;
    if (QueryDword(machine, u"LanguageID", value)) {
      // A LANGID is the low 16 bits: 0x00010407 gives 0x0407.
      languageId = static_cast<LANGID>(value & 0xFFFF);
    } else {
      HKEY user = nullptr;
      if (RegOpenKeyExW(HKEY_CURRENT_USER, quarn::settings::kSettingsKey, 0, KEY_READ, &user) == ERROR_SUCCESS) {
        if (QueryDword(user, u"LanguageID", value))
          languageId = static_cast<LANGID>(value & 0xFFFF);
        RegCloseKey(user);
      }
    }
    languagePath = QueryLanguagePath(machine);
    RegCloseKey(machine);
  }

  std::u16string folder = !languagePath.empty() ? languagePath : quarn::api::GetApiModuleFolder();
  if (languagePath.empty() && folder.empty())
    folder = OwnModuleFolder();
  // The folder ends after its last separator: a path to a file names its folder.
  const size_t slash = folder.rfind(u'/');
  // "/opt/quarn/api.so" becomes "/opt/quarn/", and so does "/opt/quarn/lang", so a configured
  // folder needs its final slash. Without any slash the prefix is empty.
  folder.erase(slash == std::u16string::npos ? 0 : slash + 1);

  std::u16string lastTried;
  std::vector<std::string> refused;
  HMODULE module = quarn::platform::LoadLanguageModuleFrom(folder, languageId, &lastTried, &refused);
  for (const auto& reason : refused)  // there, but refused: say why
    std::fprintf(stderr, "QuarnAPI: language module refused: %s\n", reason.c_str());
  // The new handle is published before the old module is freed, so later callers get the new one.
  // A failed load leaves the previous module in place.
  if (module) {
    if (HMODULE previous = g_languageModule.exchange(module))
      FreeResourceModule(previous);
    return true;
  }

  std::u16string message;
  FormatW(message, u"Loading language dll %s failed", lastTried);
  ReportLoadFailure(message);
  return false;
}

void FreeLanguageLibrary()
{
  // The exchange hands the module to one caller only, so a repeated call finds null and frees
  // nothing twice.
  if (HMODULE module = g_languageModule.exchange(nullptr))
    FreeResourceModule(module);
}

std::u16string LoadLanguageString(UINT id, int bufferChars)
{
  HMODULE module = GetLanguageModule();
  if (!module || bufferChars <= 0)
    return {};
  std::u16string buffer(static_cast<size_t>(bufferChars), u'\0');
  // The count excludes the terminator, so the resize drops it along with the unused tail.
  const int n = LoadStringW(module, id, buffer.data(), bufferChars);
  buffer.resize(static_cast<size_t>(n));
  return buffer;
}
