#include "UploadShared.h"

#include "gui/shell/base/FileDialogService.h"

namespace upload_pages {

bool OpenUserKey(CRegistry& key)
{
  return key.Open(HKEY_CURRENT_USER, kUserKey, CRegistry::OpenCreate) == ERROR_SUCCESS;
}

}  // namespace upload_pages
