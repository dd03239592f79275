#!/usr/bin/env bash
# The tree for aarch64 hosts, proved on this x86-64 host through
# qemu-aarch64-static (no binfmt registration: each aarch64 program is run
# through the emulator; the tools it starts are this host's, which run
# natively): the three programs from a moved tree, the LTO job with the
# target's binary utilities and LLVM's plugin, a by-name call through the
# folder of links, the loop guard, and one table of failures whose messages
# and statuses must be those of the x86-64 tree.
#
# usage: tests/checks/aarch64_tree.sh AARCH64_TARBALL_BUILD X86_TARBALL_BUILD
#
# Skipped by name where the emulator, clang, LLVM's plugin or the target's
# binary utilities are missing; with CI set (CI=true), failed instead.
set -uo pipefail
name=Aarch64.TreeRunsUnderTheEmulator
. "$(dirname "$0")/skip_or_fail.sh"
fail() {
  echo "$name: $*" >&2
  exit 1
}
arm_build=$(cd "$1" && pwd)
x86_build=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
qemu=$(command -v qemu-aarch64-static) || skip "qemu-aarch64-static is missing (qemu-user-static)"
clang=$(command -v clang) || skip "clang is missing"
plugin=$(dirname "$(dirname "$(readlink -f "$clang")")")/lib/LLVMgold.so
[ -f "$plugin" ] || skip "LLVM's plugin $plugin is missing (llvm-N-linker-tools)"
. "$arm_build/generated/tvk_layout.sh"
for tool in ar nm ranlib; do
  command -v "$TVK_TARGET-$tool" >/dev/null ||
    skip "$TVK_TARGET-$tool is missing (binutils-$TVK_TARGET)"
done
command -v ld.gold >/dev/null || skip "the gold linker is missing"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Unpacks BUILD's tarball into DIR, two levels down, under a name unlike the
# one it was built with: a moved tree.
unpack() {
  local tarballs=("$1"/tvk-*.tar.gz)
  [ ${#tarballs[@]} = 1 ] || fail "expected one tarball in $1"
  mkdir -p "$2.tmp"
  tar xzf "${tarballs[0]}" -C "$2.tmp" || fail "cannot unpack ${tarballs[0]}"
  mv "$2.tmp"/* "$2"
  rmdir "$2.tmp"
}
arm=$work/moved/arm/toolchain
mkdir -p "$(dirname "$arm")"
unpack "$arm_build" "$arm"
file -b "$arm/$TVK_LAYOUT_BIN/tvk-ar" | grep -q 'ARM aarch64' || fail "the tree's tvk-ar is no aarch64 program"
cp "$plugin" "$arm/$TVK_LAYOUT_PLUGIN_DIR/libzorvat.so"
bin=$arm/$TVK_LAYOUT_BIN
run() { "$qemu" "$@"; }

# The three programs from the moved tree, with the target's tools along PATH.
for tool in ar nm ranlib; do
  run "$bin/tvk-$tool" --version >"$work/version.txt" 2>&1 ||
    fail "tvk-$tool --version failed: $(cat "$work/version.txt")"
  grep -q "GNU" "$work/version.txt" || fail "tvk-$tool --version printed: $(cat "$work/version.txt")"
done
TVK_DEBUG=1 run "$bin/tvk-nm" --version >/dev/null 2>"$work/report.txt" ||
  fail "TVK_DEBUG=1 tvk-nm --version failed: $(cat "$work/report.txt")"
for line in "tvk-nm:   resolves to $bin/tvk-nm" \
  "tvk-nm: running: '$(command -v "$TVK_TARGET-nm")' '--plugin' '$bin/$TVK_LAYOUT_BIN_TO_LIBEXEC/"; do
  grep -qF "$line" "$work/report.txt" || fail "the report lacks \"$line\": $(cat "$work/report.txt")"
done

# The LTO job: archive and index through the wrappers, then link.
cp "$here"/../lto_project/{arith,words,main}.c "$work/"
(
  set -e
  cd "$work"
  for unit in arith words main; do "$clang" -O2 -flto -c -o $unit.o $unit.c; done
  run "$bin/tvk-ar" rc libarith.a arith.o
  run "$bin/tvk-ranlib" libarith.a
  # By name, through the folder of links, as a build that calls the
  # target's tools does.
  run "$arm/$TVK_LAYOUT_TOOL_LINKS/$TVK_TARGET-ar" rcs libwords.a words.o
  run "$bin/tvk-nm" --print-armap libarith.a libwords.a >armap.txt
  "$clang" -O2 -flto -fuse-ld=gold -o report main.o libwords.a libarith.a
  ./report >report.txt
) >"$work/job.out" 2>&1 || fail "the LTO job failed: $(cat "$work/job.out")"
for symbol in arith_add arith_square words_verdict; do
  grep -q "^$symbol in " "$work/armap.txt" || fail "the archives' index lacks $symbol"
done
[ "$(cat "$work/report.txt")" = "5 small large" ] || fail "the program printed: $(cat "$work/report.txt")"

# The same failures give the same messages and statuses from both trees.
# Each case lays out TREE, then runs its tvk-nm (through RUN, the emulator
# for the aarch64 tree); the tree's path is written TREE in the messages.
x86=$work/moved/x86/toolchain
mkdir -p "$(dirname "$x86")"
unpack "$x86_build" "$x86"
cp "$plugin" "$x86/$TVK_LAYOUT_PLUGIN_DIR/libzorvat.so"
failure() {
  local tree=$1 runner=$2 case=$3
  local nm=$tree/$TVK_LAYOUT_BIN/tvk-nm tools=$tree/$TVK_LAYOUT_TOOLS
  case $case in
    "missing plugin")
      mv "$tree/$TVK_LAYOUT_PLUGIN_DIR/libzorvat.so" "$work/plugin.away" ;;
    "missing tool") ;;
    "tool that leads back to the wrapper")
      # Through a further process, and so stopped by the count of the
      # plugin's --plugin options, which both trees see alike.
      printf '#!/bin/sh\n/bin/sh -c '\''%s "$0" "$@"; exit $?'\'' %s "$@"\n' "$runner" "$nm" \
        >"$tools/nm"
      chmod +x "$tools/nm" ;;
  esac
  local status=0
  (cd "$work" && env -i PATH=/nonexistent $runner "$nm" x.o) >/dev/null 2>"$work/said" || status=$?
  case $case in
    "missing plugin") mv "$work/plugin.away" "$tree/$TVK_LAYOUT_PLUGIN_DIR/libzorvat.so" ;;
    "tool that leads back to the wrapper") rm -f "$tools/nm" ;;
  esac
  printf 'status %s: ' "$status"
  sed "s|$tree|TREE|g" "$work/said" | sort -u | tr '\n' '|'
}
for case in "missing plugin" "missing tool" "tool that leads back to the wrapper"; do
  from_x86=$(failure "$x86" "" "$case")
  from_arm=$(failure "$arm" "$qemu" "$case")
  [ "$from_arm" = "$from_x86" ] ||
    fail "$case: the aarch64 tree said \"$from_arm\", the x86-64 tree \"$from_x86\""
  case $from_arm in "status 1: "*) ;; *) fail "$case: status is not 1: $from_arm" ;; esac
done
echo "PASSED $name: the aarch64 tree ran the LTO job under $qemu, and failed as the x86-64 tree does"
