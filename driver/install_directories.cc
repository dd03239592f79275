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

InstallDirectories install_directories(const own_location &where, const char *configured_bin,
                                       const char *configured_lib, const char *configured_libexec) {
  InstallDirectories configured = {configured_lib, configured_libexec,
                                   DirectoriesReason::not_formed};
  if (where.path == nullptr) return configured;
  if (program_sits_in(where.path, configured_bin) > 0) {
    configured.reason = DirectoriesReason::in_configured_bin;
    return configured;
  }
  const char *lib = relative_directory(where.path, configured_bin, configured_lib);
  const char *libexec = relative_directory(where.path, configured_bin, configured_libexec);
  // A bare name is looked up along PATH by each computation: should the two
  // lookups disagree, neither is taken.
  if (lib == nullptr || libexec == nullptr) return configured;
  return {lib, libexec, DirectoriesReason::relative};
}
