#!/usr/bin/env bash
# Counts what a wrapper's own process does, next to the floor (a program that
# only vforks, execs the tool and waits): instructions under callgrind and
# system calls under strace, both independent of the machine's load, and the
# system calls of the vfork child before the tool runs.  Quick: no timing.
# Builds what it needs under build/bench-counts.
#
# usage: bench/counts.sh [CMAKE_OPTION...]    e.g. bench/counts.sh -DTVK_STATIC=ON
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
valgrind=$(command -v valgrind || true)
strace=$(command -v strace || true)
for tool in valgrind strace cc ar; do
  command -v $tool >/dev/null 2>&1 ||
    { echo "counts: needs $tool (Debian: apt-get install valgrind strace gcc binutils)" >&2; exit 1; }
done
build=$root/build/bench-counts
[ $# -gt 0 ] && build=$build-$(printf '%s' "$*" | tr -c 'A-Za-z0-9=' '_')
out=$build/out
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTVK_BUILD_TESTS=OFF -DTVK_BUILD_BENCH=ON \
  "$@" >/dev/null
cmake --build "$build" >/dev/null
. "$build/generated/tvk_layout.sh"
plugin=$build/demo/libzorvat.so
floor=$build/bench/bench_floor

rm -rf "$out"
mkdir -p "$out/work"
# An installation as usual, and one 50 directories deeper.
stage() {
  sh "$root/demo/stage.sh" "$1" "$TVK_LAYOUT_BIN" "$TVK_LAYOUT_LIB_VERSION" "$TVK_LAYOUT_PLUGIN_DIR" \
    "$TVK_LAYOUT_TOOLS" "$plugin" "$build/driver/tvk-ar"
}
stage "$out/stage"
deep=$out/deep
for i in $(seq 50); do deep=$deep/d$i; done
stage "$deep"
cd "$out/work"
cc -O2 -c "$root/demo/sample.c" -o sample.o
ar rcs lib.a sample.o
long_path=$(awk -v d="$out/nowhere" 'BEGIN { for (i = 0; i < 999; i++) printf "%s/%d:", d, i }')

# The tool path a wrapper computes from where it lies, so that the floor runs
# the tool with the wrapper's very argument vector.
tool_of() {
  echo "$1/$TVK_LAYOUT_BIN/$TVK_LAYOUT_BIN_TO_LIB/$TVK_TARGET/$TVK_VERSION_DIR/$TVK_LAYOUT_VERSION_TO_TOOLS/ar"
}
plugin_of() {
  echo "$1/$TVK_LAYOUT_BIN/$TVK_LAYOUT_BIN_TO_LIBEXEC/$TVK_TARGET/$TVK_VERSION_DIR/libzorvat.so"
}

# Instructions of the first process only (callgrind does not follow the tool).
instructions() {
  env "$@" "$valgrind" --tool=callgrind --trace-children=no --callgrind-out-file=/dev/null \
    "${cmd[@]}" 2>&1 >/dev/null | sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}
# System calls of the first process only (the tool runs in a child).
syscalls() {
  env "$@" "$strace" -c -o "$out/strace.txt" "${cmd[@]}" >/dev/null 2>&1
  awk '$NF == "total" { print $4 }' "$out/strace.txt"
}
# System calls of the vfork child before the tool's program runs, its execve
# included: the parent waits for them.  The child is the second process in
# the trace; the halves of a call that strace splits count once.
child_syscalls() {
  env "$@" "$strace" -f -qq -o "$out/trace.txt" "${cmd[@]}" >/dev/null 2>&1
  awk 'NR == 1 { first = $1 }
       $1 != first && child == "" { child = $1 }
       $1 == child && !done && $2 !~ /^<\.\.\./ { n++; if ($2 ~ /^execve\(/) done = 1 }
       END { print n + 0 }' "$out/trace.txt"
}
# How the last traced child was started: clone3 where the kernel allows it,
# else vfork (the floor always uses vfork).
start_path() {
  if grep -q 'clone3(' "$out/trace.txt"; then echo clone3; else echo vfork; fi
}
row() { printf '%-50s %12s %7s %9s %7s %6s %7s\n' "$@"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

row "first process of" "instructions" "ratio" "syscalls" "diff" "child" "start"
measure() {
  local name=$1 base_i=$2 base_s=$3
  shift 3
  local i s c
  i=$(instructions "$@")
  s=$(syscalls "$@")
  c=$(child_syscalls "$@")
  row "$name" "$i" "$(ratio "$i" "$base_i")" "$s" "$((s - base_s))" "$c" "$(start_path)"
  last_i=$i last_s=$s
}
cmd=("$floor" "$(tool_of "$out/stage")" --plugin "$(plugin_of "$out/stage")" -t lib.a)
measure "floor" 1 0
floor_i=$last_i floor_s=$last_s
cmd=("$out/stage/$TVK_LAYOUT_BIN/tvk-ar" t lib.a)
measure "tvk-ar t lib.a" "$floor_i" "$floor_s"
cmd=(tvk-ar t lib.a)
measure "tvk-ar by bare name, PATH of 1 entry" "$floor_i" "$floor_s" PATH="$out/stage/$TVK_LAYOUT_BIN"
measure "tvk-ar by bare name, PATH of 1,000 entries" "$floor_i" "$floor_s" \
  PATH="$long_path$out/stage/$TVK_LAYOUT_BIN"
cmd=("$floor" "$(tool_of "$deep")" --plugin "$(plugin_of "$deep")" -t lib.a)
measure "floor, installation 50 levels deeper" 1 0
deep_floor_i=$last_i deep_floor_s=$last_s
cmd=("$deep/$TVK_LAYOUT_BIN/tvk-ar" t lib.a)
measure "tvk-ar, installation 50 levels deeper" "$deep_floor_i" "$deep_floor_s"
echo "(ratio: to the floor above it; diff: system calls more than that floor;"
echo " child: system calls of the child up to the tool's execve, which the parent waits for;"
echo " start: how the child was started)"
