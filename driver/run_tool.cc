#include "driver/run_tool.h"

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>

#include "driver/kept.h"
#include "pex/pex.h"
#include "support/concat.h"

namespace {

// The wrapper's status for the tool's wait status; a tool that did not end
// normally is named on standard error with its signal.
int exit_status_of(const char *tool, int status) {
  if (WIFSIGNALED(status)) {
    int signal_number = WTERMSIG(status);
    fprintf(stderr, "%s terminated with signal %d [%s]%s\n", tool, signal_number,
            strsignal(signal_number), WCOREDUMP(status) ? ", core dumped" : "");
    return 1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 1;
}

}  // namespace

int run_tool(const char *tool, char **tool_argv, const LookupReport &report) {
  // The tool's status must reach us even when our caller ignores SIGCHLD
  // (the tool would be reaped unseen); the tool inherits the default too.
  signal(SIGCHLD, SIG_DFL);
  report.line_made([&](ReportLine &line) {
    line.add("running:");
    line.add_shell_words(tool_argv);
  });
  // The tool path holds a '/', so the search asked for here never looks
  // along PATH; it runs a tool without a program header through /bin/sh.
  int status = 0, err_number = 0;
  const char *failure =
      pex_one(PEX_FINAL_STAGE | PEX_PATH_SEARCH, tool, tool_argv,
              keep(concat("tvk-", tool, nullptr)), nullptr, nullptr, &status, &err_number);
  if (failure != nullptr) {
    report.line("start failed: %s: %e", failure, err_number);
    fprintf(stderr, "Error running %s: %s\n", tool, failure);
    return 1;
  }
  report.line("tool ended: raw wait status %x", static_cast<unsigned>(status));
  return exit_status_of(tool, status);
}
