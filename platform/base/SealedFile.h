// A file that holds given bytes in memory and never changes: the bytes are written once, then
// the file is sealed against every write, growth and shrinking, so whatever opens its path
// reads exactly those bytes. The path names it in this process only, while the object lives.
#pragma once

#include <string>
#include <string_view>

namespace quarn::platform {

class CSealedFile {
public:
  CSealedFile() = default;
  ~CSealedFile();
  CSealedFile(const CSealedFile&) = delete;
  CSealedFile& operator=(const CSealedFile&) = delete;

  // Makes the file with bytes; false (and no file) when it cannot be made or sealed.
  bool Create(std::string_view bytes);
  // The path that opens the file; empty before a successful Create.
  const std::string& Path() const { return m_path; }

private:
  void Close();

  int m_fd = -1;
  std::string m_path;
};

}  // namespace quarn::platform
