#include "platform/base/FileRead.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using quarn::platform::FileReadResult;
using quarn::platform::kMaxImportFileSize;
using quarn::platform::ReadRegularFile;

namespace {

class FileRead : public ::testing::Test {
protected:
  void SetUp() override
  {
    char pattern[] = "/tmp/quarn-fileread-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }
  std::string Write(const char* name, const std::string& bytes)
  {
    const std::string path = m_dir + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // A file of the given size that takes no room on the disk.
  std::string Sparse(const char* name, off_t size)
  {
    const std::string path = m_dir + "/" + name;
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(ftruncate(fd, size), 0);
    close(fd);
    return path;
  }
  std::string m_dir;
};

TEST_F(FileRead, ReadsRegularFilesUpToTheLimit)
{
  std::string bytes = "left over";
  EXPECT_EQ(ReadRegularFile(Write("ten", "0123456789"), 10, bytes), FileReadResult::Ok);
  EXPECT_EQ(bytes, "0123456789");
  EXPECT_EQ(ReadRegularFile(Write("empty", ""), 10, bytes), FileReadResult::Ok);
  EXPECT_EQ(bytes, "");
  EXPECT_EQ(ReadRegularFile(Write("eleven", "0123456789A"), 10, bytes), FileReadResult::TooLarge);
  EXPECT_EQ(bytes, "");
  EXPECT_EQ(ReadRegularFile(m_dir + "/missing", 10, bytes), FileReadResult::NotFound);
}

// What is no regular file is refused before anything is read: a FIFO without a writer
// would block the reader for good, a device like /dev/zero would fill the memory.
TEST_F(FileRead, RefusesFifosDevicesAndFoldersAtOnce)
{
  const std::string fifo = m_dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string bytes;
  for (const std::string& path : {fifo, std::string("/dev/zero"), std::string("/dev/null"), m_dir}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(ReadRegularFile(path, kMaxImportFileSize, bytes), FileReadResult::NotRegular);
  }
}

// Sizes are compared in 64 bits: 4 GiB + 10 bytes is not 10 bytes.
TEST_F(FileRead, RefusesFilesBeyondTheLimitWithoutWrapping)
{
  std::string bytes;
  for (off_t size : {static_cast<off_t>(kMaxImportFileSize + 1), off_t{3} << 30, (off_t{4} << 30) + 10}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(ReadRegularFile(Sparse("big", size), kMaxImportFileSize, bytes), FileReadResult::TooLarge);
    EXPECT_EQ(bytes.size(), 0u);
  }
  EXPECT_EQ(ReadRegularFile(Sparse("limit", static_cast<off_t>(kMaxImportFileSize)), kMaxImportFileSize, bytes),
            FileReadResult::Ok);
  EXPECT_EQ(bytes.size(), kMaxImportFileSize);
}

}  // namespace
