/*
 * Builds linked lists of directory texts and looks a file name up along them. A list text or an
 * environment variable is cut into components that end in '/', and each is appended as an entry of
 * its own. Insertion also keeps the longest length seen, from which the lookup sizes the single
 * buffer it reuses for every candidate, so an entry linked in by other means could overrun it. A
 * lookup may hand each candidate to a callback, which can turn down a found one.
 */
#include "filefind/search_list.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/list_walk.h"
#include "support/xmalloc.h"

namespace {

bool lookup_trace = false;

#define TRACE(...)                                  \
  do {                                              \
    if (lookup_trace) fprintf(stderr, __VA_ARGS__); \
  } while (0)

// The checks of a relative candidate, in order: it exists (links followed),
// is no directory, and passes access(mode).  errno tells why it failed.
// *info holds what stat found unless the verdict is MISSING or UNREACHABLE.
find_file_verdict check_candidate(const char *path, int mode, struct stat *info) {
  if (stat(path, info) != 0)
    return errno == ENOENT || errno == ENOTDIR ? FIND_FILE_MISSING : FIND_FILE_UNREACHABLE;
  // Tested before access, since a directory with search permission would pass X_OK.
  if (S_ISDIR(info->st_mode)) return FIND_FILE_DIRECTORY;
  if (access(path, mode) != 0) return FIND_FILE_REFUSED;
  return FIND_FILE_FOUND;
}

// An absolute name gets no stat, so every failure but a missing path counts as REFUSED.
find_file_verdict access_verdict(int error_number) {
  return error_number == ENOENT || error_number == ENOTDIR ? FIND_FILE_MISSING : FIND_FILE_REFUSED;
}

}  // namespace

void find_file_set_debug(bool on) {
  lookup_trace = on;
}

char *find_a_file_reporting(struct path_prefix *list, const char *name, int mode,
                            find_file_report on_candidate, void *data) {
  TRACE("Looking for '%s'\n", name);

  size_t name_length = strlen(name);
  // With longest 9 ("/usr/lib/") and the name "ld" this is 2 + 9 + 1 = 12 bytes, enough for the
  // longest candidate and its terminator.
  char *buffer = static_cast<char *>(xmalloc(name_length + list->longest + 1));

  if (name[0] == '/') {
    if (access(name, mode) == 0) {
      if (on_candidate == nullptr || on_candidate(data, name, FIND_FILE_FOUND, 0, nullptr)) {
        memcpy(buffer, name, name_length + 1);
        TRACE("  - found: absolute path\n");
        return buffer;
      }
    } else if (on_candidate != nullptr) {
      on_candidate(data, name, access_verdict(errno), errno, nullptr);
    }
    TRACE("  - failed to locate using absolute path\n");
  } else {
    for (path_prefix_entry *entry = list->entries; entry != nullptr; entry = entry->next) {
      size_t directory_length = strlen(entry->directory);
      memcpy(buffer, entry->directory, directory_length);
      memcpy(buffer + directory_length, name, name_length + 1);
      struct stat info;
      find_file_verdict verdict = check_candidate(buffer, mode, &info);
      bool taken = verdict == FIND_FILE_FOUND;
      if (on_candidate != nullptr) {
        // errno is still that of the failed check here; a library call placed in between could
        // overwrite it.
        bool failed_check = verdict != FIND_FILE_FOUND && verdict != FIND_FILE_DIRECTORY;
        bool stat_failed = verdict == FIND_FILE_MISSING || verdict == FIND_FILE_UNREACHABLE;
        // The callback sees the shared buffer, which the next candidate overwrites, so it must
        // copy a path it wants to keep.
        bool answer = on_candidate(data, buffer, verdict, failed_check ? errno : 0,
                                   stat_failed ? nullptr : &info);
        taken = taken && answer;
      }
      if (taken) return buffer;
    }
  }

  if (list->entries == nullptr) TRACE("  - failed: no entries in prefix list\n");
  free(buffer);
  return nullptr;
}

char *find_a_file(struct path_prefix *list, const char *name, int mode) {
  return find_a_file_reporting(list, name, mode, nullptr, nullptr);
}

void do_add_prefix(struct path_prefix *list, const char *text, bool first) {
  // Pointing at the link rather than the entry lets an empty list, the front and the tail share
  // one insertion.
  path_prefix_entry **insertion = &list->entries;
  if (!first)
    while (*insertion != nullptr) insertion = &(*insertion)->next;

  size_t length = strlen(text);
  if (list->longest < length) list->longest = length;

  path_prefix_entry *entry = static_cast<path_prefix_entry *>(xmalloc(sizeof *entry));
  entry->directory = xstrdup(text);
  entry->next = *insertion;
  *insertion = entry;
}

void add_prefix(struct path_prefix *list, const char *text) {
  do_add_prefix(list, text, false);
}

void add_prefix_begin(struct path_prefix *list, const char *text) {
  do_add_prefix(list, text, true);
}

void prefix_from_string(const char *text, struct path_prefix *list) {
  const char separator = ':';
  // Room for the longest component, a '/' and the terminator ("./" fits too).
  char *entry = static_cast<char *>(xmalloc(strlen(text) + 3));
  TRACE("Convert string '%s' into prefixes, separator = '%c'\n", text, separator);
  list_walk walk = walk_list(text);
  const char *component;
  size_t length;
  // "/usr/lib::/opt/" adds "/usr/lib/", "./" and "/opt/", in that order.
  while (next_list_component(&walk, &component, &length)) {
    entry[list_entry_directory(entry, component, length)] = '\0';
    TRACE("  - add prefix: %s\n", entry);
    do_add_prefix(list, entry, false);
  }
  // The entries hold their own copies, so the scratch text can go.
  free(entry);
}

void prefix_from_env(const char *variable, struct path_prefix *list) {
  const char *value = getenv(variable);
  if (value != nullptr) prefix_from_string(value, list);
}
