#!/usr/bin/env bash
# Runs every fuzz target of a "fuzz" build for SECONDS each (default 15),
# starting from a copy of its checked-in corpus, with the dictionary.  A crash
# fails the run and prints the input that caused it (hex), so the log keeps
# the reproducer.  Longer runs: fuzz/run.sh build/fuzz 3600
#
# usage: fuzz/run.sh BUILD_DIR [SECONDS]
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=${2:-15}
here=$(cd "$(dirname "$0")" && pwd)
work=$build/fuzz-run
status=0
for program in "$build"/fuzz/fuzz_*; do
  target=${program##*/fuzz_}
  rm -rf "${work:?}/$target"
  mkdir -p "$work/$target/corpus" "$work/$target/artifacts"
  cp "$here/corpus/$target"/* "$work/$target/corpus/"
  echo "+ fuzz_$target for ${seconds}s"
  if ! "$program" -max_total_time="$seconds" -dict="$here/dictionary" -print_final_stats=0 \
    -artifact_prefix="$work/$target/artifacts/" "$work/$target/corpus" \
    >"$work/$target/log" 2>&1; then
    tail -n 60 "$work/$target/log"
    for crash in "$work/$target/artifacts"/*; do
      [ -e "$crash" ] || continue
      echo "reproducer $crash:"
      od -A x -t x1z "$crash"
    done
    status=1
  else
    grep -E '^#[0-9]+.*(DONE|pulse)' "$work/$target/log" | tail -n 1 || true
  fi
done
exit $status
