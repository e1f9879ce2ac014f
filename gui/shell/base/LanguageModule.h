// Finding and loading the program's language module at start-up.
#pragma once

#include "platform/base/Types.h"
#include "platform/resources/Locale.h"

#include <string>
#include <string_view>

namespace quarn::shell {

// The caption of the message shown when no language module loads (no module, so no
// translated text exists for it).
inline constexpr char16_t kLanguageLoadFailureCaption[] = u"Fatal Error!";

// The language of the program: the user's locale, unless HKCU Software\Tarvelo\Quarn has
// a DWORD "LanguageID", whose low 16 bits then count.
LANGID ProgramLanguageId();

// The folder of a module file: the text up to and including its last '/'; a text without
// one is used whole.
std::u16string ModuleFolderOf(std::u16string_view fileName);

// Loads the first language module of the candidates for the folder and language and makes
// it the resource instance (a previous one is freed). False when none loads; *lastTried
// then names the last candidate (the fifth), for LanguageLoadFailureText.
bool LoadLanguageModule(std::u16string_view folder, LANGID languageId, std::u16string* lastTried = nullptr);

// "Loading language dll <path> failed": the fixed English text of that failure.
std::u16string LanguageLoadFailureText(std::u16string_view lastTried);

// Why the class store (the record of the modules the program loads, among them where the
// language modules lie) cannot be used, naming the file or folder at fault: the fixed
// English text of that failure, shown in place of LanguageLoadFailureText, whose cause it
// is. Empty when the store can be used.
std::u16string ClassStoreFailureText();

}  // namespace quarn::shell
