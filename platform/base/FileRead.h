// Reading whole files that come from outside (imports, firmware images).
#pragma once

#include <cstdint>
#include <string>

namespace quarn::platform {

// The largest file an import reads: far above what any reader can hold.
constexpr std::uint64_t kMaxImportFileSize = std::uint64_t{64} << 20;

enum class FileReadResult {
  Ok,
  NotFound,      // no such file or folder
  AccessDenied,  // not readable by the caller
  NotRegular,    // a FIFO, a device, a folder, a socket
  TooLarge,      // larger than the limit
  Failed,        // any other open or read error
};

// Reads the regular file at path, of at most limit bytes, into bytes. The file is opened
// without blocking and checked before anything is read, so a FIFO or a device is refused at
// once; a file that grows past the limit while it is read is refused too. Sizes are compared
// in 64 bits. On failure bytes is empty.
FileReadResult ReadRegularFile(const std::string& path, std::uint64_t limit, std::string& bytes);

}  // namespace quarn::platform
