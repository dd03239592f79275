// Many threads running pipelines at once, one pipeline per thread: every
// child must get exactly its own environment and descriptors, and every
// status must come back.
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pex/pex.h"
#include "tests/support/test_support.h"

namespace {

using tvk_test::Argv;
using tvk_test::ReadAll;

// The output of probe with the given mode, run as a middle stage (through a
// pipe or a temporary file) with env (null: inherited); "" with a message in
// *failure when any step fails.
std::string ProbeOutput(int creation_flags, const char *mode, char *const *env,
                        std::string *failure) {
  pex_pipeline *p = pex_init(creation_flags, "threads-test", nullptr);
  Argv argv = {"probe", mode};
  int err = 0;
  std::string output;
  const char *text =
      pex_run_in_environment(p, 0, TVK_PROBE, argv.get(), env, nullptr, nullptr, &err);
  FILE *out = text == nullptr ? pex_read_output(p, 0) : nullptr;
  int status = -1;
  if (text != nullptr)
    *failure = std::string("run: ") + text + ": " + strerror(err);
  else if (out == nullptr)
    *failure = "no output stream";
  else
    output = ReadAll(out);
  if (failure->empty() && (pex_get_status(p, 1, &status) != 1 || status != 0))
    *failure = "status " + std::to_string(status);
  pex_free(p);
  return output;
}

TEST(PexThreadsTest, ManyThreadsEachWithItsOwnPipelines) {
  // What a child sees when nothing else runs: the standard descriptors and
  // whatever this process inherited without close-on-exec.
  std::string failure;
  const std::string alone = ProbeOutput(PEX_WITH_PIPES, "fds", nullptr, &failure);
  ASSERT_EQ(failure, "");
  ASSERT_NE(alone.find("0\n"), std::string::npos);

  constexpr int kThreads = 8, kRuns = 60;
  std::atomic<int> wrong{0};
  std::vector<std::string> first_failure(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRuns; ++i) {
        int flags = i % 2 ? PEX_WITH_PIPES : 0;
        std::string failure, expected;
        std::string name = "TVK_THREAD=" + std::to_string(t) + "-" + std::to_string(i);
        Argv env = {name};
        bool with_env = (i / 2) % 2 == 0;
        std::string fds = ProbeOutput(flags, "fds", with_env ? env.get() : nullptr, &failure);
        if (failure.empty() && fds != alone) failure = "descriptors:\n" + fds;
        if (failure.empty() && with_env) {
          std::string seen = ProbeOutput(flags, "env", env.get(), &failure);
          if (failure.empty() && seen != name + "\n") failure = "environment:\n" + seen;
        }
        if (!failure.empty()) {
          if (wrong++ == 0 || first_failure[t].empty())
            first_failure[t] =
                "thread " + std::to_string(t) + ", run " + std::to_string(i) + ": " + failure;
        }
      }
    });
  }
  for (std::thread &thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  for (const std::string &f : first_failure)
    if (!f.empty()) ADD_FAILURE() << f;
  // The process's own environment was never touched.
  EXPECT_EQ(getenv("TVK_THREAD"), nullptr);
}

}  // namespace
