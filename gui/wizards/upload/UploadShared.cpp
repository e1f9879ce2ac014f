/*
 * Opens the user's settings key in the mode that creates it when it is missing.
 */
#include "UploadShared.h"

#include "gui/controls/SettingsKeys.h"
#include "gui/shell/base/FileDialogService.h"

namespace upload_pages {

bool OpenUserKey(CRegistry& key)
{
  return key.Open(HKEY_CURRENT_USER, quarn::settings::kSettingsKey, CRegistry::OpenCreate) == ERROR_SUCCESS;
}

}  // namespace upload_pages
