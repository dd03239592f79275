#include "driver/install_directories.h"

#include <errno.h>
#include <string.h>

#include "driver/kept.h"
#include "filefind/relative_prefix.h"
#include "support/xmalloc.h"

namespace {

// One directory relative to path, or null when none can be formed.  The
// computation reports running out of memory only as null, with errno
// ENOMEM from the allocator; it does not say what it asked for, so the
// report names the size of the text it was making.
const char *relative_directory(const char *path, const char *bin, const char *target) {
  errno = 0;
  const char *directory = keep(make_relative_prefix_ignore_links(path, bin, target));
  if (directory == nullptr && errno == ENOMEM) xmalloc_failed(strlen(path) + strlen(target) + 1);
  return directory;
}

}  // namespace

InstallDirectories install_directories(const char *own_path, const char *configured_bin,
                                       const char *configured_lib, const char *configured_libexec,
                                       const LookupReport &report) {
  if (own_path != nullptr) {
    const char *lib = relative_directory(own_path, configured_bin, configured_lib);
    const char *libexec = relative_directory(own_path, configured_bin, configured_libexec);
    if (lib != nullptr && libexec != nullptr) {
      report.line("lib directory: %s (relative to the wrapper)", lib);
      report.line("libexec directory: %s (relative to the wrapper)", libexec);
      return {lib, libexec};
    }
    // Neither is taken when one is missing: a bare name is looked up along
    // PATH by each computation, and the two lookups might disagree.
  }
  // Only now is it asked whether the wrapper lies in the configured bin
  // directory (by the computation's own rule), so that the usual start pays
  // for one computation of each directory and no more.
  if (own_path != nullptr && program_sits_in(own_path, configured_bin) > 0) {
    report.line(
        "lib directory: %s (configured: the wrapper lies in the configured bin directory %s)",
        configured_lib, configured_bin);
    report.line(
        "libexec directory: %s (configured: the wrapper lies in the configured bin directory %s)",
        configured_libexec, configured_bin);
    return {configured_lib, configured_libexec};
  }
  report.line("lib directory: %s (configured: no relative directory could be formed)",
              configured_lib);
  report.line("libexec directory: %s (configured: no relative directory could be formed)",
              configured_libexec);
  return {configured_lib, configured_libexec};
}
