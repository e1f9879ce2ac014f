#include "FileTrust.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace quarn::platform {
namespace {

bool OwnedByUs(const struct stat& st)
{
  return st.st_uid == 0 || st.st_uid == geteuid();
}

FileTrust Judge(const struct stat& st)
{
  if (!OwnedByUs(st))
    return FileTrust::OwnedByOthers;
  if (st.st_mode & (S_IWGRP | S_IWOTH))
    return FileTrust::WritableByOthers;
  return FileTrust::Trusted;
}

// A folder above the file's own: others may write it only when it is sticky.
FileTrust JudgeAbove(const struct stat& st)
{
  if (!OwnedByUs(st))
    return FileTrust::OwnedByOthers;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX))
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

// The folder and every one above it, as far as the path goes (the root for an absolute one);
// *where names the one refused.
FileTrust CheckFolders(std::string folder, std::string* where)
{
  for (bool own = true;; own = false) {
    struct stat st {};
    FileTrust trust = FileTrust::Failed;
    if (stat(folder.c_str(), &st) == 0)
      trust = own ? Judge(st) : JudgeAbove(st);
    if (trust != FileTrust::Trusted) {
      if (where)
        *where = folder;
      return trust;
    }
    if (folder == "/" || folder == ".")
      return FileTrust::Trusted;
    folder = FolderOf(folder);
  }
}

}  // namespace

FileTrust CheckFileOnlyTrust(const std::string& path)
{
  struct stat st {};
  if (stat(path.c_str(), &st) != 0)
    return errno == ENOENT ? FileTrust::Missing : FileTrust::Failed;
  return Judge(st);
}

FileTrust CheckFileTrust(const std::string& path, std::string* where)
{
  if (where)
    *where = path;
  const FileTrust file = CheckFileOnlyTrust(path);
  if (file != FileTrust::Trusted)
    return file;
  // The folders named by the path and, through links, those of the file itself.
  char* resolved = realpath(path.c_str(), nullptr);
  if (!resolved)
    return FileTrust::Failed;
  const std::string target(resolved);
  free(resolved);
  for (const std::string& folder : {FolderOf(path), FolderOf(target)}) {
    const FileTrust trust = CheckFolders(folder, where);
    if (trust != FileTrust::Trusted)
      return trust;
  }
  if (where)
    where->clear();
  return FileTrust::Trusted;
}

FileTrust CheckOpenFileTrust(int fd, const std::string& path)
{
  struct stat opened {};
  if (fstat(fd, &opened) != 0)
    return FileTrust::Failed;
  FileTrust trust = Judge(opened);
  if (trust != FileTrust::Trusted)
    return trust;
  trust = CheckFileTrust(path);
  if (trust != FileTrust::Trusted)
    return trust;
  // Nothing was swapped in between: the path names the file that is open.
  struct stat named {};
  if (stat(path.c_str(), &named) != 0 || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino)
    return FileTrust::Failed;
  return FileTrust::Trusted;
}

std::string FileTrustText(FileTrust trust)
{
  switch (trust) {
  case FileTrust::Trusted:
    return {};
  case FileTrust::Missing:
    return "missing";
  case FileTrust::OwnedByOthers:
    return "refused: owned by another user";
  case FileTrust::WritableByOthers:
    return "refused: writable by others";
  case FileTrust::Failed:
    return "refused: cannot be examined";
  }
  return {};
}

std::string FileTrustFault(FileTrust trust)
{
  switch (trust) {
  case FileTrust::Trusted:
    return {};
  case FileTrust::Missing:
    return "is missing";
  case FileTrust::OwnedByOthers:
    return "belongs to another user";
  case FileTrust::WritableByOthers:
    return "may be written by other users";
  case FileTrust::Failed:
    return "cannot be examined";
  }
  return {};
}

}  // namespace quarn::platform
