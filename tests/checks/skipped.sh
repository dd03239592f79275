#!/bin/sh
# Lists each case that the last CTest run of a build skipped, with its
# reason, one line each: what CTest's own summary leaves out.
#
# usage: tests/checks/skipped.sh BUILD_DIR
set -eu
log=${1:?usage: $0 BUILD_DIR}/Testing/Temporary/LastTest.log
[ -f "$log" ] || { echo "skipped.sh: no test log in $1" >&2; exit 2; }
awk '
  /^[0-9]+\/[0-9]+ Testing: / { name = $3; reason = ""; take = 0; last = ""; in_output = 0; next }
  /^Output:$/ { in_output = 1; next }
  /^<end of output>$/ { in_output = 0; next }
  take { reason = $0; take = 0; next }
  in_output && /: Skipped$/ { take = 1; next }
  in_output && /^\[/ { next }
  in_output && NF > 0 { last = $0 }
  /^Test Pass Reason:$/ { pass_reason = 1; next }
  pass_reason { pass_reason = 0; if ($0 ~ /^Skip/) { n++; lines[n] = name ": " (reason != "" ? reason : last) } }
  END {
    if (n == 0) { print "No case was skipped."; exit }
    printf "%d cases skipped:\n", n
    for (i = 1; i <= n; i++) print "  " lines[i]
  }' "$log"
