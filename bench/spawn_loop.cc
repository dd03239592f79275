// Runs /bin/true N times, either through pex_one or through posix_spawn and
// waitpid, so that the process library can be timed against the platform's
// own spawn routine.
//
// usage: spawn_loop pex|posix N
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>

#include "pex/pex.h"

extern char **environ;

int main(int argc, char **argv) {
  if (argc != 3) return 2;
  bool use_pex = strcmp(argv[1], "pex") == 0;
  long runs = atol(argv[2]);
  char *child_argv[] = {const_cast<char *>("true"), nullptr};
  for (long i = 0; i < runs; ++i) {
    int status = 0;
    if (use_pex) {
      int err;
      if (pex_one(PEX_FINAL_STAGE, "/bin/true", child_argv, "spawn_loop", nullptr, nullptr, &status,
                  &err) != nullptr)
        return 1;
    } else {
      pid_t pid;
      if (posix_spawn(&pid, "/bin/true", nullptr, nullptr, child_argv, environ) != 0) return 1;
      if (waitpid(pid, &status, 0) < 0) return 1;
    }
    if (status != 0) return 1;
  }
  return 0;
}
