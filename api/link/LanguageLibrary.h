// The API's language module: found once when the module loads, process-wide until it
// unloads. The module is data (platform/resources): texts by id, stylesheets by type and
// id. Without one the API works without texts.
#pragma once

#include "platform/base/Types.h"
#include "platform/resources/Locale.h"
#include "platform/resources/ResourceModule.h"

#include <string>
#include <string_view>
#include <vector>

// The loaded language module, or null.
HMODULE GetLanguageModule();

// Loads the language module and keeps it. Language: HKLM Software\Tarvelo\Quarn
// "LanguageID", else (only when that key exists) the same value under HKCU, else the
// user's locale. Folder: HKLM "LanguagePath" (cut after its last '/'), else the folder
// of the API module. Tries, in order:
//   <folder>Languages/Quarn_<id>, <folder>Quarn_<id>,
//   <folder>Languages/Quarn_<primary language with default sublanguage>,
//   <folder>Languages/Quarn_0409, <folder>Quarn_0409
// (ids as four upper-case hex digits). False when none loads: the failure goes to
// standard error and to the event log.
bool LoadLanguageLibrary();
// Frees the module; afterwards no text is loaded.
void FreeLanguageLibrary();

// Text id of the language module, cut to bufferChars - 1 characters (the API's text
// buffers); empty without a module or without that text.
std::u16string LoadLanguageString(UINT id, int bufferChars = 260);

namespace quarn::api {

// The folder (ending in '/') the candidates start from when "LanguagePath" is empty.
// Set by tests; empty returns to the API module's own folder.
void SetApiModuleFolder(std::u16string folder);
std::u16string GetApiModuleFolder();

// The five candidate module paths in the order they are tried (shared with the program).
using quarn::platform::LanguageModuleCandidates;

}  // namespace quarn::api
