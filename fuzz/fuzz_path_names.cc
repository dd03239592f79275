// lbasename, dos_lbasename, lrealpath and the splitting of a path into its
// components, on any text.
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "filefind/path_names.h"
#include "filefind/relative_prefix_internal.h"
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string path = tvk_fuzz::Fields(data, size, '\0', 1)[0];
  const char *text = path.c_str();
  const size_t length = path.size();

  // The base name lies within the path, after its last separator.
  const char *base = lbasename(text);
  FUZZ_CHECK(base >= text && base <= text + length);
  FUZZ_CHECK(strchr(base, '/') == nullptr);
  FUZZ_CHECK(base == text || base[-1] == '/');
  FUZZ_CHECK(unix_lbasename(text) == base);
  const char *dos_base = dos_lbasename(text);
  FUZZ_CHECK(dos_base >= text && dos_base <= text + length);
  FUZZ_CHECK(strchr(dos_base, '/') == nullptr && strchr(dos_base, '\\') == nullptr);

  // The components join to the path exactly; each but the last ends in '/',
  // and only a leading run of '/' is all separators.
  int count = -1;
  char **components = split_directories(text, &count);
  if (length == 0) {
    FUZZ_CHECK(components == nullptr);
  } else {
    FUZZ_CHECK(components != nullptr);
    std::string joined;
    for (int i = 0; i < count; ++i) {
      std::string element = components[i];
      FUZZ_CHECK(!element.empty());
      if (i + 1 < count) FUZZ_CHECK(element.back() == '/');
      if (i > 0) FUZZ_CHECK(element[0] != '/');
      joined += element;
    }
    FUZZ_CHECK(components[count] == nullptr);
    FUZZ_CHECK(joined == path);
    free(components);
  }

  // lrealpath: the resolved name, or the path itself when it has none.
  char *real = lrealpath(text);
  FUZZ_CHECK(real != nullptr);
  char resolved[PATH_MAX];
  if (realpath(text, resolved) != nullptr)
    FUZZ_CHECK(strcmp(real, resolved) == 0);
  else
    FUZZ_CHECK(path == real);
  free(real);
  return 0;
}
