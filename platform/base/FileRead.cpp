#include "FileRead.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarn::platform {

FileReadResult ReadRegularFile(const std::string& path, std::uint64_t limit, std::string& bytes)
{
  bytes.clear();
  // Non-blocking: opening a FIFO without a writer would otherwise wait forever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    switch (errno) {
    case ENOENT:
    case ENOTDIR:
      return FileReadResult::NotFound;
    case EACCES:
    case EPERM:
      return FileReadResult::AccessDenied;
    case ENXIO:
      return FileReadResult::NotRegular;  // a socket or a FIFO opened for writing
    default:
      return FileReadResult::Failed;
    }
  }
  struct stat info {};
  FileReadResult result = FileReadResult::Ok;
  if (fstat(fd, &info) != 0)
    result = FileReadResult::Failed;
  else if (!S_ISREG(info.st_mode))
    result = FileReadResult::NotRegular;
  else if (static_cast<std::uint64_t>(info.st_size) > limit)
    result = FileReadResult::TooLarge;
  if (result == FileReadResult::Ok) {
    // One byte more than the limit shows a file that grew past it while it was read.
    const std::uint64_t cap = limit < UINT64_MAX ? limit + 1 : limit;
    bytes.resize(static_cast<std::size_t>(info.st_size));
    std::size_t got = 0;
    for (;;) {
      if (got == bytes.size()) {
        if (got >= cap) {
          result = FileReadResult::TooLarge;
          break;
        }
        bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(cap, std::uint64_t{got} + 65536)));
      }
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0)
        result = FileReadResult::Failed;
      if (n <= 0)
        break;
      got += static_cast<std::size_t>(n);
    }
    if (result == FileReadResult::Ok && got > limit)
      result = FileReadResult::TooLarge;
    bytes.resize(got);
  }
  ::close(fd);
  if (result != FileReadResult::Ok)
    bytes.clear();
  return result;
}

}  // namespace quarn::platform
