#include "FileTrust.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace quarn::platform {
namespace {

FileTrust Judge(const struct stat& st)
{
  if (st.st_uid != 0 && st.st_uid != geteuid())
    return FileTrust::OwnedByOthers;
  if (st.st_mode & (S_IWGRP | S_IWOTH))
    return FileTrust::WritableByOthers;
  return FileTrust::Trusted;
}

std::string FolderOf(const std::string& path)
{
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

FileTrust CheckFileOnlyTrust(const std::string& path)
{
  struct stat st {};
  if (stat(path.c_str(), &st) != 0)
    return errno == ENOENT ? FileTrust::Missing : FileTrust::Failed;
  return Judge(st);
}

FileTrust CheckFileTrust(const std::string& path)
{
  const FileTrust file = CheckFileOnlyTrust(path);
  if (file != FileTrust::Trusted)
    return file;
  // The folder named by the path and, through links, the folder of the file itself.
  char* resolved = realpath(path.c_str(), nullptr);
  if (!resolved)
    return FileTrust::Failed;
  const std::string target(resolved);
  free(resolved);
  for (const std::string& folder : {FolderOf(path), FolderOf(target)}) {
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0)
      return FileTrust::Failed;
    const FileTrust trust = Judge(st);
    if (trust != FileTrust::Trusted)
      return trust;
  }
  return FileTrust::Trusted;
}

std::string FileTrustText(FileTrust trust)
{
  switch (trust) {
  case FileTrust::Trusted: return {};
  case FileTrust::Missing: return "missing";
  case FileTrust::OwnedByOthers: return "refused: owned by another user";
  case FileTrust::WritableByOthers: return "refused: writable by others";
  case FileTrust::Failed: return "refused: cannot be examined";
  }
  return {};
}

}  // namespace quarn::platform
