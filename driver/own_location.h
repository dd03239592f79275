// Where a wrapper lies: the path its installation directories are computed
// from.  Where the path came from, and why the path given gave way, are the
// report's: each step writes its line as it decides.
#ifndef TVK_DRIVER_OWN_LOCATION_H
#define TVK_DRIVER_OWN_LOCATION_H

#include "driver/lookup_report.h"
#include "driver/wrapper_inputs.h"

// Finds where the wrapper named wrapper_name lies.  With TVK_EXEC_PREFIX set
// (inputs.exec_prefix non-null) the path is that value followed by the
// name, looked up along PATH when it holds no '/', resolved when it can be
// and taken as it stands when not: it never gives way.  Otherwise it is the
// first argument (may be null), which must lead to a regular file; when it
// does not, the path the kernel executed takes its place, resolved; when
// neither resolves but the first argument leads to a regular file, it is
// taken as it stands; failing that there is none (null).  A resolution that runs
// out of memory ends the process with the out-of-memory report.  The texts
// live until the process ends.
const char *find_own_location(const char *first_argument, const WrapperInputs &inputs,
                              const char *wrapper_name, const LookupReport &report);

#endif
