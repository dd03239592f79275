// Where a wrapper lies: the path its installation directories are computed
// from, and how that path was found.  The record says which source gave the
// path, what it resolved to, and why a source was passed over, so that the
// lookup report can tell the decision as it was made.
#ifndef TVK_DRIVER_OWN_LOCATION_H
#define TVK_DRIVER_OWN_LOCATION_H

#include "driver/wrapper_inputs.h"

/* Where the location came from. */
enum own_location_source {
  OWN_LOCATION_NONE,             /* nowhere: the configured directories are used */
  OWN_LOCATION_GIVEN,            /* the path given (first argument or TVK_EXEC_PREFIX) */
  OWN_LOCATION_EXECUTED_PATH,    /* the path the kernel executed */
  OWN_LOCATION_GIVEN_UNRESOLVED, /* the first argument as it stands: neither it nor the
                                    executed path resolves, but it leads to a regular file */
};

/* Why the path given gave way to the executed path. */
enum own_location_passed_over {
  OWN_LOCATION_KEPT,           /* it did not */
  OWN_LOCATION_NO_PATH,        /* a bare name, and PATH is unset */
  OWN_LOCATION_NOT_ALONG_PATH, /* a bare name that PATH does not lead to */
  OWN_LOCATION_UNRESOLVED,     /* it cannot be resolved (given_error) */
  OWN_LOCATION_NOT_A_FILE,     /* it resolves to something else than a regular file */
};

struct own_location {
  /* The path given: the first argument, or TVK_EXEC_PREFIX and the
   * wrapper's name (from_exec_prefix); null when there is none. */
  const char *given;
  bool from_exec_prefix;
  /* For a bare name: the candidate PATH led to, or null. */
  const char *found_along_path;
  /* What the path given resolves to, or null (given_error says why). */
  const char *given_resolved;
  int given_error;
  enum own_location_passed_over passed_over;
  /* When the path given gave way: the path the kernel executed ("./NAME" for
   * a bare one, executed_bare), or null when it is unknown; what it
   * resolves to, or null (executed_error says why). */
  const char *executed;
  bool executed_bare;
  const char *executed_resolved;
  int executed_error;
  /* The result: the path the directories are computed from, or null. */
  enum own_location_source source;
  const char *path;
};

/* Finds where the wrapper named wrapper_name lies.  With TVK_EXEC_PREFIX set
 * (inputs.exec_prefix non-null) the path is that value followed by the
 * name, looked up along PATH when it holds no '/', resolved when it can be
 * and taken as it stands when not: it never gives way.  Otherwise it is the
 * first argument (may be null), which must lead to a regular file; when it
 * does not, the path the kernel executed takes its place, resolved; when
 * neither resolves but the first argument leads to a regular file, it is
 * taken as it stands; failing that there is none.  A resolution that runs
 * out of memory ends the process with the out-of-memory report.  The texts
 * live until the process ends. */
struct own_location find_own_location(const char *first_argument, const WrapperInputs &inputs,
                                      const char *wrapper_name);

#endif
