// The pipeline core against a fake back end that records the calls it gets
// and fails where told: the core's use of the table, without processes.
#include <errno.h>

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "pex/pex.h"
#include "pex/pex_internal.h"
#include "tests/support/test_support.h"

namespace {

using tvk_test::Argv;

// Run flags by name, joined with '|'; "none" for 0.
std::string RunFlagNames(int flags) {
  // The table's order fixes the order in the result, however the caller joined the flags:
  // PEX_PATH_SEARCH | PEX_FINAL_STAGE still gives "FINAL_STAGE|PATH_SEARCH". A bit missing here
  // would be dropped silently from the recorded calls.
  static const std::pair<int, const char *> kNames[] = {
      {PEX_FINAL_STAGE, "FINAL_STAGE"},       {PEX_PATH_SEARCH, "PATH_SEARCH"},
      {PEX_NAME_IS_SUFFIX, "NAME_IS_SUFFIX"}, {PEX_ERR_INTO_OUT, "ERR_INTO_OUT"},
      {PEX_RAW_INPUT, "RAW_INPUT"},           {PEX_RAW_OUTPUT, "RAW_OUTPUT"},
      {PEX_STDERR_TO_PIPE, "STDERR_TO_PIPE"}, {PEX_RAW_ERROR, "RAW_ERROR"},
      {PEX_OUT_APPEND, "OUT_APPEND"},         {PEX_ERR_APPEND, "ERR_APPEND"}};
  std::string names;
  for (const auto &[flag, name] : kNames)
    if (flags & flag) {
      if (!names.empty()) names += '|';
      names += name;
    }
  return names.empty() ? "none" : names;
}

// A back end that records the calls it gets and fails where told, so the
// core's use of the table can be checked without starting processes.
struct FakeBackend {
  // The state is static because the table holds plain function pointers, which carry no object.
  // All pipelines therefore share it, and it has to be reset between uses.
  static inline std::vector<std::string> calls;
  // With close_fails_after_start set, Exec reports an error text and still returns a pid.
  static inline bool fail_pipe = false, fail_wait = false, close_fails_after_start = false;
  static inline bool fail_close = false;       // with EIO, the descriptor gone all the same
  static inline std::set<int> fail_wait_pids;  // the children whose waits fail
  // The numbers start far from 0, 1 and 2, so a recorded call shows whether a descriptor was made
  // here or is a standard one. The first pipe is 100 (read) and 101 (write).
  static inline int next_fd = 100, next_pid = 1000;
  static inline std::set<int> open_fds;  // descriptors the back end made and nobody closed

  // Restarts the counters too, because the tests compare recorded calls with literal numbers.
  static void Reset() {
    calls.clear();
    open_fds.clear();
    fail_pipe = fail_wait = close_fails_after_start = fail_close = false;
    fail_wait_pids.clear();
    next_fd = 100;
    next_pid = 1000;
  }
  static int OpenRead(pex_pipeline *, const char *name, int binary) {
    calls.push_back("open_read " + std::string(name) + " " + std::to_string(binary));
    open_fds.insert(next_fd);
    return next_fd++;
  }
  static int OpenWrite(pex_pipeline *, const char *name, int binary, int append) {
    calls.push_back("open_write " + std::string(name) + " " + std::to_string(binary) + " " +
                    std::to_string(append));
    open_fds.insert(next_fd);
    return next_fd++;
  }
  static int Exec(pex_pipeline *, int flags, const char *executable, char *const *, char *const *,
                  int in, int out, int err, int close_fd, const char **err_text, int *err_number) {
    calls.push_back("exec " + std::string(executable) + " flags " + RunFlagNames(flags) + " fds " +
                    std::to_string(in) + " " + std::to_string(out) + " " + std::to_string(err) +
                    " " + std::to_string(close_fd));
    // The pid is returned below all the same, so the core must go by the pid and not by the text
    // to know that a child exists.
    if (close_fails_after_start) {
      *err_text = "close";
      *err_number = EIO;
    }
    return next_pid++;
  }
  static int Close(pex_pipeline *, int fd) {
    calls.push_back("close " + std::to_string(fd));
    // Erased before the failure branch, so that open_fds stays right when the close reports an
    // error.
    open_fds.erase(fd);
    if (fail_close) {
      errno = EIO;
      return -1;
    }
    return 0;
  }
  // Makes a wait status out of the pid: 1000 gives 0, and 1001 gives 1 << 8 = 256, which is exit
  // code 1 in the usual encoding. It records whether times were asked for but never fills them in,
  // so tests here cannot check their values.
  static int Wait(pex_pipeline *, int pid, int *status, pex_cpu_times *times, int done,
                  const char **err_text, int *err_number) {
    calls.push_back("wait " + std::to_string(pid) + " done " + std::to_string(done) +
                    (times ? " times" : ""));
    // Fails without touching *status, as for a child whose status was never had.
    if (fail_wait || fail_wait_pids.count(pid)) {
      *err_text = "fake wait";
      *err_number = ECHILD;
      return -1;
    }
    *status = (pid - 1000) << 8;
    return 0;
  }
  static int Pipe(pex_pipeline *, int *fds, int binary) {
    calls.push_back("pipe " + std::to_string(binary));
    // Fails before taking numbers, so a failed pipe leaves neither open descriptors nor a gap in
    // the numbering.
    if (fail_pipe) {
      errno = EMFILE;
      return -1;
    }
    fds[0] = next_fd++;
    fds[1] = next_fd++;
    open_fds.insert({fds[0], fds[1]});
    return 0;
  }
  // Both stream makers always fail with EMFILE. That drives the core into its clean-up of a
  // descriptor that got no stream, and it means no test with this table can read or write through
  // one.
  static FILE *FdopenR(pex_pipeline *, int fd, int) {
    calls.push_back("fdopenr " + std::to_string(fd));
    errno = EMFILE;
    return nullptr;
  }
  static FILE *FdopenW(pex_pipeline *, int fd, int) {
    calls.push_back("fdopenw " + std::to_string(fd));
    errno = EMFILE;
    return nullptr;
  }
  static void Cleanup(pex_pipeline *) { calls.push_back("cleanup"); }

  // The slots are filled by position, so they must stay in the order in which pex_backend declares
  // its members.
  static constexpr pex_backend kTable = {OpenRead, OpenWrite, Exec,    Close,  Wait,
                                         Pipe,     FdopenR,   FdopenW, Cleanup};
  static constexpr pex_backend kTableWithoutCleanup = {OpenRead, OpenWrite, Exec,    Close,  Wait,
                                                       Pipe,     FdopenR,   FdopenW, nullptr};
};

using Calls = std::vector<std::string>;

// Gives each test a freshly reset fake. The pipelines are not tracked: a test that makes one also
// releases it.
class PexCoreTest : public testing::Test {
 protected:
  void SetUp() override { FakeBackend::Reset(); }
  pex_pipeline *Make(int flags, const pex_backend *table = &FakeBackend::kTable) {
    return pex_init_common(flags, "fake", "/fake/base", table);
  }
  // The argument vector lives just for this call, which is enough because the fake's Exec does not
  // keep it. Without err the error number goes to a local and is dropped.
  const char *RunFake(pex_pipeline *p, int flags, const char *outname = nullptr,
                      const char *errname = nullptr, int *err = nullptr) {
    Argv argv = {"prog"};
    int ignored;
    return pex_run(p, flags, "prog", argv.get(), outname, errname, err ? err : &ignored);
  }
};

// The first stage reads 0 and writes 101, and its child closes 100, the read end meant for the
// next stage. The last stage reads 100 and writes 1; it set next_input_fd to -1, so its child has
// nothing more to close.
TEST_F(PexCoreTest, PipeStagesHandTheReadEndOnAndCloseItInTheChild) {
  pex_pipeline *p = Make(PEX_WITH_PIPES);
  ASSERT_EQ(RunFake(p, PEX_RAW_OUTPUT), nullptr);
  ASSERT_EQ(RunFake(p, PEX_FINAL_STAGE | PEX_PATH_SEARCH), nullptr);
  EXPECT_EQ(FakeBackend::calls, (Calls{"pipe 1", "exec prog flags RAW_OUTPUT fds 0 101 2 100",
                                       "exec prog flags FINAL_STAGE|PATH_SEARCH fds 100 1 2 -1"}));
  FakeBackend::calls.clear();
  pex_free(p);  // the release waits with done set, then cleans up last
  EXPECT_EQ(FakeBackend::calls, (Calls{"wait 1000 done 1", "wait 1001 done 1", "cleanup"}));
}

// The second run has already taken 100 as its input when its own pipe fails. The failure path
// closes 100 and also clears next_input_fd, which still names it; otherwise the next run would
// read a closed descriptor and the release would close it again.
TEST_F(PexCoreTest, FailedOutputPipeClosesTheInputOnceAndCompletesThePipeline) {
  pex_pipeline *p = Make(PEX_WITH_PIPES);
  ASSERT_EQ(RunFake(p, 0), nullptr);  // next input: read end 100
  FakeBackend::fail_pipe = true;
  int err = 0;
  EXPECT_STREQ(RunFake(p, 0, nullptr, nullptr, &err), "pipe");
  EXPECT_EQ(err, EMFILE);
  EXPECT_STREQ(RunFake(p, PEX_FINAL_STAGE, nullptr, nullptr, &err), "pipeline already complete");
  pex_free(p);
  int closes_of_100 = 0;
  for (const std::string &call : FakeBackend::calls) closes_of_100 += call == "close 100";
  EXPECT_EQ(closes_of_100, 1);
}

TEST_F(PexCoreTest, InputPipeWhoseStreamCannotBeMadeLeavesNothingOpen) {
  pex_pipeline *p = Make(PEX_WITH_PIPES);
  errno = 0;
  EXPECT_EQ(pex_input_pipe(p, 1), nullptr);  // the fake's fdopenw always fails
  // Both ends go, the read end first. Had 100 been recorded as the next input, the next stage
  // would start on a closed descriptor.
  EXPECT_EQ(FakeBackend::calls, (Calls{"pipe 1", "fdopenw 101", "close 100", "close 101"}));
  EXPECT_EQ(FakeBackend::open_fds, std::set<int>{});
  EXPECT_EQ(p->next_input_fd, 0);  // the pipeline is as it was
  pex_free(p);
}

TEST_F(PexCoreTest, StreamThatCannotBeMadeKeepsItsErrorNumberWhenTheCloseFailsToo) {
  // The fake's fdopen fails with EMFILE; the clean-up close fails with EIO.
  const std::pair<const char *, std::function<FILE *(pex_pipeline *)>> cases[] = {
      {"input pipe", [](pex_pipeline *p) { return pex_input_pipe(p, 0); }},
      {"output",
       [this](pex_pipeline *p) {
         // A stage has to run first to leave an output to take. The input pipe case above needs
         // none, since it feeds the first stage.
         EXPECT_EQ(RunFake(p, 0), nullptr);
         return pex_read_output(p, 0);
       }},
      {"error pipe",
       [this](pex_pipeline *p) {
         EXPECT_EQ(RunFake(p, PEX_STDERR_TO_PIPE), nullptr);
         return pex_read_err(p, 0);
       }},
  };
  for (const auto &[what, take] : cases) {
    SCOPED_TRACE(what);
    // Each case starts from a reset fake, so the close failure and descriptors of one do not reach
    // the next.
    FakeBackend::Reset();
    pex_pipeline *p = Make(PEX_WITH_PIPES);
    FakeBackend::fail_close = true;
    errno = 0;
    EXPECT_EQ(take(p), nullptr);
    // The close ran after the failed fdopen and set EIO, so the core has to save the first error
    // number and put it back.
    EXPECT_EQ(errno, EMFILE);
    // Switched off before the release, so that the failure covers just the clean-up under test.
    FakeBackend::fail_close = false;
    pex_free(p);
  }
}

TEST_F(PexCoreTest, StandardDescriptorsAreNeverClosed) {
  pex_pipeline *p = Make(0);
  int err;
  // Fails after choosing stdin, stdout and stderr: nothing to close.
  EXPECT_STREQ(RunFake(p, PEX_FINAL_STAGE | PEX_STDERR_TO_PIPE, nullptr, "e", &err),
               "both ERRNAME and PEX_STDERR_TO_PIPE specified.");
  // The pair of options is refused before an error pipe is made. At that point the input is 0, the
  // output 1 and the error descriptor still -1, and the failure path skips all three.
  EXPECT_EQ(FakeBackend::calls, Calls{});
  pex_free(p);
  // No child was started, so the release has nobody to wait for.
  EXPECT_EQ(FakeBackend::calls, Calls{"cleanup"});
}

// Without pipes the second stage first waits for pid 1000, so that "mid" is complete, then opens
// it as 101 and its own output as 102. PEX_RAW_INPUT shows up as the 1 after "open_read mid", and
// the closing -1 says there is no pipe end to close in the child.
TEST_F(PexCoreTest, FileStagesWaitBeforeReadingAndFailWithTheWaitText) {
  pex_pipeline *p = Make(PEX_KEEP_TIMES);
  ASSERT_EQ(RunFake(p, 0, "mid"), nullptr);
  ASSERT_EQ(RunFake(p, PEX_RAW_INPUT, "mid2"), nullptr);
  EXPECT_EQ(FakeBackend::calls,
            (Calls{"open_write mid 0 0", "exec prog flags none fds 0 100 2 -1",
                   "wait 1000 done 0 times", "open_read mid 1", "open_write mid2 0 0",
                   "exec prog flags RAW_INPUT fds 101 102 2 -1"}));
  // Pid 1001 is still uncollected here, so the next file stage must wait for it and meets the
  // failure.
  FakeBackend::fail_wait = true;
  FakeBackend::calls.clear();
  int err = 0;
  EXPECT_STREQ(RunFake(p, PEX_FINAL_STAGE, nullptr, nullptr, &err), "fake wait");
  EXPECT_EQ(err, ECHILD);
  EXPECT_EQ(FakeBackend::calls, Calls{"wait 1001 done 0 times"});  // nothing opened
  pex_free(p);
}

// A null cleanup slot has to be skipped, not called. Collecting the status first leaves the
// release without waits, so the record must stay empty.
TEST_F(PexCoreTest, ReleaseWithoutCleanupSlot) {
  pex_pipeline *p = Make(0, &FakeBackend::kTableWithoutCleanup);
  ASSERT_EQ(RunFake(p, PEX_FINAL_STAGE), nullptr);
  int statuses[1];
  ASSERT_EQ(pex_get_status(p, 1, statuses), 1);
  FakeBackend::calls.clear();
  pex_free(p);
  EXPECT_EQ(FakeBackend::calls, Calls{});  // already waited for; no cleanup slot
}

// Both waits fail, yet the pass goes over both children and sets waited_count to 2.
TEST_F(PexCoreTest, FailedWaitStillAdvancesAndReportsTheLastFailure) {
  pex_pipeline *p = Make(PEX_WITH_PIPES);
  ASSERT_EQ(RunFake(p, 0), nullptr);
  ASSERT_EQ(RunFake(p, PEX_FINAL_STAGE), nullptr);
  FakeBackend::fail_wait = true;
  const char *err_text = nullptr;
  int err_number = 0;
  EXPECT_EQ(pex_get_status_and_time(p, 0, &err_text, &err_number), 0);
  EXPECT_STREQ(err_text, "fake wait");
  EXPECT_EQ(p->waited_count, 2);
  // Nobody is waited for twice, and statuses never collected are never
  // handed out: the requests fail from now on.
  int statuses[2];
  pex_cpu_times times[2];
  FakeBackend::calls.clear();
  // The waits would succeed again from here, so a repeated one would appear in the record and turn
  // the failures below into successes.
  FakeBackend::fail_wait = false;
  EXPECT_EQ(pex_get_status(p, 2, statuses), 0);
  EXPECT_EQ(pex_get_times(p, 2, times), 0);
  EXPECT_EQ(FakeBackend::calls, Calls{});
  pex_free(p);
}

// The lost status is entry 1. A request passes while its count does not go beyond that index: 1
// entry is handed out, 2 and 3 are refused.
TEST_F(PexCoreTest, OneFailedWaitHidesOnlyTheStatusesItNeverWrote) {
  pex_pipeline *p = Make(PEX_WITH_PIPES | PEX_KEEP_TIMES);
  ASSERT_EQ(RunFake(p, 0), nullptr);                // pid 1000
  ASSERT_EQ(RunFake(p, 0), nullptr);                // pid 1001: its wait fails
  ASSERT_EQ(RunFake(p, PEX_FINAL_STAGE), nullptr);  // pid 1002
  FakeBackend::fail_wait_pids = {1001};
  int statuses[3] = {-1, -1, -1};
  pex_cpu_times times[3];
  // This request makes the one collecting pass. Pid 1002 is waited for after the failure, but a
  // request for three entries crosses the lost one and fails as a whole.
  EXPECT_EQ(pex_get_status(p, 3, statuses), 0);
  EXPECT_EQ(pex_get_status(p, 1, statuses), 1);  // before the lost entry
  EXPECT_EQ(statuses[0], 0);
  EXPECT_EQ(pex_get_times(p, 1, times), 1);
  EXPECT_EQ(pex_get_status(p, 2, statuses), 0);  // reaches it
  EXPECT_EQ(pex_get_times(p, 3, times), 0);
  pex_free(p);
}

// Entries 1 and 3 are lost, and the limit has to stay at 1. If the later failure moved it to 3,
// the request for three entries would pass and hand out entry 1, which was never written.
TEST_F(PexCoreTest, TheFirstOfTwoFailedWaitsIsTheOneThatHidesStatuses) {
  pex_pipeline *p = Make(PEX_WITH_PIPES);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(RunFake(p, 0), nullptr);  // pids 1000 to 1002
  ASSERT_EQ(RunFake(p, PEX_FINAL_STAGE), nullptr);                // pid 1003
  FakeBackend::fail_wait_pids = {1001, 1003};
  int statuses[4] = {-1, -1, -1, -1};
  EXPECT_EQ(pex_get_status(p, 1, statuses), 1);
  EXPECT_EQ(statuses[0], 0);
  EXPECT_EQ(pex_get_status(p, 3, statuses), 0);  // reaches the first lost entry
  pex_free(p);
}

// The failure happens inside the pass that pex_get_status starts itself, so its return value is
// the sole sign of it. A later request must not return a made-up status just because the waits
// would work again.
TEST_F(PexCoreTest, StatusRequestFailsWhenItsOwnPassFailed) {
  pex_pipeline *p = Make(0);
  ASSERT_EQ(RunFake(p, PEX_FINAL_STAGE), nullptr);
  FakeBackend::fail_wait = true;
  int status = -1;
  EXPECT_EQ(pex_get_status(p, 1, &status), 0);
  FakeBackend::fail_wait = false;
  EXPECT_EQ(pex_get_status(p, 1, &status), 0);  // asked again: still never collected
  pex_free(p);
}

TEST_F(PexCoreTest, ChildStartedDespiteAFailedReleaseIsKeptAndNothingClosedTwice) {
  // The back end started the child but closing the parent's copy of a
  // descriptor failed: it has released all of them, so the run closes none.
  pex_pipeline *p = Make(0);
  FakeBackend::close_fails_after_start = true;
  int err = 0;
  EXPECT_STREQ(RunFake(p, PEX_FINAL_STAGE, "out", "err", &err), "close");
  EXPECT_EQ(err, EIO);
  // No close follows the exec although the run returned a text. Closing 100 or 101 here could hit
  // a descriptor that has been given out again since.
  EXPECT_EQ(FakeBackend::calls, (Calls{"open_write out 0 0", "open_write err 0 0",
                                       "exec prog flags FINAL_STAGE fds 0 100 101 -1"}));
  EXPECT_EQ(p->child_count, 1);
  int status = -1;
  EXPECT_EQ(pex_get_status(p, 1, &status), 1);  // the child is waited for like any other
  FakeBackend::calls.clear();
  pex_free(p);
  // The status request above already waited for pid 1000, so the release does not wait again.
  EXPECT_EQ(FakeBackend::calls, Calls{"cleanup"});
}

}  // namespace
