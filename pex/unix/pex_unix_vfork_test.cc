// Linked with --wrap=vfork,--wrap=sleep: vfork always fails here, and the
// back-off sleeps are recorded instead of slept.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include <gtest/gtest.h>

#include "pex/unix/pex_unix.h"
#include "tests/support/test_support.h"

namespace {
int vfork_calls = 0;
std::vector<unsigned> sleeps;
}  // namespace

extern "C" pid_t __wrap_vfork(void) {
  ++vfork_calls;
  errno = EAGAIN;
  return -1;
}

extern "C" unsigned __wrap_sleep(unsigned seconds) {
  sleeps.push_back(seconds);
  errno = EINTR;  // the failure reported must still be vfork's
  return 0;
}

namespace {

TEST(PexUnixVforkTest, GivesUpAfterFourAttemptsAndFifteenSeconds) {
  pex_pipeline *pipeline = pex_init(0, "probe-test", nullptr);
  std::set<int> before = tvk_test::OpenDescriptors();
  char *argv[] = {const_cast<char *>("true"), nullptr};
  const char *err_text = nullptr;
  int err_number = 0;
  int pid = pex_unix_backend.exec_child(pipeline, PEX_PATH_SEARCH, "true", argv, nullptr, 0, 1, 2,
                                        -1, &err_text, &err_number);
  EXPECT_EQ(pid, -1);
  EXPECT_STREQ(err_text, "vfork");
  EXPECT_EQ(err_number, EAGAIN);
  EXPECT_EQ(vfork_calls, 4);
  EXPECT_EQ(sleeps, (std::vector<unsigned>{1, 2, 4, 8}));
  EXPECT_EQ(tvk_test::OpenDescriptors(), before);  // the error pipe is closed again
  pex_free(pipeline);
}

}  // namespace
