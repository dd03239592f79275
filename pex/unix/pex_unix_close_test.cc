// Linked with --wrap=close: in this process (not in a child) the close of a
// chosen descriptor releases it, as Linux does, and then reports failure with
// the error number chosen for it.
#include <errno.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "pex/unix/pex_unix.h"
#include "tests/support/test_support.h"

namespace {
// Makes closes fail in the parent while it starts a child, and checks that the failure is reported
// without losing the child or leaking a descriptor. Each test stores its own process id, picks the
// descriptor to fail just before the library call, and sets it back to -1 right after, so that its
// later closes behave normally. The first two tests call the backend's exec_child directly; the
// last two go through pex_run and pex_one, where the descriptor is opened inside the library and
// its number has to be predicted.
pid_t test_process = 0;
int failing_fd = -1, second_failing_fd = -1;
}  // namespace

extern "C" int __real_close(int fd);
extern "C" int __wrap_close(int fd) {
  int result = __real_close(fd);
  if (getpid() == test_process && (fd == failing_fd || fd == second_failing_fd)) {
    // Set after the real close, which could otherwise overwrite it. A descriptor chosen in both
    // variables gives EIO.
    errno = fd == failing_fd ? EIO : ENOSPC;
    return -1;
  }
  return result;
}

namespace {

bool IsOpen(int fd) {
  return fcntl(fd, F_GETFD) != -1;
}

TEST(PexUnixCloseTest, FailedParentCloseKeepsTheChildAndReleasesEveryDescriptor) {
  test_process = getpid();
  pex_pipeline *pipeline = pex_init(0, "close-test", nullptr);
  for (int failing : {0, 1, 2}) {
    SCOPED_TRACE(failing);
    // Taken before the three opens, so the later comparison holds only if the start released all
    // of them and left nothing of its own open.
    std::set<int> before = tvk_test::OpenDescriptors();
    int in = open("/dev/null", O_RDONLY);
    int out = open("/dev/null", O_WRONLY);
    int err = open("/dev/null", O_WRONLY);
    const int given[] = {in, out, err};
    failing_fd = given[failing];
    char *argv[] = {const_cast<char *>("probe"), const_cast<char *>("exit"),
                    const_cast<char *>("7"), nullptr};
    const char *err_text = nullptr;
    int err_number = 0;
    int pid = pex_unix_backend.exec_child(pipeline, 0, TVK_PROBE, argv, nullptr, in, out, err, -1,
                                          &err_text, &err_number);
    failing_fd = -1;
    EXPECT_GT(pid, 0);  // the child runs and is not lost
    EXPECT_STREQ(err_text, "close");
    EXPECT_EQ(err_number, EIO);
    for (int fd : given) EXPECT_FALSE(IsOpen(fd)) << fd;
    EXPECT_EQ(tvk_test::OpenDescriptors(), before);
    int status = -1;
    // Must stop the test on failure: the status checked next is only meaningful once this child
    // has been reaped.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
  }
  pex_free(pipeline);
}

TEST(PexUnixCloseTest, TwoFailedClosesReportTheFirst) {
  test_process = getpid();
  pex_pipeline *pipeline = pex_init(0, "close-test", nullptr);
  int in = open("/dev/null", O_RDONLY);
  int out = open("/dev/null", O_WRONLY);
  int err = open("/dev/null", O_WRONLY);
  failing_fd = in;          // EIO
  // The two numbers differ so that the result shows which failure was kept: ENOSPC would mean the
  // later one had replaced the first.
  second_failing_fd = err;  // ENOSPC
  char *argv[] = {const_cast<char *>("probe"), const_cast<char *>("exit"), const_cast<char *>("0"),
                  nullptr};
  const char *err_text = nullptr;
  int err_number = 0;
  int pid = pex_unix_backend.exec_child(pipeline, 0, TVK_PROBE, argv, nullptr, in, out, err, -1,
                                        &err_text, &err_number);
  failing_fd = second_failing_fd = -1;
  EXPECT_GT(pid, 0);
  EXPECT_STREQ(err_text, "close");
  EXPECT_EQ(err_number, EIO);
  for (int fd : {in, out, err}) EXPECT_FALSE(IsOpen(fd)) << fd;
  // With a pid of -1, waitpid would wait for any child instead of this one.
  if (pid > 0) waitpid(pid, nullptr, 0);
  pex_free(pipeline);
}

TEST(PexUnixCloseTest, RunReportsTheFailedCloseAndTheReleaseCollectsTheChild) {
  test_process = getpid();
  tvk_test::TempDir dir;
  std::set<int> before = tvk_test::OpenDescriptors();
  pex_pipeline *pipeline = pex_init(0, "close-test", nullptr);
  char *argv[] = {const_cast<char *>("probe"), const_cast<char *>("exit"), const_cast<char *>("5"),
                  nullptr};
  // The output file will be the lowest free descriptor.
  int probe = open("/dev/null", O_RDONLY);
  // Frees the number again for the next open: with 0 to 4 in use, probe is 5 and the output file
  // then gets 5. Nothing may open a descriptor in between.
  __real_close(probe);
  failing_fd = probe;
  int err_number = 0;
  EXPECT_STREQ(pex_run(pipeline, PEX_FINAL_STAGE, TVK_PROBE, argv, (dir / "out").c_str(), nullptr,
                       &err_number),
               "close");
  failing_fd = -1;
  EXPECT_EQ(err_number, EIO);
  int status = -1;
  // The run reported an error, yet the pipeline still holds the child, so its one status can be
  // collected.
  EXPECT_EQ(pex_get_status(pipeline, 1, &status), 1);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 5) << status;
  pex_free(pipeline);
  EXPECT_EQ(tvk_test::OpenDescriptors(), before);
}

TEST(PexUnixCloseTest, OneCallKeepsTheStatusOfAToolWhoseReleaseFailed) {
  // The tool must run to its end, not be ended by the release.
  test_process = getpid();
  tvk_test::TempDir dir;
  char *argv[] = {const_cast<char *>("probe"), const_cast<char *>("busy"),
                  const_cast<char *>("100"), nullptr};
  int probe = open("/dev/null", O_RDONLY);  // the output file's number
  __real_close(probe);
  failing_fd = probe;
  int status = -1, err_number = 0;
  EXPECT_STREQ(pex_one(PEX_FINAL_STAGE, TVK_PROBE, argv, "close-test", (dir / "out").c_str(),
                       nullptr, &status, &err_number),
               "close");
  failing_fd = -1;
  EXPECT_EQ(err_number, EIO);
  // A tool ended by a signal would fail WIFEXITED, so this also shows that it finished by itself.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
