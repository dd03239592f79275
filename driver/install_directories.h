// The installation's lib and libexec directories, computed from where the
// wrapper lies, and the reason they are what they are, which goes to the
// lookup report as it is decided.
#ifndef TVK_DRIVER_INSTALL_DIRECTORIES_H
#define TVK_DRIVER_INSTALL_DIRECTORIES_H

#include "driver/own_location.h"

enum class DirectoriesReason {
  relative,           // computed relative to where the wrapper lies
  in_configured_bin,  // the configured ones: the wrapper lies in the configured bin directory
  not_formed,         // the configured ones: no relative directory could be formed
};

struct InstallDirectories {
  const char *lib;
  const char *libexec;
  DirectoriesReason reason;
};

// Both directories come from one place, where.path, or both are the
// configured ones (configured_bin, configured_lib, configured_libexec):
// never one of each, which could mix two installations.  A computation that
// runs out of memory ends the process with the out-of-memory report.
InstallDirectories install_directories(const OwnLocation &where, const char *configured_bin,
                                       const char *configured_lib, const char *configured_libexec,
                                       const LookupReport &report);

#endif
