#include "LocalSocketFolder.h"

#include "Registry.h"

#include "platform/base/PrivateRuntime.h"

#include <filesystem>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace quarn::platform {

std::string SettingsFolderPath()
{
  const std::string store = RegistryStorePath(HKEY_CURRENT_USER);
  const std::size_t slash = store.find_last_of('/');
  if (slash == std::string::npos || slash == 0)
    return {};
  return store.substr(0, slash);
}

std::string PrivateSettingsFolder()
{
  const std::string folder = SettingsFolderPath();
  if (folder.empty())
    return {};
  // Made as the user store makes it when it is not there yet.
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(folder).parent_path(), error);
  ::mkdir(folder.c_str(), 0700);
  // Nobody else may write into it, so nobody else can take the names first.
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return {};
  return folder;
}

std::string LocalSocketFolder()
{
  const std::string runtime = PrivateRuntimeFolder();
  return runtime.empty() ? PrivateSettingsFolder() : runtime;
}

}  // namespace quarn::platform
