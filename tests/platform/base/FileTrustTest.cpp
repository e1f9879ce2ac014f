// The trust check of files that decide what code runs: the file, its folder and every folder
// above it, and an open file against the path it was opened from.
#include "platform/base/FileTrust.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using quarn::platform::CheckFileTrust;
using quarn::platform::CheckOpenFileTrust;
using quarn::platform::FileTrust;

namespace {

class FileTrustTest : public ::testing::Test {
protected:
  // <temp>/above/own/program, all 0755 (the file 0755 too).
  void SetUp() override
  {
    char pattern[] = "/tmp/quarn-filetrust-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
    ASSERT_EQ(chmod(m_dir.c_str(), 0755), 0);
    m_above = m_dir + "/above";
    m_own = m_above + "/own";
    m_file = m_own + "/program";
    std::filesystem::create_directories(m_own);
    std::ofstream(m_file) << "x";
    for (const std::string& path : {m_above, m_own, m_file})
      ASSERT_EQ(chmod(path.c_str(), 0755), 0);
  }
  void TearDown() override
  {
    chmod(m_above.c_str(), 0755);
    std::filesystem::remove_all(m_dir);
  }
  std::string m_dir, m_above, m_own, m_file;
};

TEST_F(FileTrustTest, EveryFolderUpToTheRootIsChecked)
{
  const struct {
    const char* name;
    mode_t aboveMode;
    uid_t aboveOwner;
    mode_t ownMode;
    FileTrust expected;
    std::string where;  // the folder refused
  } cases[] = {
      {"all private", 0755, 0, 0755, FileTrust::Trusted, ""},
      {"a folder above that all may write", 0777, 0, 0755, FileTrust::WritableByOthers, m_above},
      {"a folder above that its group may write", 0775, 0, 0755, FileTrust::WritableByOthers, m_above},
      {"a sticky folder above that all may write", 01777, 0, 0755, FileTrust::Trusted, ""},
      {"a folder above of another user", 0755, 65534, 0755, FileTrust::OwnedByOthers, m_above},
      {"its own folder sticky and writable by all", 0755, 0, 01777, FileTrust::WritableByOthers, m_own},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(chmod(m_own.c_str(), c.ownMode), 0);
    ASSERT_EQ(chown(m_above.c_str(), c.aboveOwner, 0), 0);
    ASSERT_EQ(chmod(m_above.c_str(), c.aboveMode), 0);
    std::string where = "?";
    EXPECT_EQ(CheckFileTrust(m_file, &where), c.expected);
    EXPECT_EQ(where, c.where);
    // Reached through a link in a private folder, the folders the link leads to still count.
    const std::string link = m_dir + "/link";
    std::filesystem::remove(link);
    std::filesystem::create_symlink(m_file, link);
    where = "?";
    EXPECT_EQ(CheckFileTrust(link, &where), c.expected);
    EXPECT_EQ(where, c.where);
    ASSERT_EQ(chown(m_above.c_str(), 0, 0), 0);
  }
}

TEST_F(FileTrustTest, AnOpenFileIsTrustedOnlyWhileThePathStillNamesIt)
{
  const int fd = open(m_file.c_str(), O_PATH | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(CheckOpenFileTrust(fd, m_file), FileTrust::Trusted);
  // Another file put in its place after it was opened.
  const std::string other = m_own + "/other";
  std::ofstream(other) << "y";
  ASSERT_EQ(chmod(other.c_str(), 0755), 0);
  ASSERT_EQ(std::rename(other.c_str(), m_file.c_str()), 0);
  EXPECT_EQ(CheckOpenFileTrust(fd, m_file), FileTrust::Failed);
  close(fd);
  // The open file itself is judged, not only what the path names.
  const int writable = open(m_file.c_str(), O_PATH | O_CLOEXEC);
  ASSERT_GE(writable, 0);
  ASSERT_EQ(chmod(m_file.c_str(), 0757), 0);
  EXPECT_EQ(CheckOpenFileTrust(writable, m_file), FileTrust::WritableByOthers);
  close(writable);
}

}  // namespace
