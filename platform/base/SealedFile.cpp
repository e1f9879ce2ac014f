/*
 * Writes the bytes to an anonymous memory file, seals it and names it through /proc/self/fd.
 * Create drops the earlier file first, so after a failure the object holds none.
 */
#include "SealedFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace quarn::platform {

CSealedFile::~CSealedFile()
{
  Close();
}

void CSealedFile::Close()
{
  if (m_fd >= 0)
    ::close(m_fd);
  m_fd = -1;
  m_path.clear();
}

bool CSealedFile::Create(std::string_view bytes)
{
  Close();
  const int fd = ::memfd_create("quarn-sealed", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0)
    return false;
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      ::close(fd);
      return false;
    }
    written += static_cast<std::size_t>(n);
  }
  // Sealing must follow the last write, as the seals refuse writes; F_SEAL_SEAL also fixes the set
  // of seals.
  if (::fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0) {
    ::close(fd);
    return false;
  }
  m_fd = fd;
  m_path = "/proc/self/fd/" + std::to_string(fd);
  return true;
}

}  // namespace quarn::platform
