#include "PrivateRuntime.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarn::platform {

bool IsPrivateFolder(const std::string& path)
{
  struct stat st {};
  return !path.empty() && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
         (st.st_mode & 077) == 0;
}

std::string PrivateRuntimeFolder()
{
  const char* fromEnvironment = std::getenv("XDG_RUNTIME_DIR");
  if (fromEnvironment && IsPrivateFolder(fromEnvironment))
    return fromEnvironment;
  // A scheduled start (cron) has no XDG_RUNTIME_DIR; the session's folder is still there.
  const std::string uid = std::to_string(::getuid());
  const std::string session = "/run/user/" + uid;
  if (IsPrivateFolder(session))
    return session;
  // Without a session folder: one of our own in the temporary folder, which someone else
  // may have taken first (then it is not used).
  std::error_code error;
  std::string temp = std::filesystem::temp_directory_path(error).string();
  if (error || temp.empty())
    temp = "/tmp";
  while (temp.size() > 1 && temp.back() == '/')
    temp.pop_back();
  const std::string own = temp + "/quarn-" + uid;
  if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST)
    return {};
  return IsPrivateFolder(own) ? own : std::string();
}

bool PeerIsThisUser(int socket)
{
  ucred credentials{};
  socklen_t size = sizeof credentials;
  return socket >= 0 && ::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
         size == sizeof credentials && credentials.uid == ::getuid();
}

}  // namespace quarn::platform
