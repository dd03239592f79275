#!/usr/bin/env bash
# Measures what the wrappers cost on top of the tool they run, next to the
# floor (a program that only vforks, execs the tool and waits), and prints
# one table.  Builds what it needs under build/bench-*.
#
# usage: bench/run.sh   (RUNS=N runs per timed row, default 300, in ROUNDS=R
#                       alternating rounds, default 10)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build/bench-out
runs=${RUNS:-300}
spawns=${SPAWNS:-2000}

missing=""
for tool in hyperfine valgrind python3 cc ar nm; do
  command -v $tool >/dev/null 2>&1 || missing="$missing $tool"
done
if [ -n "$missing" ]; then
  echo "bench: needs$missing (Debian: apt-get install hyperfine valgrind python3 gcc binutils)" >&2
  exit 1
fi

# Dynamic and static builds of the wrappers and the benchmark programs.
for mode in dynamic static; do
  static=OFF
  [ $mode = static ] && static=ON
  cmake -S "$root" -B "$root/build/bench-$mode" -DCMAKE_BUILD_TYPE=Release \
    -DTVK_BUILD_TESTS=OFF -DTVK_BUILD_BENCH=ON -DTVK_STATIC=$static >/dev/null
  cmake --build "$root/build/bench-$mode" -j "$(nproc)" >/dev/null
done
# The installation layout, as the build has it.
. "$root/build/bench-dynamic/generated/tvk_layout.sh"

rm -rf "$out"
mkdir -p "$out/work"
plugin=$root/build/bench-dynamic/demo/libzorvat.so
for mode in dynamic static; do
  b=$root/build/bench-$mode/driver
  sh "$root/demo/stage.sh" "$out/stage-$mode" "$TVK_LAYOUT_BIN" "$TVK_LAYOUT_LIB_VERSION" \
    "$TVK_LAYOUT_PLUGIN_DIR" "$TVK_LAYOUT_TOOLS" "$plugin" "$b/tvk-ar" "$b/tvk-nm" "$b/tvk-ranlib"
  # The same tvk-ar with its child started by vfork (the fallback).
  cp "$root/build/bench-$mode/bench/bench_tvk_ar_vfork" "$out/stage-$mode/$TVK_LAYOUT_BIN/tvk-ar-vfork"
done
stage=$out/stage-dynamic
# The very paths a wrapper computes from where it lies, so that the floor and
# the direct calls run the tool with the same argument vector as the wrappers.
tool_of() {
  echo "$1/$TVK_LAYOUT_BIN/$TVK_LAYOUT_BIN_TO_LIB/$TVK_TARGET/$TVK_VERSION_DIR/$TVK_LAYOUT_VERSION_TO_TOOLS/$2"
}
plugin_of() {
  echo "$1/$TVK_LAYOUT_BIN/$TVK_LAYOUT_BIN_TO_LIBEXEC/$TVK_TARGET/$TVK_VERSION_DIR/libzorvat.so"
}
tool_ar=$(tool_of "$stage" ar)
tool_nm=$(tool_of "$stage" nm)
staged_plugin=$(plugin_of "$stage")
static_stage=$out/stage-static
static_tool_ar=$(tool_of "$static_stage" ar)
static_plugin=$(plugin_of "$static_stage")
floor_dynamic=$root/build/bench-dynamic/bench/bench_floor
floor_static=$root/build/bench-static/bench/bench_floor
spawn_loop=$root/build/bench-dynamic/bench/bench_spawn_loop

cd "$out/work"
cc -O2 -c "$root/demo/sample.c" -o sample.o
ar rcs lib.a sample.o

# Scale: a PATH of 1,000 entries with the wrappers' directory last, and a
# call with 10,000 arguments.
long_path=$(awk -v d="$out/nowhere" 'BEGIN { for (i = 0; i < 999; i++) printf "%s/%d:", d, i }')
long_path="$long_path$stage/$TVK_LAYOUT_BIN"
many_args=$(awk 'BEGIN { for (i = 0; i < 10000; i++) printf " sample.o" }')

# Median wall time of each command: $rounds rounds of $per_round runs, the
# commands of a group taking turns round by round.
rounds=${ROUNDS:-10}
time_rows() {
  group=$1
  shift
  per_round=$(( (runs + rounds - 1) / rounds ))
  r=1
  while [ $r -le "$rounds" ]; do
    hyperfine -N --style none --warmup 3 --runs "$per_round" --export-json "$group.$r.json" \
      "$@" >/dev/null 2>&1
    r=$((r + 1))
  done
  python3 "$root/bench/medians.py" "$group".*.json > "$group.tsv"
}
median() { awk -F'\t' -v n="$2" '$1 == n { printf "%.3f", $2 * 1000 }' "$1.tsv"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

# Instructions of the first process only (callgrind does not follow the
# tool), run with the environment entries given before "--".
valgrind=$(command -v valgrind)
instructions_with() {
  settings=""
  while [ "$1" != "--" ]; do
    settings="$settings $1"
    shift
  done
  shift
  env $settings "$valgrind" --tool=callgrind --trace-children=no \
    --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}
instructions() { instructions_with -- "$@"; }

# Hyperfine splits its commands into words itself: quote the paths in them.
q() { printf "'%s'" "$1"; }

echo "Timing (median of $runs runs each, in $rounds alternating rounds; a few minutes) ..." >&2
time_rows ar \
  -n direct "$(q "$tool_ar") --plugin $(q "$staged_plugin") -t lib.a" \
  -n floor "$(q "$floor_dynamic") $(q "$tool_ar") --plugin $(q "$staged_plugin") -t lib.a" \
  -n tvk-ar "$(q "$stage/$TVK_LAYOUT_BIN/tvk-ar") t lib.a" \
  -n tvk-ar-vfork "$(q "$stage/$TVK_LAYOUT_BIN/tvk-ar-vfork") t lib.a" \
  -n floor-static "$(q "$floor_static") $(q "$static_tool_ar") --plugin $(q "$static_plugin") -t lib.a" \
  -n tvk-ar-static "$(q "$static_stage/$TVK_LAYOUT_BIN/tvk-ar") t lib.a" \
  -n tvk-ar-static-vfork "$(q "$static_stage/$TVK_LAYOUT_BIN/tvk-ar-vfork") t lib.a"
time_rows nm \
  -n direct "$(q "$tool_nm") --plugin $(q "$staged_plugin") lib.a" \
  -n floor "$(q "$floor_dynamic") $(q "$tool_nm") --plugin $(q "$staged_plugin") lib.a" \
  -n tvk-nm "$(q "$stage/$TVK_LAYOUT_BIN/tvk-nm") lib.a"
time_rows scale \
  -n short-path "env PATH=$(q "$stage/$TVK_LAYOUT_BIN") tvk-ar t lib.a" \
  -n long-path "env PATH=$(q "$long_path") tvk-ar t lib.a" \
  -n floor-args "$(q "$floor_dynamic") $(q "$tool_ar") --plugin $(q "$staged_plugin") -t lib.a$many_args" \
  -n tvk-ar-args "$(q "$stage/$TVK_LAYOUT_BIN/tvk-ar") t lib.a$many_args"
timed_runs=$runs timed_rounds=$rounds
runs=10 rounds=5
time_rows spawn \
  -n posix "$(q "$spawn_loop") posix $spawns" \
  -n pex "$(q "$spawn_loop") pex $spawns"

runs=$timed_runs rounds=$timed_rounds

echo "Counting instructions ..." >&2
i_floor=$(instructions "$floor_dynamic" "$tool_ar" --plugin "$staged_plugin" -t lib.a)
i_ar=$(instructions "$stage/$TVK_LAYOUT_BIN/tvk-ar" t lib.a)
i_ar_off=$(instructions_with TVK_DEBUG= -- "$stage/$TVK_LAYOUT_BIN/tvk-ar" t lib.a)
i_ar_report=$(instructions_with TVK_DEBUG=1 -- "$stage/$TVK_LAYOUT_BIN/tvk-ar" t lib.a)
i_floor_s=$(instructions "$floor_static" "$static_tool_ar" --plugin "$static_plugin" -t lib.a)
i_ar_s=$(instructions "$static_stage/$TVK_LAYOUT_BIN/tvk-ar" t lib.a)
i_ar_long=$(instructions_with "PATH=$long_path" -- tvk-ar t lib.a)
i_ar_args=$(instructions "$stage/$TVK_LAYOUT_BIN/tvk-ar" t lib.a $many_args)
i_floor_args=$(instructions "$floor_dynamic" "$tool_ar" --plugin "$staged_plugin" -t lib.a $many_args)

row() { printf '%-52s %12s %9s\n' "$1" "$2" "$3"; }
spawn_ms() { awk -v t="$(median spawn "$1")" -v n="$spawns" 'BEGIN { printf "%.3f", t / n }'; }

echo
row "Wall time, median ms" "ms" "ratio"
row "ar --plugin P -t lib.a, called directly" "$(median ar direct)" ""
row "floor running the same (dynamic)" "$(median ar floor)" "1.000"
row "tvk-ar t lib.a (dynamic)" "$(median ar tvk-ar)" \
  "$(ratio "$(median ar tvk-ar)" "$(median ar floor)")"
row "tvk-ar t lib.a (dynamic), child by vfork" "$(median ar tvk-ar-vfork)" \
  "$(ratio "$(median ar tvk-ar-vfork)" "$(median ar floor)")"
row "floor running the same (static)" "$(median ar floor-static)" "1.000"
row "tvk-ar t lib.a (static)" "$(median ar tvk-ar-static)" \
  "$(ratio "$(median ar tvk-ar-static)" "$(median ar floor-static)")"
row "tvk-ar t lib.a (static), child by vfork" "$(median ar tvk-ar-static-vfork)" \
  "$(ratio "$(median ar tvk-ar-static-vfork)" "$(median ar floor-static)")"
row "nm --plugin P lib.a, called directly" "$(median nm direct)" ""
row "floor running the same" "$(median nm floor)" "1.000"
row "tvk-nm lib.a" "$(median nm tvk-nm)" \
  "$(ratio "$(median nm tvk-nm)" "$(median nm floor)")"
row "posix_spawn + waitpid of /bin/true, per run" "$(spawn_ms posix)" "1.000"
row "pex_one of /bin/true, per run" "$(spawn_ms pex)" \
  "$(ratio "$(spawn_ms pex)" "$(spawn_ms posix)")"
row "tvk-ar by bare name, PATH of 1 entry (via env)" "$(median scale short-path)" "1.000"
row "tvk-ar by bare name, PATH of 1,000 entries" "$(median scale long-path)" \
  "$(ratio "$(median scale long-path)" "$(median scale short-path)")"
row "floor with 10,000 arguments" "$(median scale floor-args)" "1.000"
row "tvk-ar with 10,000 arguments" "$(median scale tvk-ar-args)" \
  "$(ratio "$(median scale tvk-ar-args)" "$(median scale floor-args)")"
echo
row "Instructions of the first process (callgrind)" "count" "ratio"
row "floor (dynamic)" "$i_floor" "1.000"
row "tvk-ar (dynamic)" "$i_ar" "$(ratio "$i_ar" "$i_floor")"
row "tvk-ar (dynamic), TVK_DEBUG empty: report off" "$i_ar_off" "$(ratio "$i_ar_off" "$i_floor")"
row "tvk-ar (dynamic), TVK_DEBUG=1: report on" "$i_ar_report" "$(ratio "$i_ar_report" "$i_floor")"
row "floor (static)" "$i_floor_s" "1.000"
row "tvk-ar (static)" "$i_ar_s" "$(ratio "$i_ar_s" "$i_floor_s")"
row "tvk-ar by bare name, PATH of 1,000 entries" "$i_ar_long" "$(ratio "$i_ar_long" "$i_floor")"
row "floor with 10,000 arguments" "$i_floor_args" "1.000"
row "tvk-ar with 10,000 arguments" "$i_ar_args" "$(ratio "$i_ar_args" "$i_floor_args")"
echo
echo "The three programs need only the C library:"
for p in tvk-ar tvk-nm tvk-ranlib; do
  printf '  %s: %s\n' $p "$(readelf -d "$stage/$TVK_LAYOUT_BIN/$p" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')"
done
