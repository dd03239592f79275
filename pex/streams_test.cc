/*
 * Runs pipelines of a small probe program and checks the streams at their two ends: input given as
 * a file or a pipe, and output and error read back. The tests look at the text that arrives, at
 * errno, at the pipeline's own fields and at the files left in the fixture's directory. Two flags
 * make the wrapped fopen and remove fail once, which reaches the cleanup paths of pex_input_file.
 * A test sets a flag just before the call it should hit, because the next call of that function
 * uses it up, whoever makes it.
 */
#include <dirent.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pex/pex.h"
#include "tests/support/pipeline_fixture.h"
#include "tests/support/test_support.h"

// Linked with --wrap=fopen,--wrap=remove: the next fopen, and the next
// remove, can be made to fail.
namespace {
// Each flag is cleared by the call it fails, so later calls in the same test reach the real
// function again.
bool fail_next_fopen = false, fail_next_remove = false;
}  // namespace

extern "C" int __real_remove(const char *path);
// The linker sends calls of remove here and resolves __real_remove to the library's function; C
// linkage keeps both names as the linker expects them.
extern "C" int __wrap_remove(const char *path) {
  if (fail_next_remove) {
    fail_next_remove = false;
    // Differs from the EMFILE of the failing fopen, so a test can tell which of the two failures
    // errno reports.
    errno = EROFS;
    return -1;
  }
  return __real_remove(path);
}

extern "C" FILE *__real_fopen(const char *path, const char *mode);
extern "C" FILE *__wrap_fopen(const char *path, const char *mode) {
  if (fail_next_fopen) {
    fail_next_fopen = false;
    errno = EMFILE;
    return nullptr;
  }
  return __real_fopen(path, mode);
}

namespace {

using tvk_test::Argv;
using tvk_test::DirEntries;
using tvk_test::ReadAll;
using tvk_test::ReadFile;
using tvk_test::TempDir;

class PexStreamsTest : public PipelineTest {
 protected:
  // Starts a stage that turns its input into upper case. Returns pex_run's error text, null on
  // success; the error number is dropped.
  const char *Upper(pex_pipeline *p, int flags, const char *outname = nullptr) {
    Argv upper = {"probe", "upper"};
    int err;
    return pex_run(p, flags, TVK_PROBE, upper.get(), outname, nullptr, &err);
  }
};

TEST_F(PexStreamsTest, InputFileFeedsTheFirstStage) {
  struct Case {
    const char *what;
    int flags;
    const char *name;
  };
  const std::string named = dir_ / "input";
  const Case cases[] = {
      {"caller's file", 0, named.c_str()},
      {"binary, caller's file", PEX_RAW_OUTPUT, named.c_str()},
      {"suffix on the temp base", PEX_NAME_IS_SUFFIX, ".in"},
      {"temporary file from the base", 0, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    pex_pipeline *p = pex_init(0, "streams-test", base_.c_str());
    FILE *in = pex_input_file(p, c.flags, c.name);
    ASSERT_NE(in, nullptr);
    fputs("feed me\n", in);  // closed by the next run
    // With char pointers EXPECT_EQ compares addresses: a name that is no suffix must be held as
    // the caller's own pointer, not as a copy. Names made by the library have no known address to
    // compare with.
    if (c.name != nullptr && !(c.flags & PEX_NAME_IS_SUFFIX)) {
      EXPECT_EQ(p->next_input_path, c.name);
    }
    ASSERT_EQ(Upper(p, PEX_FINAL_STAGE, (dir_ / "out").c_str()), nullptr);
    EXPECT_EQ(p->next_input_path, nullptr) << "the stage took its input: the name is let go";
    int status;
    ASSERT_EQ(pex_get_status(p, 1, &status), 1);
    EXPECT_EQ(ReadFile(dir_ / "out"), "FEED ME\n");
    pex_free(p);
  }
}

TEST_F(PexStreamsTest, InputPipeFeedsTheFirstStage) {
  pex_pipeline *p = pex_init(PEX_WITH_PIPES, "streams-test", nullptr);
  FILE *in = pex_input_pipe(p, 0);
  ASSERT_NE(in, nullptr);
  ASSERT_EQ(Upper(p, 0), nullptr);
  fputs("through a pipe\n", in);
  // Closing flushes the buffered text and ends the child's input. It has to come before the output
  // is read, or this process and a child still waiting for input would block each other.
  fclose(in);  // the caller's to close
  FILE *out = pex_read_output(p, 1);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(ReadAll(out), "THROUGH A PIPE\n");
  pex_free(p);
}

TEST_F(PexStreamsTest, MisuseIsEinval) {
  struct Case {
    const char *what;
    int creation_flags;
    std::function<void(pex_pipeline *)> before;
    std::function<FILE *(pex_pipeline *)> misuse;
  };
  const std::string named = dir_ / "input";
  auto run_one = [this](pex_pipeline *p) { ASSERT_EQ(Upper(p, PEX_FINAL_STAGE), nullptr); };
  auto input_file = [&](pex_pipeline *p) { return pex_input_file(p, 0, named.c_str()); };
  auto input_pipe = [](pex_pipeline *p) { return pex_input_pipe(p, 0); };
  auto keep_file = [&](pex_pipeline *p) { ASSERT_NE(input_file(p), nullptr); };
  // The write end is closed at once, but the read end stays in next_input_fd, and that nonzero
  // value is what makes the second request fail.
  auto keep_pipe = [&](pex_pipeline *p) { fclose(pex_input_pipe(p, 0)); };
  auto fail_last_stage = [](pex_pipeline *p) {
    Argv missing = {"missing"};
    int err;
    ASSERT_NE(pex_run(p, PEX_FINAL_STAGE, "/nonexistent", missing.get(), nullptr, nullptr, &err),
              nullptr);
  };
  const Case cases[] = {
      {"file after a stage", PEX_WITH_PIPES, run_one, input_file},
      {"pipe after a stage", PEX_WITH_PIPES, run_one, input_pipe},
      {"second file", 0, keep_file, input_file},
      {"pipe after a file", PEX_WITH_PIPES, keep_file, input_pipe},
      {"file after a pipe", PEX_WITH_PIPES, keep_pipe, input_file},
      {"pipe without pipes", 0, nullptr, input_pipe},
      // A complete pipeline takes no new input: it would start again.
      {"file after the output was taken", 0,
       [&](pex_pipeline *p) {
         // No stage runs here. Reading the output lets go of the path and sets next_input_fd to
         // -1, so the refusal rests on that -1 and not on a path or a child.
         keep_file(p);
         ASSERT_NE(pex_read_output(p, 0), nullptr);
       },
       input_file},
      {"pipe after a last stage that failed to start", PEX_WITH_PIPES, fail_last_stage, input_pipe},
      {"file after a last stage that failed to start", 0, fail_last_stage, input_file},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    pex_pipeline *p = pex_init(c.creation_flags, "streams-test", nullptr);
    // The case without pipes has an empty function here: its creation flags alone make the call a
    // misuse.
    if (c.before) c.before(p);
    int fd = p->next_input_fd;
    // Kept as a pointer, so that even a replacement with the same text would show as a change.
    char *path = p->next_input_path;
    errno = 0;
    EXPECT_EQ(c.misuse(p), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(p->next_input_fd, fd);  // unchanged
    EXPECT_EQ(p->next_input_path, path);
    pex_free(p);
  }
}

// The name belongs to the caller, so the failed open must neither free nor store it. The missing
// directory makes fopen fail with ENOENT.
TEST_F(PexStreamsTest, InputFileThatCannotBeOpenedLeavesTheNameAlone) {
  pex_pipeline *p = pex_init(0, "streams-test", nullptr);
  const std::string name = dir_ / "no/dir/input";
  errno = 0;
  EXPECT_EQ(pex_input_file(p, 0, name.c_str()), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(p->next_input_path, nullptr);
  pex_free(p);
}

TEST_F(PexStreamsTest, InputFileMadeByTheLibraryIsRemovedUnlessTempsAreKept) {
  struct Case {
    const char *what;
    int creation_flags, flags;
    const char *name;
    size_t files_left;
  };
  const Case cases[] = {
      {"name from the base", 0, 0, nullptr, 0},
      {"base and suffix", 0, PEX_NAME_IS_SUFFIX, ".in", 0},
      {"name from the base, kept", PEX_KEEP_TEMPS, 0, nullptr, 1},
      {"base and suffix, kept", PEX_KEEP_TEMPS, PEX_NAME_IS_SUFFIX, ".in", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    pex_pipeline *p = pex_init(c.creation_flags, "streams-test", base_.c_str());
    FILE *in = pex_input_file(p, c.flags, c.name);
    ASSERT_NE(in, nullptr);
    fputs("text\n", in);
    ASSERT_EQ(Upper(p, PEX_FINAL_STAGE, (dir_ / "out").c_str()), nullptr);
    int status = -1;
    EXPECT_EQ(pex_get_status(p, 1, &status), 1);
    pex_free(p);
    EXPECT_EQ(ReadFile(dir_ / "out"), "TEXT\n");
    // The output file goes first, so that the count below covers the input file alone.
    remove((dir_ / "out").c_str());
    EXPECT_EQ(DirEntries(dir_.path()).size(), c.files_left);
    // Kept files must go before the next case: with one left over, the second "kept" case would
    // count 2 instead of 1.
    for (const std::string &name : DirEntries(dir_.path())) remove((dir_ / name).c_str());
  }
}

TEST_F(PexStreamsTest, InputFileMadeByTheLibraryIsRemovedWhenItCannotBeOpened) {
  pex_pipeline *p = pex_init(0, "streams-test", base_.c_str());
  // The name comes from mkstemps, not fopen, so the file already exists when this failure strikes
  // and has to be removed again.
  fail_next_fopen = true;
  errno = 0;
  EXPECT_EQ(pex_input_file(p, 0, nullptr), nullptr);
  EXPECT_EQ(errno, EMFILE);
  EXPECT_EQ(DirEntries(dir_.path()), std::vector<std::string>{});
  EXPECT_EQ(p->next_input_path, nullptr);
  pex_free(p);
}

TEST_F(PexStreamsTest, FailedOpenRemovesOnlyWhatTheLibraryCreated) {
  // A base and suffix only name a file; a name without a base comes from a
  // file the library created.  When the open fails, only the second goes.
  const std::string directory = base_ + ".d";
  tvk_test::MakeDirs(directory);
  pex_pipeline *p = pex_init(0, "streams-test", base_.c_str());
  errno = 0;
  EXPECT_EQ(pex_input_file(p, PEX_NAME_IS_SUFFIX, ".d"), nullptr);
  EXPECT_EQ(errno, EISDIR);
  // An empty directory can be deleted by remove, so a cleanup that ignored stage_file_name_creates
  // would succeed here and be noticed.
  EXPECT_EQ(access(directory.c_str(), F_OK), 0) << "an existing directory was removed";
  pex_free(p);
  rmdir(directory.c_str());

  // The temporary directory is chosen once per process: in a child, so
  // that the choice goes with it.
  int status = tvk_test::RunInChild([&] {
    // Must precede the first temporary name made in the child; it puts the file where the parent
    // can look for it afterwards.
    setenv("TMPDIR", dir_.path().c_str(), 1);
    pex_pipeline *child_pipeline = pex_init(0, "streams-test", nullptr);
    fail_next_fopen = true;
    // Without a base the suffix goes to make_temp_file, which creates the file; this is the case
    // where the cleanup must delete it.
    CHILD_CHECK(pex_input_file(child_pipeline, PEX_NAME_IS_SUFFIX, ".in") == nullptr);
    pex_free(child_pipeline);
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(DirEntries(dir_.path()), std::vector<std::string>{});
}

TEST_F(PexStreamsTest, FailedOpenKeepsItsErrorNumberWhenTheRemovalFailsToo) {
  pex_pipeline *p = pex_init(0, "streams-test", base_.c_str());
  fail_next_fopen = fail_next_remove = true;
  errno = 0;
  EXPECT_EQ(pex_input_file(p, 0, nullptr), nullptr);
  EXPECT_EQ(errno, EMFILE);
  // The wrapper clears the flag when it is called, so a cleared flag proves that the removal was
  // tried.
  EXPECT_FALSE(fail_next_remove) << "the made file was not removed";
  pex_free(p);
  // The failed removal left the file behind, so the test deletes it itself.
  for (const std::string &name : DirEntries(dir_.path())) remove((dir_ / name).c_str());
}

TEST_F(PexStreamsTest, EveryErrorStreamHandedOutIsClosedByTheRelease) {
  // Stages through a file: the second never reads the first's output, which
  // through a pipe could end the first by SIGPIPE before it wrote its error.
  pex_pipeline *p = pex_init(0, "streams-test", base_.c_str());
  Argv say = {"probe", "say", "out", "err"};
  int err;
  ASSERT_EQ(pex_run(p, PEX_STDERR_TO_PIPE, TVK_PROBE, say.get(), nullptr, nullptr, &err), nullptr);
  FILE *first = pex_read_err(p, 0);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(pex_run(p, PEX_STDERR_TO_PIPE, TVK_PROBE, say.get(), nullptr, nullptr, &err), nullptr);
  // Taking the second stream moves the first to the spent ones instead of closing it, so both can
  // still be read below.
  FILE *second = pex_read_err(p, 0);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(ReadAll(first), "err\n");
  EXPECT_EQ(ReadAll(second), "err\n");
  pex_free(p);  // the descriptor check in TearDown shows both closed
}

TEST_F(PexStreamsTest, UntakenInputFileIsClosedByTheRelease) {
  pex_pipeline *p = pex_init(0, "streams-test", base_.c_str());
  ASSERT_NE(pex_input_file(p, PEX_NAME_IS_SUFFIX, ".in"), nullptr);
  pex_free(p);  // the descriptor check in TearDown shows it closed
}

TEST_F(PexStreamsTest, NothingToReadGivesNull) {
  pex_pipeline *p = pex_init(PEX_WITH_PIPES, "streams-test", nullptr);
  // next_input_fd is still 0 here, and pex_read_output takes 0 or less as no output.
  EXPECT_EQ(pex_read_output(p, 0), nullptr);  // nothing run yet: stdin is no output
  EXPECT_EQ(pex_read_err(p, 0), nullptr);
  ASSERT_EQ(Upper(p, PEX_FINAL_STAGE, (dir_ / "out").c_str()), nullptr);
  EXPECT_EQ(pex_read_output(p, 0), nullptr);  // the output went to the file
  pex_free(p);
}

TEST_F(PexStreamsTest, ErrorPipeIsReadOnce) {
  pex_pipeline *p = pex_init(0, "streams-test", base_.c_str());
  Argv say = {"probe", "say", "out", "err"};
  int err;
  ASSERT_EQ(pex_run(p, PEX_FINAL_STAGE | PEX_STDERR_TO_PIPE, TVK_PROBE, say.get(),
                    (dir_ / "out").c_str(), nullptr, &err),
            nullptr);
  FILE *errors = pex_read_err(p, 0);
  ASSERT_NE(errors, nullptr);
  // The first call set stderr_read_fd to -1, so this one returns before it touches error_stream,
  // and the stream already handed out stays readable.
  EXPECT_EQ(pex_read_err(p, 0), nullptr);
  EXPECT_EQ(ReadAll(errors), "err\n");
  pex_free(p);
}

// Without PEX_WITH_PIPES the output goes through a temporary file, so pex_read_output must collect
// the child's status before opening it; otherwise it could read a file still being written.
TEST_F(PexStreamsTest, OutputFileReadAfterItsWriterEnded) {
  pex_pipeline *p = pex_init(0, "streams-test", base_.c_str());
  Argv print = {"probe", "args", "line"};
  int err;
  ASSERT_EQ(pex_run(p, 0, TVK_PROBE, print.get(), nullptr, nullptr, &err), nullptr);
  FILE *out = pex_read_output(p, 1);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(ReadAll(out), "line\n");
  EXPECT_EQ(p->child_statuses[0], 0);  // waited for before the file was opened
  // The first read released the path and set next_input_fd to -1, so neither a file nor a pipe is
  // left to open.
  EXPECT_EQ(pex_read_output(p, 0), nullptr);
  pex_free(p);
}

}  // namespace
