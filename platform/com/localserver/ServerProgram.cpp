/*
 * Gets from the registered command text to a running server in three steps: ServerProgram extracts
 * the path, OpenServerProgram turns it into a checked descriptor, and StartServer executes that
 * descriptor. StartServer does not close the descriptor, so it stays the caller's to close.
 */
#include "ServerProgram.h"

#include "platform/com/ComErrors.h"
#include "platform/base/FileTrust.h"
#include "platform/base/Text.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quarn::com::detail {

std::string ServerProgram(const std::u16string& value)
{
  std::u16string path;
  // The value "/opt/a b/srv" -x, quoted like this, gives /opt/a b/srv and drops the rest. A quote
  // that is never closed gives an empty path, and an unquoted value is taken whole.
  if (!value.empty() && value.front() == u'"') {
    const size_t end = value.find(u'"', 1);
    path = end == std::u16string::npos ? std::u16string() : value.substr(1, end - 1);
  } else {
    path = value;
  }
  return quarn::platform::Utf16ToUtf8(path);
}

HRESULT OpenServerProgram(const std::string& program, int* fd)
{
  *fd = ::open(program.c_str(), O_PATH | O_CLOEXEC);
  if (*fd < 0)
    return errno == ENOENT || errno == ENOTDIR ? CO_E_APPNOTFOUND : E_ACCESSDENIED;
  const quarn::platform::FileTrust trust = quarn::platform::CheckOpenFileTrust(*fd, program);
  if (trust == quarn::platform::FileTrust::Trusted)
    return S_OK;
  ::close(*fd);
  *fd = -1;
  return trust == quarn::platform::FileTrust::Missing ? CO_E_APPNOTFOUND : E_ACCESSDENIED;
}

bool StartServer(int programFd, const std::string& program)
{
  // Both ends close on exec, so a successful exec ends the pipe and the read below returns 0. A
  // failed exec writes errno instead, and the read returns its size.
  int status[2];
  if (::pipe2(status, O_CLOEXEC) != 0)
    return false;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(status[0]);
    ::close(status[1]);
    return false;
  }
  if (child == 0) {
    ::close(status[0]);
    ::setsid();
    if (::fork() != 0)
      ::_exit(0);  // the server is adopted by init, never this process's zombie
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
    }
    const char* argv[] = {program.c_str(), "-Embedding", nullptr};
    ::fexecve(programFd, const_cast<char* const*>(argv), environ);
    const int error = errno;
    [[maybe_unused]] ssize_t n = ::write(status[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(status[1]);
  // The direct child exits right after its own fork, so this wait is short and does not last as
  // long as the server.
  int reaped = 0;
  while (::waitpid(child, &reaped, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t n = 0;
  while ((n = ::read(status[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  ::close(status[0]);
  return n == 0;  // the pipe closed on exec
}

}  // namespace quarn::com::detail
