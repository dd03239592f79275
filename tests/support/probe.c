/* A program for the tests to run: it reports what it was given (arguments,
 * descriptors, environment) and behaves as told (exit status, signal, CPU
 * time, filtering its input).
 *
 *   probe fds           open descriptors on stdout, one per line
 *   probe env           the environment on stdout, one entry per line
 *   probe args A...     the arguments after "args" on stdout, one per line
 *   probe exit N        exit with status N
 *   probe kill N        raise signal N
 *   probe busy MS       use MS milliseconds of user CPU time, then exit 0
 *   probe sleep         wait for a signal
 *   probe cat           copy stdin to stdout
 *   probe upper         copy stdin to stdout in upper case
 *   probe say OUT ERR   write OUT and a newline to stdout, ERR and a newline to stderr
 *
 * Started as an archive tool (its first argument is "--plugin"), it appends
 * its process id, arguments, descriptors and the value of PROBE_MARK to the
 * file named by PROBE_RECORD, copies stdin to stdout when PROBE_ECHO is set,
 * sleeps PROBE_SLEEP milliseconds when that is set, and then ends as
 * PROBE_SIGNAL or PROBE_EXIT say (status 0 by default).
 *
 * Whatever it does, it ends within a minute: a test that fails or hangs
 * leaves no probe running behind it. */
#define _GNU_SOURCE
#include <ctype.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

extern char **environ;

/* From /proc/self/fd, or, where there is no /proc, by asking each number
 * up to the descriptor limit. */
static void list_fds(FILE *out, const char *prefix) {
  DIR *dir = opendir("/proc/self/fd");
  if (dir == NULL) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) exit(100);
    for (rlim_t fd = 0; fd < limit.rlim_cur && fd < 65536; ++fd)
      if (fcntl((int)fd, F_GETFD) != -1) fprintf(out, "%s%d\n", prefix, (int)fd);
    return;
  }
  int own = dirfd(dir);
  struct dirent *entry;
  while ((entry = readdir(dir)) != NULL) {
    if (entry->d_name[0] == '.' || atoi(entry->d_name) == own) continue;
    fprintf(out, "%s%s\n", prefix, entry->d_name);
  }
  closedir(dir);
}

static void copy(int upper) {
  int c;
  while ((c = getchar()) != EOF) putchar(upper ? toupper(c) : c);
}

static int as_tool(int argc, char **argv) {
  const char *record = getenv("PROBE_RECORD");
  if (record != NULL) {
    /* Descriptors first: opening the record file adds one. */
    char fds[4096] = "";
    FILE *mem = fmemopen(fds, sizeof fds, "w");
    list_fds(mem, "fd\t");
    fclose(mem);
    FILE *out = fopen(record, "a");
    if (out == NULL) return 101;
    fprintf(out, "pid\t%d\n", (int)getpid());
    for (int i = 0; i < argc; ++i) fprintf(out, "argv\t%s\n", argv[i]);
    fputs(fds, out);
    const char *mark = getenv("PROBE_MARK");
    fprintf(out, "mark\t%s\n", mark ? mark : "(unset)");
    fclose(out);
  }
  if (getenv("PROBE_ECHO")) {
    copy(0);
    fputs("tool stderr\n", stderr);
  }
  fflush(stdout);
  const char *sleep_ms = getenv("PROBE_SLEEP");
  if (sleep_ms != NULL) usleep((useconds_t)atol(sleep_ms) * 1000);
  const char *sig = getenv("PROBE_SIGNAL");
  if (sig != NULL) {
    signal(atoi(sig), SIG_DFL);
    raise(atoi(sig));
  }
  const char *status = getenv("PROBE_EXIT");
  return status ? atoi(status) : 0;
}

int main(int argc, char **argv) {
  /* A probe that a killed test left behind ends by itself, long after any
   * test would have ended it. */
  alarm(1800);
  if (argc >= 2 && strcmp(argv[1], "--plugin") == 0) return as_tool(argc, argv);
  if (argc < 2) return 99;
  const char *mode = argv[1];
  if (strcmp(mode, "fds") == 0) {
    list_fds(stdout, "");
  } else if (strcmp(mode, "env") == 0) {
    for (char **e = environ; *e != NULL; ++e) puts(*e);
  } else if (strcmp(mode, "args") == 0) {
    for (int i = 2; i < argc; ++i) puts(argv[i]);
  } else if (strcmp(mode, "exit") == 0 && argc == 3) {
    return atoi(argv[2]);
  } else if (strcmp(mode, "kill") == 0 && argc == 3) {
    fflush(stdout);
    signal(atoi(argv[2]), SIG_DFL);
    raise(atoi(argv[2]));
    return 98;
  } else if (strcmp(mode, "busy") == 0 && argc == 3) {
    long wanted = atol(argv[2]) * 1000;
    struct rusage usage;
    volatile unsigned long spin = 0;
    do {
      for (int i = 0; i < 100000; ++i) spin = spin + 1;
      getrusage(RUSAGE_SELF, &usage);
    } while (usage.ru_utime.tv_sec * 1000000L + usage.ru_utime.tv_usec < wanted);
  } else if (strcmp(mode, "sleep") == 0) {
    for (;;) pause();
  } else if (strcmp(mode, "cat") == 0) {
    copy(0);
  } else if (strcmp(mode, "upper") == 0) {
    copy(1);
  } else if (strcmp(mode, "say") == 0 && argc == 4) {
    printf("%s\n", argv[2]);
    fflush(stdout);
    fprintf(stderr, "%s\n", argv[3]);
  } else {
    return 99;
  }
  return 0;
}
