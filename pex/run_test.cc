// Pipelines of real processes (the probe) through the Unix back end: stages,
// statuses, times, failures and temporary files.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pex/pex.h"
#include "pex/pex_internal.h"
#include "tests/support/pipeline_fixture.h"
#include "tests/support/test_support.h"

namespace {

using tvk_test::Argv;
using tvk_test::DirEntries;
using tvk_test::ReadAll;
using tvk_test::ReadFile;
using tvk_test::TempDir;

using PexRunTest = PipelineTest;

// print | upper-case | sort, read back through pex_read_output, through
// pipes and through temporary files.
TEST_F(PexRunTest, ThreeStagePipelineThroughPipesAndTemporaryFiles) {
  tvk_test::ScopedEnv path("PATH", "/usr/bin:/bin");  // where sort is found
  // Without PEX_WITH_PIPES the stages are joined by files, so the last two modes both use
  // temporary files, the third with times recorded as well.
  for (int mode : {PEX_WITH_PIPES, 0, PEX_KEEP_TIMES}) {
    SCOPED_TRACE(mode);
    pex_pipeline *p = pex_init(mode, "pipeline-test", base_.c_str());
    int err = -1;
    Argv print = {"probe", "args", "pear", "apple", "fig"};
    Argv upper = {"probe", "upper"};
    Argv sort = {"sort"};
    EXPECT_EQ(pex_run(p, 0, TVK_PROBE, print.get(), nullptr, nullptr, &err), nullptr);
    EXPECT_EQ(pex_run(p, 0, TVK_PROBE, upper.get(), nullptr, nullptr, &err), nullptr);
    // Not marked PEX_FINAL_STAGE, so that sort writes to a pipe or a file that pex_read_output can
    // hand out. A last stage would write to descriptor 1.
    EXPECT_EQ(pex_run(p, PEX_PATH_SEARCH, "sort", sort.get(), nullptr, nullptr, &err), nullptr);
    FILE *out = pex_read_output(p, 0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(ReadAll(out), "APPLE\nFIG\nPEAR\n");

    int statuses[3] = {-1, -1, -1};
    EXPECT_EQ(pex_get_status(p, 3, statuses), 1);
    EXPECT_EQ(statuses[0], 0);
    EXPECT_EQ(statuses[1], 0);
    EXPECT_EQ(statuses[2], 0);
    // After the output was taken the pipeline is complete.
    EXPECT_STREQ(pex_run(p, PEX_FINAL_STAGE, TVK_PROBE, upper.get(), nullptr, nullptr, &err),
                 "pipeline already complete");
    pex_free(p);
    EXPECT_EQ(DirEntries(dir_.path()), std::vector<std::string>{});  // temporaries removed
  }
}

// The statuses come back as the system encodes them, so they are read with the wait macros. A
// first stage that exits with 3 or a second one killed by a signal does not stop the later stages,
// with files either: the next stage needs the wait to succeed, not the program.
TEST_F(PexRunTest, StatusOfEveryStage) {
  for (int mode : {PEX_WITH_PIPES, 0}) {
    SCOPED_TRACE(mode);
    pex_pipeline *p = pex_init(mode, "pipeline-test", base_.c_str());
    int err;
    Argv exit3 = {"probe", "exit", "3"}, killed = {"probe", "kill", "9"}, ok = {"probe", "cat"};
    ASSERT_EQ(pex_run(p, 0, TVK_PROBE, exit3.get(), nullptr, nullptr, &err), nullptr);
    ASSERT_EQ(pex_run(p, 0, TVK_PROBE, killed.get(), nullptr, nullptr, &err), nullptr);
    ASSERT_EQ(
        pex_run(p, PEX_FINAL_STAGE, TVK_PROBE, ok.get(), (dir_ / "out").c_str(), nullptr, &err),
        nullptr);
    // Five entries are asked for and three children exist. The 0x55 filling makes sure that the
    // zeros in the last two were written by the request.
    int statuses[5];
    memset(statuses, 0x55, sizeof statuses);
    ASSERT_EQ(pex_get_status(p, 5, statuses), 1);
    EXPECT_TRUE(WIFEXITED(statuses[0]) && WEXITSTATUS(statuses[0]) == 3);
    EXPECT_TRUE(WIFSIGNALED(statuses[1]) && WTERMSIG(statuses[1]) == 9);
    EXPECT_EQ(statuses[2], 0);
    EXPECT_EQ(statuses[3], 0);  // beyond the children started
    EXPECT_EQ(statuses[4], 0);
    pex_cpu_times times[1];
    EXPECT_EQ(pex_get_times(p, 1, times), 0);  // not recorded without PEX_KEEP_TIMES
    pex_free(p);
    remove((dir_ / "out").c_str());
  }
}

TEST_F(PexRunTest, NoTimesAfterAFirstStartThatFailed) {
  // The start failed, so no child ran: there are no times to hand out.
  pex_pipeline *p = pex_init(PEX_KEEP_TIMES, "pipeline-test", base_.c_str());
  int err = 0;
  Argv args = {"missing"};
  EXPECT_NE(
      pex_run(p, PEX_FINAL_STAGE, "/nonexistent/tvk-program", args.get(), nullptr, nullptr, &err),
      nullptr);
  pex_cpu_times times[1];
  EXPECT_EQ(pex_get_times(p, 1, times), 0);
  pex_free(p);
}

TEST_F(PexRunTest, CpuTimesRecordedWithKeepTimes) {
  pex_pipeline *p = pex_init(PEX_KEEP_TIMES, "pipeline-test", base_.c_str());
  pex_cpu_times none[1];
  // Fails even with PEX_KEEP_TIMES, whereas pex_get_status without children succeeds with zeros.
  EXPECT_EQ(pex_get_times(p, 1, none), 0);  // no child yet
  int err;
  // Over a second of user time, so that every field differs: the child's
  // times must be what the system counts for it.
  struct rusage before, after;
  // RUSAGE_CHILDREN is a running total over the children this process has waited for, so the test
  // works with the difference of two readings.
  getrusage(RUSAGE_CHILDREN, &before);
  Argv busy = {"probe", "busy", "1100"};
  ASSERT_EQ(pex_run(p, PEX_FINAL_STAGE, TVK_PROBE, busy.get(), nullptr, nullptr, &err), nullptr);
  pex_cpu_times times[2];
  // Filled with a pattern, so that the zeros expected in the second entry must have been stored.
  memset(times, 0x55, sizeof times);
  ASSERT_EQ(pex_get_times(p, 2, times), 1);
  // Has to come after pex_get_times: that call waits for the child, and the total does not include
  // a child before it has been waited for.
  getrusage(RUSAGE_CHILDREN, &after);
  // Whole microseconds, so that seconds and fraction can be compared as one number: 1 s and 100000
  // us give 1100000.
  auto micros = [](const timeval &t) { return t.tv_sec * 1000000L + t.tv_usec; };
  long user = micros(after.ru_utime) - micros(before.ru_utime);
  long system = micros(after.ru_stime) - micros(before.ru_stime);
  // The children's total is kept in nanoseconds and truncated as a whole,
  // so its difference may be 1 us off the child's own truncated figure.
  EXPECT_NEAR(times[0].utime_sec * 1000000 + times[0].utime_usec, user, 1);
  EXPECT_NEAR(times[0].stime_sec * 1000000 + times[0].stime_usec, system, 1);
  // With less than a second the seconds field would be 0, and losing it would go unnoticed.
  EXPECT_GE(times[0].utime_sec, 1);
  // The fraction must stay below one second: 1.1 s is stored as 1 and 100000, not as 0 and
  // 1100000.
  EXPECT_TRUE(times[0].utime_usec >= 0 && times[0].utime_usec < 1000000);
  EXPECT_TRUE(times[0].stime_usec >= 0 && times[0].stime_usec < 1000000);
  // The busy child spends mostly user time, so exchanged user and system fields would show here.
  EXPECT_LT(times[0].stime_sec * 1000000 + times[0].stime_usec, user);
  EXPECT_EQ(times[1].utime_sec, 0);
  EXPECT_EQ(times[1].utime_usec, 0);
  EXPECT_EQ(times[1].stime_sec, 0);
  EXPECT_EQ(times[1].stime_usec, 0);
  pex_free(p);
}

TEST_F(PexRunTest, WaitInterruptedByTheCallersSignalHandlerIsResumed) {
  // A handler installed without SA_RESTART makes every blocking wait return
  // early; the status must come through all the same.
  tvk_test::ScopedIntervalAlarm every_10ms(10000);

  // Runs with and without times, because the back end's wait is asked for times in the second
  // round only.
  for (int flags : {0, PEX_KEEP_TIMES}) {
    SCOPED_TRACE(flags);
    pex_pipeline *p = pex_init(flags, "pipeline-test", base_.c_str());
    int err = 0;
    // Runs long enough for several 10 ms alarms to arrive while the second run waits for it.
    Argv busy = {"probe", "busy", "150"};
    Argv exit3 = {"probe", "exit", "3"};
    ASSERT_EQ(pex_run(p, 0, TVK_PROBE, busy.get(), nullptr, nullptr, &err), nullptr);
    // A file stage waits for the one before it first.
    ASSERT_EQ(pex_run(p, PEX_FINAL_STAGE, TVK_PROBE, exit3.get(), nullptr, nullptr, &err), nullptr);
    int statuses[2] = {-1, -1};
    // The first status was collected inside the second pex_run and the second one is collected
    // here, so interrupted waits are met on both paths.
    EXPECT_EQ(pex_get_status(p, 2, statuses), 1);
    EXPECT_EQ(statuses[0], 0);
    EXPECT_TRUE(WIFEXITED(statuses[1]) && WEXITSTATUS(statuses[1]) == 3) << statuses[1];
    pex_free(p);
  }
}

TEST_F(PexRunTest, CallerWithStandardDescriptorsClosed) {
  // The library's own descriptors (the error pipe among them) must never
  // take the caller's free numbers 0 to 2, where a child's redirection
  // would hand them to the program or overwrite them.
  // With 0 and 1 closed, the program's error output joins its output, which
  // is the caller's closed 1: that is a clean failure to redirect, and the
  // program's own error output is never taken for a report of the child.
  const std::string out = dir_ / "out";
  // Done in a child process, so that closing the standard descriptors does not touch those of the
  // test program.
  int status = tvk_test::RunInChild([&] {
    close(0);
    close(1);
    pex_pipeline *p = pex_init(0, "pipeline-test", base_.c_str());
    Argv say = {"probe", "say", "to out", "an error line long enough to fill a record"};
    int err = 0;
    const char *failure = pex_run(p, PEX_FINAL_STAGE | PEX_ERR_INTO_OUT, TVK_PROBE, say.get(),
                                  nullptr, nullptr, &err);
    // The text names the step that failed in the started child and err holds that step's errno,
    // though both are returned by pex_run in the parent.
    CHILD_CHECK(failure != nullptr && strcmp(failure, "dup2") == 0 && err == EBADF);
    pex_free(p);
    return 0;
  });
  EXPECT_EQ(status, 0);

  // With 0 and 2 closed, a program that does not exist is a failure, and
  // nothing of it reaches the caller's output.
  status = tvk_test::RunInChild([&] {
    close(0);
    close(2);
    int fd = open(out.c_str(), O_WRONLY | O_TRUNC);
    dup2(fd, 1);
    close(fd);
    pex_pipeline *p = pex_init(0, "pipeline-test", base_.c_str());
    Argv missing = {"missing"};
    int err = 0;
    const char *failure = pex_run(p, PEX_FINAL_STAGE | PEX_ERR_INTO_OUT, (dir_ / "missing").c_str(),
                                  missing.get(), nullptr, nullptr, &err);
    // The verdict is kept until the pipeline is released, then becomes the exit status, with 0 for
    // the expected failure.
    bool right = failure != nullptr && strcmp(failure, "execv") == 0 && err == ENOENT;
    pex_free(p);
    return right ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadFile(out), "");
}

TEST_F(PexRunTest, StatusRequestCollectsChildrenStartedAfterAnEarlierPass) {
  // In temporary-file mode the last stage waits for the first one; the last
  // stage itself is started after that pass.
  pex_pipeline *p = pex_init(PEX_KEEP_TIMES, "pipeline-test", base_.c_str());
  int err;
  Argv first = {"probe", "exit", "0"}, last = {"probe", "exit", "4"};
  ASSERT_EQ(pex_run(p, 0, TVK_PROBE, first.get(), nullptr, nullptr, &err), nullptr);
  ASSERT_EQ(pex_run(p, PEX_FINAL_STAGE, TVK_PROBE, last.get(), nullptr, nullptr, &err), nullptr);
  int statuses[2] = {-1, -1};
  // At this point waited_count is 1 and child_count is 2, so the request starts another pass. If
  // the existence of child_statuses alone counted as done, the last stage's status would be
  // missing.
  ASSERT_EQ(pex_get_status(p, 2, statuses), 1);
  EXPECT_EQ(statuses[0], 0);
  EXPECT_TRUE(WIFEXITED(statuses[1]) && WEXITSTATUS(statuses[1]) == 4);
  pex_cpu_times times[2];
  // The pass for the statuses recorded the times too, so nothing is waited for here.
  EXPECT_EQ(pex_get_times(p, 2, times), 1);
  pex_free(p);
}

// A pass over no children succeeds, and the copy then has no available entries: it skips the null
// source array and zeroes both results.
TEST_F(PexRunTest, StatusWithoutChildrenIsZeros) {
  pex_pipeline *p = pex_init(0, "pipeline-test", nullptr);
  int statuses[2] = {7, 7};
  EXPECT_EQ(pex_get_status(p, 2, statuses), 1);
  EXPECT_EQ(statuses[0], 0);
  EXPECT_EQ(statuses[1], 0);
  // The request must not leave an array behind for children that do not exist.
  EXPECT_EQ(p->child_statuses, nullptr);
  pex_free(p);
}

// One failure of a stage run: what to set up, the run that fails, and the
// text and error number it must give.
struct FailureCase {
  // Names the case in the trace of a failed check.
  const char *what;
  int creation_flags;
  // May be empty when the failure needs no preparation; the loop tests it before the call.
  std::function<void(pex_pipeline *, const std::string &dir)> before;
  std::function<const char *(pex_pipeline *, const std::string &dir, int *err)> run;
  const char *text;
  int err_number;
  // Comes last with a default, so that the cases that want a base can leave it out.
  bool without_temp_base = false;
};

// Runs the probe's cat as one stage. Callers that do not check the error number leave err out, and
// it goes to a local.
const char *RunCat(pex_pipeline *p, int flags, const char *outname = nullptr,
                   const char *errname = nullptr, int *err = nullptr) {
  Argv cat = {"probe", "cat"};
  int ignored;
  return pex_run(p, flags, TVK_PROBE, cat.get(), outname, errname, err ? err : &ignored);
}

// Each case prepares a new pipeline, makes the run fail and compares text and number. The process
// must then hold the same descriptors as before the pipeline was made, which covers both the
// failed run and the release.
TEST_F(PexRunTest, EveryFailureTextClosesWhatTheRunOpened) {
  const FailureCase cases[] = {
      {"after a last stage", 0,
       [](pex_pipeline *p, const std::string &) { ASSERT_EQ(RunCat(p, PEX_FINAL_STAGE), nullptr); },
       [](pex_pipeline *p, const std::string &, int *err) {
         // The last stage set next_input_fd to -1, so the run is refused before anything is
         // opened. No system call failed, hence the error number 0.
         return RunCat(p, 0, nullptr, nullptr, err);
       },
       "pipeline already complete", 0},
      {"last stage's output cannot be opened", 0, nullptr,
       [](pex_pipeline *p, const std::string &d, int *err) {
         return RunCat(p, PEX_FINAL_STAGE, (d + "/no/dir/out").c_str(), nullptr, err);
       },
       "open temporary output file", ENOENT},
      {"after a last stage that failed", 0,
       [](pex_pipeline *p, const std::string &d) {
         // Choosing a last stage's output completes the pipeline before the file is opened, so
         // even this failed run leaves no input for another stage.
         ASSERT_NE(RunCat(p, PEX_FINAL_STAGE, (d + "/no/dir/out").c_str()), nullptr);
       },
       [](pex_pipeline *p, const std::string &, int *err) {
         return RunCat(p, 0, nullptr, nullptr, err);
       },
       "pipeline already complete", 0},
      {"middle stage's named output cannot be opened", 0, nullptr,
       [](pex_pipeline *p, const std::string &d, int *err) {
         // The name is recorded as the next input before the open fails, so the release has to
         // cope with a file that was never made.
         return RunCat(p, 0, (d + "/no/dir/out").c_str(), nullptr, err);
       },
       "open temporary output file", ENOENT},
      {"suffix without a temp base", 0, nullptr,
       [](pex_pipeline *p, const std::string &, int *err) {
         // Without a base the joined name is empty, and opening an empty path gives ENOENT.
         return RunCat(p, PEX_FINAL_STAGE | PEX_NAME_IS_SUFFIX, ".out", nullptr, err);
       },
       "open temporary output file", ENOENT, true},
      {"input file vanished", 0,
       [](pex_pipeline *p, const std::string &d) {
         // The pipeline keeps the caller's name until the next stage ran.
         static std::string middle;
         // Static, so that the characters outlive this function; a local string would leave the
         // pipeline with a dangling name when the next stage opens it.
         middle = d + "/middle";
         ASSERT_EQ(RunCat(p, 0, middle.c_str()), nullptr);
         // The first stage keeps writing through its open descriptor. It is the later open by name
         // that fails, after the wait for that stage has succeeded.
         remove(middle.c_str());
       },
       [](pex_pipeline *p, const std::string &, int *err) {
         return RunCat(p, PEX_FINAL_STAGE, nullptr, nullptr, err);
       },
       "open temporary file", ENOENT},
      {"error name and error pipe", 0, nullptr,
       [](pex_pipeline *p, const std::string &d, int *err) {
         // The output file is already open when the two error options are refused, so the failure
         // path has a descriptor to close.
         return RunCat(p, PEX_FINAL_STAGE | PEX_STDERR_TO_PIPE, (d + "/out").c_str(),
                       (d + "/err").c_str(), err);
       },
       "both ERRNAME and PEX_STDERR_TO_PIPE specified.", 0},
      {"untaken error pipe", PEX_WITH_PIPES,
       [](pex_pipeline *p, const std::string &) {
         // Nobody calls pex_read_err after this stage, so its read end stays recorded in the
         // pipeline.
         ASSERT_EQ(RunCat(p, PEX_STDERR_TO_PIPE), nullptr);
       },
       [](pex_pipeline *p, const std::string &, int *err) {
         // Refused although this run asks for no error pipe itself: the recorded read end of the
         // stage before is enough.
         return RunCat(p, PEX_FINAL_STAGE, nullptr, nullptr, err);
       },
       "PEX_STDERR_TO_PIPE used in the middle of pipeline", 0},
      {"error file cannot be opened", PEX_WITH_PIPES, nullptr,
       [](pex_pipeline *p, const std::string &d, int *err) {
         // The output pipe is made before the error file is tried. The failure path closes the
         // write end, while the read end stays the next input until the release.
         return RunCat(p, 0, nullptr, (d + "/no/dir/err").c_str(), err);
       },
       "open error file", ENOENT},
      {"suffix output opened, error file cannot be", 0, nullptr,
       [](pex_pipeline *p, const std::string &d, int *err) {
         // The joined output name is released once; the failure path must
         // not release it again.
         return RunCat(p, PEX_FINAL_STAGE | PEX_NAME_IS_SUFFIX, ".out", (d + "/no/dir/err").c_str(),
                       err);
       },
       "open error file", ENOENT},
      {"program cannot be run", PEX_WITH_PIPES,
       [](pex_pipeline *p, const std::string &) { ASSERT_EQ(RunCat(p, 0), nullptr); },
       [](pex_pipeline *p, const std::string &d, int *err) {
         // As a second stage this run holds the read end of the first pipe and both ends of its
         // own, so all three must be gone in the end.
         Argv argv = {"missing"};
         return pex_run(p, 0, (d + "/missing").c_str(), argv.get(), nullptr, nullptr, err);
       },
       "execv", ENOENT},
      {"input file cannot be flushed", 0,
       [](pex_pipeline *p, const std::string &) {
         // Writes to /dev/full fail with ENOSPC once they reach the system.
         FILE *in = pex_input_file(p, 0, "/dev/full");
         ASSERT_NE(in, nullptr);
         // The text is short enough to stay in the stream's buffer, so the failure does not appear
         // until the next run closes the stream.
         fputs("more than nothing", in);
       },
       [](pex_pipeline *p, const std::string &, int *err) {
         return RunCat(p, PEX_FINAL_STAGE, nullptr, nullptr, err);
       },
       "closing pipeline input file", ENOSPC},
  };
  for (const FailureCase &c : cases) {
    SCOPED_TRACE(c.what);
    std::set<int> before = tvk_test::OpenDescriptors();
    pex_pipeline *p =
        pex_init(c.creation_flags, "pipeline-test", c.without_temp_base ? nullptr : base_.c_str());
    if (c.before) c.before(p, dir_.path());
    // A value that no case expects, so that an expected 0 must have been stored by the run.
    int err = -12345;
    EXPECT_STREQ(c.run(p, dir_.path(), &err), c.text);
    EXPECT_EQ(err, c.err_number);
    // In the untaken error pipe case this hands the read end over as a stream. The other cases
    // have no error pipe to take.
    FILE *err_stream = pex_read_err(p, 0);  // the pipeline closes it
    (void)err_stream;
    pex_free(p);
    EXPECT_EQ(tvk_test::OpenDescriptors(), before);
    // Removes what a case left behind, such as an output opened before the error file failed, so
    // the next one starts with an empty directory.
    for (const std::string &name : DirEntries(dir_.path())) remove((dir_ / name).c_str());
  }
}

TEST_F(PexRunTest, UntakenErrorPipeBlocksUntilRead) {
  pex_pipeline *p = pex_init(PEX_WITH_PIPES, "pipeline-test", nullptr);
  Argv say = {"probe", "say", "out", "err"};
  int err;
  ASSERT_EQ(pex_run(p, PEX_STDERR_TO_PIPE, TVK_PROBE, say.get(), nullptr, nullptr, &err), nullptr);
  // Taking the stream also clears the recorded read end. Without this call the next stage would be
  // refused as in the middle of a pipeline.
  FILE *errors = pex_read_err(p, 0);
  ASSERT_NE(errors, nullptr);
  // The pipe can be taken once; a second stream on the same descriptor would lead to a double
  // close.
  EXPECT_EQ(pex_read_err(p, 0), nullptr);
  EXPECT_EQ(RunCat(p, PEX_FINAL_STAGE, (dir_ / "out").c_str()), nullptr);
  // Reads to the end of the file, which comes when the last write end is closed. A copy left open
  // in this process would make it hang.
  EXPECT_EQ(ReadAll(errors), "err\n");
  int statuses[2];
  EXPECT_EQ(pex_get_status(p, 2, statuses), 1);
  EXPECT_EQ(ReadFile(dir_ / "out"), "out\n");
  pex_free(p);
}

TEST_F(PexRunTest, CallersMiddleOutputIsWrittenAndRemovedUnlessKept) {
  for (int keep : {0, PEX_KEEP_TEMPS}) {
    SCOPED_TRACE(keep);
    // No base is needed, since the middle stage's output name is given and used as it stands.
    pex_pipeline *p = pex_init(keep, "pipeline-test", nullptr);
    const std::string middle = dir_ / "middle";
    Argv say = {"probe", "args", "kept?"};
    int err;
    ASSERT_EQ(pex_run(p, 0, TVK_PROBE, say.get(), middle.c_str(), nullptr, &err), nullptr);
    ASSERT_EQ(RunCat(p, PEX_FINAL_STAGE, (dir_ / "out").c_str()), nullptr);
    int status[2];
    // Waiting for both children makes sure that the two files are complete before they are read.
    ASSERT_EQ(pex_get_status(p, 2, status), 1);
    // The middle file is still there after the last stage has read it; its removal belongs to the
    // release.
    EXPECT_EQ(ReadFile(middle), "kept?\n");
    EXPECT_EQ(ReadFile(dir_ / "out"), "kept?\n");
    pex_free(p);
    // The file must exist exactly when PEX_KEEP_TEMPS was given.
    EXPECT_EQ(access(middle.c_str(), F_OK) == 0, keep != 0);
    remove(middle.c_str());
  }
}

TEST_F(PexRunTest, AppendingKeepsWhatTheFilesHeld) {
  const std::string out = dir_ / "out", err = dir_ / "err";
  tvk_test::WriteFile(out, "old out\n");
  tvk_test::WriteFile(err, "old err\n");
  pex_pipeline *p = pex_init(0, "pipeline-test", base_.c_str());
  Argv say = {"probe", "say", "new out", "new err"};
  int e = 0;
  // Output and error have separate append flags, and both are set here. Without its flag a file
  // would lose its old line.
  ASSERT_EQ(pex_run(p, PEX_FINAL_STAGE | PEX_OUT_APPEND | PEX_ERR_APPEND, TVK_PROBE, say.get(),
                    out.c_str(), err.c_str(), &e),
            nullptr);
  int status = -1;
  // The file contents are checked later, so the program must have ended first.
  EXPECT_EQ(pex_get_status(p, 1, &status), 1);
  pex_free(p);
  EXPECT_EQ(ReadFile(out), "old out\nnew out\n");
  EXPECT_EQ(ReadFile(err), "old err\nnew err\n");
}

TEST_F(PexRunTest, TemporaryNames) {
  const std::string dir = dir_.path();
  struct Case {
    const char *what;
    const char *temp_base;
    int flags;
    const char *name;
    // For a made file the prefix is followed by six generated characters; otherwise it is the
    // whole expected name.
    std::string prefix, suffix;  // of the result
    bool file_made;
  };
  // The three bases differ in their ending: six X's, none, and five, one short of a template.
  const std::string x_base = dir + "/baseXXXXXX", base = dir + "/b", five_x = dir + "/XXXXX";
  // A base of exactly six X's, the shortest template, names a file in the
  // working directory: work in the test's directory.
  char *cwd = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  const Case cases[] = {
      {"exactly six X's are the whole template", "XXXXXX", 0, nullptr, "", "", true},
      {"the name itself", base.c_str(), 0, "given", "given", "", false},
      {"suffix joined to the base", base.c_str(), PEX_NAME_IS_SUFFIX, ".s", base + ".s", "", false},
      {"base ending in six X's is the template", x_base.c_str(), 0, nullptr, dir + "/base", "",
       true},
      {"other bases get six X's", base.c_str(), 0, nullptr, base, "", true},
      {"five X's are not the template", five_x.c_str(), 0, nullptr, five_x, "", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    pex_pipeline *p = pex_init(0, "t", c.temp_base);
    char *name = stage_file_name(p, c.flags, c.name);
    ASSERT_NE(name, nullptr);
    std::string made = name;
    if (c.name != nullptr && !(c.flags & PEX_NAME_IS_SUFFIX)) {
      // The caller's own pointer comes back, not a copy, so it must not be freed.
      // choose_intermediate_file tells the two kinds of ownership apart by the same comparison.
      EXPECT_EQ(name, c.name);
    } else {
      free(name);
    }
    if (c.file_made) {
      // Six characters are added to the prefix or replace the base's own six X's. With five X's
      // the base is kept whole, so the result ends in those five and six more.
      ASSERT_EQ(made.size(), c.prefix.size() + 6);
      EXPECT_EQ(made.substr(0, c.prefix.size()), c.prefix);
      EXPECT_NE(made.substr(c.prefix.size()), "XXXXXX");
      // The file exists as soon as the name is returned, which reserves the name until the stage
      // opens it.
      EXPECT_EQ(access(made.c_str(), F_OK), 0);
      // The test asked for the name directly, so the pipeline was not told to remove the file.
      remove(made.c_str());
    } else {
      EXPECT_EQ(made, c.prefix);
      // A given or joined name is just built; its file appears when the stage's output is opened.
      EXPECT_NE(access(made.c_str(), F_OK), 0);
    }
    pex_free(p);
  }
  // The working directory belongs to the whole process, so it is put back for later tests.
  ASSERT_EQ(chdir(cwd), 0);
  // getcwd was given no buffer and allocated the name itself.
  free(cwd);
  // A base in a missing directory gives no name, and the run says so.
  const std::string missing = dir + "/no/dir/base";
  pex_pipeline *p = pex_init(0, "t", missing.c_str());
  EXPECT_EQ(stage_file_name(p, 0, nullptr), nullptr);
  int err = -1;
  EXPECT_STREQ(RunCat(p, 0, nullptr, nullptr, &err), "could not create temporary file");
  // The run replaces the cause with 0, so a caller learns nothing beyond the text.
  EXPECT_EQ(err, 0);
  pex_free(p);
}

TEST_F(PexRunTest, OneCallRuns) {
  int status = -1, err = -1;
  Argv exit2 = {"probe", "exit", "2"};
  EXPECT_EQ(
      pex_one(PEX_FINAL_STAGE, TVK_PROBE, exit2.get(), "one", nullptr, nullptr, &status, &err),
      nullptr);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);

  Argv missing = {"no-such-program-tvk"};
  {
    // The search path is the test's own directory, which lacks the program. The inner block puts
    // the old PATH back at its end.
    tvk_test::ScopedEnv path("PATH", dir_.path().c_str());
    // PEX_PATH_SEARCH shows in the text: "execvp" here, where a run without it reports "execv".
    EXPECT_STREQ(pex_one(PEX_FINAL_STAGE | PEX_PATH_SEARCH, "no-such-program-tvk", missing.get(),
                         "one", nullptr, nullptr, &status, &err),
                 "execvp");
  }
  EXPECT_EQ(err, ENOENT);
  // -1 means that no child is left at all; one that had ended but was not collected would give its
  // pid.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);  // the child that reported was reaped

  // Output into a named file.
  Argv say = {"probe", "args", "into a file"};
  const std::string out = dir_ / "out";
  EXPECT_EQ(
      pex_one(PEX_FINAL_STAGE, TVK_PROBE, say.get(), "one", out.c_str(), nullptr, &status, &err),
      nullptr);
  // pex_one collects the status before it returns, so the file is complete by now.
  EXPECT_EQ(ReadFile(out), "into a file\n");
}

TEST_F(PexRunTest, OneCallWhoseStatusCannotBeHad) {
  // Ignoring SIGCHLD affects the whole process and would break the waits of other tests, hence the
  // separate child.
  int result = tvk_test::RunInChild([] {
    signal(SIGCHLD, SIG_IGN);  // children are reaped by the system: no status to collect
    int status, err = -1;
    Argv ok = {"probe", "exit", "0"};
    const char *text =
        pex_one(PEX_FINAL_STAGE, TVK_PROBE, ok.get(), "one", nullptr, nullptr, &status, &err);
    // The program did start, so pex_run reported no failure. The text is pex_one's own for the
    // missing status, and it sets the number to 0 in place of the wait's error.
    CHILD_CHECK(text != nullptr && strcmp(text, "pex_get_status failed") == 0);
    CHILD_CHECK(err == 0);
    return 0;
  });
  EXPECT_EQ(result, 0);
}

TEST_F(PexRunTest, ReleaseEndsChildrenNeverWaitedFor) {
  pex_pipeline *p = pex_init(PEX_WITH_PIPES, "pipeline-test", nullptr);
  Argv sleeper = {"probe", "sleep"};
  int err;
  ASSERT_EQ(pex_run(p, PEX_FINAL_STAGE, TVK_PROBE, sleeper.get(), nullptr, nullptr, &err), nullptr);
  // Copied now, because the array belongs to the pipeline and cannot be read after the release.
  int pid = p->child_pids[0];
  pex_free(p);  // would hang if the sleeper were not ended
  // Signal 0 just asks whether the process exists. A killed child that nobody waited for would
  // still be found, so ESRCH shows that the release also collected it.
  EXPECT_EQ(kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
