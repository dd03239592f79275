#include "filefind/relative_prefix.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "filefind/path_names.h"
#include "filefind/relative_prefix_internal.h"
#include "support/list_walk.h"

namespace {

// A component list that releases itself.  Lists of usual paths fit in the
// object itself; longer ones are allocated.
struct Components {
  alignas(char *) char storage[512];
  char **items = nullptr;
  int count = 0;

  explicit Components(const char *path) {
    items = split_directories_into(path, &count, storage, sizeof storage);
  }
  ~Components() {
    if (items != reinterpret_cast<char **>(storage)) free(static_cast<void *>(items));
  }
  Components(const Components &) = delete;
  Components &operator=(const Components &) = delete;
  bool ok() const { return items != nullptr; }
};

// Number of leading elements, among the first n, that a and b share exactly.
int common_leading(char *const *a, char *const *b, int n) {
  auto same = [](const char *x, const char *y) {
    while (*x != '\0' && *x == *y) ++x, ++y;
    return *x == *y;
  };
  int i = 0;
  while (i < n && same(a[i], b[i])) ++i;
  return i;
}

bool executable_regular_file(const char *path) {
  struct stat info;
  return access(path, X_OK) == 0 && stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

// Copies text to p and returns the end of the copy (unterminated).
char *append(char *p, const char *text, size_t length) {
  memcpy(p, text, length);
  return p + length;
}
char *append(char *p, const char *text) {
  return append(p, text, strlen(text));
}

// The PATH entry of length bytes at start as a directory, then name (of
// name_length bytes), into candidate.
void build_candidate(char *candidate, const char *start, size_t length, const char *name,
                     size_t name_length) {
  char *p = candidate + list_entry_directory(candidate, start, length);
  *append(p, name, name_length) = '\0';
}

// The bytes a candidate of the PATH search needs, terminator included.
size_t path_search_size(const char *program_path, const char *path_value) {
  size_t path_length = strlen(path_value);
  return strlen(program_path) + (path_length == 0 ? 2 : path_length + 1) + 1;
}

// Tries program_path in each PATH entry in order, building each candidate in
// buffer (path_search_size bytes); true when the candidate left there is an
// executable regular file.
bool search_path(const char *program_path, const char *path_value, char *buffer) {
  const size_t name_length = strlen(program_path);
  list_walk walk = walk_list(path_value);
  const char *entry;
  size_t length;
  while (next_list_component(&walk, &entry, &length)) {
    build_candidate(buffer, entry, length, program_path, name_length);
    if (executable_regular_file(buffer)) return true;
  }
  return false;
}

}  // namespace

char **split_directories_into(const char *path, int *component_count, void *storage,
                              size_t storage_size) {
  size_t length = strlen(path);
  if (length == 0) return nullptr;

  // Every element but a leading run of '/' holds at least one other
  // character, so the count is bounded without counting first.
  size_t slots = length / 2 + 3;
  size_t bytes = slots * sizeof(char *) + length + slots;
  char **components =
      bytes <= storage_size ? static_cast<char **>(storage) : static_cast<char **>(malloc(bytes));
  if (components == nullptr) return nullptr;
  char *text = reinterpret_cast<char *>(components + slots);

  int count = 0;
  for (const char *p = path; *p != '\0';) {
    components[count++] = text;
    while (*p != '\0' && *p != '/') *text++ = *p++;
    while (*p == '/') *text++ = *p++;
    *text++ = '\0';
  }
  components[count] = nullptr;
  *component_count = count;
  return components;
}

char **split_directories(const char *path, int *component_count) {
  return split_directories_into(path, component_count, nullptr, 0);
}

namespace {

// The program found along PATH, when program_path names no directory: a
// candidate built on the stack, or in a heap block for a long PATH.
class BareNameLookup {
 public:
  BareNameLookup() = default;
  ~BareNameLookup() { free(heap_); }
  BareNameLookup(const BareNameLookup &) = delete;
  BareNameLookup &operator=(const BareNameLookup &) = delete;

  // program_path itself, the candidate found, or null when no buffer could
  // be had (without room for the candidates the program cannot be found, so
  // the caller keeps its configured directory, as on every other failure).
  const char *find(const char *program_path) {
    if (lbasename(program_path) != program_path) return program_path;
    const char *path_value = getenv("PATH");
    if (path_value == nullptr) return program_path;
    size_t size = path_search_size(program_path, path_value);
    char *candidate = stack_;
    if (size > sizeof stack_) {
      heap_ = static_cast<char *>(malloc(size));
      if (heap_ == nullptr) return nullptr;
      candidate = heap_;
    }
    return search_path(program_path, path_value, candidate) ? candidate : program_path;
  }

 private:
  char *heap_ = nullptr;
  // Last, and a whole number of words long: a candidate one byte too long
  // runs off the object, where a checker sees it.
  char stack_[kPathSearchStackBytes];
};

// The program's directory (its first np components), one "../" for each
// component of bin_dir past the nc it shares with target_dir, then the rest
// of target_dir; null when memory runs out.
char *assemble(const Components &program, int np, const Components &bin, const Components &target,
               int nc) {
  size_t length = 3 * static_cast<size_t>(bin.count - nc);
  for (int i = 0; i < np; ++i) length += strlen(program.items[i]);
  for (int i = nc; i < target.count; ++i) length += strlen(target.items[i]);

  char *result = static_cast<char *>(malloc(length + 1));
  if (result == nullptr) return nullptr;
  char *p = result;
  for (int i = 0; i < np; ++i) p = append(p, program.items[i]);
  for (int i = nc; i < bin.count; ++i) p = append(p, "../", 3);
  for (int i = nc; i < target.count; ++i) p = append(p, target.items[i]);
  *p = '\0';
  return result;
}

// Whether the program's directory (its components but the last, its file
// name) is exactly directory's.
bool sits_in(const Components &program, const Components &directory) {
  int np = program.count - 1, nd = directory.count;
  return np == nd && common_leading(program.items, directory.items, nd) == nd;
}

}  // namespace

int program_sits_in(const char *program_path, const char *directory) {
  // An empty path has no components: it sits nowhere.
  Components program(program_path);
  Components dir(directory);
  return program.ok() && dir.ok() && sits_in(program, dir);
}

char *make_relative_prefix_1(const char *program_path, const char *bin_dir, const char *target_dir,
                             int follow_links) {
  if (program_path == nullptr || bin_dir == nullptr || target_dir == nullptr) return nullptr;

  BareNameLookup search;
  program_path = search.find(program_path);
  if (program_path == nullptr) return nullptr;

  // The full path, resolved as lrealpath would, but without a copy: it is
  // only split.
  char resolved[PATH_MAX];
  const char *full_path = program_path;
  if (follow_links && realpath(program_path, resolved) != nullptr) full_path = resolved;
  if (*full_path == '\0') return nullptr;
  Components program(full_path);
  if (!program.ok()) return nullptr;
  Components bin(bin_dir);
  if (!bin.ok()) return nullptr;

  // A program in bin_dir itself needs no relative path.
  if (sits_in(program, bin)) return nullptr;
  int np = program.count - 1, nb = bin.count;

  Components target(target_dir);
  if (!target.ok()) return nullptr;
  int nc = common_leading(bin.items, target.items, nb < target.count ? nb : target.count);
  if (nc == 0) return nullptr;
  return assemble(program, np, bin, target, nc);
}

char *locate_program(const char *program_path) {
  BareNameLookup search;
  const char *found = search.find(program_path);
  if (found == nullptr) return nullptr;
  size_t size = strlen(found) + 1;
  char *copy = static_cast<char *>(malloc(size));
  return copy != nullptr ? static_cast<char *>(memcpy(copy, found, size)) : nullptr;
}

char *make_relative_prefix(const char *program_path, const char *bin_dir, const char *target_dir) {
  return make_relative_prefix_1(program_path, bin_dir, target_dir, 1);
}

char *make_relative_prefix_ignore_links(const char *program_path, const char *bin_dir,
                                        const char *target_dir) {
  return make_relative_prefix_1(program_path, bin_dir, target_dir, 0);
}
