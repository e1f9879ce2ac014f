/*
 * Picks the program's language, makes the matching resource module current, and words the start-up
 * failures. ProgramLanguageId and ModuleFolderOf yield the language and folder that
 * LoadLanguageModule takes, and the path it leaves in lastTried feeds LanguageLoadFailureText. The
 * failure texts are literals because they must not depend on a loaded language module.
 */
#include "LanguageModule.h"

#include "ResourceText.h"

#include "gui/controls/SettingsKeys.h"

#include "platform/base/Format.h"
#include "platform/base/Text.h"
#include "platform/registry/Registry.h"
#include "platform/resources/ResourceModule.h"

#include <cstdio>
#include <vector>

namespace quarn::shell {

LANGID ProgramLanguageId()
{
  LANGID languageId = GetUserDefaultLangID();
  CRegistry settings;
  if (settings.Open(HKEY_CURRENT_USER, quarn::settings::kSettingsKey) == ERROR_SUCCESS) {
    DWORD value = 0;
    // The locale's id stays unless both the key and the value can be read; a stored 0x00010409
    // counts as 0x0409.
    if (settings.QueryDWORD(u"LanguageID", value) == ERROR_SUCCESS)
      languageId = static_cast<LANGID>(value & 0xFFFF);
  }
  return languageId;
}

std::u16string ModuleFolderOf(std::u16string_view fileName)
{
  // "/opt/app/quarn" gives "/opt/app/": the + 1 keeps the slash.
  const size_t slash = fileName.rfind(u'/');
  return std::u16string(slash == std::u16string_view::npos ? fileName : fileName.substr(0, slash + 1));
}

bool LoadLanguageModule(std::u16string_view folder, LANGID languageId, std::u16string* lastTried)
{
  std::vector<std::string> refused;
  HMODULE module = quarn::platform::LoadLanguageModuleFrom(folder, languageId, lastTried, &refused);
  for (const auto& reason : refused)  // there, but refused: say why
    std::fprintf(stderr, "Quarn: language module refused: %s\n", reason.c_str());
  if (!module)
    return false;
  // The new module is installed before the old one is freed, so the current instance does not
  // point at a freed module in between.
  if (HMODULE previous = SetResourceInstance(module))
    FreeResourceModule(previous);
  return true;
}

std::u16string LanguageLoadFailureText(std::u16string_view lastTried)
{
  std::u16string text;
  FormatW(text, u"Loading language dll %s failed", lastTried);
  return text;
}

std::u16string ClassStoreFailureText()
{
  std::string why;
  const std::string problem = quarn::platform::RegistryStoreProblem(HKEY_CLASSES_ROOT, &why);
  if (problem.empty())
    return {};
  const std::u16string said = quarn::platform::Utf8ToUtf16(why);
  if (problem.starts_with("refused"))
    return u"The program cannot start: it may not use its class store (the record of the modules it loads), "
           u"since " +
           said + u". Only you or root may write the store, its folder and the folders above it.";
  return u"The program cannot start: its class store (the record of the modules it loads) cannot be used: " + said +
         u".";
}

}  // namespace quarn::shell
