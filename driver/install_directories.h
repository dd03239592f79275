// The installation's lib and libexec directories, computed from where the
// wrapper lies; the reason they are what they are goes to the lookup report
// as it is decided.
#ifndef TVK_DRIVER_INSTALL_DIRECTORIES_H
#define TVK_DRIVER_INSTALL_DIRECTORIES_H

#include "driver/lookup_report.h"

struct InstallDirectories {
  const char *lib;
  const char *libexec;
};

// Both directories come from one place, own_path (may be null), or both are the
// configured ones (configured_bin, configured_lib, configured_libexec):
// never one of each, which could mix two installations.  A computation that
// runs out of memory ends the process with the out-of-memory report.
InstallDirectories install_directories(const char *own_path, const char *configured_bin,
                                       const char *configured_lib, const char *configured_libexec,
                                       const LookupReport &report);

#endif
