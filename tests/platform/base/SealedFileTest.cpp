// The sealed file: its path reads back exactly the bytes it was made with, and nothing that
// opens the path can change them.
#include "platform/base/FileRead.h"
#include "platform/base/SealedFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

using quarn::platform::CSealedFile;
using quarn::platform::FileReadResult;
using quarn::platform::kMaxImportFileSize;
using quarn::platform::ReadRegularFile;

TEST(SealedFile, ReadsBackItsBytesAndRefusesEveryChange)
{
  const std::string content = std::string("17,4711,Ann,0,1,3\n") + std::string(1, '\0') + "\xE9\n";
  for (const std::string& bytes : {content, std::string()}) {
    CSealedFile file;
    EXPECT_TRUE(file.Path().empty());
    ASSERT_TRUE(file.Create(bytes));
    ASSERT_FALSE(file.Path().empty());
    std::string read;
    ASSERT_EQ(ReadRegularFile(file.Path(), kMaxImportFileSize, read), FileReadResult::Ok);
    EXPECT_EQ(read, bytes);

    // Opened for writing through its path, it takes no byte, neither by writing nor by
    // cutting it short or growing it.
    const int fd = ::open(file.Path().c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
      EXPECT_LT(::write(fd, "11", 2), 0);
      if (!bytes.empty()) {
        EXPECT_LT(::ftruncate(fd, 0), 0);
      }
      EXPECT_LT(::ftruncate(fd, 1 << 20), 0);
      ::close(fd);
    }
    ASSERT_EQ(ReadRegularFile(file.Path(), kMaxImportFileSize, read), FileReadResult::Ok);
    EXPECT_EQ(read, bytes);
  }
}

TEST(SealedFile, ANewContentOrTheEndLeavesNoOldPath)
{
  std::string path;
  {
    CSealedFile file;
    ASSERT_TRUE(file.Create("first"));
    ASSERT_TRUE(file.Create("second"));
    std::string read;
    ASSERT_EQ(ReadRegularFile(file.Path(), kMaxImportFileSize, read), FileReadResult::Ok);
    EXPECT_EQ(read, "second");
    path = file.Path();
  }
  struct stat info {};
  // The number may name another open file later, but not this one's content.
  if (::stat(path.c_str(), &info) == 0) {
    std::string read;
    ReadRegularFile(path, kMaxImportFileSize, read);
    EXPECT_NE(read, "second");
  }
}

}  // namespace
