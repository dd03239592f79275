/* The least any wrapper of this shape can cost: start, vfork, exec the tool
 * with the arguments given, wait, and end with its status.  No lookups, no
 * allocation.
 *
 * usage: floor TOOL ARGS...   (TOOL is a path; it receives TOOL ARGS...) */
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  pid_t pid = vfork();
  if (pid == 0) {
    execv(argv[1], &argv[1]);
    _exit(127);
  }
  int status;
  if (pid < 0 || waitpid(pid, &status, 0) < 0) return 1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
