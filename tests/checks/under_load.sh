#!/usr/bin/env bash
# Runs a command while the processors it may use are kept busy twice over,
# to show that the suite's verdicts do not depend on the machine's load.
#
# usage: tests/checks/under_load.sh [-c CPULIST] COMMAND [ARG...]
#
#   -c CPULIST  run the command and the load on these processors only
#               (taskset's list, e.g. 0,1); default: all of them
#
# Example, the README's test command on two busy cores of a fresh clone:
#   git clone . /tmp/c && cd /tmp/c &&
#     bash tests/checks/under_load.sh -c 0,1 bash -c 'CTEST_PARALLEL_LEVEL=$(nproc) cmake --workflow --preset default'
# The command's status is this script's; the time it took goes to stderr.
set -euo pipefail
cpus=
if [ "${1:-}" = -c ]; then
  cpus=$2
  shift 2
fi
[ $# -gt 0 ] || { sed -n '2,13s/^# \{0,1\}//p' "$0" >&2; exit 2; }

pin=(env)
if [ -n "$cpus" ]; then
  pin=(taskset -c "$cpus")
fi
# Two busy loops per processor the command may use.
count=$(($("${pin[@]}" nproc) * 2))
loops=()
stop_load() {
  [ ${#loops[@]} -eq 0 ] || kill "${loops[@]}" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap stop_load EXIT
for _ in $(seq "$count"); do
  "${pin[@]}" sh -c 'while :; do :; done' &
  loops+=($!)
done
echo "under_load: $count busy loops${cpus:+ on processors $cpus}" >&2

start=$(date +%s)
status=0
"${pin[@]}" "$@" || status=$?
echo "under_load: '$*' ended with status $status after $(($(date +%s) - start)) s" >&2
exit $status
