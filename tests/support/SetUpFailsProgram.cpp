// A test program whose suite set-up fails: run by TestMainTest.
#include <gtest/gtest.h>

namespace {

class SetUpFails : public testing::Test {
protected:
  static void SetUpTestSuite() { ASSERT_TRUE(false) << "the suite's set-up failed"; }
};

TEST_F(SetUpFails, NeverRuns) {}

}  // namespace
