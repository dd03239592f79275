// The main program of every test binary: GoogleTest's, plus a guard that no
// test leaves a process behind.
//
// The binary is a child subreaper, so whatever its children leave orphaned
// comes back to it instead of to init: after each test every process still
// below it is killed and reaped, and the test counts as failed.  When CTest
// stops a binary at its timeout, it kills the binary's whole tree, which
// then holds those orphans too.
#include <stdio.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

class LeftoverProcesses : public testing::EmptyTestEventListener {
 public:
  void OnTestEnd(const testing::TestInfo &test) override {
    std::vector<pid_t> left = tvk_test::EndChildren();
    for (pid_t pid : left)
      fprintf(stderr, "%s.%s left process %d behind; killed\n", test.test_suite_name(), test.name(),
              pid);
    if (!left.empty()) failed_ = true;
  }
  void OnTestProgramEnd(const testing::UnitTest &) override {
    // A listener cannot fail a test that has ended; the binary fails.
    if (failed_) {
      fflush(stdout);
      _exit(1);
    }
  }

 private:
  bool failed_ = false;
};

}  // namespace

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  testing::UnitTest::GetInstance()->listeners().Append(new LeftoverProcesses);
  return RUN_ALL_TESTS();
}
