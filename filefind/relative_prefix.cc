#include "filefind/relative_prefix.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "filefind/path_names.h"
#include "filefind/relative_prefix_internal.h"

namespace {

void free_components(char **components) {
  if (components == nullptr) return;
  for (char **p = components; *p != nullptr; ++p) free(*p);
  free(components);
}

// A component list that releases itself.
struct Components {
  char **items = nullptr;
  int count = 0;

  explicit Components(const char *path) { items = split_directories(path, &count); }
  ~Components() { free_components(items); }
  Components(const Components &) = delete;
  Components &operator=(const Components &) = delete;
  bool ok() const { return items != nullptr; }
};

// Number of leading elements, among the first n, that a and b share exactly.
int common_leading(char *const *a, char *const *b, int n) {
  int i = 0;
  while (i < n && strcmp(a[i], b[i]) == 0) ++i;
  return i;
}

bool executable_regular_file(const char *path) {
  struct stat info;
  return access(path, X_OK) == 0 && stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

// Copies the PATH entry [start, end) and then name into candidate; an empty
// entry stands for "./".
void build_candidate(char *candidate, const char *start, const char *end, const char *name) {
  char *p = candidate;
  if (start == end) {
    p = stpcpy(p, "./");
  } else {
    p = static_cast<char *>(mempcpy(p, start, static_cast<size_t>(end - start)));
    if (end[-1] != '/') *p++ = '/';
  }
  strcpy(p, name);
}

}  // namespace

char **split_directories(const char *path, int *component_count) {
  if (*path == '\0') return nullptr;

  int runs = 0;
  for (const char *p = path; *p != '\0';) {
    if (*p == '/') {
      ++runs;
      while (*p == '/') ++p;
    } else {
      ++p;
    }
  }

  char **components =
      static_cast<char **>(malloc((static_cast<size_t>(runs) + 2) * sizeof(char *)));
  if (components == nullptr) return nullptr;

  int count = 0;
  auto append = [&](const char *start, const char *end) {
    size_t length = static_cast<size_t>(end - start);
    char *copy = static_cast<char *>(malloc(length + 1));
    if (copy == nullptr) return false;
    memcpy(copy, start, length);
    copy[length] = '\0';
    components[count++] = copy;
    return true;
  };

  const char *start = path, *p = path;
  while (*p != '\0') {
    if (*p != '/') {
      ++p;
      continue;
    }
    while (*p == '/') ++p;
    if (!append(start, p)) {
      components[count] = nullptr;
      free_components(components);
      return nullptr;
    }
    start = p;
  }
  if (p != start && !append(start, p)) {
    components[count] = nullptr;
    free_components(components);
    return nullptr;
  }

  components[count] = nullptr;
  *component_count = count;
  return components;
}

char *make_relative_prefix_1(const char *program_path, const char *bin_dir, const char *target_dir,
                             int follow_links) {
  if (program_path == nullptr || bin_dir == nullptr || target_dir == nullptr) return nullptr;

  char stack_buffer[kPathSearchStackBytes];
  struct HeapBuffer {
    char *block = nullptr;
    ~HeapBuffer() { free(block); }
  } heap_buffer;

  const char *path_value = nullptr;
  if (lbasename(program_path) == program_path && (path_value = getenv("PATH")) != nullptr) {
    size_t path_length = strlen(path_value);
    size_t size = strlen(program_path) + (path_length == 0 ? 2 : path_length + 1) + 1;
    char *candidate = stack_buffer;
    if (size > sizeof stack_buffer) {
      // Without room for the candidates the program cannot be found, so the
      // caller keeps its configured directory, as on every other failure.
      heap_buffer.block = static_cast<char *>(malloc(size));
      if (heap_buffer.block == nullptr) return nullptr;
      candidate = heap_buffer.block;
    }
    for (const char *start = path_value;;) {
      const char *end = strchrnul(start, ':');
      build_candidate(candidate, start, end, program_path);
      if (executable_regular_file(candidate)) {
        program_path = candidate;
        break;
      }
      if (*end == '\0') break;
      start = end + 1;
    }
  }

  char *full_path = follow_links ? lrealpath(program_path) : strdup(program_path);
  if (full_path == nullptr) return nullptr;
  if (*full_path == '\0') {
    free(full_path);
    return nullptr;
  }
  Components program(full_path);
  free(full_path);
  if (!program.ok()) return nullptr;

  Components bin(bin_dir);
  if (!bin.ok()) return nullptr;

  // The program's own file name is not part of its directory.
  int np = program.count - 1, nb = bin.count;
  if (np == nb && common_leading(program.items, bin.items, nb) == nb) return nullptr;

  Components target(target_dir);
  if (!target.ok()) return nullptr;
  int nt = target.count;

  int nc = common_leading(bin.items, target.items, nb < nt ? nb : nt);
  if (nc == 0) return nullptr;

  size_t length = 3 * static_cast<size_t>(nb - nc);
  for (int i = 0; i < np; ++i) length += strlen(program.items[i]);
  for (int i = nc; i < nt; ++i) length += strlen(target.items[i]);

  char *result = static_cast<char *>(malloc(length + 1));
  if (result == nullptr) return nullptr;
  char *p = result;
  for (int i = 0; i < np; ++i) p = stpcpy(p, program.items[i]);
  for (int i = nc; i < nb; ++i) p = stpcpy(p, "../");
  for (int i = nc; i < nt; ++i) p = stpcpy(p, target.items[i]);
  *p = '\0';
  return result;
}

char *make_relative_prefix(const char *program_path, const char *bin_dir, const char *target_dir) {
  return make_relative_prefix_1(program_path, bin_dir, target_dir, 1);
}

char *make_relative_prefix_ignore_links(const char *program_path, const char *bin_dir,
                                        const char *target_dir) {
  return make_relative_prefix_1(program_path, bin_dir, target_dir, 0);
}
