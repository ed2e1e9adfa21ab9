// The test programs' main: GoogleTest's, with one rule added. GoogleTest reports every test of a
// suite whose shared set-up failed (a server that did not start) as skipped, and CTest counts a
// skipped test as no failure; such a run ends here instead, failing, before its first test.
#include <cstdio>
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

class FailedSuiteSetUpFails : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo& test) override {
    const ::testing::TestSuite* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
    if (suite == nullptr || !suite->ad_hoc_test_result().Failed()) return;
    std::fprintf(stderr, "The set-up of %s failed (above): %s.%s cannot run.\n", suite->name(),
                 test.test_suite_name(), test.name());
    std::fflush(nullptr);
    std::_Exit(EXIT_FAILURE);
  }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleMock(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new FailedSuiteSetUpFails);
  return RUN_ALL_TESTS();
}
