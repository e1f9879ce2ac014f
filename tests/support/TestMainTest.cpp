// The test programs' main: a suite whose set-up fails is a failed program, never skipped tests
// (CTest takes a "[  SKIPPED ]" line for a skip, whatever the exit code).
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include <sys/wait.h>

TEST(TestMain, ASuiteWhoseSetUpFailsFailsTheProgram)
{
  FILE* pipe = popen(QUARN_SETUP_FAILS_PROGRAM " 2>&1", "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  std::array<char, 512> buffer{};
  while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), pipe))
    output += buffer.data();
  const int status = pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_NE(WEXITSTATUS(status), 0) << output;
  EXPECT_NE(output.find("the suite's set-up failed"), std::string::npos) << output;
  EXPECT_EQ(output.find("[  SKIPPED ]"), std::string::npos) << output;
}
