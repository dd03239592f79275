// Where a wrapper lies: the path its installation directories are computed
// from, where that path came from, and why the path given gave way.  The
// steps of the decision write their lines to the lookup report as they take
// them.
#ifndef TVK_DRIVER_OWN_LOCATION_H
#define TVK_DRIVER_OWN_LOCATION_H

#include "driver/lookup_report.h"
#include "driver/wrapper_inputs.h"

// Where the location came from.
enum class LocationSource {
  none,              // nowhere: the configured directories are used
  given,             // the path given (first argument or TVK_EXEC_PREFIX)
  executed_path,     // the path the kernel executed
  given_unresolved,  // the first argument as it stands: neither it nor the executed path
                     // resolves, but it leads to a regular file
};

// Why the path given gave way to the executed path.
enum class PassedOver {
  kept,            // it did not
  no_path,         // a bare name, and PATH is unset
  not_along_path,  // a bare name that PATH does not lead to
  unresolved,      // it cannot be resolved (error says why)
  not_a_file,      // it resolves to something else than a regular file
};

struct OwnLocation {
  LocationSource source;
  const char *path;  // the path the directories are computed from, or null
  PassedOver passed_over;
  int error;  // why the path given could not be resolved, or 0
};

// Finds where the wrapper named wrapper_name lies.  With TVK_EXEC_PREFIX set
// (inputs.exec_prefix non-null) the path is that value followed by the
// name, looked up along PATH when it holds no '/', resolved when it can be
// and taken as it stands when not: it never gives way.  Otherwise it is the
// first argument (may be null), which must lead to a regular file; when it
// does not, the path the kernel executed takes its place, resolved; when
// neither resolves but the first argument leads to a regular file, it is
// taken as it stands; failing that there is none.  A resolution that runs
// out of memory ends the process with the out-of-memory report.  The texts
// live until the process ends.
OwnLocation find_own_location(const char *first_argument, const WrapperInputs &inputs,
                              const char *wrapper_name, const LookupReport &report);

#endif
