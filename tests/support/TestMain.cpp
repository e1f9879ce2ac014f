// The main of every test program: GoogleTest's own, with one rule added. A failure outside any
// test (in a suite's or the program's set-up) ends the program at once as failed: GoogleTest
// would go on and mark the suite's tests skipped, and CTest counts a skipped test as no failure.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

// Knows by itself whether a test runs: GoogleTest holds its own lock while it reports a result.
class StopOnFailureOutsideTests : public testing::EmptyTestEventListener {
public:
  void OnTestStart(const testing::TestInfo&) override { m_inTest = true; }
  void OnTestEnd(const testing::TestInfo&) override { m_inTest = false; }
  void OnTestPartResult(const testing::TestPartResult& result) override
  {
    if (!result.failed() || m_inTest)
      return;
    // The default printer, called before this listener, has shown the failure itself.
    std::printf("[  FAILED  ] a failure outside any test (a set-up): the program stops\n");
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(1);
  }

private:
  std::atomic<bool> m_inTest{false};
};

}  // namespace

int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new StopOnFailureOutsideTests);
  return RUN_ALL_TESTS();
}
